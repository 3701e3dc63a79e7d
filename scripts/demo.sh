#!/usr/bin/env bash
# Installs what is missing, builds, and shows the driver at work through the
# reference host. Later steps (emulator, probe, capture) extend this script.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

preset=${FENNOCAP_PRESET:-default}
jobs=${FENNOCAP_JOBS:-$(nproc)}
export CCACHE_NOHASHDIR=true

cmake --preset "$preset" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build --preset "$preset" -j "$jobs" --target fennocap korvex fennocap-host

build_dir=build/$preset
host=$build_dir/tools/host/fennocap-host

echo
echo "== exports of libfennocap.so"
nm -D --defined-only "$build_dir/src/libfennocap.so" | awk '{print "   " $3}'

echo
echo "== fennocap-host open (host library 6.3)"
"$host" open --library "$build_dir/src/libfennocap.so" --address 127.0.0.1 --port 80 \
    --model NV-4100 --param 1=0 --param 2=2.1.7 --host-version 6.3

echo
echo "== the same driver line as a host older than 5.12 receives it"
"$host" open --library "$build_dir/src/libfennocap.so" --address 127.0.0.1 --port 80 \
    --model NV-4100 --param 1=0 --param 2=2.1.7 --host-version 5.11 | head -1
