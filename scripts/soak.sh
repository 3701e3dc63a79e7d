#!/usr/bin/env bash
# The fault and soak matrix: a capture of several channels runs against the
# emulator (and against GStreamer's RTSP server as the media plane) while
# faults are injected in turn; frames must come back after each fault,
# uncorrupted, with descriptors, threads and memory back to their level, no
# sanitizer report and the password in no log. Prints a table, one row per
# fault; exit status 1 on any failure. scripts/soak_matrix.py does the work.
#
#   scripts/soak.sh [--minutes N] [--build DIR] [--channels K] [--short]
#                   [--planes camsim,gst] [--faults REGEX] [--work DIR] [--keep]
#
# --minutes  length of the run (default 10; the fault list always runs once whole)
# --build    a build directory holding fennocap, fennocap-host and
#            fennocap-camsim (default build/default; build/asan and build/tsan
#            work alike: their sanitizer logs are checked)
# --short    about a minute: four faults on the emulator only (scripts/test.sh)
# --faults   only the faults whose name matches REGEX (Python syntax)
# --work     where logs and captured frames go (default a fresh temporary
#            directory, removed after a passing run unless --keep)
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=10
build=build/default
channels=4
planes=camsim,gst
short=()
only=()
work=
keep=0
while (($#)); do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --channels) channels=$2; shift 2 ;;
    --planes) planes=$2; shift 2 ;;
    --faults) only=(--faults "$2"); shift 2 ;;
    --short) short=(--short); planes=camsim; channels=2; shift ;;
    --work) work=$2; keep=1; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

for target in src/libfennocap.so tools/host/fennocap-host tools/camsim/fennocap-camsim; do
  if [[ ! -e $build/$target ]]; then
    echo "soak.sh: $build/$target is missing; build fennocap, fennocap-host and fennocap-camsim first" >&2
    exit 2
  fi
done
if [[ $planes == *gst* ]] && ! /usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null; then
  echo "soak.sh: GStreamer's RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is missing; emulator only"
  planes=camsim
fi
[[ -n $work ]] || work=$(mktemp -d /tmp/fennocap-soak.XXXXXX)

status=0
python3 scripts/soak_matrix.py --build "$build" --work "$work" --minutes "$minutes" \
  --channels "$channels" --planes "$planes" "${short[@]}" "${only[@]}" || status=$?
if ((status == 0 && keep == 0)); then
  rm -rf "$work"
elif ((status != 0)); then
  echo "soak.sh: logs and frames kept in $work" >&2
fi
exit "$status"
