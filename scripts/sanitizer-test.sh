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
ctest --preset "$preset" -j "$jobs" "$@" || status=$?
finished=$(date +%s)
echo "sanitizer-test: $preset build $((built - started)) s, tests $((finished - built)) s"
exit "$status"
