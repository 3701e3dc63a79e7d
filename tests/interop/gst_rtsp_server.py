#!/usr/bin/python3
"""An independent RTSP server for the client's interop tests.

GStreamer's RTSP server serves an H.264 clip (or a live test pattern) at
/stream with Digest authentication, over UDP and TCP (interleaved). In front
of it sits a small TCP proxy that writes every byte the client sends into a
request log, so a test can show the exact request texts it sent.

Prints "READY <port>" on stdout once the proxy listens on 127.0.0.1:<port>.
Stops by itself after --lifetime seconds or when stdin closes.
"""

import argparse
import os
import socket
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def make_factory(args):
    if args.clip:
        source = (
            f'filesrc location="{args.clip}" ! h264parse ! '
            "video/x-h264,framerate=25/1"
        )
    else:
        source = (
            "videotestsrc is-live=true pattern=ball ! "
            "video/x-raw,width=320,height=240,framerate=25/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
            "video/x-h264,profile=baseline"
        )
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( {source} ! rtph264pay name=pay0 pt=96 config-interval=1 )")
    factory.set_shared(False)
    if args.user:
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("viewer", "media.factory.access", True)
        permissions.add_permission_for_role("viewer", "media.factory.construct", True)
        factory.set_permissions(permissions)
    return factory


def make_auth(args):
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "viewer")
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    auth.add_digest(args.user, args.password, token)
    return auth


class LoggingProxy:
    """Forwards TCP connections to the server, logging client-to-server bytes."""

    def __init__(self, upstream_port, log_path):
        self.upstream_port = upstream_port
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.connections = 0

    def start(self):
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            client, _ = self.listener.accept()
            self.connections += 1
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            number = self.connections
            threading.Thread(target=self.pump, args=(client, upstream, number), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, None), daemon=True).start()

    def pump(self, source, target, log_number):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if log_number is not None and self.log_path:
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clip", default="", help="raw H.264 file; a live test pattern when empty")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--request-log", default="")
    parser.add_argument("--lifetime", type=float, default=60.0)
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    if args.user:
        server.set_auth(make_auth(args))
    server.get_mount_points().add_factory("/stream", make_factory(args))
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
