#!/usr/bin/python3
"""A fault-injecting relay between an RTSP client and an RTSP server.

Listens on 127.0.0.1 and forwards each TCP connection to --upstream. A SETUP
whose Transport asks for RTP over UDP (client_port=A-B) is rewritten so that
the server sends to a UDP pair the relay owns; the relay passes RTP and RTCP
on to the client's ports, and the client's RTCP back to where the server's
came from. Between the two it can drop, reorder or duplicate RTP packets,
and it can answer a request itself with an error status, close the
connection at a request, or leave a request unanswered.

Commands, one a line on stdin (the words the emulator's --control takes);
each is answered with "ok" or "error: ..." on stdout:

  rtp drop=P reorder=P duplicate=P   shares of RTP packets (0..100), server to client
  rtp-cut on|off                     drop every RTP packet (RTCP still flows)
  rtsp-fail METHOD STATUS [COUNT]    answer METHOD with STATUS instead of the server;
                                     a TEARDOWN still reaches the server, only its
                                     answer is replaced (COUNT -1: until cleared)
  rtsp-close METHOD [COUNT]          close the connection when METHOD arrives
  rtsp-stall METHOD [COUNT]          swallow METHOD and never answer it
  clear                              every fault off
  counts                             prints "counts NAME=N ..." (requests, faults, packets so far)

Prints "READY <port>" once it listens; the counts of requests and packets it
saw go to stderr when it ends (stdin closed, SIGINT or --lifetime).
"""

import argparse
import random
import re
import select
import signal
import socket
import sys
import threading
import time

REASONS = {400: "Bad Request", 404: "Not Found", 454: "Session Not Found", 455: "Method Not Valid in This State",
           461: "Unsupported Transport", 500: "Internal Server Error", 503: "Service Unavailable"}
MAX_CONNECTIONS = 64
MAX_HEAD_BYTES = 64 * 1024
MAX_BODY_BYTES = 1024 * 1024
# A packet held back to be sent after the next one goes out anyway after this long.
REORDER_HOLD_S = 0.05
UDP_POLL_S = 0.2


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.random = random.Random(1811)
        self.clear()

    def clear(self):
        self.drop = self.reorder = self.duplicate = 0
        self.cut = False
        self.methods = {}  # METHOD -> [action, status, remaining]

    def apply(self, line):
        words = line.split()
        if not words:
            return "error: empty command"
        with self.lock:
            return self._apply(words, line)

    def _apply(self, words, line):
        command = words[0]
        if command == "rtp":
            shares = {"drop": 0, "reorder": 0, "duplicate": 0}
            for word in words[1:]:
                name, _, value = word.partition("=")
                if name not in shares or not value.isdigit() or int(value) > 100:
                    return "error: rtp takes drop=P reorder=P duplicate=P (0..100)"
                shares[name] = int(value)
            self.drop, self.reorder, self.duplicate = shares["drop"], shares["reorder"], shares["duplicate"]
        elif command == "rtp-cut" and len(words) == 2 and words[1] in ("on", "off"):
            self.cut = words[1] == "on"
        elif command == "rtsp-fail" and len(words) in (3, 4):
            status = int(words[2]) if words[2].isdigit() else 0
            count = as_count(words[3] if len(words) == 4 else "-1")
            if not 100 <= status <= 999 or count is None:
                return "error: rtsp-fail takes METHOD STATUS [COUNT]"
            self.methods[words[1].upper()] = ["fail", status, count]
        elif command in ("rtsp-close", "rtsp-stall") and len(words) in (2, 3):
            count = as_count(words[2] if len(words) == 3 else "1")
            if count is None:
                return f"error: {command} takes METHOD [COUNT]"
            self.methods[words[1].upper()] = [command[5:], 0, count]
        elif command == "clear" and len(words) == 1:
            self.clear()
        else:
            return f'error: unknown command "{line}"'
        return "ok"

    def take(self, method):
        """The fault for one request of `method`: (action, status) or None."""
        with self.lock:
            rule = self.methods.get(method)
            if rule is None or rule[2] == 0:
                return None
            if rule[2] > 0:
                rule[2] -= 1
            return rule[0], rule[1]

    def rtp_fate(self):
        """What happens to one RTP packet: 'drop', 'reorder', 'duplicate' or 'pass'."""
        with self.lock:
            if self.cut:
                return "drop"
            roll = self.random.uniform(0, 100)
            for fate, share in (("drop", self.drop), ("reorder", self.reorder), ("duplicate", self.duplicate)):
                if roll < share:
                    return fate
                roll -= share
            return "pass"


def as_count(text):
    try:
        value = int(text)
    except ValueError:
        return None
    return value if value >= -1 else None


class Counters:
    def __init__(self):
        self.lock = threading.Lock()
        self.values = {}

    def add(self, name, amount=1):
        with self.lock:
            self.values[name] = self.values.get(name, 0) + amount

    def text(self):
        with self.lock:
            return " ".join(f"{k}={v}" for k, v in sorted(self.values.items()))


class UdpPair:
    """The relay's RTP and RTCP sockets for one SETUP, and the thread that
    passes datagrams between the server and the client through them."""

    def __init__(self, faults, counters, client_host, client_ports):
        self.faults = faults
        self.counters = counters
        self.client = [(client_host, client_ports[0]), (client_host, client_ports[1])]
        self.server = [None, None]  # learnt from the server's first datagram, or its reply's server_port
        self.sockets = bind_pair()
        self.ports = [s.getsockname()[1] for s in self.sockets]
        self.held = None  # (packet, due) of a reordered RTP packet
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while not self.stopping.is_set():
                timeout = UDP_POLL_S if self.held is None else max(0.0, self.held[1] - time.monotonic())
                ready, _, _ = select.select(self.sockets, [], [], timeout)
                for sock in ready:
                    which = self.sockets.index(sock)
                    try:
                        data, source = sock.recvfrom(65536)
                    except OSError:
                        continue
                    if source in self.client:
                        self.to_server(which, data)
                    else:
                        self.server[which] = source
                        self.to_client(which, data)
                if self.held is not None and time.monotonic() >= self.held[1]:
                    self.send(0, self.held[0])
                    self.held = None
        finally:
            for sock in self.sockets:
                sock.close()

    def to_server(self, which, data):
        if self.server[which] is not None:
            self.counters.add("udp-to-server")
            try:
                self.sockets[which].sendto(data, self.server[which])
            except OSError:
                # A server port gone away (ICMP unreachable) must not end the pair's thread.
                self.counters.add("udp-send-failed")

    def to_client(self, which, data):
        if which == 1:
            self.counters.add("rtcp")
            self.send(1, data)
            return
        fate = self.faults.rtp_fate()
        self.counters.add("rtp-" + fate)
        if fate == "drop":
            return
        if fate == "reorder" and self.held is None:
            self.held = (data, time.monotonic() + REORDER_HOLD_S)
            return
        self.send(0, data)
        if fate == "duplicate":
            self.send(0, data)
        if self.held is not None:
            self.send(0, self.held[0])
            self.held = None

    def send(self, which, data):
        try:
            self.sockets[which].sendto(data, self.client[which])
        except OSError:
            self.counters.add("udp-send-failed")

    def close(self):
        self.stopping.set()
        self.thread.join(timeout=2)


def bind_pair():
    """Two UDP sockets on neighbouring ports, the first even (RTP, RTCP)."""
    for _ in range(64):
        first = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        first.bind(("127.0.0.1", 0))
        port = first.getsockname()[1]
        if port % 2 == 0 and port < 65535:
            second = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                second.bind(("127.0.0.1", port + 1))
                return [first, second]
            except OSError:
                second.close()
        first.close()
    raise OSError("no free UDP port pair")


def read_message(sock, buffer):
    """One RTSP message (head and body) from `sock`, or an interleaved frame
    ('$', channel, length, data) passed through whole: (bytes, rest) or
    (None, rest) once the connection ends or breaks its limits."""
    while True:
        if buffer[:1] == b"$":
            if len(buffer) >= 4:
                total = 4 + int.from_bytes(buffer[2:4], "big")
                if len(buffer) >= total:
                    return buffer[:total], buffer[total:]
        else:
            end = buffer.find(b"\r\n\r\n")
            if end >= 0:
                length = content_length(buffer[:end])
                if length is None or length > MAX_BODY_BYTES:
                    return None, b""
                total = end + 4 + length
                if len(buffer) >= total:
                    return buffer[:total], buffer[total:]
            elif len(buffer) > MAX_HEAD_BYTES:
                return None, b""
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            return None, b""
        buffer += data


def content_length(head):
    found = re.search(rb"^content-length[ \t]*:[ \t]*(\d+)[ \t]*$", head, re.I | re.M)
    if found is None:
        return 0
    return int(found.group(1)) if len(found.group(1)) < 10 else None


def header(head, name):
    found = re.search(rb"^" + name + rb"[ \t]*:[ \t]*(.*?)[ \t]*\r?$", head, re.I | re.M)
    return found.group(1) if found else None


class Connection:
    """One client connection and its upstream connection."""

    def __init__(self, relay, client, upstream):
        self.relay = relay
        self.client = client
        self.upstream = upstream
        self.pending = []  # per request sent upstream: None, or the status that replaces its answer
        self.pending_lock = threading.Lock()
        self.pairs = {}  # relay RTP port -> UdpPair
        self.send_lock = threading.Lock()
        self.closed = threading.Event()

    def start(self):
        threading.Thread(target=self.requests, daemon=True).start()
        threading.Thread(target=self.replies, daemon=True).start()

    def to_client(self, data):
        with self.send_lock:
            self.client.sendall(data)

    def requests(self):
        buffer = b""
        try:
            while not self.closed.is_set():
                message, buffer = read_message(self.client, buffer)
                if message is None:
                    break
                if message[:1] == b"$":
                    self.upstream.sendall(message)
                    continue
                method = message.split(b" ", 1)[0].decode("ascii", "replace").upper()
                self.relay.counters.add("request-" + method)
                fault = self.relay.faults.take(method)
                if fault is not None:
                    self.relay.counters.add(f"fault-{fault[0]}-{method}")
                if fault is not None and fault[0] == "close":
                    break
                if fault is not None and fault[0] == "stall":
                    continue
                if fault is not None and method != "TEARDOWN":
                    cseq = header(message, rb"cseq") or b"0"
                    self.to_client(b"RTSP/1.0 %d %s\r\nCSeq: %s\r\n\r\n" %
                                   (fault[1], REASONS.get(fault[1], "Error").encode(), cseq))
                    continue
                if method == "SETUP":
                    message = self.rewrite_setup(message)
                with self.pending_lock:
                    self.pending.append(fault[1] if fault is not None else None)
                self.upstream.sendall(message)
        except OSError:
            pass
        self.close()

    def replies(self):
        buffer = b""
        try:
            while not self.closed.is_set():
                message, buffer = read_message(self.upstream, buffer)
                if message is None:
                    break
                if message[:1] == b"$":
                    self.to_client(message)
                    continue
                with self.pending_lock:
                    status = self.pending.pop(0) if self.pending else None
                if status is not None:
                    cseq = header(message, rb"cseq") or b"0"
                    message = b"RTSP/1.0 %d %s\r\nCSeq: %s\r\n\r\n" % (
                        status, REASONS.get(status, "Error").encode(), cseq)
                else:
                    message = self.rewrite_reply(message)
                self.to_client(message)
        except OSError:
            pass
        self.close()

    def rewrite_setup(self, message):
        """Points the server at a UDP pair of ours instead of the client's ports."""
        transport = header(message, rb"transport")
        found = transport and re.search(rb"client_port=(\d+)-(\d+)", transport)
        if not found:
            return message
        if len(self.pairs) >= 8:  # a client that sets up without end gets no more pairs
            return message
        pair = UdpPair(self.relay.faults, self.relay.counters, self.client.getpeername()[0],
                       (int(found.group(1)), int(found.group(2))))
        self.pairs[pair.ports[0]] = pair
        new = transport.replace(found.group(0), b"client_port=%d-%d" % tuple(pair.ports))
        return message.replace(transport, new, 1)

    def rewrite_reply(self, message):
        """The client sees its own ports again; the server's RTP and RTCP
        ports become ours, where its packets come from."""
        transport = header(message, rb"transport")
        found = transport and re.search(rb"client_port=(\d+)-(\d+)", transport)
        pair = self.pairs.get(int(found.group(1))) if found else None
        if pair is None:
            return message
        new = transport.replace(found.group(0), b"client_port=%d-%d" % (pair.client[0][1], pair.client[1][1]))
        server = re.search(rb"server_port=(\d+)-(\d+)", new)
        if server:
            host = self.upstream.getpeername()[0]
            for which in (0, 1):
                if pair.server[which] is None:
                    pair.server[which] = (host, int(server.group(1 + which)))
            new = new.replace(server.group(0), b"server_port=%d-%d" % tuple(pair.ports))
        return message.replace(transport, new, 1)

    def close(self):
        if self.closed.is_set():
            return
        self.closed.set()
        for sock in (self.client, self.upstream):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for pair in self.pairs.values():
            pair.close()
        self.client.close()
        self.upstream.close()
        self.relay.ended(self)


class Relay:
    def __init__(self, upstream):
        self.upstream = upstream
        self.faults = Faults()
        self.counters = Counters()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.connections = set()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                full = len(self.connections) >= MAX_CONNECTIONS
            if full:
                client.close()
                continue
            try:
                upstream = socket.create_connection(self.upstream, timeout=5)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            connection = Connection(self, client, upstream)
            with self.lock:
                self.connections.add(connection)
            self.counters.add("connections")
            connection.start()

    def ended(self, connection):
        with self.lock:
            self.connections.discard(connection)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--upstream", required=True, help="HOST:PORT of the RTSP server")
    parser.add_argument("--lifetime", type=float, default=3600)
    args = parser.parse_args()
    host, _, port = args.upstream.rpartition(":")
    relay = Relay((host or "127.0.0.1", int(port)))
    threading.Thread(target=relay.serve, daemon=True).start()
    done = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: done.set())
    signal.signal(signal.SIGTERM, lambda *_: done.set())

    def commands():
        for line in sys.stdin:
            if line.strip() == "counts":
                print("counts " + relay.counters.text(), flush=True)
            elif line.strip():
                print(relay.faults.apply(line.strip()), flush=True)
        done.set()

    threading.Thread(target=commands, daemon=True).start()
    print(f"READY {relay.port}", flush=True)
    done.wait(args.lifetime)
    print("relay: " + relay.counters.text(), file=sys.stderr, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
