#!/usr/bin/env bash
# Whole-process cost of taking one live 1080p 25 fps stream over RTSP, for
# three readers in the same run:
#   fennocap  fennocap-host capture --discard --transport udp|interleaved
#             (probe, driver, channel; no file)
#   ffmpeg    ffmpeg -rtsp_transport udp|tcp -i URL -c copy -f null -
#   gstreamer gst-launch-1.0 rtspsrc protocols=udp|tcp ! rtph264depay|rtpjpegdepay ! fakesink
# on up to four rows: H.264 (~4 Mbit/s) and MJPEG (~22 Mbit/s), each over UDP
# and interleaved in the RTSP connection ("tcp"). The media come from the
# emulator (--server camsim) or from GStreamer's RTSP server with the
# emulator as the device's HTTP side (--server gst). Each run is one reader
# alone for the same time; within a round every row and every reader takes
# its turn, REPEATS rounds.
#
# Prints a line per run (CPU seconds user+sys, wall, CPU seconds per
# stream-minute, context switches per second, peak memory, frames, 1-minute
# load average when it started), then per row the medians, the ratios
# fennocap/ffmpeg and fennocap/gstreamer and the context switches per second.
#
# usage: bench/ingest_compare.sh [--build DIR] [--seconds S] [--repeats R]
#            [--rows "h264-udp h264-tcp mjpeg-udp mjpeg-tcp"] [--server camsim|gst]
#            [--readers "fennocap ffmpeg gstreamer"]
#        (defaults build/default, 20, 3, all four rows, camsim, all three;
#        the clips are made once in DIR/bench-data). Run it under the shared
#        lock: flock /work/notes/bench.lock bench/ingest_compare.sh ...
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
seconds=20
repeats=3
rows="h264-udp h264-tcp mjpeg-udp mjpeg-tcp"
server=camsim
readers="fennocap ffmpeg gstreamer"
usage="usage: $0 [--build DIR] [--seconds S] [--repeats R] [--rows LIST] [--server camsim|gst] [--readers LIST]"
while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --readers) readers=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 5 && $seconds -le 600 ]] || { echo "--seconds takes 5..600" >&2; exit 2; }
[[ $repeats =~ ^[0-9]+$ && $repeats -ge 1 && $repeats -le 10 ]] || { echo "--repeats takes 1..10" >&2; exit 2; }
[[ $server == camsim || $server == gst ]] || { echo "--server takes camsim or gst" >&2; exit 2; }
for row in $rows; do
    [[ $row =~ ^(h264|mjpeg)-(udp|tcp)$ ]] || { echo "unknown row $row (h264|mjpeg)-(udp|tcp)" >&2; exit 2; }
done
for reader in $readers; do
    [[ $reader =~ ^(fennocap|ffmpeg|gstreamer)$ ]] || { echo "unknown reader $reader" >&2; exit 2; }
done
[[ -n $rows && -n $readers ]] || { echo "$usage" >&2; exit 2; }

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

codecs=$(for row in $rows; do echo "${row%-*}"; done | sort -u)
make_clip
make_mjpeg_clip
declare -A clip_of=([h264]=$clip [mjpeg]=$mjpeg_clip)
declare -A http_port_of rtsp_url_of

# start_gst_server LOG ARGS...: GStreamer's RTSP server; sets $gst_port.
start_gst_server() {
    local log=$1
    shift
    /usr/bin/python3 bench/gst_clip_server.py "$@" >"$log" 2>&1 &
    pids+=("$!")
    for _ in $(seq 100); do
        grep -q '^READY ' "$log" 2>/dev/null && break
        sleep 0.1
    done
    gst_port=$(sed -n 's/^READY \([0-9]*\)$/\1/p' "$log")
    [[ -n $gst_port ]] || { echo "GStreamer's RTSP server did not start:" >&2; cat "$log" >&2; return 1; }
}

if [[ $server == gst ]]; then
    # The server plays each file once per session: make it last the run.
    gst_args=()
    for codec in $codecs; do
        make_long_copy "${clip_of[$codec]}" $((seconds + 30))
        gst_args+=(--clip "$codec=$long_clip")
    done
    start_gst_server "$work/gst-server.log" "${gst_args[@]}"
fi
for codec in $codecs; do
    make_codec_profile "$codec" "${clip_of[$codec]}"
    external=()
    [[ $server == gst ]] && external=(--external-rtsp "rtsp://127.0.0.1:$gst_port/$codec")
    start_emulator "$work/camsim-$codec.log" --profile "$work/profile-$codec.json" --http-port 0 --auth none \
        "${external[@]}"
    http_port_of[$codec]=$http_port
    rtsp_url_of[$codec]=$rtsp_url
    [[ $server == gst ]] && rtsp_url_of[$codec]=rtsp://127.0.0.1:$gst_port/$codec
    echo "$codec   ${clip_of[$codec]} ($(($(stat -c %s "${clip_of[$codec]}") * 8 / 10 / 1000)) kbit/s over 10 s)," \
        "media ${rtsp_url_of[$codec]}"
done
echo "server  $server, ${seconds} s per run, ${repeats} rounds, rows: $rows"
echo "machine $(nproc) cores, $(git rev-parse --short HEAD)$(git diff --quiet -- src || echo ' (src modified)')"
echo

run_reader() {
    local reader=$1 codec=$2 transport=$3 out=$4
    local url=${rtsp_url_of[$codec]} depay=rtph264depay
    [[ $codec == mjpeg ]] && depay=rtpjpegdepay
    case $reader in
    fennocap)
        measure "$out" "$seconds" "$host" capture --address 127.0.0.1 --port "${http_port_of[$codec]}" \
            --codec "$codec" --transport "$([[ $transport == tcp ]] && echo interleaved || echo udp)" \
            --seconds "$seconds" --discard --quiet --json ;;
    ffmpeg)
        measure "$out" "$seconds" ffmpeg -hide_banner -nostdin -rtsp_transport "$transport" -i "$url" \
            -t "$seconds" -c copy -f null - ;;
    gstreamer)
        # -e turns the SIGINT at the end into an orderly end of stream.
        measure "$out" "$seconds" timeout -s INT "$seconds" gst-launch-1.0 -q -e \
            rtspsrc location="$url" protocols="$transport" ! "$depay" ! fakesink ;;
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

printf "%-5s %-10s %-10s %8s %7s %10s %8s %10s %7s %6s %5s\n" round row reader "cpu s" "wall s" "cpu s/min" \
    "csw/s" "peak KiB" frames load1 exit
for round in $(seq "$repeats"); do
    for row in $rows; do
        for reader in $readers; do
            out=$work/$row-$reader-$round
            run_reader "$reader" "${row%-*}" "${row#*-}" "$out"
            read -r cpu wall peak load code csw <"$out"
            # timeout's own exit code after it ended the run as intended
            [[ $reader == gstreamer && $code == 124 ]] && code=0
            frames=$(frames_of "$reader" "$out.log")
            printf "%-5s %-10s %-10s %8s %7s %10.3f %8.0f %10s %7s %6s %5s\n" "$round" "$row" "$reader" "$cpu" \
                "$wall" "$(python3 -c "print($cpu * 60 / $wall)")" "$(python3 -c "print($csw / $wall)")" "$peak" \
                "${frames:--}" "$load" "$code"
            echo "$row $reader $cpu $wall $load $csw" >>"$work/all"
        done
    done
done

echo
python3 - "$work/all" "$rows" "$readers" <<'PY'
import statistics, sys
runs, switches, loads = {}, {}, []
for line in open(sys.argv[1]):
    row, reader, cpu, wall, load, csw = line.split()
    runs.setdefault((row, reader), []).append(float(cpu) * 60 / float(wall))
    switches.setdefault((row, reader), []).append(float(csw) / float(wall))
    loads.append(float(load))
rows, readers = sys.argv[2].split(), sys.argv[3].split()
titles = {"h264-udp": "H.264, RTP over UDP", "h264-tcp": "H.264, interleaved in RTSP",
          "mjpeg-udp": "MJPEG, RTP over UDP", "mjpeg-tcp": "MJPEG, interleaved in RTSP"}
median = {key: statistics.median(values) for key, values in runs.items()}
csw = {key: statistics.median(values) for key, values in switches.items()}


def cell(key):
    return f"{median[key]:.2f}" if key in median else "-"


def ratio(row, other):
    if (row, "fennocap") in median and (row, other) in median and median[(row, other)] > 0:
        return f"{median[(row, 'fennocap')] / median[(row, other)]:.2f}"
    return "-"


def switches_cell(row):
    return " / ".join(f"{csw[(row, r)]:.0f}" if (row, r) in csw else "-" for r in readers)


print(f"CPU s per stream-minute of the whole process, medians of {len(loads) // max(1, len(median))} runs")
print()
print("| stream, transport | " + " | ".join(readers) + " | driver ÷ FFmpeg | driver ÷ GStreamer | "
      "context switches/s " + " / ".join(readers) + " |")
print("|---" * (len(readers) + 4) + "|")
for row in rows:
    print(f"| {titles[row]} | " + " | ".join(cell((row, r)) for r in readers) +
          f" | {ratio(row, 'ffmpeg')} | {ratio(row, 'gstreamer')} | {switches_cell(row)} |")
print()
print(f"load   1-minute average at the starts: {min(loads):.2f} to {max(loads):.2f}")
PY
