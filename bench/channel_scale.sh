#!/usr/bin/env bash
# N channels in one host process: `fennocap-host capture --repeat N --discard`
# against emulated devices (bench_channel_scale, 16 channels per device), for
# each N of --counts. Per N: CPU seconds per channel per stream-minute while
# streaming, peak memory (VmHWM) of the process, per channel and per extra
# channel (against the previous N), the most descriptors (/proc/PID/fd) and
# threads of the process and per channel, and frames lost = access units the
# devices sent − frames the host received.
# The end is ordered so that a frame in flight when a channel closes cannot
# count as lost: after S seconds the devices stop sending live RTP (RTSP keeps
# answering) and count what they sent; the host, still receiving, is stopped
# DRAIN seconds later (--drain, 6 by default: inside the driver's
# reconnect wait), once whatever was in flight has arrived. So every frame
# lost was really lost; the kernel's counts of datagrams dropped for a full
# receive buffer and of sends refused (Udp RcvbufErrors and SndbufErrors,
# machine-wide) during the run tell whether socket buffers overflowed. One
# dropped datagram costs up to a second of H.264 frames, as the stream waits
# for the next key frame. CPU per channel-minute counts the host's whole
# run, the drain included.
#
# usage: bench/channel_scale.sh [--build DIR] [--seconds S] [--counts "16 64 256"]
#                               [--stream rec|live] [--descriptor-limit L] [--perf DIR] [--drain S]
#   rec is the 1080p 25 fps ~4 Mbit/s clip (made once in DIR/bench-data),
#   live the committed 640x360 25 fps clip. --descriptor-limit runs the host
#   under `ulimit -n L` (a recorder under the common 1024 limit). --perf
#   samples the host for 10 s once its channels are open (perf record -e cpu-clock) into
#   DIR/perf-N.data and its top symbols into DIR/perf-N.txt, then counts its
#   system calls and context switches for 5 s (perf stat).
#   Defaults: build/default, 30, "16 64 256", rec, the shell's own limit.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
seconds=30
counts="16 64 256"
stream=rec
descriptor_limit=
perf_dir=
drain=6
while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --counts) counts=$2; shift 2 ;;
    --stream) stream=$2; shift 2 ;;
    --descriptor-limit) descriptor_limit=$2; shift 2 ;;
    --perf) perf_dir=$2; shift 2 ;;
    --drain) drain=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--seconds S] [--counts \"16 64 256\"] [--stream rec|live] [--descriptor-limit L] [--perf DIR] [--drain S]" >&2; exit 2 ;;
    esac
done
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 5 && $seconds -le 600 ]] || { echo "--seconds takes 5..600" >&2; exit 2; }
[[ $drain =~ ^[0-9]+$ && $drain -ge 1 && $drain -le 6 ]] || { echo "--drain takes 1..6" >&2; exit 2; }
[[ $stream == rec || $stream == live ]] || { echo "--stream takes rec or live" >&2; exit 2; }
[[ -z $descriptor_limit || $descriptor_limit =~ ^[0-9]+$ && $descriptor_limit -ge 64 ]] ||
    { echo "--descriptor-limit takes a number of at least 64" >&2; exit 2; }
for n in $counts; do
    [[ $n =~ ^[0-9]+$ && $n -ge 1 && $n -le 256 ]] || { echo "--counts takes numbers 1..256" >&2; exit 2; }
done

host=$build/tools/host/fennocap-host
fleet=$build/bench/bench_channel_scale
for tool in "$host" "$fleet"; do
    [[ -x $tool ]] || { echo "missing $tool (build fennocap-host and bench_channel_scale)" >&2; exit 2; }
done

source bench/bench_common.sh
# udp_counter NAME: a machine-wide UDP counter of /proc/net/snmp.
udp_counter() {
    awk -v name="$1" '/^Udp:/ { if (!header) { for (i = 1; i <= NF; ++i) if ($i == name) column = i; header = 1 }
                   else print $column }' /proc/net/snmp
}
work=$(mktemp -d)
pids=()
trap 'stop_started; rm -rf "$work"' EXIT

make_clip
make_profile
echo "stream  $stream ($( [[ $stream == rec ]] && echo "1920x1080 25 fps ~4 Mbit/s" || echo "640x360 25 fps")), ${seconds} s per N"
[[ -n $descriptor_limit ]] && echo "host under ulimit -n $descriptor_limit"
echo "machine $(nproc) cores, $(git rev-parse --short HEAD)$(git diff --quiet -- src || echo ' (src modified)')"
echo

printf "%-4s %8s %12s %9s %7s %9s %5s %6s %7s %6s %8s %8s %6s %6s\n" N "cpu s" "cpu s/ch/min" "VmHWM MiB" \
    "KiB/ch" "KiB/extra" fds "fds/ch" threads "thr/ch" sent received lost load1
previous_n=
previous_hwm=
for n in $counts; do
    devices=$(( (n + 15) / 16 ))
    base=$(( 20000 + RANDOM % 20000 ))
    fleet_log=$work/fleet-$n.log
    "$fleet" --profile "$profile" --devices "$devices" --http-port "$base" --seconds $((seconds + 300)) >"$fleet_log" 2>&1 &
    fleet_pid=$!
    pids+=("$fleet_pid")
    for _ in $(seq 100); do grep -q '^ready' "$fleet_log" && break; sleep 0.1; done
    grep -q '^ready' "$fleet_log" || { echo "the devices did not start:" >&2; cat "$fleet_log" >&2; exit 1; }

    load=$(cut -d' ' -f1 /proc/loadavg)
    drops_before=$(udp_counter RcvbufErrors)
    send_failures_before=$(udp_counter SndbufErrors)
    (
        [[ -z $descriptor_limit ]] || ulimit -n "$descriptor_limit"
        # Stopped by the script (SIGINT) after the drain; its own limit is a fallback.
        exec "$host" capture --address 127.0.0.1 --port "$base" --port-count "$devices" --repeat "$n" \
            --stream "$stream" --seconds $((seconds + 60)) --discard --quiet --json
    ) >"$work/host-$n.json" 2>"$work/host-$n.err" &
    host_pid=$!
    host_start=$SECONDS
    cut_at=
    stopped=false
    # The process's own high-water mark, its most threads and descriptors,
    # read while it runs.
    hwm=0
    threads=0
    fds=0
    if [[ -n $perf_dir ]]; then
        mkdir -p "$perf_dir"
        # Sampled once every channel is open: the descriptor count has held
        # still for 3 s.
        (
            last=-1
            still=0
            while [[ $still -lt 15 ]] && kill -0 "$host_pid" 2>/dev/null; do
                count=$(ls "/proc/$host_pid/fd" 2>/dev/null | wc -l)
                if [[ $count == "$last" ]]; then still=$((still + 1)); else still=0; fi
                last=$count
                sleep 0.2
            done
            perf record -q -e cpu-clock -F 499 -p "$host_pid" -o "$perf_dir/perf-$n.data" -- sleep 10 >/dev/null 2>&1
            perf stat -x, -e raw_syscalls:sys_enter,context-switches,syscalls:sys_enter_futex,syscalls:sys_enter_poll \
                -e syscalls:sys_enter_read,syscalls:sys_enter_write,syscalls:sys_enter_recvfrom \
                -p "$host_pid" -o "$perf_dir/stat-$n.csv" -- sleep 5 >/dev/null 2>&1
        ) &
        perf_pid=$!
    fi
    for _ in $(seq $(( (seconds + 120) * 5 ))); do
        if [[ -z $cut_at && $((SECONDS - host_start)) -ge $seconds ]]; then
            kill -USR1 "$fleet_pid"
            cut_at=$SECONDS
        elif [[ -n $cut_at && $stopped == false && $((SECONDS - cut_at)) -ge $drain ]]; then
            kill -INT "$host_pid" 2>/dev/null || true
            stopped=true
        fi
        status=$(cat "/proc/$host_pid/status" 2>/dev/null) || break
        value=$(awk '/^VmHWM:/ {print $2}' <<<"$status")
        [[ -n $value && $value -gt $hwm ]] && hwm=$value
        value=$(awk '/^Threads:/ {print $2}' <<<"$status")
        [[ -n $value && $value -gt $threads ]] && threads=$value
        value=$(ls "/proc/$host_pid/fd" 2>/dev/null | wc -l)
        [[ -n $value && $value -gt $fds ]] && fds=$value
        sleep 0.2
    done
    kill -0 "$host_pid" 2>/dev/null && kill -INT "$host_pid"
    wait "$host_pid" || true

    kill -INT "$fleet_pid"
    wait "$fleet_pid" || true
    pids=()
    drops=$(( $(udp_counter RcvbufErrors) - drops_before ))
    send_failures=$(( $(udp_counter SndbufErrors) - send_failures_before ))
    # What the devices sent before the cut; a run the cut missed (the host
    # ended first) falls back to the devices' totals at the end.
    sent=$(sed -n 's/^cut-sent-total \([0-9]*\)$/\1/p' "$fleet_log")
    [[ -n $sent ]] || sent=$(sed -n 's/^sent-total \([0-9]*\)/\1/p' "$fleet_log")
    python3 - "$n" "$seconds" "$hwm" "$threads" "${sent:-0}" "$load" "$work/host-$n.json" "$drops" "$fds" \
        "${previous_n:-0}" "${previous_hwm:-0}" "$send_failures" <<'PY'
import json, sys
n, seconds, hwm, threads, sent, load, path, drops, fds, previous_n, previous_hwm, send_failures = sys.argv[1:]
n, seconds, hwm, threads, sent, fds = int(n), float(seconds), int(hwm), int(threads), int(sent), int(fds)
previous_n, previous_hwm = int(previous_n), int(previous_hwm)
try:
    result = json.loads(next(line for line in open(path) if line.startswith("{")))
except (StopIteration, ValueError):
    print(f"{n:<4} no result from the host")
    sys.exit(0)
received = result["frames"]
extra = f"{(hwm - previous_hwm) / (n - previous_n):.0f}" if 0 < previous_n < n else "-"
print(f"{n:<4} {result['cpuSeconds']:8.2f} {result['cpuSeconds'] / n * 60 / result['seconds']:12.4f} "
      f"{hwm / 1024:9.1f} {hwm / n:7.0f} {extra:>9} {fds:5} {fds / n:6.2f} {threads:7} "
      f"{result['threadsAdded'] / n:6.2f} {sent:8} {received:8} {sent - received:6} {load:>6}")
print(f"     frames per channel {result['fewestFrames']}..{result['mostFrames']}, "
      f"lost {sent - received} ({(sent - received) / max(sent, 1) * 100:.3f} %), "
      f"UDP datagrams dropped for a full receive buffer {drops}, sends refused {send_failures} (whole machine)")
PY
    grep -v '^{' "$work/host-$n.json" "$work/host-$n.err" | grep -i 'error\|warn\|fail' | sort | uniq -c | head -5 || true
    if [[ -n $perf_dir ]]; then
        wait "$perf_pid" || true
        perf report -i "$perf_dir/perf-$n.data" --stdio --no-children --sort dso,symbol 2>/dev/null |
            grep -v '^#' | grep -v '^$' | sed -E 's/[ -]+$//' | head -25 >"$perf_dir/perf-$n.txt" || true
        echo "     profile: $perf_dir/perf-$n.txt"
        # Per second and per channel, over the 5 s after the profile.
        awk -F, -v n="$n" '$3 ~ /:|context/ && $1 ~ /^[0-9]+$/ {
            sub(/^(raw_)?syscalls:sys_enter_?/, "", $3); name = $3 == "" ? "syscalls" : $3
            printf "%s%s %.0f", (line++ ? ", " : "     per channel per second: "), name, $1 / 5 / n }
            END { if (line) print "" }' "$perf_dir/stat-$n.csv" 2>/dev/null || true
    fi
    previous_n=$n
    previous_hwm=$hwm
done
