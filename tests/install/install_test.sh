#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as another project
# would: find_package(Fennocap) and pkg-config builds of a small consumer that
# opens a driver, and the installed reference host and emulator running from
# the prefix alone.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libfennocap.so' -print -quit)")
test -n "$libdir" || { echo "install: libfennocap.so not installed"; exit 1; }
for file in "$libdir/libfennocap.so.0" "$libdir/libkorvex.so.0" "$prefix/include/fennocap/capture_driver.h" \
            "$libdir/cmake/Fennocap/FennocapConfig.cmake" "$libdir/pkgconfig/fennocap.pc" \
            "$prefix/bin/fennocap-host" "$prefix/bin/fennocap-camsim" \
            "$prefix/share/fennocap/camsim/profiles/single-h264.json"; do
  test -e "$file" || { echo "install: missing $file"; exit 1; }
done
soname=$(objdump -p "$libdir/libfennocap.so.0" | awk '/SONAME/ {print $2}')
test "$soname" = libfennocap.so.0 || { echo "install: SONAME is '$soname'"; exit 1; }

echo "== find_package(Fennocap)"
cmake -S "$source_dir/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > "$work/consumer.log"
cmake --build "$work/consumer" >> "$work/consumer.log"
LD_LIBRARY_PATH=$libdir "$work/consumer/consumer"

echo "== pkg-config fennocap"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++20 "$source_dir/consumer/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs fennocap) \
  -Wl,-rpath,"$libdir"
"$work/consumer-pc"

echo "== installed fennocap-host finds the installed driver"
"$prefix/bin/fennocap-host" open --address 127.0.0.1 --port 80 --model NV-4100 --param 1=0 --param 2=1.0 \
  > "$work/host.log" 2>&1 || { cat "$work/host.log"; exit 1; }
grep -q "DRIVER IS OPENED" "$work/host.log" || { cat "$work/host.log"; exit 1; }
echo "== installed fennocap-camsim finds its profiles and clips"
"$prefix/bin/fennocap-camsim" --profile single-h264 --http-port 0 --seconds 1 > "$work/camsim.log" 2>&1 ||
  { cat "$work/camsim.log"; exit 1; }
grep -q 'rtsp' "$work/camsim.log" || { cat "$work/camsim.log"; exit 1; }
echo "== Debian package"
cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/package" -maxdepth 1 -name 'fennocap_*.deb' -print -quit)
test -n "$deb" || { cat "$work/cpack.log"; exit 1; }
info=$(dpkg-deb -I "$deb")
grep -E '^ (Package|Version|Depends):' <<< "$info"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/fennocap-host ./usr/include/fennocap/capture_driver.h libfennocap.so.0 libkorvex.so.0 \
            cmake/Fennocap/FennocapConfig.cmake pkgconfig/fennocap.pc ./usr/share/fennocap/camsim/profiles/; do
  grep -q -- "$path" <<< "$contents" || { echo "package: missing $path"; exit 1; }
done
grep -q '^ Depends: .*libcurl' <<< "$info" || { echo "package: no library dependencies"; exit 1; }
echo "install test: passed"
