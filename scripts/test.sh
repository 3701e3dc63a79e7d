#!/usr/bin/env bash
# Installs what is missing, builds the default preset and runs every test.
# FENNOCAP_PRESET=asan (AddressSanitizer + UBSan) or tsan (ThreadSanitizer)
# runs the unit and integration tests in that preset instead
# (scripts/sanitizer-test.sh); CI (.ci/run) runs both after this script.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-layers.sh
scripts/check-style.sh

preset=${FENNOCAP_PRESET:-default}
if [[ $preset != default ]]; then
  exec scripts/sanitizer-test.sh "$preset" "$@"
fi
jobs=${FENNOCAP_JOBS:-$(nproc)}
export CCACHE_NOHASHDIR=true CCACHE_BASEDIR="$PWD"

cmake --preset "$preset" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
cmake --build --preset "$preset" -j "$jobs"
# The Windows DLLs under Wine (skipped with a line saying so when Wine cannot
# be installed); before ctest, so that its summary stays the last word.
if [[ ${FENNOCAP_WINE_TEST:-1} != 0 ]]; then
  scripts/wine-test.sh
fi
ctest --preset "$preset" -j "$jobs" "$@"
# A minute of the fault and soak matrix (scripts/soak.sh runs the whole one):
# faults injected into a running capture, frames back, nothing corrupted or leaked.
scripts/soak.sh --short --build "build/$preset"
