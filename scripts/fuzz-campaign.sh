#!/usr/bin/env bash
# A fuzzing campaign on one target, then its new inputs merged back into the
# committed corpus.
#
#   scripts/fuzz-campaign.sh NAME [MINUTES] [WORK_DIR] [-- libFuzzer flags...]
#
# Builds fuzz_NAME (fuzz preset), fuzzes for MINUTES (default 30) at low
# priority with a work corpus in WORK_DIR/NAME (default /tmp/fennocap-fuzz,
# outside the repository, kept between runs), the committed seeds in
# fuzz/corpus/NAME read alongside. Crashes, leaks and timeouts are written to
# WORK_DIR/NAME/artifacts. Then the work corpus is merged into a fresh
# directory that starts from the committed seeds (by edge coverage only when
# a full merge would keep more than 300 inputs or 512 KiB), and the inputs that add
# coverage are copied into fuzz/corpus/NAME for review and commit.
set -euo pipefail
cd "$(dirname "$0")/.."

name=${1:?usage: fuzz-campaign.sh NAME [MINUTES] [WORK_DIR] [-- libFuzzer flags...]}
shift
minutes=30
work_root=/tmp/fennocap-fuzz
if [[ $# -gt 0 && $1 != -- ]]; then minutes=$1; shift; fi
if [[ $# -gt 0 && $1 != -- ]]; then work_root=$1; shift; fi
[[ ${1:-} == -- ]] && shift

binary=build/fuzz/fuzz/fuzz_$name
seeds=fuzz/corpus/$name
work=$work_root/$name
[[ -d $seeds ]] || { echo "fuzz-campaign: no corpus $seeds" >&2; exit 1; }

export CCACHE_NOHASHDIR=true CCACHE_BASEDIR="$PWD"
# Campaigns may run side by side on one build tree: configure and build one
# at a time.
mkdir -p build
(
  flock 9
  cmake --preset fuzz -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache > /dev/null
  cmake --build --preset fuzz -j 2 --target "fuzz_$name"
) 9> build/.fuzz-build.lock

mkdir -p "$work/corpus" "$work/artifacts"
echo "fuzz-campaign: $name for $minutes min, work corpus $work/corpus ($(find "$work/corpus" -type f | wc -l) inputs)"
status=0
nice -n 10 "$binary" -max_total_time=$((minutes * 60)) -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds" > "$work/log.txt" 2>&1 || status=$?
grep -E '^stat::|DONE' "$work/log.txt" || true
if ((status != 0)); then
  echo "fuzz-campaign: $name stopped on a finding (see $work/log.txt and $work/artifacts)"
fi

# Full features (edge hit counts) keep the most; where that keeps more than
# 300 inputs or 512 KiB, edges only, so that the corpus and CI's replay stay
# small.
merge() {
  rm -rf "$work/merged"
  mkdir -p "$work/merged"
  cp "$seeds"/* "$work/merged/"
  nice -n 10 "$binary" -merge=1 "$@" -timeout=10 -rss_limit_mb=1024 "$work/merged" "$work/corpus" \
    > "$work/merge.log" 2>&1
}
merge
if (($(find "$work/merged" -type f | wc -l) > 300 || $(du -sk "$work/merged" | cut -f1) > 512)); then
  merge -use_counters=0
fi
cp -n "$work/merged"/* "$seeds/"
echo "fuzz-campaign: $seeds now holds $(find "$seeds" -type f | wc -l) inputs"
exit $status
