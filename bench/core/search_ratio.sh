#!/usr/bin/env bash
# Runs the search benchmark and prints both throughputs against memcmp's, and the same searches
# with build noise masked against them without. Each figure is the median of five runs taken in
# random order, so that a busy moment of the machine lands on no one benchmark.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp)
build/default/bench/twinscope_search_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json >&2
python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x["bytes_per_second"] for x in json.load(open(sys.argv[1]))["benchmarks"]
     if x.get("aggregate_name") == "median"}
m = b["BM_Memcmp"]
print(f"memcmp {m/2**30:.2f} GiB/s; identical {b['BM_FirstDifferenceIdentical']/2**30:.2f} GiB/s "
      f"(ratio {b['BM_FirstDifferenceIdentical']/m:.2f}); every 4 KiB {b['BM_FirstDifferenceEvery4K']/2**30:.2f} GiB/s "
      f"(ratio {b['BM_FirstDifferenceEvery4K']/m:.2f})")
print(f"noise masked: identical {b['BM_MaskedIdentical']/2**30:.2f} GiB/s (ratio to unmasked "
      f"{b['BM_MaskedIdentical']/b['BM_FirstDifferenceIdentical']:.2f}); every 4 KiB "
      f"{b['BM_MaskedEvery4K']/2**30:.2f} GiB/s (ratio to unmasked "
      f"{b['BM_MaskedEvery4K']/b['BM_FirstDifferenceEvery4K']:.2f})")
PY
rm -f "$out"
