#!/usr/bin/python3
"""Bounded runs of a capture that a whole process group's SIGINT ends.

Each run starts, in one new process group, GStreamer's RTSP server
(tests/interop/gst_rtsp_server.py) serving a 1080p H.264 clip over UDP, the
emulator as the device's HTTP side in front of it, and
`fennocap-host capture` of the recording stream; after a random time it
sends SIGINT to the whole group at once and, a moment later, one more SIGINT
to the capture (as a wrapper that forwards signals does). The capture must
end within --grace seconds; when it does not, the threads of the stuck
process are written out with gdb and the run counts as a hang.

    teardown_signal_loop.py --build DIR --clip FILE [--runs N] [--repeat K] [--work DIR]
                            [--min-seconds S] [--max-seconds S] [--grace S] [--capture-seconds S]
"""

import argparse
import os
import random
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
USER, PASSWORD = "loop", "Loop-Pw5Vx"


def wait_for_text(path, pattern, seconds):
    due = time.monotonic() + seconds
    while time.monotonic() < due:
        try:
            match = re.search(pattern, open(path, errors="replace").read(), re.M)
        except OSError:
            match = None
        if match:
            return match
        time.sleep(0.1)
    return None


def one_run(args, number, work):
    logs = {name: os.path.join(work, f"run{number}-{name}.log") for name in ("gst", "camsim", "capture")}
    gst = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tests/interop/gst_rtsp_server.py"), "--clip",
                            args.clip, "--user", USER, "--password", PASSWORD, "--lifetime", "120"],
                           stdin=subprocess.PIPE, stdout=open(logs["gst"], "w"), stderr=subprocess.STDOUT,
                           process_group=0)
    group = gst.pid
    processes = [gst]
    try:
        ready = wait_for_text(logs["gst"], r"READY (\d+)", 30)
        if not ready:
            return "setup", "GStreamer's server did not start"
        camsim = subprocess.Popen([os.path.join(args.build, "tools/camsim/fennocap-camsim"), "--profile",
                                   "single-h264", "--user", USER, "--password", PASSWORD, "--seconds", "120",
                                   "--external-rtsp", f"rtsp://127.0.0.1:{ready.group(1)}/stream"],
                                  stdout=open(logs["camsim"], "w"), stderr=subprocess.STDOUT, process_group=group)
        processes.append(camsim)
        http = wait_for_text(logs["camsim"], r"^http +http://127\.0\.0\.1:(\d+)/", 30)
        if not http:
            return "setup", "the emulator did not start"
        capture = subprocess.Popen([os.path.join(args.build, "tools/host/fennocap-host"), "capture", "--address",
                                    "127.0.0.1", "--port", http.group(1), "--user", USER, "--password", PASSWORD,
                                    "--seconds", str(args.capture_seconds), "--discard", "--repeat", str(args.repeat), "--library",
                                    os.path.join(args.build, "src/libfennocap.so")],
                                   stdout=open(logs["capture"], "w"), stderr=subprocess.STDOUT, process_group=group)
        processes.append(capture)
        time.sleep(random.uniform(args.min_seconds, args.max_seconds))
        os.killpg(group, signal.SIGINT)
        time.sleep(random.uniform(0, 0.3))
        if capture.poll() is None:
            capture.send_signal(signal.SIGINT)
        started = time.monotonic()
        try:
            capture.wait(timeout=args.grace)
        except subprocess.TimeoutExpired:
            trace = os.path.join(work, f"run{number}-backtrace.txt")
            subprocess.run(["gdb", "-p", str(capture.pid), "-batch", "-ex", "thread apply all bt"],
                           stdout=open(trace, "w"), stderr=subprocess.STDOUT, timeout=120, check=False)
            return "hang", f"no exit {args.grace:.0f} s after SIGINT; threads in {trace}"
        summary = re.search(r"captured (\d+) frames.*", open(logs["capture"], errors="replace").read())
        return "ok", (f"exit {capture.returncode} after {time.monotonic() - started:.2f} s; "
                      f"{summary.group(0) if summary else 'no summary'}")
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--clip", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--work", default="/tmp/fennocap-teardown-loop")
    parser.add_argument("--grace", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=1, help="drivers in the capture process")
    parser.add_argument("--capture-seconds", type=int, default=60,
                        help="the capture's own length: near the signal, its loop ends as the signal comes")
    parser.add_argument("--min-seconds", type=float, default=3.0)
    parser.add_argument("--max-seconds", type=float, default=9.0)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.clip = os.path.abspath(args.clip)
    os.makedirs(args.work, exist_ok=True)
    outcomes = {}
    for number in range(args.runs):
        outcome, detail = one_run(args, number, args.work)
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        print(f"run {number}: {outcome}: {detail}", flush=True)
    print(" ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    return 1 if outcomes.get("hang") else 0


if __name__ == "__main__":
    sys.exit(main())
