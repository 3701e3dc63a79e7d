#!/usr/bin/python3
"""An independent media plane for a camera: GStreamer's RTSP server.

Serves one mount per codec on 127.0.0.1, each an RTP stream a camera could
send, made from a moving test pattern:

  /h264   H.264 (RFC 6184), 640x360 25 fps, parameter sets in band every second
  /mjpeg  JPEG (RFC 2435), 320x240 4:2:0 10 fps
  /mpeg4  MPEG-4 part 2 simple profile (RFC 3016), 352x288 25 fps,
          configuration in band every second (encoded at start by FFmpeg)
  /h264-alaw, /h264-ulaw
          the H.264 stream with a microphone's sound beside it: a 440 Hz
          tone, G.711 A-law (payload type 8) or µ-law (type 0), 8000 Hz mono

With --user, clients must authenticate with Digest. A small TCP proxy in
front of the server writes every byte a client sends into --request-log, so
a test can show the request texts the client sent.

The device's HTTP side is the emulator, started with
`--external-rtsp rtsp://127.0.0.1:<port>/<codec>`.

Prints "READY <port>" on stdout once the proxy listens on 127.0.0.1:<port>.
Stops by itself after --lifetime seconds or when stdin closes.
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

PATTERN = "videotestsrc pattern=ball is-live=true"
TONE = "audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=8000,channels=1"

H264 = (
    f"{PATTERN} ! video/x-raw,width=640,height=360,framerate=25/1 ! "
    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=800 ! "
    "video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1"
)

# Each mount's pipeline (the payloaders are pay0, pay1); {mpeg4_file} is filled in.
LAUNCH = {
    "h264": H264,
    "h264-alaw": f"{H264} {TONE} ! alawenc ! rtppcmapay name=pay1 pt=8",
    "h264-ulaw": f"{H264} {TONE} ! mulawenc ! rtppcmupay name=pay1 pt=0",
    "mjpeg": (
        # RTP/JPEG carries 4:2:0 and 4:2:2 only; the payloader drops other layouts.
        f"{PATTERN} ! video/x-raw,format=I420,width=320,height=240,framerate=10/1 ! "
        "jpegenc quality=75 ! rtpjpegpay name=pay0 pt=26"
    ),
    # GStreamer's own MPEG-4 encoder here stamps its output with invalid
    # times (and refuses the server's pipeline restart), so the pictures are
    # encoded once at start by FFmpeg into a Matroska file, whose demuxer
    # gives every picture its time.
    "mpeg4": (
        'filesrc location="{mpeg4_file}" ! matroskademux ! '
        "rtpmp4vpay name=pay0 pt=96 config-interval=1"
    ),
}

# Longest MPEG-4 file made at start (each session plays it once from the start).
MAX_MPEG4_SECONDS = 600


def encode_mpeg4(path, seconds):
    """Encodes `seconds` of a 352x288 25 fps test pattern, simple profile, a
    key picture every second; False on failure."""
    command = [
        "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
        "-i", "testsrc2=size=352x288:rate=25", "-t", str(int(seconds)),
        "-c:v", "mpeg4", "-g", "25", "-bf", "0", "-b:v", "800k", path,
    ]
    try:
        return subprocess.run(command, timeout=120, check=False).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def make_factory(launch, with_auth):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    # Every client gets its own pipeline, so a reconnecting client starts afresh.
    factory.set_shared(False)
    if with_auth:
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("viewer", "media.factory.access", True)
        permissions.add_permission_for_role("viewer", "media.factory.construct", True)
        factory.set_permissions(permissions)
    return factory


def make_auth(user, password):
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "viewer")
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    auth.add_digest(user, password, token)
    return auth


class LoggingProxy:
    """Forwards TCP connections to the server, logging client-to-server bytes."""

    MAX_CONNECTIONS = 64

    def __init__(self, upstream_port, log_path):
        self.upstream_port = upstream_port
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.open = threading.BoundedSemaphore(self.MAX_CONNECTIONS)

    def start(self):
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            client, _ = self.listener.accept()
            # A client that opens connections without end is refused past the bound.
            if not self.open.acquire(blocking=False):
                client.close()
                continue
            try:
                upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=5)
                upstream.settimeout(None)
            except OSError:
                client.close()
                self.open.release()
                continue
            done = threading.Barrier(2, action=self.open.release)
            threading.Thread(target=self.pump, args=(client, upstream, True, done), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, False, done), daemon=True).start()

    def pump(self, source, target, logged, done):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if logged and self.log_path:
                    with self.log_lock, open(self.log_path, "ab") as log:
                        log.write(data)
                target.sendall(data)
        except OSError:
            pass
        for sock in (source, target):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        try:
            done.wait(timeout=30)
        except threading.BrokenBarrierError:
            pass
        source.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--codecs", default="h264,mjpeg,mpeg4,h264-alaw,h264-ulaw",
                        help="mounts to serve, comma-separated")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--request-log", default="")
    parser.add_argument("--lifetime", type=float, default=60.0)
    parser.add_argument("--mpeg4-seconds", type=int, default=60,
                        help="length of the MPEG-4 pictures each session plays")
    args = parser.parse_args()

    codecs = [codec for codec in args.codecs.split(",") if codec]
    for codec in codecs:
        if codec not in LAUNCH:
            parser.error(f"unknown codec {codec}")

    Gst.init(None)
    scratch = tempfile.TemporaryDirectory(prefix="gst_camera_media_")
    mpeg4_file = os.path.join(scratch.name, "mpeg4.mkv")
    if "mpeg4" in codecs and not encode_mpeg4(mpeg4_file, max(1, min(args.mpeg4_seconds, MAX_MPEG4_SECONDS))):
        # The other mounts are still worth serving; /mpeg4 answers 404.
        print("no /mpeg4: FFmpeg could not encode the pictures", file=sys.stderr, flush=True)
        codecs.remove("mpeg4")
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    if args.user:
        server.set_auth(make_auth(args.user, args.password))
    mounts = server.get_mount_points()
    for codec in codecs:
        launch = "( " + LAUNCH[codec].format(mpeg4_file=mpeg4_file) + " )"
        mounts.add_factory("/" + codec, make_factory(launch, bool(args.user)))
    loop = GLib.MainLoop()
    if server.attach(None) == 0:
        print("FAILED attach", flush=True)
        return 1

    proxy = LoggingProxy(server.get_bound_port(), args.request_log)
    proxy.start()

    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)

    def watch_stdin():
        try:
            sys.stdin.read()
        except (OSError, ValueError):
            return
        GLib.idle_add(loop.quit)

    if not os.isatty(0):
        threading.Thread(target=watch_stdin, daemon=True).start()
    print(f"READY {proxy.port}", flush=True)
    loop.run()
    scratch.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
