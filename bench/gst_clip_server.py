#!/usr/bin/python3
"""GStreamer's RTSP server as a camera's media plane for the ingest benchmark.

Serves each clip given as --clip NAME=FILE.mkv (H.264 or MJPEG in Matroska,
as bench_common.sh's make_long_copy writes them) at rtsp://127.0.0.1:PORT/NAME,
in real time, over UDP and TCP (interleaved), without authentication and
with nothing between the server and its clients. Every client gets its own
pipeline from the start of the file. The device's HTTP side is the emulator,
started with --external-rtsp rtsp://127.0.0.1:PORT/NAME.

Prints "READY <port>" once it listens. Stops after --lifetime seconds or
on SIGINT.
"""

import argparse
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

PAYLOADERS = {
    "h264": "h264parse ! rtph264pay name=pay0 pt=96 config-interval=1",
    "mjpeg": "rtpjpegpay name=pay0 pt=26",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clip", action="append", default=[], help="NAME=FILE, NAME h264 or mjpeg")
    parser.add_argument("--lifetime", type=float, default=3600.0)
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    for clip in args.clip:
        name, _, path = clip.partition("=")
        if name not in PAYLOADERS or not os.path.isfile(path):
            print(f"FAILED clip {clip}", flush=True)
            return 1
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(f'( filesrc location="{path}" ! matroskademux ! {PAYLOADERS[name]} )')
        factory.set_shared(False)
        server.get_mount_points().add_factory("/" + name, factory)
    loop = GLib.MainLoop()
    if server.attach(None) == 0:
        print("FAILED attach", flush=True)
        return 1
    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)
    print(f"READY {server.get_bound_port()}", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
