# Sourced by the benchmarks. `alternate_times FIRST SECOND RUNS` runs the shell functions FIRST
# and SECOND in turn RUNS times and prints a line per round: when FIRST started, when SECOND
# started, when it ended (seconds; what they print is dropped). `alternate PREFIX OURS THEIRS
# [RUNS]` does that RUNS times (7 by default; warm the page cache first) and prints, after
# PREFIX, the median wall time of each and how many times faster OURS is:
# "median of 7: changes 19 ms, objdump -d twice plus diff 138 ms: 7.4 times faster".
alternate_times() {
    local first=$1 second=$2 runs=$3 k t0 t1 t2
    for ((k = 0; k < runs; ++k)); do
        t0=$(date +%s.%N); "$first" >/dev/null; t1=$(date +%s.%N); "$second" >/dev/null; t2=$(date +%s.%N)
        echo "$t0 $t1 $t2"
    done
}

alternate() {
    local prefix=$1 ours=$2 theirs=$3 runs=${4:-7}
    alternate_times "$ours" "$theirs" "$runs" | python3 -c '
import sys, statistics
rows = [list(map(float, l.split())) for l in sys.stdin]
ours = statistics.median(r[1] - r[0] for r in rows)
theirs = statistics.median(r[2] - r[1] for r in rows)
print(f"{sys.argv[1]}median of {len(rows)}: changes {ours*1000:.0f} ms, objdump -d twice plus diff {theirs*1000:.0f} ms: "
      f"{theirs/ours:.1f} times faster")' "$prefix"
}
