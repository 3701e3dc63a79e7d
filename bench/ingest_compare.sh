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
# CPU and context switches are counted in a window of S seconds that opens
# WARMUP seconds after the reader started (it runs WARMUP + S + 2 s), so that
# loading, probing, connecting and teardown stay out of the figure; with
# --warmup 0 they cover the whole run instead (start-up included).
# Prints a line per run (CPU seconds user+sys in the window, window length,
# CPU seconds per stream-minute, context switches per second, peak memory,
# frames, 1-minute load average when it started, whole-run CPU per minute),
# then per row the medians, the ratios of each driver reader to ffmpeg and
# gstreamer and the context switches per second.
#
# usage: bench/ingest_compare.sh [--build DIR] [--seconds S] [--warmup W] [--repeats R]
#            [--rows "h264-udp h264-tcp mjpeg-udp mjpeg-tcp"] [--server camsim|gst]
#            [--driver LABEL=DIR]... [--readers "fennocap ffmpeg gstreamer"]
#            [--results FILE] [--perf DIR]
#        bench/ingest_compare.sh --summary FILE
#        (defaults build/default, 20, 5, 3, all four rows, camsim, the
#        driver readers then ffmpeg and gstreamer; the clips are made once in
#        DIR/bench-data). --driver adds a reader LABEL that runs
#        DIR/tools/host/fennocap-host (another build of the driver, e.g. the
#        code before a change) in the same rounds, against the emulator of
#        --build. --results appends every run to FILE, so that rounds taken in
#        separate locked runs can be summarised together with --summary.
#        --perf samples every driver run after the warm-up (perf record -e
#        cpu-clock, which counts itself in that run's figures: use it for
#        profiles, not for the table) into DIR/ROW-READER-ROUND.data
#        and its top symbols into DIR/ROW-READER-ROUND.txt.
#        Run it under the shared lock:
#        flock /work/notes/bench.lock bench/ingest_compare.sh ...
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
seconds=20
warmup=5
repeats=3
rows="h264-udp h264-tcp mjpeg-udp mjpeg-tcp"
server=camsim
readers=
results=
summary=
perf_dir=
declare -A host_of
drivers=fennocap

# summarise FILE: the table of medians from the runs in FILE (lines "row
# reader cpu window load1 context_switches [server]"), rows and readers in
# the order they first appear; runs whose reader ended before the window
# closed (cpu "-") are counted apart.
summarise() {
    python3 - "$1" <<'PY'
import statistics, sys
runs, switches, loads, failed, rows, readers = {}, {}, [], {}, [], []
for line in open(sys.argv[1]):
    row, reader, cpu, wall, load, csw = line.split()[:6]
    rows += [row] if row not in rows else []
    readers += [reader] if reader not in readers else []
    loads.append(float(load))
    if cpu == "-":
        failed[(row, reader)] = failed.get((row, reader), 0) + 1
        continue
    runs.setdefault((row, reader), []).append(float(cpu) * 60 / float(wall))
    switches.setdefault((row, reader), []).append(float(csw) / float(wall))
titles = {"h264-udp": "H.264, RTP over UDP", "h264-tcp": "H.264, interleaved in RTSP",
          "mjpeg-udp": "MJPEG, RTP over UDP", "mjpeg-tcp": "MJPEG, interleaved in RTSP"}
names = {"ffmpeg": "FFmpeg", "gstreamer": "GStreamer", "fennocap": "driver"}
median = {key: statistics.median(values) for key, values in runs.items()}
csw = {key: statistics.median(values) for key, values in switches.items()}
drivers = [r for r in readers if r not in ("ffmpeg", "gstreamer")]
others = [r for r in ("ffmpeg", "gstreamer") if r in readers]


def cell(key):
    return f"{median[key]:.2f}" if key in median else "-"


def ratio(row, driver, other):
    if (row, driver) in median and (row, other) in median and median[(row, other)] > 0:
        return f"{median[(row, driver)] / median[(row, other)]:.2f}"
    return "-"


def name(reader):
    return names.get(reader, reader)


counts = sorted({len(values) for values in runs.values()})
print("CPU s per stream-minute of the whole process, medians of " + "/".join(map(str, counts)) + " runs")
print()
ratios = [(d, o) for d in drivers for o in others]
print("| stream, transport | " + " | ".join(name(r) for r in readers) + " | " +
      "".join(f"{name(d)} ÷ {name(o)} | " for d, o in ratios) +
      "context switches/s " + " / ".join(name(r) for r in readers) + " |")
print("|---" * (len(readers) + len(ratios) + 2) + "|")
for row in rows:
    print(f"| {titles[row]} | " + " | ".join(cell((row, r)) for r in readers) + " | " +
          "".join(f"{ratio(row, d, o)} | " for d, o in ratios) +
          " / ".join(f"{csw[(row, r)]:.0f}" if (row, r) in csw else "-" for r in readers) + " |")
print()
print(f"load   1-minute average at the starts: {min(loads):.2f} to {max(loads):.2f}")
for (row, reader), count in sorted(failed.items()):
    print(f"ended early: {row} {reader}, {count} run(s), left out")
PY
}

usage="usage: $0 [--build DIR] [--seconds S] [--warmup W] [--repeats R] [--rows LIST] [--server camsim|gst]"
usage+=" [--driver LABEL=DIR]... [--readers LIST] [--results FILE] [--perf DIR] | --summary FILE"
while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --driver)
        [[ ${2:-} =~ ^([a-z][a-z0-9-]*)=(.+)$ ]] || { echo "--driver takes LABEL=DIR" >&2; exit 2; }
        label=${BASH_REMATCH[1]}
        [[ " $drivers ffmpeg gstreamer " != *" $label "* ]] || { echo "--driver: $label is taken" >&2; exit 2; }
        host_of[$label]=${BASH_REMATCH[2]}/tools/host/fennocap-host
        drivers+=" $label"
        shift 2 ;;
    --results) results=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    --perf) perf_dir=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --readers) readers=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
if [[ -n $summary ]]; then
    summarise "$summary"
    exit 0
fi
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 5 && $seconds -le 600 ]] || { echo "--seconds takes 5..600" >&2; exit 2; }
[[ $warmup =~ ^[0-9]+$ && $warmup -le 60 ]] || { echo "--warmup takes 0..60" >&2; exit 2; }
[[ $repeats =~ ^[0-9]+$ && $repeats -ge 1 && $repeats -le 10 ]] || { echo "--repeats takes 1..10" >&2; exit 2; }
[[ $server == camsim || $server == gst ]] || { echo "--server takes camsim or gst" >&2; exit 2; }
for row in $rows; do
    [[ $row =~ ^(h264|mjpeg)-(udp|tcp)$ ]] || { echo "unknown row $row (h264|mjpeg)-(udp|tcp)" >&2; exit 2; }
done
[[ -n $readers ]] || readers="$drivers ffmpeg gstreamer"
for reader in $readers; do
    [[ " $drivers ffmpeg gstreamer " == *" $reader "* ]] || { echo "unknown reader $reader" >&2; exit 2; }
done
[[ -n $rows && -n $readers ]] || { echo "$usage" >&2; exit 2; }

host_of[fennocap]=$build/tools/host/fennocap-host
camsim=$build/tools/camsim/fennocap-camsim
hosts=()
for reader in $readers; do
    if [[ -n ${host_of[$reader]:-} ]]; then hosts+=("${host_of[$reader]}"); fi
done
for tool in "${hosts[@]}" "$camsim"; do
    [[ -x $tool ]] || { echo "missing $tool (build fennocap-host and fennocap-camsim)" >&2; exit 2; }
done
if [[ -n $perf_dir ]]; then
    command -v perf >/dev/null || { echo "missing perf" >&2; exit 2; }
    mkdir -p "$perf_dir"
fi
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
        make_long_copy "${clip_of[$codec]}" $((warmup + seconds + 30))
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
if [[ $warmup -gt 0 ]]; then
    echo "server  $server, ${seconds} s counted per run from ${warmup} s after its start, ${repeats} rounds, rows: $rows"
else
    echo "server  $server, ${seconds} s per run counted whole (start-up included), ${repeats} rounds, rows: $rows"
fi
for reader in $readers; do
    [[ -z ${host_of[$reader]:-} ]] ||
        echo "reader  $reader: ${host_of[$reader]} ($(git -C "$(dirname "${host_of[$reader]}")" rev-parse --short HEAD 2>/dev/null || echo ?))"
done
echo "machine $(nproc) cores, $(git rev-parse --short HEAD)$(git diff --quiet -- src || echo ' (src modified)')"
echo

# run_reader READER CODEC TRANSPORT OUT: one measured run; OUT gets "cpu
# seconds peak load1 exit switches whole_cpu whole_wall whole_switches", where seconds is
# the span the CPU was counted over.
run_reader() {
    local reader=$1 codec=$2 transport=$3 out=$4
    local url=${rtsp_url_of[$codec]} depay=rtph264depay
    [[ $codec == mjpeg ]] && depay=rtpjpegdepay
    # The window closes while the reader still runs: it runs 2 s beyond it.
    local total=$seconds run=(measure "$out" "$seconds")
    if [[ $warmup -gt 0 ]]; then
        total=$((warmup + seconds + 2))
        run=(measure_window "$out" "$warmup" "$seconds")
    fi
    case $reader in
    ffmpeg)
        "${run[@]}" ffmpeg -hide_banner -nostdin -rtsp_transport "$transport" -i "$url" \
            -t "$total" -c copy -f null - ;;
    gstreamer)
        # -e turns the SIGINT at the end into an orderly end of stream.
        "${run[@]}" timeout -s INT "$total" gst-launch-1.0 -q -e \
            rtspsrc location="$url" protocols="$transport" ! "$depay" ! fakesink ;;
    *)
        local profile=()
        [[ -z $perf_dir ]] || profile=(perf record -q -e cpu-clock -F 999 -D $((warmup * 1000))
            -o "$perf_dir/$(basename "$out").data" --)
        "${run[@]}" "${profile[@]}" "${host_of[$reader]}" capture --address 127.0.0.1 --port "${http_port_of[$codec]}" \
            --codec "$codec" --transport "$([[ $transport == tcp ]] && echo interleaved || echo udp)" \
            --seconds "$total" --discard --quiet --json ;;
    esac
    # measure writes the whole run only: its CPU is the whole run's too.
    [[ $warmup -gt 0 ]] || { read -r cpu wall peak load code csw <"$out" && echo "$cpu $wall $peak $load $code $csw $cpu $wall $csw" >"$out"; }
}

# Frames the reader reports, where it reports them.
frames_of() {
    local reader=$1 log=$2
    case $reader in
    ffmpeg) tr '\r' '\n' <"$log" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1 ;;
    gstreamer) echo - ;;
    *) sed -n 's/.*"frames": \([0-9]*\).*/\1/p' "$log" | tail -1 ;;
    esac
}

rate() { if [[ $1 == - ]]; then echo -; else python3 -c "print(f'{$1 * 60 / $2:.3f}')"; fi; }
printf "%-5s %-10s %-15s %8s %7s %10s %8s %10s %7s %6s %5s %10s %8s\n" round row reader "cpu s" "span s" \
    "cpu s/min" "csw/s" "peak KiB" frames load1 exit "whole/min" "csw/s"
for round in $(seq "$repeats"); do
    for row in $rows; do
        for reader in $readers; do
            out=$work/$row-$reader-$round
            run_reader "$reader" "${row%-*}" "${row#*-}" "$out"
            read -r cpu wall peak load code csw whole_cpu whole_wall whole_csw <"$out"
            # timeout's own exit code after it ended the run as intended
            [[ $reader == gstreamer && $code == 124 ]] && code=0
            frames=$(frames_of "$reader" "$out.log")
            printf "%-5s %-10s %-15s %8s %7s %10s %8.0f %10s %7s %6s %5s %10s %8.0f\n" "$round" "$row" "$reader" \
                "$cpu" "$wall" "$(rate "$cpu" "$wall")" "$(python3 -c "print($csw / $wall)")" "$peak" "${frames:--}" \
                "$load" "$code" "$(rate "$whole_cpu" "$whole_wall")" "$(python3 -c "print($whole_csw / $whole_wall)")"
            echo "$row $reader $cpu $wall $load $csw $server" >>"$work/all"
            if [[ -n $perf_dir && -s $perf_dir/$row-$reader-$round.data ]]; then
                perf report -i "$perf_dir/$row-$reader-$round.data" --stdio --no-children --sort dso,symbol 2>/dev/null |
                    grep -v '^#' | grep -v '^$' | sed -E 's/[ -]+$//' | head -30 >"$perf_dir/$row-$reader-$round.txt" || true
            fi
        done
    done
done

echo
summarise "$work/all"
[[ -z $results ]] || cat "$work/all" >>"$results"
