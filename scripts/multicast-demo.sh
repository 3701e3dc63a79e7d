#!/bin/bash
# Multicast with audio, shown end to end: the emulator and two fennocap-host
# captures (a primary receiver that prepares the device's multicast stream,
# and a plain receiver that changes nothing) share one group. Runs inside a
# private network namespace of its own; multicast never reaches the
# machine's network. Prints both captures, the emulator's RTSP requests and
# units sent (one stream per track), and FFmpeg's view of the files.
#
#   scripts/multicast-demo.sh [build directory, default build/default]
set -euo pipefail

if [ -z "${FENNOCAP_DEMO_INSIDE:-}" ]; then
    exec unshare -n env FENNOCAP_DEMO_INSIDE=1 "$0" "$@"
fi
ip link set lo up
ip route add 224.0.0.0/4 dev lo

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
work=$(mktemp -d /tmp/fennocap-multicast-XXXXXX)
trap 'kill "$camsim" 2>/dev/null || true; wait 2>/dev/null || true' EXIT

# Each receiver is its own host program beside its own settings file.
for role in primary plain; do
    mkdir -p "$work/$role"
    cp "$build/tools/host/fennocap-host" "$work/$role/"
done
"$build/tools/camsim/fennocap-camsim" --profile single-h264 --http-port 18490 --log-requests --seconds 60 \
    >"$work/camsim.log" 2>&1 &
camsim=$!
sleep 1.5

common=(--address 127.0.0.1 --port 18490 --user admin --password admin --stream live --audio
        --library "$build/src/libfennocap.so")
"$work/primary/fennocap-host" capture "${common[@]}" --multicast primary --seconds 10 --out "$work/primary/out" \
    >"$work/primary.log" 2>&1 &
first=$!
sleep 3
"$work/plain/fennocap-host" capture "${common[@]}" --multicast plain --seconds 6 --out "$work/plain/out" \
    >"$work/plain.log" 2>&1 &
second=$!
wait "$first" "$second"
kill -TERM "$camsim"
wait "$camsim" || true
trap - EXIT

for role in primary plain; do
    echo "==== $role receiver"
    cat "$work/$role.log"
    wav="$work/$role/out/channel0-live.wav"
    video="$work/$role/out/channel0-live.h264"
    frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$video")
    audio=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$wav")
    errors=$(ffmpeg -nostdin -v error -i "$wav" -f null - 2>&1 || true)
    echo "video: $frames frames = $(echo "scale=3; $frames / 25" | bc) s; audio: $audio s; FFmpeg errors: ${errors:-none}"
done
echo "==== emulator: parameter forms (challenges left out), RTSP requests, units sent"
grep "param.fcgi auth=\(basic\|digest\) -> 200 body=" "$work/camsim.log" | sed 's/.*body=/form: /' || true
grep "^rtsp request\|^rtsp sent" "$work/camsim.log"
echo "files: $work"
