#!/usr/bin/env bash
# Builds the `asan` (AddressSanitizer + UBSan) or `tsan` (ThreadSanitizer)
# preset and runs its unit and integration tests. Only what those tests need
# is built: the test programs, the driver libraries and the reference host
# that the integration tests load and run (no benchmarks, no interop tests,
# no emulator program). The interop tests (GStreamer, FFmpeg) and the
# installed-tree test stay in the default build.
#   scripts/sanitizer-test.sh asan|tsan [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:?usage: scripts/sanitizer-test.sh asan|tsan [ctest arguments...]}
shift
case $preset in
  asan | tsan) ;;
  *)
    echo "sanitizer-test: unknown preset $preset (asan or tsan)" >&2
    exit 2
    ;;
esac
jobs=${FENNOCAP_JOBS:-$(nproc)}
export CCACHE_NOHASHDIR=true CCACHE_BASEDIR="$PWD"

started=$(date +%s)
cmake --preset "$preset" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
targets=(fennocap korvex fennocap-host integration_tests)
for folder in tests/unit/*/; do
  targets+=("unit_$(basename "$folder")")
done
cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}"
built=$(date +%s)

status=0
junit=$PWD/build/$preset/sanitizer-tests.xml
rm -f "$junit"
ctest --preset "$preset" -j "$jobs" --output-junit "$junit" "$@" || status=$?
if ((status != 0)) && [[ -f $junit ]]; then
  # LeakSanitizer's own tracer now and then dies with SIGSEGV while it stops
  # the world at exit ("LeakSanitizer has encountered a fatal error"), after
  # every test in the program has passed: a fault of the sanitizer runtime,
  # not of the code under test, and not reproducible on a rerun. Such tests,
  # and only when every failure is of that kind, are run once more; any other
  # failure stands.
  if retry=$(python3 scripts/sanitizer_runtime_faults.py "$junit"); then
    echo "sanitizer-test: only the leak checker's own fatal error failed; running once more: $retry"
    status=0
    ctest --preset "$preset" -R "$retry" || status=$?
  fi
fi
finished=$(date +%s)
echo "sanitizer-test: $preset build $((built - started)) s, tests $((finished - built)) s"
exit "$status"
