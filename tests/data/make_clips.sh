#!/usr/bin/env bash
# Makes the short media clips the device emulator streams and the tests compare
# against. The clips are committed; run this only to remake them.
#   needs: ffmpeg (libx264, mpeg4, mjpeg, pcm encoders), cjpeg (libjpeg-turbo-progs)
# cjpeg makes the MJPEG pictures because it writes what RTP/JPEG can carry:
# standard Huffman tables, 2x1 or 2x2 luma sampling, restart intervals, and
# quantisation tables scaled from a quality number the way RTP/JPEG's Q values
# are (so a clip can travel with Q below 128 as well as with in-band tables).
set -euo pipefail
cd "$(dirname "$0")"

for tool in ffmpeg cjpeg; do
  command -v "$tool" >/dev/null || { echo "make_clips: $tool is missing" >&2; exit 1; }
done

ff=(ffmpeg -hide_banner -loglevel error -y)

# H.264 main: 640x360, 25 fps, 4 s, an IDR every 25 frames, no B-frames (RTP
# timestamps then follow decode order), SPS/PPS repeated in front of every IDR.
"${ff[@]}" -f lavfi -i "testsrc2=size=640x360:rate=25:duration=4" \
  -c:v libx264 -profile:v main -pix_fmt yuv420p -bf 0 -b:v 600k \
  -x264-params "keyint=25:min-keyint=25:scenecut=0:repeat-headers=1" \
  -bsf:v filter_units=remove_types=6 \
  -f h264 h264_640x360_25fps.h264

# H.264 high profile: 1920x1080 coded as 1088 lines with cropping, and the JVT
# scaling matrices in the SPS; 8 frames, an IDR every 4.
"${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=0.32" \
  -c:v libx264 -profile:v high -pix_fmt yuv420p -bf 0 -crf 38 \
  -x264-params "keyint=4:min-keyint=4:scenecut=0:repeat-headers=1:cqm=jvt" \
  -bsf:v filter_units=remove_types=6 \
  -f h264 h264_1920x1080_high.h264

# MJPEG pictures come from cjpeg: RTP/JPEG can only describe a luma plane
# sampled 2x1 (type 0) or 2x2 (type 1) with 1x1 chroma, standard Huffman tables
# and 8-bit quantisation tables. FFmpeg's 4:2:2 writes 2x2 luma with 1x2 chroma.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=10:duration=3" \
  -pix_fmt rgb24 "$tmp/frame%03d.ppm"

# Without restart markers: 4:2:2 (RTP/JPEG type 0) with the device's own
# quantisation tables (no Q scaling of the standard ones: they travel in band, Q 255).
for ((i = 0; i < 64; i++)); do
  echo -n "$((6 + (i / 8 + i % 8) * 3)) "
done >"$tmp/tables.txt"
echo >>"$tmp/tables.txt"
for ((i = 0; i < 64; i++)); do
  echo -n "$((9 + (i / 8 + i % 8) * 5)) "
done >>"$tmp/tables.txt"
: >mjpeg_320x240_422.mjpeg
for frame in "$tmp"/frame*.ppm; do
  cjpeg -qtables "$tmp/tables.txt" -quality 50 -sample 2x1 -baseline "$frame" >>mjpeg_320x240_422.mjpeg
done

# With restart markers: 4:2:0 (RTP/JPEG type 65), a restart interval of one
# MCU row, IJG quality 60 (the tables RTP/JPEG's Q 60 stands for).
: >mjpeg_320x240_420_restart.mjpeg
for frame in "$tmp"/frame*.ppm; do
  cjpeg -quality 60 -sample 2x2 -restart 1 -baseline "$frame" >>mjpeg_320x240_420_restart.mjpeg
done

# MPEG-4 part 2 simple profile, VOS/VO/VOL headers in front of the first VOP.
"${ff[@]}" -f lavfi -i "testsrc2=size=352x288:rate=25:duration=4" \
  -c:v mpeg4 -bf 0 -g 25 -b:v 400k -f m4v mpeg4_352x288_25fps.m4v

# G.711 sound, 8 kHz mono, 4 s: a tone that changes pitch each second.
tone="aevalsrc=0.4*sin(2*PI*(440+110*floor(t))*t):s=8000:d=4"
"${ff[@]}" -f lavfi -i "$tone" -c:a pcm_alaw -f alaw g711_alaw_8k.raw
"${ff[@]}" -f lavfi -i "$tone" -c:a pcm_mulaw -f mulaw g711_ulaw_8k.raw

ls -l ./*.h264 ./*.mjpeg ./*.m4v ./*.raw
