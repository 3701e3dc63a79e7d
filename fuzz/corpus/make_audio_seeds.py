#!/usr/bin/env python3
"""Seeds for fuzz_audio_rtp: G.711 RTP streams made from the clips of
tests/data, in the input form fuzz/audio_rtp.cpp reads (format byte, then
control byte, 2-byte length and datagram per packet)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "tests", "data")
OUT = os.path.join(HERE, "audio_rtp")


def rtp(sequence, timestamp, payload_type, payload, marker=False):
    header = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | payload_type, sequence & 0xFFFF,
                         timestamp & 0xFFFFFFFF, 0x1234ABCD)
    return header + payload


def record(datagram, control=0, new_format=None):
    out = bytes([control | (2 if new_format is not None else 0)]) + struct.pack("!H", len(datagram))
    if new_format is not None:
        out += bytes([new_format])
    return out + datagram


def stream(clip, payload_type, packet_bytes, count, first_sequence=0, gaps=(), odd=()):
    with open(os.path.join(DATA, clip), "rb") as f:
        audio = f.read()
    out = b""
    sequence = first_sequence
    for i in range(count):
        size = packet_bytes if i not in odd else (i % 3)
        chunk = audio[(i * packet_bytes) % (len(audio) - packet_bytes):][:size]
        if i in gaps:
            sequence += 1
        out += record(rtp(sequence, i * packet_bytes, payload_type, chunk))
        sequence += 1
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        # A-law at 8000 Hz, 20 ms packets: one frame after 50 packets.
        "alaw_8k_20ms": bytes([0x20]) + stream("g711_alaw_8k.raw", 8, 160, 52),
        # µ-law whose sequence numbers wrap, with a gap and 0/1-byte payloads.
        "ulaw_wrap_gap_short": bytes([0x21]) + stream("g711_ulaw_8k.raw", 0, 160, 60, 65530, gaps=(20,), odd=(5, 6)),
        # Odd packet sizes that overshoot the frame size.
        "alaw_odd_sizes": bytes([0x20]) + stream("g711_alaw_8k.raw", 8, 333, 30),
        # The payload type changes in the middle of a second.
        "type_change": bytes([0x20]) + stream("g711_alaw_8k.raw", 8, 160, 20) +
        stream("g711_ulaw_8k.raw", 0, 160, 40, 20),
        # G.726 on a dynamic type, format changed half-way.
        "g726_dynamic": bytes([0x22]) + stream("g711_alaw_8k.raw", 97, 80, 30)[:-0 or None] +
        record(rtp(30, 0, 97, b"\x00" * 80), new_format=0x0C),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
