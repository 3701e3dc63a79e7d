#!/usr/bin/python3
"""The fault and soak matrix behind scripts/soak.sh.

One long capture of several channels (`fennocap-host capture --repeat N`)
runs against a device while faults are injected in turn; after each fault
the matrix waits for frames on every channel and samples the capture
process's descriptors, threads and memory. Two media planes:

  camsim  the emulator is the whole device (HTTP, RTSP, RTP); its faults are
          switched through `fennocap-camsim --control`, and every frame is
          compared with the access units of the clip it streams
  gst     the emulator is the device's HTTP side, GStreamer's RTSP server
          (tests/interop/gst_camera_media.py) its media plane, reached
          through scripts/rtsp_fault_relay.py, which injects the RTP and
          RTSP faults (same commands as the emulator's); the media plane is
          also stalled by stopping its process, and the captured streams
          must decode without error (FFmpeg)

Pass: no crash and no sanitizer report, frames back on every channel within
the row's limit after each fault, no corrupted frame (nor, on the camsim
plane, two sessions' frames interleaved in one channel), frame times on the
host's clock (each within the row's wall-clock span, strictly increasing
while the device's clock is stepped), descriptors and threads back to their
level and no memory growth, the password in no log, no fault command
refused, and the capture ends by itself within 10 s of SIGINT, while its
TEARDOWN is answered with an error (emulator) or not at all (relay). Prints
one table row per fault; exit status 1 on any failure.
"""

import argparse
import calendar
import glob
import hashlib
import os
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PASSWORD = "Soak-Pw7Qz9xK"  # distinctive, so that grep finds any leak of it
USER = "soak"

# The channel's reconnect timing: a stream silent for d / 2 is reopened and
# each attempt waits up to d / 2 for its first frame, so frames are back
# within d of the fault's end unless the fault leaves a longer retry interval.
RECONNECT_MS = 15000
# What a fault adds to that limit: the retry interval the parameter interface
# is left with (5 s after 401 and other errors, doubling up to 30 s while the
# device answers 500) or the time-outs of requests the fault holds.
EXTRA_AFTER_401 = 5000
EXTRA_AFTER_500 = 30000
EXTRA_AFTER_STALL = 15000
STOP_LIMIT_S = 10.0
# Frames out of the clip's order: loss and reconnects skip ahead now and
# then; two sessions streaming into one channel put most frames out of order.
ORDER_WINDOW = 40
ORDER_LIMIT = 0.5


# A frame's time may run ahead of the clock by the smoothing's lead; it is
# never stamped before the frame could have been seen.
FRAME_TIME_LEAD_S = 2.0
# ... and may wait in the delivery queue for a while before it is written.
FRAME_TIME_LAG_S = 2.0


class Fault:
    def __init__(self, name, on, hold, off=("clear",), extra_ms=0, stall_media=False, clock_step=False):
        self.name = name
        self.on = list(on)
        self.hold = hold
        self.off = list(off)
        self.extra_ms = extra_ms
        self.stall_media = stall_media
        # Frame times must rise strictly through the row: a clock step
        # reopens nothing, so one session carries every frame.
        self.clock_step = clock_step


# Faults that need a reconnect to matter (the driver talks HTTP and RTSP only
# when it opens a stream) come with the live RTP cut long enough for it.
CUT = "rtp-cut on"
# Commands of the media plane: the emulator's own on the camsim plane, the
# relay's in front of GStreamer on the gst plane (the same words).
MEDIA_COMMANDS = ("rtp", "rtp-cut", "rtsp-fail", "rtsp-close", "rtsp-stall")


def rtp_and_rtsp_faults(close_at):
    """The media plane's faults, alike on both planes. The methods are those
    the driver sends when it opens and closes a stream; each error is held
    with the RTP cut long enough for every channel to reconnect into it. A
    TEARDOWN answered with an error must not hold up the reconnect."""
    faults = [
        Fault("RTP stopped 10 s, resumed", [CUT], 10),
        Fault("RTP loss 5%, reordering 5%, duplication 5%", ["rtp drop=5 reorder=5 duplicate=5"], 10),
    ]
    for method, status in (("DESCRIBE", 404), ("SETUP", 454), ("PLAY", 503), ("TEARDOWN", 500)):
        faults.append(Fault(f"RTSP {method} answers {status}", [f"rtsp-fail {method} {status}", CUT], 12))
    faults.append(Fault(f"RTSP connection closed at {close_at}", [f"rtsp-close {close_at} -1", CUT], 12))
    return faults


def camsim_faults(short):
    if short:
        return [
            Fault("RTP loss 5%, reorder 5%, duplication 5%", ["rtp drop=5 reorder=5 duplicate=5"], 6),
            Fault("RTP stopped 10 s, resumed", [CUT], 10),
            Fault("device restart (warm boot)", ["restart"], 2, off=[]),
            Fault("HTTP 401 storm", ["credentials reject-all", CUT], 10, extra_ms=EXTRA_AFTER_401),
        ]
    faults = [
        Fault("device restart (warm boot)", ["restart"], 2, off=[]),
        Fault("RTP stopped 3 s, resumed", [CUT], 3),
    ]
    faults += rtp_and_rtsp_faults("DESCRIBE")
    faults += [
        Fault("HTTP 401 storm", ["credentials reject-all", CUT], 12, extra_ms=EXTRA_AFTER_401),
        Fault("HTTP 500 on every request", ["http-fault status::500", CUT], 12, extra_ms=EXTRA_AFTER_500),
        Fault("HTTP stall", ["http-fault stall:", CUT], 15, extra_ms=EXTRA_AFTER_STALL),
        Fault("HTTP trickle (16 B / 40 ms)", ["http-fault trickle::40", CUT], 15, extra_ms=EXTRA_AFTER_STALL),
        Fault("HTTP malformed replies, malformed SDP", ["http-fault malformed:", "sdp-malformed on", CUT], 12,
              extra_ms=EXTRA_AFTER_401),
        Fault("HTTP connection closed mid-body", ["http-fault close:", CUT], 12, extra_ms=EXTRA_AFTER_401),
        Fault("device clock stepped +1 h, then back", ["clock-step 3600"], 10, off=["clock-step -3600", "clear"],
              clock_step=True),
    ]
    return faults


def gst_faults(short):
    faults = [
        Fault("media plane stalled 10 s (SIGSTOP)", [], 10, off=[], stall_media=True),
    ]
    faults += rtp_and_rtsp_faults("SETUP")
    faults += [
        Fault("device restart, media plane stalled", ["restart"], 10, off=[], stall_media=True),
        Fault("HTTP 401 storm, media plane stalled", ["credentials reject-all"], 12, stall_media=True,
              extra_ms=EXTRA_AFTER_401),
        Fault("HTTP 500s, media plane stalled", ["http-fault status::500"], 12, stall_media=True,
              extra_ms=EXTRA_AFTER_500),
        Fault("device clock stepped -1 h, then back", ["clock-step -3600"], 10, off=["clock-step 3600", "clear"],
              clock_step=True),
    ]
    return faults[:1] if short else faults


# ---------------------------------------------------------------- processes


class Process:
    def __init__(self, name, command, work, env, stdin=None):
        self.name = name
        self.log_path = os.path.join(work, name + ".log")
        self.err_path = os.path.join(work, name + ".err")
        self.log = open(self.log_path, "wb")
        self.err = open(self.err_path, "wb")
        self.popen = subprocess.Popen(command, stdin=stdin, stdout=self.log, stderr=self.err, env=env,
                                      start_new_session=False)

    @property
    def pid(self):
        return self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def text(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, limit):
        """SIGINT, then waits up to `limit` s; returns (exit code or None, seconds)."""
        if not self.alive():
            return self.popen.returncode, 0.0
        start = time.monotonic()
        self.popen.send_signal(signal.SIGINT)
        try:
            code = self.popen.wait(timeout=limit)
            return code, time.monotonic() - start
        except subprocess.TimeoutExpired:
            return None, time.monotonic() - start

    def kill(self):
        if self.alive():
            if self.popen.stdin:
                try:
                    self.popen.stdin.close()
                except OSError:
                    pass
            self.popen.kill()
            self.popen.wait()


def wait_for(predicate, seconds, step=0.1):
    due = time.monotonic() + seconds
    while time.monotonic() < due:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def resources(pid):
    """(descriptors, threads, RSS KiB) of a live process, or None."""
    try:
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        status = open(f"/proc/{pid}/status").read()
        threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
        rss = int(re.search(r"^VmRSS:\s+(\d+)", status, re.M).group(1))
        return fds, threads, rss
    except (OSError, AttributeError):
        return None


def settled_resources(pid, baseline, seconds=6.0):
    """Samples for up to `seconds` and returns the first sample at or below the
    baseline's descriptors and threads, else the lowest seen: short-lived
    threads and sockets of a reconnect that is just ending are not a leak."""
    best = None
    due = time.monotonic() + seconds
    while True:
        sample = resources(pid)
        if sample is None:
            return best
        if best is None or (sample[0], sample[1]) < (best[0], best[1]):
            best = sample
        if baseline is None or (sample[0] <= baseline[0] and sample[1] <= baseline[1]):
            return sample
        if time.monotonic() >= due:
            return best
        time.sleep(0.25)


# ---------------------------------------------------------------- frames


def split_annexb(data):
    """NAL units of Annex B bytes (start codes and trailing zeros removed)."""
    starts = []
    at = data.find(b"\x00\x00\x01")
    while at >= 0:
        starts.append(at + 3)
        at = data.find(b"\x00\x00\x01", at + 3)
    nals = []
    for i, start in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        nal = data[start:end].rstrip(b"\x00")
        if nal:
            nals.append(nal)
    return nals


def clip_units(path):
    """Access units of an H.264 clip, split as the emulator splits them: a
    unit opens at an AUD, SPS, PPS or SEI, or at a slice with
    first_mb_in_slice 0."""
    units, current, has_vcl = [], [], False
    for nal in split_annexb(open(path, "rb").read()):
        kind = nal[0] & 0x1F
        vcl = 1 <= kind <= 5
        opens = kind in (6, 7, 8, 9) or (vcl and len(nal) > 1 and nal[1] & 0x80)
        if has_vcl and opens:
            units.append(current)
            current, has_vcl = [], False
        current.append(nal)
        has_vcl = has_vcl or vcl
    if has_vcl:
        units.append(current)
    return units


def worst_order_window(units, clip_length, window=ORDER_WINDOW):
    """The largest number of frames, in any `window` consecutive ones, that do
    not follow their predecessor in the clip's order (None: not a clip unit)."""
    breaks = [0] + [1 if a is None or b is None or b != (a + 1) % clip_length else 0
                    for a, b in zip(units, units[1:])]
    worst = running = sum(breaks[:window])
    for i in range(window, len(breaks)):
        running += breaks[i] - breaks[i - window]
        worst = max(worst, running)
    return worst


def frame_key(nals):
    return hashlib.sha1(b"".join(len(n).to_bytes(4, "big") + n for n in nals if n[0] & 0x1F != 9)).hexdigest()


def captured_frames(path):
    """The frames of a capture file: the host writes each frame's closing AUD
    in front of the next frame, so AUDs separate frames."""
    frames, current = [], []
    if os.path.exists(path):
        for nal in split_annexb(open(path, "rb").read()):
            if nal[0] & 0x1F == 9:
                frames.append(current)
                current = []
            else:
                current.append(nal)
    if current:
        frames.append(current)
    return frames


def index_times(path):
    """The frame times of a capture index, seconds since 1970 (UTC)."""
    times = []
    try:
        with open(path) as f:
            next(f, None)
            for line in f:
                stamp = line.split(",", 1)[0]
                try:
                    whole = calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S"))
                    times.append(whole + int(stamp[20:23]) / 1000.0)
                except ValueError:
                    times.append(None)
    except OSError:
        pass
    return times


def index_count(path):
    try:
        with open(path, "rb") as f:
            return max(0, f.read().count(b"\n") - 1)
    except OSError:
        return 0


# ---------------------------------------------------------------- one plane


class Plane:
    def __init__(self, kind, args, env, work):
        self.kind = kind
        self.args = args
        self.env = env
        self.work = os.path.join(work, kind)
        os.makedirs(self.work, exist_ok=True)
        self.frames_dir = os.path.join(self.work, "frames")
        self.camsim = None
        self.gst = None
        self.relay = None
        self.capture = None
        self.rows = []
        self.failures = []
        self.baseline = None
        self.channel_count = args.channels

    def index_paths(self):
        return [os.path.join(self.frames_dir, f"channel0-rec-{i}.index.csv") for i in range(self.channel_count)]

    def media_paths(self):
        return [os.path.join(self.frames_dir, f"channel0-rec-{i}.h264") for i in range(self.channel_count)]

    def counts(self):
        return [index_count(p) for p in self.index_paths()]

    def control(self, line):
        word = line.split()[0]
        targets = [self.camsim]
        if self.relay is not None and word in MEDIA_COMMANDS:
            targets = [self.relay]
        elif self.relay is not None and word == "clear":
            targets.append(self.relay)
        for process in targets:
            process.popen.stdin.write((line + "\n").encode())
            process.popen.stdin.flush()

    def relay_counts(self):
        """The relay's counters now ({} without a relay): faults it injected, packets it passed."""
        if self.relay is None:
            return {}
        seen = self.relay.text().count("\ncounts ")
        self.relay.popen.stdin.write(b"counts\n")
        self.relay.popen.stdin.flush()
        if not wait_for(lambda: self.relay.text().count("\ncounts ") > seen, 10):
            return {}
        line = self.relay.text().rsplit("\ncounts ", 1)[1].split("\n", 1)[0]
        return {k: int(v) for k, _, v in (word.partition("=") for word in line.split())}

    def refused_commands(self):
        """Fault commands the emulator or the relay did not take: a row that
        injected nothing must not pass."""
        refused = [line for line in self.camsim.text().splitlines() if " control " in line and "-> error" in line]
        if self.relay is not None:
            refused += [line for line in self.relay.text().splitlines() if line.startswith("error")]
        return refused

    def start(self, seconds):
        build = self.args.build
        camsim = [os.path.join(build, "tools/camsim/fennocap-camsim"), "--profile", "single-h264", "--auth",
                  "digest-qop", "--user", USER, "--password", PASSWORD, "--control",
                  "--seconds", str(int(seconds + 300))]
        if self.kind == "gst":
            self.gst = Process("gst", ["/usr/bin/python3", os.path.join(ROOT, "tests/interop/gst_camera_media.py"),
                                       "--codecs", "h264", "--user", USER, "--password", PASSWORD,
                                       "--lifetime", str(int(seconds + 300))], self.work, self.env,
                               stdin=subprocess.PIPE)
            port = wait_for(lambda: re.search(r"READY (\d+)", self.gst.text()), 60)
            if not port:
                raise RuntimeError("GStreamer's RTSP server did not start: " + open(self.gst.err_path).read()[-2000:])
            self.relay = Process("relay", [sys.executable, os.path.join(ROOT, "scripts/rtsp_fault_relay.py"),
                                           "--upstream", f"127.0.0.1:{port.group(1)}",
                                           "--lifetime", str(int(seconds + 300))], self.work, self.env,
                                 stdin=subprocess.PIPE)
            port = wait_for(lambda: re.search(r"READY (\d+)", self.relay.text()), 30)
            if not port:
                raise RuntimeError("the RTSP relay did not start: " + open(self.relay.err_path).read()[-2000:])
            camsim += ["--external-rtsp", f"rtsp://127.0.0.1:{port.group(1)}/h264"]
        self.camsim = Process("camsim", camsim, self.work, self.env, stdin=subprocess.PIPE)
        http = wait_for(lambda: re.search(r"^http +http://127\.0\.0\.1:(\d+)/", self.camsim.text(), re.M), 30)
        if not http:
            raise RuntimeError("the emulator did not start: " + open(self.camsim.err_path).read()[-2000:])
        self.capture = Process("capture", [
            os.path.join(build, "tools/host/fennocap-host"), "capture", "--address", "127.0.0.1",
            "--port", http.group(1), "--user", USER, "--password", PASSWORD, "--repeat", str(self.channel_count),
            "--seconds", str(int(seconds + 300)), "--out", self.frames_dir,
            "--library", os.path.join(build, "src/libfennocap.so")], self.work, self.env)
        if not wait_for(lambda: all(c > 0 for c in self.counts()) or not self.capture.alive(), 90):
            raise RuntimeError(f"not every channel streams after 90 s: {self.counts()}")
        if not self.capture.alive():
            raise RuntimeError("the capture ended at start: " + open(self.capture.err_path).read()[-2000:])

    def streaming_now(self, within=1.5):
        """True once every channel has received a frame within the last `within` s."""
        before = self.counts()
        return wait_for(lambda: all(a > b for a, b in zip(self.counts(), before)), within, 0.05)

    def run_fault(self, fault):
        # Every channel streams before the fault starts (a previous fault may
        # still be ending); a row that starts unsettled says so.
        settled = wait_for(lambda: self.streaming_now(), 40, 0)
        if self.baseline is None:
            self.baseline = settled_resources(self.capture.pid, None, 0)
        before = settled_resources(self.capture.pid, self.baseline, 2)
        injected_before = self.relay_counts()
        wall_before = time.time()
        counts_before = self.counts()
        for line in fault.on:
            self.control(line)
        if fault.stall_media:
            os.kill(self.gst.pid, signal.SIGSTOP)
        time.sleep(fault.hold)
        if fault.stall_media:
            os.kill(self.gst.pid, signal.SIGCONT)
        for line in fault.off:
            self.control(line)
        ended = time.monotonic()
        counts_end = self.counts()
        limit_s = (RECONNECT_MS + fault.extra_ms) / 1000.0
        # The first frame on the slowest channel after the fault ended.
        first = [None] * self.channel_count
        due = ended + limit_s + 20
        while time.monotonic() < due and None in first and self.capture.alive():
            now_counts = self.counts()
            for i, (n, e) in enumerate(zip(now_counts, counts_end)):
                if first[i] is None and n > e:
                    first[i] = time.monotonic() - ended
            time.sleep(0.05)
        # Recovered: a frame on every channel, and every channel still
        # streaming a little later (not the last frames of a dying session).
        time.sleep(1)
        recovered = None not in first and bool(wait_for(lambda: self.streaming_now(), 3, 0))
        ttff = max(first) if None not in first else None
        time.sleep(1)
        after = settled_resources(self.capture.pid, self.baseline)
        counts_after = self.counts()
        injected = None
        if self.relay is not None and any(line.split()[0] in MEDIA_COMMANDS for line in fault.on):
            # A relay fault that never fired would make the row pass without
            # testing anything; an RTSP row counts its requests only, not the
            # packets its RTP cut dropped.
            now = self.relay_counts()
            rtsp = any(line.startswith("rtsp-") for line in fault.on)
            injected = sum(now.get(k, 0) - injected_before.get(k, 0) for k in now
                           if (k.startswith("fault-") if rtsp else k in ("rtp-drop", "rtp-reorder", "rtp-duplicate")))
        row = {
            "plane": self.kind, "fault": fault.name, "settled": bool(settled), "recovered": recovered,
            "ttff": ttff, "limit": limit_s, "frames": sum(counts_after) - sum(counts_before),
            "range": list(zip(counts_before, counts_after)), "before": before, "after": after,
            "corrupted": 0, "wall": (wall_before, time.time()), "strict_times": fault.clock_step,
            "time_faults": [], "injected": injected, "order_faults": [],
        }
        self.rows.append(row)
        return row

    def stop(self):
        # The close must not wait on the device's answer to TEARDOWN.
        if self.relay is not None:
            self.control("rtsp-stall TEARDOWN -1")
            self.stop_fault = "TEARDOWN unanswered"
        elif self.camsim is not None:
            self.control("rtsp-fail TEARDOWN 500")
            self.stop_fault = "TEARDOWN answered 500"
        time.sleep(0.2)
        code, seconds = self.capture.stop(STOP_LIMIT_S)
        if code is None:
            self.failures.append(f"{self.kind}: the capture did not end within {STOP_LIMIT_S:.0f} s of SIGINT")
            backtrace = os.path.join(self.work, "capture-stuck-backtrace.txt")
            subprocess.run(["gdb", "-p", str(self.capture.pid), "-batch", "-ex", "thread apply all bt"],
                           stdout=open(backtrace, "wb"), stderr=subprocess.STDOUT, timeout=120, check=False)
            self.failures.append(f"{self.kind}: threads of the stuck capture in {backtrace}")
            self.capture.kill()
        elif code != 0:
            self.failures.append(f"{self.kind}: the capture ended with status {code}")
        self.stop_seconds = seconds
        for process in (self.camsim, self.relay, self.gst):
            if process is None:
                continue
            if process.popen.stdin:
                process.popen.stdin.close()
            code, _ = process.stop(15)
            if code is None:
                self.failures.append(f"{self.kind}: {process.name} did not end within 15 s of SIGINT")
                process.kill()
            elif code != 0 and process.name == "camsim":
                self.failures.append(f"{self.kind}: {process.name} ended with status {code}")

    def check_frames(self):
        """Counts the corrupted frames of each row; camsim: every frame must be a
        unit of the clip it streams, and no run of frames may be mostly out of
        the clip's order (a channel fed by two sessions at once); gst: every
        frame holds a slice and the streams decode without error."""
        if self.kind == "camsim":
            clip = os.path.join(ROOT, "tests/data/h264_1920x1080_high.h264")
            units = clip_units(clip)
            known = {frame_key(unit): i for i, unit in enumerate(units)}
        for channel, path in enumerate(self.media_paths()):
            frames = captured_frames(path)
            indexed = index_count(self.index_paths()[channel])
            if len(frames) != indexed:
                self.failures.append(f"{self.kind}: channel {channel}: {len(frames)} frames in the file, "
                                     f"{indexed} in the index")
            bad = []
            for number, nals in enumerate(frames):
                if self.kind == "camsim":
                    ok = frame_key(nals) in known
                else:
                    ok = any(1 <= n[0] & 0x1F <= 5 for n in nals) and all(n[0] & 0x80 == 0 for n in nals)
                if not ok:
                    bad.append(number)
            if self.kind == "gst" and os.path.exists(path):
                decoded = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600,
                                         check=False)
                errors = [line for line in decoded.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
                self.decode_errors = getattr(self, "decode_errors", 0) + len(errors)
                if errors:
                    with open(os.path.join(self.work, f"decode-errors-{channel}.txt"), "w") as f:
                        f.write("\n".join(errors) + "\n")
            if self.kind == "camsim":
                order = [known.get(frame_key(nals)) for nals in frames]
                for row in self.rows:
                    lo, hi = row["range"][channel]
                    if hi - lo >= ORDER_WINDOW // 2:
                        worst = worst_order_window(order[lo:hi], len(units))
                        span = min(ORDER_WINDOW, hi - lo)
                        if worst > ORDER_LIMIT * span:
                            row["order_faults"].append(f"channel {channel}: {worst} of {span} consecutive frames "
                                                       "out of the device's order")
            for number in bad:
                for row in self.rows:
                    lo, hi = row["range"][channel]
                    if lo <= number < hi:
                        row["corrupted"] += 1
                        break
            if bad:
                self.failures.append(f"{self.kind}: channel {channel}: {len(bad)} corrupted frames "
                                     f"(first at {bad[0]})")
        self.check_times()
        if getattr(self, "decode_errors", 0):
            self.failures.append(f"{self.kind}: FFmpeg reported {self.decode_errors} decoding errors")

    def check_times(self):
        """Frame times come from the host's clock whatever the device's clock
        says: each frame of a row is stamped within the row's wall-clock span,
        and while the device's clock is stepped (one session throughout)
        they rise strictly. Steps back anywhere are counted for the summary."""
        self.steps_back = 0
        for channel, path in enumerate(self.index_paths()):
            times = index_times(path)
            self.steps_back += sum(1 for a, b in zip(times, times[1:]) if a is not None and b is not None and b < a)
            for row in self.rows:
                lo, hi = row["range"][channel]
                low, high = row["wall"][0] - FRAME_TIME_LAG_S, row["wall"][1] + FRAME_TIME_LEAD_S
                for number in range(lo, min(hi, len(times))):
                    t = times[number]
                    if t is None or not low <= t <= high:
                        where = "unreadable" if t is None else f"{t - row['wall'][0]:+.1f} s from the row's start"
                        row["time_faults"].append(f"channel {channel} frame {number}: time {where}")
                    elif row["strict_times"] and number > lo and times[number - 1] is not None \
                            and t <= times[number - 1]:
                        row["time_faults"].append(f"channel {channel} frame {number}: time does not rise "
                                                  f"({times[number - 1]:.3f} -> {t:.3f})")


# ---------------------------------------------------------------- report


def judge(rows, failures, growth_kib):
    baseline = {}
    for row in rows:
        base = baseline.setdefault(row["plane"], row["before"])
        problems = []
        if not row["recovered"]:
            problems.append("frames did not resume on every channel")
        elif row["ttff"] > row["limit"]:
            problems.append(f"frames after {row['ttff']:.1f} s, limit {row['limit']:.1f} s")
        if row["corrupted"]:
            problems.append(f"{row['corrupted']} corrupted frames")
        if row["order_faults"]:
            problems.append(f"{row['order_faults'][0]} (two streams mixed?)")
        if row["injected"] == 0:
            problems.append("the relay injected nothing")
        if row["time_faults"]:
            problems.append(f"{len(row['time_faults'])} frame times off the host's clock, first: "
                            f"{row['time_faults'][0]}")
        if row["after"] is None:
            problems.append("capture gone")
        elif base is not None:
            if row["after"][0] > base[0]:
                problems.append(f"descriptors {base[0]} -> {row['after'][0]}")
            if row["after"][1] > base[1]:
                problems.append(f"threads {base[1]} -> {row['after'][1]}")
            if row["after"][2] > base[2] + growth_kib:
                problems.append(f"RSS {base[2]} -> {row['after'][2]} KiB")
        row["problems"] = problems
        failures += [f"{row['plane']}: {row['fault']}: {p}" for p in problems]


def print_table(rows, out):
    def res(sample):
        return "-" if sample is None else f"{sample[0]}/{sample[1]}/{sample[2] // 1024}M"

    header = ("plane", "fault", "injected", "recovered", "first frame", "limit", "frames", "corrupted", "times",
              "fds/threads/RSS before", "after")
    lines = [header]
    for row in rows:
        lines.append((row["plane"], row["fault"], "-" if row["injected"] is None else str(row["injected"]),
                      "yes" if row["recovered"] and not row["problems"] else "NO",
                      "-" if row["ttff"] is None else f"{row['ttff']:.1f} s", f"{row['limit']:.0f} s",
                      str(row["frames"]), str(row["corrupted"]) + (" + order" if row["order_faults"] else ""),
                      ("rising, " if row["strict_times"] else "") + ("host clock" if not row["time_faults"]
                                                                     else f"{len(row['time_faults'])} off"),
                      res(row["before"]), res(row["after"])))
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    text = []
    for n, line in enumerate(lines):
        text.append("| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)) + " |")
        if n == 0:
            text.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    print("\n".join(text), file=out)


def sanitizer_reports(work):
    found = []
    for path in sorted(glob.glob(os.path.join(work, "sanitizer.*"))):
        if os.path.getsize(path) > 0:
            found.append(path)
    pattern = re.compile(rb"ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:")
    for path in glob.glob(os.path.join(work, "*", "*.err")) + glob.glob(os.path.join(work, "*", "*.log")):
        with open(path, "rb") as f:
            if pattern.search(f.read()):
                found.append(path)
    return found


def password_lines(work):
    hits = []
    for directory, _, files in os.walk(work):
        for name in files:
            path = os.path.join(directory, name)
            if name.endswith((".h264", ".csv")):
                continue
            with open(path, "rb") as f:
                for number, line in enumerate(f, 1):
                    if PASSWORD.encode() in line:
                        hits.append(f"{path}:{number}")
    return hits


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--channels", type=int, default=4)
    parser.add_argument("--planes", default="camsim,gst")
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--faults", default="", help="run only the faults whose name matches this expression")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    env = dict(os.environ)
    san = os.path.join(work, "sanitizer")
    # ASan's quarantine would otherwise fill 256 MiB with freed frames, which
    # looks like growth; a small one still catches recent use after free.
    env["ASAN_OPTIONS"] = (f"log_path={san}:detect_leaks=1:quarantine_size_mb=16:"
                           "allocator_release_to_os_interval_ms=1000:" + env.get("ASAN_OPTIONS", ""))
    env["UBSAN_OPTIONS"] = f"log_path={san}:print_stacktrace=1:" + env.get("UBSAN_OPTIONS", "")
    env["TSAN_OPTIONS"] = f"log_path={san}:second_deadlock_stack=1:" + env.get("TSAN_OPTIONS", "")
    sanitized = os.path.basename(args.build.rstrip("/")) in ("asan", "tsan")
    # Sanitizers keep freed memory and shadow state: allow more before calling it growth.
    growth_kib = (96 if sanitized else 24) * 1024

    planes = [p for p in args.planes.split(",") if p]
    total = args.minutes * 60
    # Each plane's share of the run follows the length of its fault list,
    # so that both lists run whole within about the asked time.
    cost = {kind: sum(f.hold + 6 for f in (camsim_faults if kind == "camsim" else gst_faults)(args.short))
            for kind in planes}
    share = {kind: cost[kind] / sum(cost.values()) for kind in planes}
    started = time.monotonic()
    rows, failures, stops = [], [], []
    for kind in planes:
        budget = total * share[kind]
        plane = Plane(kind, args, env, work)
        plane_start = time.monotonic()
        faults = camsim_faults(args.short) if kind == "camsim" else gst_faults(args.short)
        faults = [f for f in faults if re.search(args.faults, f.name)]
        if not faults:
            continue
        try:
            plane.start(budget)
            print(f"{kind}: {args.channels} channels streaming", flush=True)
            done = 0
            # The list runs once whole, then again while the budget lasts (a
            # fault starts only when its cycle fits).
            while True:
                fault = faults[done % len(faults)]
                expected = 6 + fault.hold + 10
                if done >= len(faults) and (args.short or time.monotonic() - plane_start + expected > budget):
                    break
                row = plane.run_fault(fault)
                ttff = "-" if row["ttff"] is None else f"{row['ttff']:.1f} s"
                print(f"{kind}: {fault.name}: recovered {row['recovered']}, first frame {ttff}", flush=True)
                done += 1
                if not plane.capture.alive():
                    plane.failures.append(f"{kind}: the capture died (status {plane.capture.popen.returncode})")
                    break
                # A media plane that is gone makes every later row fail for a reason not the driver's.
                if plane.gst is not None and not plane.gst.alive():
                    plane.failures.append(f"{kind}: GStreamer's RTSP server ended (status "
                                          f"{plane.gst.popen.returncode}); later faults not run")
                    break
        except RuntimeError as error:
            plane.failures.append(f"{kind}: {error}")
        finally:
            if plane.capture is not None:
                plane.stop()
                stops.append(f"{kind}: capture ended {plane.stop_seconds:.1f} s after SIGINT "
                             f"({plane.stop_fault})")
            else:
                for process in (plane.camsim, plane.relay, plane.gst):
                    if process is not None:
                        process.kill()
        plane.check_frames()
        if plane.camsim is not None:
            plane.failures += [f"{kind}: fault command refused: {line}" for line in plane.refused_commands()]
        stops.append(f"{kind}: frame times stepping back over the whole capture (reconnects included): "
                     f"{plane.steps_back}")
        if plane.relay is not None:
            counts = [line for line in open(plane.relay.err_path, errors="replace") if line.startswith("relay:")]
            stops.append(f"{kind}: {counts[-1].strip() if counts else 'relay: no counts'}")
        rows += plane.rows
        failures += plane.failures
    judge(rows, failures, growth_kib)
    for path in sanitizer_reports(work):
        failures.append(f"sanitizer report: {path}")
    for hit in password_lines(work):
        failures.append(f"password in a log line: {hit}")

    out = sys.stdout
    print(f"\nsoak matrix: {args.build}, {args.channels} channels, {(time.monotonic() - started) / 60:.1f} min, "
          f"load {open('/proc/loadavg').read().split()[0]}", file=out)
    print_table(rows, out)
    for line in stops:
        print(line, file=out)
    print(f"logs checked for sanitizer reports and for the password: {work}", file=out)
    if failures:
        print("FAILED:", file=out)
        for failure in failures:
            print("  " + failure, file=out)
        return 1
    print("PASSED", file=out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
