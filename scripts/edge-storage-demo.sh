#!/bin/bash
# A capture with an outage of the live stream filled from the memory card:
# starts the emulator with its live RTP cut for a while (the card keeps
# recording), captures with --edge-storage, prints the gap ledger and checks
# that live plus card frames equal what the emulator produced.
#
#   scripts/edge-storage-demo.sh [OUT_DIR]
# Environment: SECONDS_TOTAL (180), CUT_START (70), CUT_SECONDS (40),
# SEGMENT (10, seconds per card recording), NO_CARD=1 (the card is missing),
# JSON=1 (the capture's summary and gap ledger as one JSON line),
# BUILD (build/default). The emulator takes a free port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/fennocap-edge-demo}
build=${BUILD:-$root/build/default}
total=${SECONDS_TOTAL:-180}
cut_start=${CUT_START:-70}
cut_seconds=${CUT_SECONDS:-40}
segment=${SEGMENT:-10}
mkdir -p "$out"
rm -f "$out"/sent.bin "$out"/received.bin
card=()
[ "${NO_CARD:-0}" = 1 ] && card=(--no-card)
json=()
[ "${JSON:-0}" = 1 ] && json=(--json)
"$build/tools/camsim/fennocap-camsim" --profile single-h264 --http-port 0 --seconds $((total + 30)) \
    --cut-live "$cut_start:$cut_seconds" --card-segment "$segment" --card-dump "$out/sent.bin" "${card[@]}" \
    > "$out/camsim.log" 2>&1 &
camsim=$!
trap 'kill $camsim 2>/dev/null || true' EXIT
port=
for _ in $(seq 50); do
    port=$(sed -n 's|^http  http://127.0.0.1:\([0-9]*\)/$|\1|p' "$out/camsim.log" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$out/camsim.log"; exit 1; }
"$build/tools/host/fennocap-host" capture --address 127.0.0.1 --port "$port" --user admin --password admin \
    --seconds "$total" --edge-storage --frames-dump "$out/received.bin" --out "$out/capture" "${json[@]}" | tee "$out/capture.log"
if [ "${NO_CARD:-0}" = 1 ]; then
    python3 "$root/scripts/check_gap_fill.py" --no-card "$out/sent.bin" "$out/received.bin" | tee "$out/check.log"
else
    python3 "$root/scripts/check_gap_fill.py" "$out/sent.bin" "$out/received.bin" | tee "$out/check.log"
fi
