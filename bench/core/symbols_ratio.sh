#!/usr/bin/env bash
# Opening a file with 100,000 COFF symbols against the same image without them, in one run:
# the benchmark's medians of opening (load and every view's rows) and of opening with the names
# read as the first listing or comparison reads them, and `twinscope-cli info` on both files,
# run in turn (it lists the symbol table without reading a name).
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/default/bench/twinscope_symbols_bench
cli=build/default/src/twinscope-cli
out=$(mktemp) dir=$(mktemp -d)
trap 'rm -rf "$out" "$dir"' EXIT
"$bench" --benchmark_repetitions=15 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
"$bench" --write "$dir" >/dev/null
python3 - "$out" <<'PY'
import json, sys
m = {x["run_name"]: x["real_time"] for x in json.load(open(sys.argv[1]))["benchmarks"] if x.get("aggregate_name") == "median"}
for what, name in (("open", "BM_Open"), ("open and read the names", "BM_OpenAndReadNames")):
    a, b = m[name + "/0"], m[name + "/1"]
    print(f"{what}: without symbols {a:.0f} us, with 100,000 {b:.0f} us: ratio of medians {b / a:.2f}")
PY
without() { "$cli" info "$dir/without-symbols.exe" >/dev/null; }
with() { "$cli" info "$dir/with-symbols.exe" >/dev/null; }
without; with
. bench/cli/alternate.sh
alternate_times without with 31 | python3 -c '
import sys, statistics
rows = [list(map(float, l.split())) for l in sys.stdin]
a = statistics.median(r[1] - r[0] for r in rows)
b = statistics.median(r[2] - r[1] for r in rows)
print(f"twinscope-cli info, median of {len(rows)}: without symbols {a*1000:.1f} ms, with 100,000 {b*1000:.1f} ms: ratio {b/a:.2f}")'
