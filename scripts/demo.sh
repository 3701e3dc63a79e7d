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
    --model NV-4100 --param 1=0 --param 2=2.1.7 --host-version 5.11 | sed -n 1p

# --- live video: the emulator on loopback, probed, ten seconds captured ---
cmake --build --preset "$preset" -j "$jobs" --target fennocap-camsim >/dev/null
camsim=$build_dir/tools/camsim/fennocap-camsim
demo_dir=$(mktemp -d)
"$camsim" --profile single-h264 --http-port 0 --user admin --password demo-pass --seconds 300 \
    >"$demo_dir/camsim.log" 2>&1 &
camsim_pid=$!
trap 'kill "$camsim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^rtsp ' "$demo_dir/camsim.log" 2>/dev/null && break
    sleep 0.1
done
camsim_port=$(sed -n 's#^http *http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$demo_dir/camsim.log" | head -1)

echo
echo "== device emulator"
cat "$demo_dir/camsim.log"

echo
echo "== fennocap-host probe"
"$host" probe --library "$build_dir/src/libfennocap.so" --address 127.0.0.1 --port "$camsim_port" \
    --user admin --password demo-pass || true

echo
echo "== fennocap-host capture: ten seconds of live video"
"$host" capture --library "$build_dir/src/libfennocap.so" --address 127.0.0.1 --port "$camsim_port" \
    --user admin --password demo-pass --stream live --seconds 10 --out "$demo_dir"

if command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null; then
    echo
    echo "== the capture decoded by FFmpeg"
    for file in "$demo_dir"/*.h264 "$demo_dir"/*.mjpeg "$demo_dir"/*.m4v; do
        [[ -f $file ]] || continue
        frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
            -of csv=p=0 "$file")
        errors=$(ffmpeg -v error -i "$file" -f null - 2>&1 | wc -l)
        index_frames=$(( $(wc -l <"${file%.*}.index.csv") - 1 ))
        echo "   $(basename "$file"): $frames frames decoded, $errors errors, $index_frames frames in the index"
    done
fi
# --- the driver as a package: installed into a prefix and used by another
# project through find_package and pkg-config ---
echo
echo "== cmake --install into $demo_dir/prefix, then a small project built against it"
cmake --install "$build_dir" --prefix "$demo_dir/prefix" >/dev/null
libdir=$(dirname "$(find "$demo_dir/prefix" -name libfennocap.so -print -quit)")
find "$demo_dir/prefix" -maxdepth 3 \( -name '*.so*' -o -name 'fennocap-*' -o -name '*.pc' -o -name 'FennocapConfig.cmake' \) |
    sed "s#^$demo_dir/prefix/#   #" | sort
cmake -S tests/install/consumer -B "$demo_dir/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$demo_dir/prefix" >/dev/null
cmake --build "$demo_dir/consumer" >/dev/null
echo "   find_package(Fennocap) consumer:"
LD_LIBRARY_PATH=$libdir "$demo_dir/consumer/consumer" | sed 's/^/     /'
echo "   (Debian package: cd $build_dir && cpack -G DEB)"

echo
echo "capture left in $demo_dir"
