# Shared by the whole-process benchmarks (sourced, not run): the 1080p clip,
# an emulator profile that serves it, and a measured run of one command.
# Expects $build (the build directory) and $work (a scratch directory).

# Generates once into $build/bench-data: 10 s of 1080p 25 fps H.264, ~4 Mbit/s
# with filler (x264's CBR HRD), an IDR every second, no B-frames, Annex B.
# Sets $clip.
make_clip() {
    local dir=$build/bench-data
    clip=$dir/h264_1920x1080_25fps_4M.h264
    [[ -s $clip ]] && return 0
    mkdir -p "$dir"
    command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the clip" >&2; return 1; }
    timeout 600 ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t 10 \
        -c:v libx264 -preset veryfast -profile:v main -pix_fmt yuv420p -bf 0 \
        -b:v 4M -minrate 4M -maxrate 4M -bufsize 2M \
        -x264-params "keyint=25:min-keyint=25:scenecut=0:nal-hrd=cbr:force-cfr=1" \
        -f h264 "$clip.part" && mv "$clip.part" "$clip"
}

# Writes $work/profile.json: the single-H.264 camera whose first stream is
# the clip, announced at 4 Mbit/s. Sets $profile.
make_profile() {
    profile=$work/profile.json
    python3 - "$clip" tools/camsim/profiles/single-h264.json "$profile" <<'PY'
import json, os, sys
clip, source, target = sys.argv[1:]
profile = json.load(open(source))
codec = profile["channels"][0]["streams"][0]["codecs"][0]
assert codec["codec"] == "h264" and codec["current"]["resolution"] == "1920x1080"
codec["clip"] = os.path.abspath(clip)
codec["current"]["bitRate"] = 4096
codec["current"]["frameRate"] = 25
json.dump(profile, open(target, "w"), indent=1)
PY
}

# measure OUT SECONDS COMMAND...: runs COMMAND with stdout and stderr into
# OUT.log, sends SIGINT after SECONDS + 20 if it is still running (SIGKILL 10 s
# later) and writes "cpu_seconds wall_seconds peak_kib load1 exit
# context_switches" to OUT. CPU, peak memory and context switches (voluntary
# and involuntary) cover the command and every descendant it waited for.
measure() {
    local out=$1 seconds=$2
    shift 2
    python3 - "$out" "$seconds" "$@" <<'PY'
import os, resource, signal, subprocess, sys, time
out, seconds, command = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
load = open("/proc/loadavg").read().split()[0]
start = time.monotonic()
with open(out + ".log", "w") as log:
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        code = process.wait(timeout=seconds + 20)
    except subprocess.TimeoutExpired:
        process.send_signal(signal.SIGINT)
        try:
            code = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            code = process.wait()
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(out, "w") as result:
    result.write(f"{usage.ru_utime + usage.ru_stime:.3f} {wall:.2f} {usage.ru_maxrss} {load} {code} "
                 f"{usage.ru_nvcsw + usage.ru_nivcsw}\n")
PY
}

# start_emulator LOG ARGS...: starts fennocap-camsim with ARGS (bounded to an
# hour) and waits for its addresses. Sets $emulator_pid, $http_port, $rtsp_url
# (the first stream).
start_emulator() {
    local log=$1
    shift
    "$camsim" "$@" --seconds 3600 >"$log" 2>&1 &
    emulator_pid=$!
    pids+=("$emulator_pid")
    for _ in $(seq 100); do
        grep -q '^rtsp ' "$log" 2>/dev/null && break
        sleep 0.1
    done
    http_port=$(sed -n 's#^http *http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$log" | head -1)
    rtsp_url=$(sed -n 's#^rtsp *\(rtsp://.*\)$#\1#p' "$log" | head -1)
    if [[ -z $http_port || -z $rtsp_url ]]; then
        echo "the emulator did not start:" >&2
        cat "$log" >&2
        return 1
    fi
}

# Stops what start_emulator and the scripts put in $pids, by their ids.
stop_started() {
    local pid
    for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}

# Generates once into $build/bench-data: 10 s of 1080p 25 fps MJPEG at about
# 22 Mbit/s, baseline 4:2:0 with the standard Huffman tables (what RTP/JPEG
# carries). Sets $mjpeg_clip.
make_mjpeg_clip() {
    local dir=$build/bench-data
    mjpeg_clip=$dir/mjpeg_1920x1080_25fps_22M.mjpeg
    [[ -s $mjpeg_clip ]] && return 0
    mkdir -p "$dir"
    command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the clip" >&2; return 1; }
    timeout 600 ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t 10 \
        -c:v mjpeg -huffman default -pix_fmt yuvj420p -q:v 3 \
        -f mjpeg "$mjpeg_clip.part" && mv "$mjpeg_clip.part" "$mjpeg_clip"
}

# make_codec_profile CODEC CLIP: writes $work/profile-CODEC.json, the
# single camera whose first stream offers only CODEC (h264 or mjpeg) at
# 1080p25 from CLIP, so that every reader of its URL gets that codec.
make_codec_profile() {
    python3 - "$1" "$2" tools/camsim/profiles/single-h264.json "$work/profile-$1.json" <<'PY'
import json, os, sys
codec_name, clip, source, target = sys.argv[1:]
profile = json.load(open(source))
stream = profile["channels"][0]["streams"][0]
codec = stream["codecs"][0]
assert codec["codec"] == "h264" and codec["current"]["resolution"] == "1920x1080"
codec["clip"] = os.path.abspath(clip)
codec["current"]["frameRate"] = 25
if codec_name == "h264":
    codec["current"]["bitRate"] = 4096
else:
    stream["codec"] = "mjpeg"
    stream["codecs"] = [{
        "codec": "mjpeg", "resolutions": ["1920x1080"], "quality": [0, 100], "frameRate": [1, 30],
        "current": {"resolution": "1920x1080", "quality": 90, "frameRate": 25},
        "clip": os.path.abspath(clip), "clipFrameRate": 25}]
json.dump(profile, open(target, "w"), indent=1)
PY
}

# make_long_copy CLIP SECONDS: the 25 fps 10 s raw clip (.h264 or .mjpeg)
# repeated to cover SECONDS (no re-encoding), in Matroska so that a server
# reading it gets every picture's time. Sets $long_clip.
make_long_copy() {
    local clip=$1 seconds=$2 loops format=${1##*.}
    loops=$(( (seconds + 9) / 10 ))
    long_clip=${clip%.*}-${loops}x.mkv
    [[ -s $long_clip ]] && return 0
    for _ in $(seq "$loops"); do cat "$clip"; done |
        timeout 300 ffmpeg -hide_banner -loglevel error -nostdin -y -f "$format" -framerate 25 -i - \
            -c copy "$long_clip.part.mkv" && mv "$long_clip.part.mkv" "$long_clip"
}

# measure_window OUT WARMUP SECONDS COMMAND...: like measure, but CPU and
# context switches are counted only between two marks, WARMUP s after the
# start and SECONDS s later, so that start-up (loading, probing, connecting,
# the first key frame) and teardown fall outside. COMMAND must still run at
# the second mark (give it WARMUP + SECONDS + 2 s). At each mark it reads
# every thread of the process and of its descendants: the time it ran
# (/proc/PID/task/TID/schedstat, in nanoseconds: a steady stream costs a few
# tens of clock ticks a minute, too few to count in ticks) and its voluntary
# plus involuntary context switches (/proc/PID/task/TID/status). A thread
# that ends between the marks loses both. Writes "cpu_seconds window_seconds peak_kib load1
# exit context_switches whole_cpu_seconds whole_wall_seconds
# whole_context_switches" to OUT, with
# cpu_seconds "-" if COMMAND ended before the second mark; peak memory and
# the whole-run figures come from getrusage as in measure.
measure_window() {
    local out=$1 warmup=$2 seconds=$3
    shift 3
    python3 - "$out" "$warmup" "$seconds" "$@" <<'PY'
import os, resource, signal, subprocess, sys, time
out, warmup, seconds, command = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def tree(root):
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = read(f"/proc/{name}/stat")
            if stat:
                children.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def sample(root):
    ran, switches = {}, {}
    for pid in tree(root):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            schedstat, status = read(f"/proc/{pid}/task/{tid}/schedstat"), read(f"/proc/{pid}/task/{tid}/status")
            if schedstat is None or status is None:
                continue
            ran[(pid, tid)] = int(schedstat.split()[0]) / 1e9
            switches[(pid, tid)] = sum(int(line.split()[1]) for line in status.splitlines()
                                       if line.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")))
    return time.monotonic(), ran, switches


load = open("/proc/loadavg").read().split()[0]
start = time.monotonic()
marks = []
with open(out + ".log", "w") as log:
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    for at in (warmup, warmup + seconds):
        try:
            process.wait(timeout=max(0.0, start + at - time.monotonic()))
            break
        except subprocess.TimeoutExpired:
            marks.append(sample(process.pid))
    try:
        code = process.wait(timeout=seconds + warmup + 20)
    except subprocess.TimeoutExpired:
        process.send_signal(signal.SIGINT)
        try:
            code = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            code = process.wait()
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
if len(marks) == 2:
    (t0, ran0, sw0), (t1, ran1, sw1) = marks
    window = f"{sum(value - ran0.get(key, 0) for key, value in ran1.items()):.4f} {t1 - t0:.2f}"
    switches = sum(value - sw0.get(key, 0) for key, value in sw1.items())
else:
    window, switches = f"- {seconds:.2f}", 0
with open(out, "w") as result:
    result.write(f"{window} {usage.ru_maxrss} {load} {code} {switches} "
                 f"{usage.ru_utime + usage.ru_stime:.3f} {wall:.2f} {usage.ru_nvcsw + usage.ru_nivcsw}\n")
PY
}
