#!/usr/bin/env bash
# Whole-process ingest cost of a live stream, side by side in one run:
#   1. one 1080p 25 fps ~4 Mbit/s H.264 stream over RTSP/UDP from the device
#      emulator, taken by `fennocap-host capture --discard`, by
#      `ffmpeg -c copy -f null` and by `gst-launch-1.0 ... fakesink` at the
#      same time: CPU seconds (user+sys) per stream-minute and peak memory;
#   2. N channels in one host process (N = 16 and 64 by default): CPU and
#      peak memory per channel, threads per channel, frames per channel, and
#      frames lost (gaps in the frame times of every channel's index).
#
# usage: bench/ingest.sh [BUILD_DIR]      (default build/default)
# environment: INGEST_SECONDS (60), SCALE_SECONDS (30), SCALE_COUNTS ("16 64"),
#              SCALE_STREAM (live: 640x360 25 fps; rec: the 1080p stream)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
seconds=${INGEST_SECONDS:-60}
scale_seconds=${SCALE_SECONDS:-30}
scale_counts=${SCALE_COUNTS:-16 64}
scale_stream=${SCALE_STREAM:-live}
host=$build/tools/host/fennocap-host
camsim=$build/tools/camsim/fennocap-camsim
for tool in "$host" "$camsim"; do
    [[ -x $tool ]] || { echo "missing $tool (build fennocap-host and fennocap-camsim)" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Runs a command and prints "cpu_seconds peak_kib wall_seconds" of it and
# everything it waited for.
measure() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{usage.ru_utime + usage.ru_stime:.3f} {usage.ru_maxrss} {time.monotonic() - start:.1f}")
PY
}

# Starts an emulator on a free HTTP port with `profile`; sets http_port and
# rtsp_base.
start_emulator() {
    local profile=$1 log=$work/camsim-$RANDOM.log
    "$camsim" --profile "$profile" --http-port 0 --auth none --seconds 3600 >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '^rtsp ' "$log" 2>/dev/null && break
        sleep 0.1
    done
    http_port=$(sed -n 's#^http *http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$log" | head -1)
    rtsp_base=$(sed -n 's#^rtsp *\(rtsp://127.0.0.1:[0-9]*\)/.*#\1#p' "$log" | head -1)
    [[ -n $http_port && -n $rtsp_base ]] || { echo "emulator did not start:" >&2; cat "$log" >&2; exit 1; }
}

echo "== clip: 1080p 25 fps H.264 at ~4 Mbit/s (FFmpeg testsrc2, libx264)"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 \
    -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -b:v 4M -maxrate 4M -bufsize 4M \
    -g 50 -bf 0 "$work/clip.h264"
python3 - "$work/clip.h264" tools/camsim/profiles/single-h264.json "$work/profile.json" <<'PY'
import json, sys
clip, source, target = sys.argv[1:]
profile = json.load(open(source))
for channel in profile["channels"]:
    for stream in channel["streams"]:
        for codec in stream["codecs"]:
            if codec["codec"] == "h264" and codec["current"]["resolution"] == "1920x1080":
                codec["clip"] = clip
                codec["current"]["bitRate"] = 4096
json.dump(profile, open(target, "w"))
PY
echo "   $(( $(stat -c %s "$work/clip.h264") * 8 / 20 / 1000 )) kbit/s"

start_emulator "$work/profile.json"
url=$rtsp_base/ch0_unicast_firststream
echo
echo "== one stream, ${seconds} s each, all three at once ($url)"
measure "$host" capture --address 127.0.0.1 --port "$http_port" --seconds "$seconds" --discard --quiet \
    >"$work/fennocap.txt" &
readers=($!)
measure ffmpeg -nostdin -rtsp_transport udp -i "$url" -t "$seconds" -c copy -f null - >"$work/ffmpeg.txt" &
readers+=($!)
measure timeout -s INT "$seconds" gst-launch-1.0 -e rtspsrc location="$url" protocols=udp ! rtph264depay \
    ! fakesink >"$work/gstreamer.txt" &
readers+=($!)
wait "${readers[@]}"
printf "   %-10s %12s %14s %10s\n" reader "cpu s/min" "peak memory" "wall s"
declare -A per_minute
for reader in fennocap ffmpeg gstreamer; do
    read -r cpu peak wall <"$work/$reader.txt"
    per_minute[$reader]=$(python3 -c "print(f'{$cpu * 60 / $seconds:.3f}')")
    printf "   %-10s %12s %11s KiB %10s\n" "$reader" "${per_minute[$reader]}" "$peak" "$wall"
done
python3 -c "print(f'   fennocap / ffmpeg = {${per_minute[fennocap]} / max(${per_minute[ffmpeg]}, 1e-9):.2f}, fennocap / gstreamer = {${per_minute[fennocap]} / max(${per_minute[gstreamer]}, 1e-9):.2f}')"

echo
echo "== channels in one host process (${scale_stream} stream, ${scale_seconds} s)"
# At most 16 sessions per emulator keeps each well inside its connection limit.
baseline=$("$host" capture --address 127.0.0.1 --port "$http_port" --stream "$scale_stream" \
    --seconds "$scale_seconds" --discard --quiet --json 2>/dev/null | grep '^{' )
baseline_frames=$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['frames'])" "$baseline")
echo "   one channel alone: $baseline_frames frames"
printf "   %-4s %12s %14s %12s %16s %12s\n" N "cpu s/ch/min" "peak KiB/ch" "threads/ch" "frames/ch" "frames lost"
for n in $scale_counts; do
    emulators=$(( (n + 15) / 16 ))
    first_port=""
    # Emulators on consecutive HTTP ports: capture spreads instances over them.
    base=$(( 20000 + RANDOM % 20000 ))
    for i in $(seq 0 $((emulators - 1))); do
        log=$work/scale-$n-$i.log
        "$camsim" --profile "$work/profile.json" --http-port $((base + i)) --auth none --seconds 3600 >"$log" 2>&1 &
        pids+=($!)
    done
    sleep 1
    # Frames are written (with their index) so that lost frames show as
    # gaps in the frame times, whatever each channel's start.
    mkdir -p "$work/scale-$n"
    result=$("$host" capture --address 127.0.0.1 --port "$base" --port-count "$emulators" --repeat "$n" \
        --stream "$scale_stream" --seconds "$scale_seconds" --out "$work/scale-$n" --quiet --json 2>/dev/null \
        | grep '^{' || true)
    python3 - "$n" "$scale_seconds" "$result" "$work/scale-$n" <<'PY'
import datetime, glob, json, sys
n, seconds, directory = int(sys.argv[1]), float(sys.argv[2]), sys.argv[4]
try:
    r = json.loads(sys.argv[3])
except ValueError:
    print(f"   {n:<4} no result"); sys.exit(0)
lost = []
for index in glob.glob(directory + "/*.index.csv"):
    times = []
    for line in open(index).read().splitlines()[1:]:
        stamp = line.split(",")[0]
        times.append(datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp())
    steps = [b - a for a, b in zip(times, times[1:])]
    if not steps:
        lost.append(0); continue
    interval = sorted(steps)[len(steps) // 2]
    lost.append(sum(max(0, round(step / interval) - 1) for step in steps))
print(f"   {n:<4} {r['cpuSeconds'] / n * 60 / seconds:12.3f} {r['peakMemoryKiB'] / n:14.0f} "
      f"{r['threadsAdded'] / n:12.1f} {r['fewestFrames']:>7}-{r['mostFrames']:<8} {sum(lost):12}")
PY
done
