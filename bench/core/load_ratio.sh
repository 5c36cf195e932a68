#!/usr/bin/env bash
# Runs the load benchmark once and prints load-and-describe time over read-loop time.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp)
build/default/bench/twinscope_load_bench --benchmark_out="$out" --benchmark_out_format=json >&2
python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x["real_time"] for x in json.load(open(sys.argv[1]))["benchmarks"]}
load = b['BM_LoadAndDescribe']
print(f"load+describe {load:.1f} ms; plain read loop {b['BM_ReadLoop']:.1f} ms (ratio {load / b['BM_ReadLoop']:.3f}); "
      f"read loop into the program's buffer {b['BM_ReadFileBytes']:.1f} ms (ratio {load / b['BM_ReadFileBytes']:.3f})")
PY
rm -f "$out"
