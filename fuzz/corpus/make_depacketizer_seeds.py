#!/usr/bin/env python3
"""Makes the seed corpora of the three depacketizer fuzz targets.

Each seed is a packet sequence in the input format of
fuzz/depacketizer_harness.h: a target-specific prefix, then per packet a
control byte (bits 0-2 length high bits, 3 lose one before, 4 repeat the
sequence number, 5 new time stamp, 6 host refuses, 7 marker), the length low
byte and the payload. The packets come from the committed clips in
tests/data, cut the way a device sends them, plus a few hand-made sequences
with losses, repeats and malformed packets.
Run from anywhere: python3 fuzz/corpus/make_depacketizer_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "tests", "data")
MAX_PAYLOAD = 1400

MARKER, NEW_TIME, LOSE, REPEAT, REFUSE = 0x80, 0x20, 0x08, 0x10, 0x40


def packet(payload, flags=0):
    assert len(payload) < 2048
    return bytes([flags | (len(payload) >> 8), len(payload) & 0xFF]) + payload


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def read(name):
    with open(os.path.join(DATA, name), "rb") as clip:
        return clip.read()


# ---- H.264 --------------------------------------------------------------------

def nal_units(stream):
    starts = []
    i = stream.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = stream.find(b"\x00\x00\x01", i + 3)
    units = []
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(stream)
        units.append(stream[start:end].rstrip(b"\x00"))
    return units


def access_units(units):
    groups, previous_slice = [], False
    for unit in units:
        kind = unit[0] & 0x1F
        is_slice = kind in (1, 5)
        if not groups or (previous_slice and (not is_slice or unit[1] & 0x80)):
            groups.append([])
        groups[-1].append(unit)
        previous_slice = is_slice
    return groups


def h264_packets(access_unit, stap, first_flags):
    payloads = []
    rest = access_unit
    if stap and len(access_unit) >= 2 and access_unit[0][0] & 0x1F == 7:
        body = b"\x78"
        for unit in access_unit[:2]:
            body += struct.pack(">H", len(unit)) + unit
        payloads.append(body)
        rest = access_unit[2:]
    for unit in rest:
        if len(unit) <= MAX_PAYLOAD:
            payloads.append(unit)
            continue
        indicator, kind = (unit[0] & 0xE0) | 28, unit[0] & 0x1F
        pieces = [unit[i:i + MAX_PAYLOAD - 2] for i in range(1, len(unit), MAX_PAYLOAD - 2)]
        for n, piece in enumerate(pieces):
            header = kind | (0x80 if n == 0 else 0) | (0x40 if n == len(pieces) - 1 else 0)
            payloads.append(bytes([indicator, header]) + piece)
    out = b""
    for n, payload in enumerate(payloads):
        flags = (first_flags if n == 0 else 0) | (MARKER if n == len(payloads) - 1 else 0)
        out += packet(payload, flags)
    return out


def h264_seeds():
    for clip, name in (("h264_640x360_25fps.h264", "main"), ("h264_1920x1080_high.h264", "high")):
        units = nal_units(read(clip))
        groups = access_units(units)
        sps, pps = units[0], units[1]
        session = b"\x01" + bytes([len(sps)]) + sps + bytes([len(pps)]) + pps
        # A key frame and the P frames after it, parameter sets in a STAP-A.
        body = b"".join(h264_packets(g, True, NEW_TIME) for g in groups[:3])
        write("h264_depacketizer", name + "_stap", b"\x00" + body)
        # Session parameter sets, then a P frame first and a loss.
        body = h264_packets(groups[1], False, NEW_TIME) + h264_packets(groups[0], False, NEW_TIME)
        body += h264_packets(groups[2], False, NEW_TIME | LOSE)
        write("h264_depacketizer", name + "_session_sets_loss", session + body)
    sps, pps = nal_units(read("h264_640x360_25fps.h264"))[:2]
    idr = b"\x65\x88\x84\x21\xa0"
    hostile = packet(b"\x78\x00\x09\x41\x9a") + packet(b"\x7c\x85") + packet(b"\x79\x00\x00\x00")
    hostile += packet(sps) + packet(pps) + packet(idr, MARKER | REFUSE) + packet(idr, MARKER | REPEAT)
    hostile += packet(b"\x06\x05\x01\x80") + packet(b"\x65\x40\x22", MARKER | LOSE)
    write("h264_depacketizer", "hostile_mix", b"\x00" + hostile)


# ---- JPEG ---------------------------------------------------------------------

def jpeg_segments(picture):
    info = {"tables": b"", "restart": None}
    offset = 2
    while offset + 4 <= len(picture) and picture[offset] == 0xFF:
        marker = picture[offset + 1]
        length = struct.unpack(">H", picture[offset + 2:offset + 4])[0]
        body = picture[offset + 4:offset + 2 + length]
        if marker == 0xDB:
            for at in range(0, len(body), 65):
                info["tables"] += body[at + 1:at + 65]
        elif marker == 0xDD:
            info["restart"] = struct.unpack(">H", body[:2])[0]
        elif marker == 0xC0:
            info["height"], info["width"] = struct.unpack(">HH", body[1:5])
            info["sampling"] = body[7]
        offset += 2 + length
        if marker == 0xDA:
            info["scan"] = picture[offset:]
            return info
    return info


def jpeg_packets(picture, q, first_flags):
    info = jpeg_segments(picture)
    scan = info["scan"][:-2]
    kind = (1 if info["sampling"] == 0x22 else 0) + (64 if info["restart"] is not None else 0)
    out, offset = b"", 0
    while offset < len(scan):
        head = bytes([0]) + struct.pack(">I", offset)[1:] + bytes([kind, q, info["width"] // 8, info["height"] // 8])
        if info["restart"] is not None:
            head += struct.pack(">HH", info["restart"], 0xFFFF)
        if offset == 0 and q >= 128:
            head += bytes([0, 0]) + struct.pack(">H", len(info["tables"])) + info["tables"]
        piece = scan[offset:offset + MAX_PAYLOAD - len(head)]
        offset += len(piece)
        flags = (first_flags if out == b"" else 0) | (MARKER if offset >= len(scan) else 0)
        out += packet(head + piece, flags)
    return out


def split_pictures(stream):
    pictures, start = [], 0
    while True:
        end = stream.find(b"\xff\xd9", start)
        if end < 0:
            return pictures
        pictures.append(stream[start:end + 2])
        start = end + 2


def jpeg_seeds():
    size = struct.pack(">HH", 320, 240)
    pictures = split_pictures(read("mjpeg_320x240_422.mjpeg"))
    write("jpeg_depacketizer", "q255_in_band", size + jpeg_packets(pictures[0], 255, NEW_TIME)
          + jpeg_packets(pictures[1], 255, NEW_TIME))
    pictures = split_pictures(read("mjpeg_320x240_420_restart.mjpeg"))
    write("jpeg_depacketizer", "q60_restart", size + jpeg_packets(pictures[0], 60, NEW_TIME)
          + jpeg_packets(pictures[1], 60, NEW_TIME | LOSE))
    tiny = bytes([0, 0, 0, 0, 0, 50, 0, 0]) + b"\x12\x34\xff\xd9"
    hostile = packet(tiny, MARKER) + packet(bytes([0, 0, 0, 8, 0, 50, 40, 30, 1]), MARKER)
    hostile += packet(bytes([0, 0, 0, 0, 0, 255, 40, 30, 0, 1, 0, 128]) + bytes(64), MARKER)
    hostile += packet(bytes([0, 0, 0, 0, 65, 127, 40, 30, 0, 4]), MARKER)
    write("jpeg_depacketizer", "hostile_mix", struct.pack(">HH", 2592, 0) + hostile)


# ---- MPEG-4 -------------------------------------------------------------------

def mpeg4_seeds():
    clip = read("mpeg4_352x288_25fps.m4v")
    vops = []
    i = clip.find(b"\x00\x00\x01\xb6")
    while i >= 0:
        vops.append(i)
        i = clip.find(b"\x00\x00\x01\xb6", i + 4)
    config = clip[:vops[0]]
    frames = [clip[:vops[1]], clip[vops[1]:vops[2]], clip[vops[2]:vops[3]]]

    def frame_packets(frame, first_flags):
        pieces = [frame[i:i + MAX_PAYLOAD] for i in range(0, len(frame), MAX_PAYLOAD)]
        return b"".join(packet(p, (first_flags if n == 0 else 0) | (MARKER if n == len(pieces) - 1 else 0))
                        for n, p in enumerate(pieces))

    write("mpeg4_depacketizer", "in_band_config",
          b"\x00" + b"".join(frame_packets(f, NEW_TIME) for f in frames))
    session = b"\x01" + bytes([len(config)]) + config
    write("mpeg4_depacketizer", "session_config_loss",
          session + frame_packets(frames[1], NEW_TIME) + frame_packets(frames[0][len(config):], NEW_TIME)
          + frame_packets(frames[2], NEW_TIME | LOSE))
    hostile = packet(config) + packet(b"\x00\x00\x01\xb6", MARKER) + packet(b"\x00\x00\x01\xb0\x01" + bytes(80), MARKER)
    hostile += packet(b"\x00\x00\x01\xb6\x10\x60", MARKER | REFUSE) + packet(b"\x00\x00\x01\xb6\x51", MARKER | REPEAT)
    write("mpeg4_depacketizer", "hostile_mix", b"\x00" + hostile)


if __name__ == "__main__":
    h264_seeds()
    jpeg_seeds()
    mpeg4_seeds()
