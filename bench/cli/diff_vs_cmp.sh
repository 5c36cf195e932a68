#!/usr/bin/env bash
# `twinscope-cli diff --max 1` against GNU cmp on two compatible PE files that differ only in
# their last byte: wall time and peak RSS of each, the runs alternated, and the ratio of the
# median times. Run after a default build.
#
# Usage: bench/cli/diff_vs_cmp.sh [--sparse] [--runs N]
#   (default)  512 MiB files: a real build plus a pseudo-random overlay.
#   --sparse   4 GiB files: the real build extended by a hole, so that they take almost no
#              disk; the last byte, at offset FFFFFFFF, is set differently in each.
#   --runs N   timed runs of each program (default 7).
#
# Both programs read the files once before the timing, so each sees a warm page cache. Each
# timed run goes through /usr/bin/time for the peak RSS; that costs both programs the same few
# milliseconds.
set -euo pipefail

usage() { sed -n '/^# Usage:/,/^#$/{/^#$/d;s/^# \{0,1\}//;p}' "$0"; }
sparse=0
runs=7
while [ $# -gt 0 ]; do
  case $1 in
    --sparse) sparse=1 ;;
    --runs)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      runs=$2; shift ;;
    --runs=*) runs=${1#--runs=} ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs wants a positive whole number, not '$runs'" >&2; exit 2; }

cd "$(dirname "$0")/../.."
cli=$PWD/build/default/src/twinscope-cli
[ -x "$cli" ] || { echo "no $cli: build it first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed for the peak RSS" >&2; exit 2; }
work=$(mktemp -d -t diff_vs_cmp.XXXXXX)
trap 'rm -rf "$work"' EXIT
bench/program/build_program.sh "$work" >/dev/null
cd "$work"

if [ $sparse = 1 ]; then
  label="4 GiB sparse"
  size=$((4 * 1024 * 1024 * 1024))
  for n in 1 2; do
    cp first.exe big$n.exe
    truncate -s $size big$n.exe
    # The hole reads as zeros; give each file its own non-zero last byte.
    printf "\\$(printf '%03o' $n)" | dd of=big$n.exe bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
  done
else
  label="512 MiB"
  size=$((512 * 1024 * 1024))
  cp first.exe big1.exe
  # The overlay: pseudo-random bytes, so that nothing compares equal by accident of zeros.
  head -c $((size - $(stat -c %s first.exe))) /dev/urandom >> big1.exe
  cp big1.exe big2.exe
  last=$(od -An -tu1 -j $((size - 1)) -N1 big1.exe | tr -d ' ')
  printf "\\$(printf '%03o' $(( (last + 1) % 256 )))" | dd of=big2.exe bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
fi
[ "$(stat -c %s big1.exe)" = $size ] && [ "$(stat -c %s big2.exe)" = $size ] \
  || { echo "the fixtures are not $size bytes long" >&2; exit 1; }

cat big1.exe big2.exe > /dev/null

# Both programs exit 1 when the files differ; anything else is a failure.
expect_differ() {
  local status=0
  "$@" > out.txt 2> err.txt || status=$?
  [ $status = 1 ] || { echo "$*: exit $status, expected 1" >&2; cat out.txt err.txt >&2; exit 1; }
}
# The fixture must differ in the last byte alone: cmp reports the first difference, 1-based.
expect_differ cmp big1.exe big2.exe
grep -q "differ: byte $size," out.txt \
  || { echo "cmp does not see the first difference at byte $size: $(cat out.txt)" >&2; exit 1; }
want=$(printf '%08X' $((size - 1)))
expect_differ "$cli" diff --max 1 big1.exe big2.exe
grep -q "^Difference 1 at $want / $want " out.txt \
  || { echo "twinscope-cli does not report the last byte's offset $want: $(head -1 out.txt)" >&2; exit 1; }

# One timed run: appends the wall time in seconds and the peak RSS in KiB to the two arrays.
timed() {
  local -n secs=$1 kib=$2
  shift 2
  local t0=$EPOCHREALTIME status=0
  /usr/bin/time -f %M -o rss.txt "$@" > /dev/null 2>&1 || status=$?
  local t1=$EPOCHREALTIME
  [ $status = 1 ] || { echo "$*: exit $status during the timing, expected 1" >&2; exit 1; }
  secs+=("$(awk "BEGIN{print $t1 - $t0}")")
  kib+=("$(tail -1 rss.txt)")
}
ours=(); ours_rss=(); theirs=(); theirs_rss=()
for i in $(seq "$runs"); do
  # Alternate which program goes first as well, so that neither always follows the other.
  if [ $((i % 2)) = 1 ]; then
    timed ours ours_rss "$cli" diff --max 1 big1.exe big2.exe
    timed theirs theirs_rss cmp big1.exe big2.exe
  else
    timed theirs theirs_rss cmp big1.exe big2.exe
    timed ours ours_rss "$cli" diff --max 1 big1.exe big2.exe
  fi
done
python3 - "$label" "${ours[*]}" "${ours_rss[*]}" "${theirs[*]}" "${theirs_rss[*]}" <<'PY'
import statistics, sys
label = sys.argv[1]
ours, ours_rss, theirs, theirs_rss = ([float(x) for x in a.split()] for a in sys.argv[2:6])
mo, mt = statistics.median(ours), statistics.median(theirs)
ro, rt = statistics.median(ours_rss) / 1024, statistics.median(theirs_rss) / 1024
print(f"{label}: median of {len(ours)} runs: twinscope-cli {mo*1000:.0f} ms (peak RSS {ro:.0f} MiB), "
      f"cmp {mt*1000:.0f} ms (peak RSS {rt:.0f} MiB), ratio {mo/mt:.2f}")
PY
