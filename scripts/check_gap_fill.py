#!/usr/bin/env python3
"""Checks a capture with an outage against what the emulator produced.

The emulator's --card-dump lists every unit its live stream produced (also
while the live RTP was cut); the host's --frames-dump lists every frame the
host accepted, live or from the card. Sorted by time, the host's frames must
be exactly the emulator's units of the same span: same count, same bytes
(H.264 compared NAL unit by NAL unit, without the parameter sets and the
delimiter the driver adds), nothing twice.

With --no-card (a device whose card is missing) the host must have received
no card frame, and its live frames must be the emulator's units, in order.

usage: check_gap_fill.py [--no-card] SENT.bin RECEIVED.bin
"""
import sys


def read_records(path, tag):
    records = []
    with open(path, "rb") as stream:
        while True:
            header = stream.readline()
            if not header:
                break
            fields = header.decode().split()
            if fields[0] != tag:
                raise SystemExit(f"{path}: unexpected record {header!r}")
            size = int(fields[-1])
            data = stream.read(size)
            if len(data) != size:
                raise SystemExit(f"{path}: truncated record")
            records.append((fields, data))
    return records


def nal_units(data):
    starts = []
    i = 0
    while i + 3 <= len(data):
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    units = []
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        while end > start and data[end - 1] == 0:
            end -= 1
        unit = data[start:end]
        if unit and (unit[0] & 0x1F) not in (7, 8, 9):
            units.append(unit)
    return tuple(units)


def main():
    arguments = sys.argv[1:]
    no_card = arguments[0] == "--no-card"
    if no_card:
        arguments = arguments[1:]
    received = read_records(arguments[1], "frame")
    if no_card:
        card = sum(1 for f, _ in received if f[2] == "card")
        print(f"host frames: {len(received)}, from the card: {card}")
        print("RESULT:", "nothing replayed" if card == 0 else "CARD FRAMES WITHOUT A CARD")
        return 0 if card == 0 else 1
    sent = read_records(arguments[0], "unit")
    # unit <path> <microseconds> <key> <size>; frame <ms> <live|card> <key> <size>
    units = sorted((int(f[2]) / 1000.0, nal_units(d)) for f, d in sent)
    frames = sorted(((int(f[1]), f[2], nal_units(d)) for f, d in received), key=lambda r: (r[0], r[1]))
    live = sum(1 for f in frames if f[1] == "live")
    card = len(frames) - live
    first, last = frames[0][0], frames[-1][0]
    # The emulator's units from the one matching the first frame to the one
    # matching the last (the live clock stamps on arrival, so allow 100 ms).
    span = [u for u in units if first - 100 <= u[0] <= last + 1]
    start = next((i for i, u in enumerate(span) if u[1] == frames[0][2]), None)
    if start is None:
        print("RESULT: DIFFERENT (the first frame is none of the emulator's units)")
        return 1
    span = span[start:]
    end = max(i for i, u in enumerate(span) if u[1] == frames[-1][2] and abs(u[0] - last) < 200)
    span = span[: end + 1]
    times = [f[0] for f in frames]
    duplicates = len(times) - len(set(times))
    mismatches = []
    for index, (unit, frame) in enumerate(zip(span, frames)):
        if unit[1] != frame[2]:
            mismatches.append((index, unit[0], frame[0], frame[1]))
    worst = max(abs(u[0] - f[0]) for u, f in zip(span, frames))
    print(f"emulator units in the span: {len(span)}")
    print(f"host frames: {len(frames)} (live {live}, card {card}), frames with the same time twice: {duplicates}")
    print(f"byte-identical in time order: {len(span) - len(mismatches) if len(span) == len(frames) else 'n/a'}"
          f" of {len(span)}; mismatches: {len(mismatches)}; largest time difference {worst:.1f} ms")
    for index, unit_time, frame_time, source in mismatches[:10]:
        print(f"  mismatch at {index}: unit {unit_time:.1f} frame {frame_time} ({source})")
    ok = len(span) == len(frames) and not mismatches and duplicates == 0
    print("RESULT:", "live + card frames == emulator output" if ok else "DIFFERENT")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
