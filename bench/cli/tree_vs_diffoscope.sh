#!/usr/bin/env bash
# `twinscope-cli tree` against diffoscope, Debian's tool that compares archives of any kind,
# on two consecutive releases of npm packages that ship Windows binaries (fetched by name with
# `npm pack`; the versions are set below): what `tree` finds, the wall time of each (runs
# alternated, medians; diffoscope's few runs are slow), the ratio of the medians, and the
# peak memory of `tree` against twice the largest entry plus 64 MiB. Installs diffoscope
# (diffoscope-minimal) when missing. Run after a default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cli=$PWD/build/default/src/twinscope-cli
pairs=("@parcel/watcher-win32-x64 2.5.0 2.5.1 7" "@node-llama-cpp/win-x64 3.22.2 3.22.3 3")
if ! command -v diffoscope >/dev/null; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends diffoscope-minimal >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for pair in "${pairs[@]}"; do
  read -r name v1 v2 runs <<< "$pair"
  a=$(npm pack --silent "$name@$v1" 2>/dev/null | tail -1)
  b=$(npm pack --silent "$name@$v2" 2>/dev/null | tail -1)
  largest=$(for f in "$a" "$b"; do tar tzvf "$f"; done | awk '{ if ($3 > m) m = $3 } END { print m }')
  "$cli" tree "$a" "$b" > tree.txt || true
  echo "$name $v1 -> $v2 ($(stat -c %s "$a") and $(stat -c %s "$b") bytes): $(tail -1 tree.txt)"
  times=()
  for ((k = 0; k < runs; ++k)); do
    t0=$(date +%s.%N)
    /usr/bin/time -f %M -o rss.txt "$cli" tree "$a" "$b" > /dev/null || true
    t1=$(date +%s.%N)
    diffoscope --no-progress "$a" "$b" > /dev/null 2>&1 || true
    t2=$(date +%s.%N)
    times+=("$t0 $t1 $t2 $(tail -1 rss.txt)")
  done
  printf '%s\n' "${times[@]}" | python3 -c '
import sys, statistics
largest = int(sys.argv[1])
rows = [list(map(float, l.split())) for l in sys.stdin]
ours = statistics.median(r[1] - r[0] for r in rows)
theirs = statistics.median(r[2] - r[1] for r in rows)
rss = max(r[3] for r in rows) * 1024
bound = 2 * largest + 64 * 2**20
print(f"  median of {len(rows)}: tree {ours:.2f} s, diffoscope {theirs:.2f} s: {theirs / ours:.1f} times faster; "
      f"tree peak memory {rss / 2**20:.0f} MiB against 2 x the largest entry ({largest / 2**20:.1f} MiB) + 64 MiB = "
      f"{bound / 2**20:.0f} MiB")' "$largest"
done
