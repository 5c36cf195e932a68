#!/usr/bin/env bash
# Runs the load benchmark once and prints load-and-describe time over read-loop time.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
build/default/bench/twinscope_load_bench --benchmark_out="$out" --benchmark_out_format=json >&2
python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x["real_time"] for x in json.load(open(sys.argv[1]))["benchmarks"]}
print(f"read loop {b['BM_ReadLoop']:.1f} ms, load+describe {b['BM_LoadAndDescribe']:.1f} ms, "
      f"ratio {b['BM_LoadAndDescribe'] / b['BM_ReadLoop']:.3f}")
PY
rm -f "$out"
