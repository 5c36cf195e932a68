#!/usr/bin/env bash
# `twinscope-cli report --max-blocks 0` on two builds of one C program (the second with one
# statement inserted in the middle of .text) against `objdump -d` on both plus `diff` of the
# two listings. Prints the block count and the ratio of the median wall times (five runs of
# each, taken in turn after a warm-up). Run after a default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cli=$PWD/build/default/src/twinscope-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/program/build_program.sh "$work" >/dev/null
objdump=x86_64-w64-mingw32-objdump
cd "$work"
ls -l first.exe second.exe | awk '{print $5, $9}'

now() { date +%s.%N; }
run_report() { set +e; "$cli" report --max-blocks 0 -o report.txt first.exe second.exe 2>/dev/null; echo $? > status; set -e; }
run_objdump() { "$objdump" -d first.exe > a.lst; "$objdump" -d second.exe > b.lst; diff a.lst b.lst > /dev/null || true; }

run_report; run_objdump # warm the page cache
times=()
for _ in 1 2 3 4 5; do
    t0=$(now); run_report; t1=$(now); run_objdump; t2=$(now)
    times+=("$t0 $t1 $t2")
done
status=$(cat status)
blocks=$(grep -c '^-\{138\}' report.txt || true)
printf '%s\n' "${times[@]}" | python3 -c '
import sys, statistics
status, blocks = sys.argv[1], sys.argv[2]
runs = [list(map(float, line.split())) for line in sys.stdin if line.strip()]
ours = statistics.median(t1 - t0 for t0, t1, t2 in runs)
theirs = statistics.median(t2 - t1 for t0, t1, t2 in runs)
print(f"report: exit {status}, {blocks} blocks, median {ours*1000:.1f} ms; "
      f"objdump -d x2 + diff: median {theirs*1000:.1f} ms; objdump/report = {theirs/ours:.1f}x")
' "$status" "$blocks"
