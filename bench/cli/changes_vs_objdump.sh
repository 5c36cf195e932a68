#!/usr/bin/env bash
# `twinscope-cli changes` on two builds of one C program (the second with one statement
# inserted in a function in the middle of .text, so that the code after it moves) against
# `objdump -d` on both plus `diff` of the two listings: the changes found, the lines each
# prints, and the ratio of the median wall times (seven runs of each, taken in turn after a
# warm-up). Then what `changes` finds on the same program with data (a string grown by 3
# bytes before a table of pointers to strings, besides the statement) and on the real pairs
# of the tests (zlib built twice with mingw-w64 for x86 and x64, tests/support/real_pairs.sh),
# with the ratio of the median times against objdump plus diff on the x64 one. Then `changes`
# on two 50 MB builds of a synthetic program: median time of three runs and the peak memory
# against the two files' sizes. Run after a default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cli=$PWD/build/default/src/twinscope-cli
. "$root/bench/cli/alternate.sh"
make_pair=$PWD/build/default/bench/twinscope-make-program-pair
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/program/build_program.sh "$work" >/dev/null
objdump=x86_64-w64-mingw32-objdump
cd "$work"

now() { date +%s.%N; }
run_changes() { "$cli" changes first.exe second.exe > changes.txt || true; }
run_objdump() { "$objdump" -d first.exe > a.lst; "$objdump" -d second.exe > b.lst; diff a.lst b.lst > objdump.diff || true; }

run_changes; run_objdump # warm the page cache
echo "changes: $(tail -1 changes.txt); $(wc -l < changes.txt) lines printed; objdump -d plus diff: $(wc -l < objdump.diff) lines"
alternate "" run_changes run_objdump

"$root/bench/program/build_program.sh" "$work/data" --data >/dev/null
echo "with data: $("$cli" changes data/first.exe data/second.exe | tail -1)"
# The same builds with their names: the COFF symbols ld keeps, and clang's program databases.
named() { "$cli" changes "$1/first.exe" "$1/second.exe" | sed -n '/^  hunks/,/^$/p' | awk 'NR > 1 && NF { $1 = $2 = $3 = $4 = ""; sub(/^ +/, ""); print }' | paste -sd','; }
"$root/bench/program/build_program.sh" "$work/symbols" --data --symbols >/dev/null
echo "unstripped, named: $(named symbols)"
if command -v clang >/dev/null && command -v ld.lld >/dev/null; then
    "$root/bench/program/build_program.sh" "$work/clang" --data --clang-pdb >/dev/null
    echo "clang and lld with program databases, named: $(named clang)"
fi
if "$root/tests/support/real_pairs.sh" "$work/zlib" >/dev/null && [ ! -f zlib/unavailable ]; then
    for arch in i686 x86_64; do
        for file in zlib1.dll zlib1-stripped.dll; do
            "$cli" changes "zlib/$arch/first/$file" "zlib/$arch/second/$file" > zlib.txt || true
            echo "zlib $arch $file: $(wc -l < zlib.txt) lines; $(tail -1 zlib.txt)"
        done
        if [ -f zlib/built-clang ]; then
            "$cli" changes "zlib/clang-$arch/first/zlib1.dll" "zlib/clang-$arch/second/zlib1.dll" > zlib.txt || true
            echo "zlib clang $arch with program databases: $(grep '^@@' zlib.txt | awk '{print $NF}' | paste -sd' '); $(tail -1 zlib.txt)"
        fi
    done
    zlib_changes() { "$cli" changes zlib/x86_64/first/zlib1-stripped.dll zlib/x86_64/second/zlib1-stripped.dll > zlib.txt || true; }
    zlib_objdump() {
        "$objdump" -d zlib/x86_64/first/zlib1-stripped.dll > a.lst
        "$objdump" -d zlib/x86_64/second/zlib1-stripped.dll > b.lst
        diff a.lst b.lst > objdump.diff || true
    }
    zlib_changes; zlib_objdump
    alternate "zlib x86_64, " zlib_changes zlib_objdump
else
    echo "zlib pairs: $(cat zlib/unavailable 2>/dev/null || echo 'not built')"
fi

"$make_pair" big1.exe big2.exe 50
size=$(( $(stat -c %s big1.exe) + $(stat -c %s big2.exe) ))
big=()
for _ in 1 2 3; do
    t0=$(now)
    /usr/bin/time -f %M -o rss.txt "$cli" changes big1.exe big2.exe > big.txt || true
    t1=$(now)
    big+=("$(awk "BEGIN{print $t1 - $t0}") $(tail -1 rss.txt)")
done
echo "50 MB builds: $(tail -1 big.txt)"
printf '%s\n' "${big[@]}" | python3 -c '
import sys, statistics
size = int(sys.argv[1])
rows = [list(map(float, l.split())) for l in sys.stdin]
t = statistics.median(r[0] for r in rows)
rss = max(r[1] for r in rows) * 1024
print(f"median of {len(rows)}: {t:.2f} s; peak memory {rss/2**20:.0f} MiB, {rss/size:.2f} times the two files ({size/2**20:.0f} MiB)")' "$size"
