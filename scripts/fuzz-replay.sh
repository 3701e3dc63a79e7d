#!/usr/bin/env bash
# Replays every committed fuzz corpus (fuzz/corpus/<target>/) through its
# target once, under ASan and UBSan: a regression run, no new fuzzing. A
# corpus without a target, or a target without a corpus, fails.
#
# By default the harnesses are built in the `asan` preset (GCC), each linked
# with a small main that only replays inputs (fuzz/replay/), so that the
# library is not built a second time for the fuzzer. FENNOCAP_FUZZ_PRESET=fuzz
# replays through the clang preset's libFuzzer binaries instead (the build
# used for fuzzing campaigns).
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_NOHASHDIR=true CCACHE_BASEDIR="$PWD"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}
jobs=${FENNOCAP_JOBS:-$(nproc)}
preset=${FENNOCAP_FUZZ_PRESET:-asan}
case $preset in
  asan | fuzz) ;;
  *)
    echo "fuzz-replay: FENNOCAP_FUZZ_PRESET is asan or fuzz, not $preset" >&2
    exit 2
    ;;
esac
build=build/$preset
cmake --preset "$preset" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
# Only the fuzz targets: in the fuzz preset the driver libraries themselves
# are not meant to be linked with the fuzzer's sanitizer flags.
mapfile -t fuzz_targets < <(for source in fuzz/*.cpp; do echo "fuzz_$(basename "$source" .cpp)"; done)
cmake --build --preset "$preset" -j "$jobs" --target "${fuzz_targets[@]}"

failures=0
targets=0
inputs=0
for source in fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  corpus=fuzz/corpus/$name
  binary=$build/fuzz/fuzz_$name
  if [[ ! -d $corpus ]]; then
    echo "fuzz-replay: $name has no corpus in $corpus"
    failures=$((failures + 1))
    continue
  fi
  mapfile -t files < <(find "$corpus" -type f | sort)
  if ! "$binary" -runs=1 "${files[@]}" > "$build/fuzz/replay-$name.log" 2>&1; then
    echo "fuzz-replay: $name FAILED (see $build/fuzz/replay-$name.log)"
    tail -20 "$build/fuzz/replay-$name.log"
    failures=$((failures + 1))
    continue
  fi
  targets=$((targets + 1))
  inputs=$((inputs + ${#files[@]}))
  printf 'fuzz-replay: %-24s %5d inputs\n' "$name" "${#files[@]}"
done
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [[ -f fuzz/$name.cpp ]] || { echo "fuzz-replay: corpus $corpus has no target"; failures=$((failures + 1)); }
done
echo "fuzz-replay: $targets targets, $inputs inputs replayed ($preset build), $failures failure(s)"
((failures == 0))
