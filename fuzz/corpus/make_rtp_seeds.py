#!/usr/bin/env python3
"""Makes the seed corpora of the rtp_packet and rtcp fuzz targets.

Real packets come from GStreamer sending an H.264 test stream with RTCP to
127.0.0.1 (rtpbin); hand-made records add the header variants a camera may
send (CSRC lists, extensions, padding, sequence wrap, repeated time stamps).
Run from anywhere: python3 fuzz/corpus/make_rtp_seeds.py
"""
import os
import socket
import struct
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def capture(seconds=7.0):
    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp.bind(("127.0.0.1", 0))
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp.bind(("127.0.0.1", 0))
    rtp.settimeout(0.05)
    rtcp.settimeout(0.05)
    rtp_port = rtp.getsockname()[1]
    rtcp_port = rtcp.getsockname()[1]
    pipeline = (
        f"rtpbin name=rb videotestsrc is-live=true num-buffers=200 ! video/x-raw,width=320,height=240,framerate=30/1 "
        f"! x264enc tune=zerolatency key-int-max=30 ! rtph264pay mtu=1200 ! rb.send_rtp_sink_0 "
        f"rb.send_rtp_src_0 ! udpsink host=127.0.0.1 port={rtp_port} "
        f"rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port={rtcp_port} sync=false async=false"
    )
    sender = subprocess.Popen(["gst-launch-1.0", "-q"] + pipeline.split())
    rtp_packets, rtcp_packets = [], []
    deadline = time.time() + seconds
    while time.time() < deadline:
        for sock, out in ((rtp, rtp_packets), (rtcp, rtcp_packets)):
            try:
                out.append(sock.recv(65536))
            except socket.timeout:
                pass
    sender.terminate()
    sender.wait(timeout=10)
    return rtp_packets, rtcp_packets


def rtp_record(datagram, clock_step_ms=0):
    return struct.pack(">HB", len(datagram), clock_step_ms) + datagram


def rtp_header(first=0x80, second=96, seq=1, ts=1000, ssrc=0x01020304):
    return struct.pack(">BBHII", first, second, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc)


def write(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data)


def main():
    rtp_packets, rtcp_packets = capture()
    print(f"captured {len(rtp_packets)} RTP and {len(rtcp_packets)} RTCP datagrams")

    # Real stream: a run of packets at frame pace, and a whole key frame.
    write("rtp_packet", "gstreamer_h264_run", b"".join(rtp_record(p, 33 if i % 3 == 0 else 0)
                                                       for i, p in enumerate(rtp_packets[:40])))
    write("rtp_packet", "gstreamer_h264_single", rtp_record(rtp_packets[0]))

    # Hand-made header variants, each a short sequence.
    variants = {
        "csrc_extension_padding": rtp_header(0x80 | 0x20 | 0x10 | 2, 0xE0) + b"\xaa" * 8 +
        b"\xbe\xde\x00\x01" + b"\x01\x02\x03\x04" + b"payload" + b"\x00\x00\x03",
        "padding_only": rtp_header(0xA0) + b"\x01",
        "extension_no_words": rtp_header(0x90) + b"\xbe\xde\x00\x00" + b"x",
    }
    for name, packet in variants.items():
        write("rtp_packet", name, rtp_record(packet) + rtp_record(packet, 40))
    wrap = b"".join(rtp_record(rtp_header(seq=s, ts=t) + b"\x65\x88", 33)
                    for s, t in ((65534, 0xFFFFF000), (65535, 0xFFFFF000), (0, 0xFFFFFBB8), (1, 0x770)))
    write("rtp_packet", "sequence_and_timestamp_wrap", wrap)
    jump = b"".join(rtp_record(rtp_header(seq=s, ts=t) + b"\x41", step)
                    for s, t, step in ((10, 1000, 0), (11, 4000, 33), (5011, 400000, 33), (5012, 403000, 250)))
    write("rtp_packet", "sequence_jump_and_stall", jump)

    # RTCP: real compound reports (SR + SDES), and sessions mixing RTP
    # sequence numbers with reports and a BYE.
    def rtcp_record(datagram):
        return b"\x01" + struct.pack(">H", len(datagram)) + datagram

    def sequence_record(seq):
        return b"\x00" + struct.pack(">H", seq)

    for i, datagram in enumerate(rtcp_packets[:4]):
        write("rtcp", f"gstreamer_report_{i}", rtcp_record(datagram))
    sender_report = struct.pack(">BBHI", 0x80, 200, 6, 0x11223344) + bytes(range(20))
    bye = struct.pack(">BBHI", 0x81, 203, 1, 0x11223344)
    session = b"".join(sequence_record(s) for s in (65534, 65535, 0, 1))
    session += rtcp_record(sender_report) + sequence_record(2) + rtcp_record(sender_report + bye)
    write("rtcp", "session_with_wrap_and_bye", session)
    write("rtcp", "short_sender_report", rtcp_record(struct.pack(">BBHI", 0x80, 200, 1, 1)))
    write("rtcp", "overrunning_length", rtcp_record(struct.pack(">BBH", 0x80, 200, 0xFFFF) + b"\x00" * 8))


if __name__ == "__main__":
    main()
