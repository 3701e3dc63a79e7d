#!/usr/bin/env bash
# Whole-process cost of taking one live 1080p 25 fps ~4 Mbit/s H.264 stream
# over RTSP/UDP from one emulator, for three readers in the same run:
#   fennocap  fennocap-host capture --discard (probe, driver, channel; no file)
#   ffmpeg    ffmpeg -rtsp_transport udp -i URL -c copy -f null -
#   gstreamer gst-launch-1.0 rtspsrc protocols=udp ! rtph264depay ! fakesink
# Each runs alone for the same time, the three interleaved, REPEATS times.
# Prints a line per run (CPU seconds user+sys, wall, CPU seconds per
# stream-minute, peak memory, 1-minute load average when it started), then
# the medians and the ratios fennocap/ffmpeg and fennocap/gstreamer.
#
# usage: bench/ingest_compare.sh [--build DIR] [--seconds S] [--repeats R]
#        (defaults build/default, 60, 3; the clip is made once in DIR/bench-data)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
seconds=60
repeats=3
while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--seconds S] [--repeats R]" >&2; exit 2 ;;
    esac
done
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 5 && $seconds -le 600 ]] || { echo "--seconds takes 5..600" >&2; exit 2; }
[[ $repeats =~ ^[0-9]+$ && $repeats -ge 1 && $repeats -le 10 ]] || { echo "--repeats takes 1..10" >&2; exit 2; }

host=$build/tools/host/fennocap-host
camsim=$build/tools/camsim/fennocap-camsim
for tool in "$host" "$camsim"; do
    [[ -x $tool ]] || { echo "missing $tool (build fennocap-host and fennocap-camsim)" >&2; exit 2; }
done
for tool in ffmpeg gst-launch-1.0 python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

source bench/bench_common.sh
work=$(mktemp -d)
pids=()
trap 'stop_started; rm -rf "$work"' EXIT

make_clip
make_profile
start_emulator "$work/camsim.log" --profile "$profile" --http-port 0 --auth none
echo "clip    $clip ($(( $(stat -c %s "$clip") * 8 / 10 / 1000 )) kbit/s over 10 s)"
echo "stream  $rtsp_url, ${seconds} s per run, ${repeats} rounds"
echo "machine $(nproc) cores, $(git rev-parse --short HEAD)$(git diff --quiet -- src || echo ' (src modified)')"
echo

run_reader() {
    local reader=$1 out=$2
    case $reader in
    fennocap)
        measure "$out" "$seconds" "$host" capture --address 127.0.0.1 --port "$http_port" \
            --seconds "$seconds" --discard --quiet --json ;;
    ffmpeg)
        measure "$out" "$seconds" ffmpeg -hide_banner -nostdin -rtsp_transport udp -i "$rtsp_url" \
            -t "$seconds" -c copy -f null - ;;
    gstreamer)
        # -e turns the SIGINT at the end into an orderly end of stream.
        measure "$out" "$seconds" timeout -s INT "$seconds" gst-launch-1.0 -q -e \
            rtspsrc location="$rtsp_url" protocols=udp ! rtph264depay ! fakesink ;;
    esac
}

# Frames the reader reports, where it reports them.
frames_of() {
    local reader=$1 log=$2
    case $reader in
    fennocap) sed -n 's/.*"frames": \([0-9]*\).*/\1/p' "$log" | tail -1 ;;
    ffmpeg) tr '\r' '\n' <"$log" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1 ;;
    *) echo - ;;
    esac
}

readers=(fennocap ffmpeg gstreamer)
printf "%-5s %-10s %8s %7s %10s %10s %7s %6s %5s\n" round reader "cpu s" "wall s" "cpu s/min" "peak KiB" frames load1 exit
for round in $(seq "$repeats"); do
    for reader in "${readers[@]}"; do
        out=$work/$reader-$round
        run_reader "$reader" "$out"
        read -r cpu wall peak load code <"$out"
        printf "%-5s %-10s %8s %7s %10.3f %10s %7s %6s %5s\n" "$round" "$reader" "$cpu" "$wall" \
            "$(python3 -c "print($cpu * 60 / $wall)")" "$peak" "$(frames_of "$reader" "$out.log")" "$load" "$code"
        echo "$reader $cpu $wall $load" >>"$work/all"
    done
done

echo
python3 - "$work/all" <<'PY'
import statistics, sys
runs = {}
loads = []
for line in open(sys.argv[1]):
    reader, cpu, wall, load = line.split()
    runs.setdefault(reader, []).append(float(cpu) * 60 / float(wall))
    loads.append(float(load))
median = {reader: statistics.median(values) for reader, values in runs.items()}
for reader, value in median.items():
    print(f"median {reader:<10} {value:.3f} CPU s per stream-minute ({len(runs[reader])} runs)")
print(f"ratio  fennocap/ffmpeg {median['fennocap'] / median['ffmpeg']:.2f}, "
      f"fennocap/gstreamer {median['fennocap'] / median['gstreamer']:.2f}")
print(f"load   1-minute average at the starts: {min(loads):.2f} to {max(loads):.2f}")
PY
