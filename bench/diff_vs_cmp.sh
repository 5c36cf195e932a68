#!/usr/bin/env bash
# `twinscope-cli diff --max 1` against GNU cmp on two compatible 512 MiB PE files (a real
# build plus a large overlay) that differ only in the last byte: several runs each, in turn,
# and the ratio of the medians. Run after a default build.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$PWD/build/default/src/twinscope-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/program/build_program.sh "$work" >/dev/null
cd "$work"
size=$((512 * 1024 * 1024))
cp first.exe big1.exe
# The overlay: pseudo-random bytes, so that nothing compares equal by accident of zeros.
head -c $((size - $(stat -c %s first.exe))) /dev/urandom >> big1.exe
cp big1.exe big2.exe
last=$(od -An -tu1 -j $((size - 1)) -N1 big1.exe | tr -d ' ')
printf "\\$(printf '%03o' $(( (last + 1) % 256 )))" | dd of=big2.exe bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null

set +e
"$cli" diff --max 1 big1.exe big2.exe > out.txt 2>/dev/null
status=$?
set -e
echo "twinscope-cli diff --max 1: exit $status; $(head -1 out.txt)"
want=$(printf '%08X' $((size - 1)))
grep -q "Difference 1 at $want" out.txt || { echo "the last byte's offset $want was not reported" >&2; exit 1; }

runs=7
ours=(); theirs=()
for i in $(seq $runs); do
  t0=$(date +%s.%N); "$cli" diff --max 1 big1.exe big2.exe >/dev/null 2>&1 || true; t1=$(date +%s.%N)
  cmp big1.exe big2.exe >/dev/null 2>&1 || true; t2=$(date +%s.%N)
  ours+=("$(awk "BEGIN{print $t1 - $t0}")"); theirs+=("$(awk "BEGIN{print $t2 - $t1}")")
done
python3 - "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
theirs = [float(x) for x in sys.argv[2].split()]
mo, mt = statistics.median(ours), statistics.median(theirs)
print(f"median of {len(ours)} runs: twinscope-cli {mo*1000:.0f} ms, cmp {mt*1000:.0f} ms, ratio {mo/mt:.2f}")
PY
