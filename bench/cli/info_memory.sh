#!/usr/bin/env bash
# Peak memory of `twinscope-cli info` (text and JSON) on the 256 MiB fixture, against the
# limit of the file size plus 64 MiB. Run after a default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default
fixture=${TMPDIR:-/tmp}/twinscope-bench-big.exe
if [ ! -f "$fixture" ]; then
  # Written aside and renamed, so an interrupted run never leaves half a fixture behind.
  "$bin/bench/twinscope-make-fixture" "$fixture.part"
  mv "$fixture.part" "$fixture"
fi
size_kib=$(( $(stat -c %s "$fixture") / 1024 ))
limit_kib=$(( size_kib + 64 * 1024 ))
for mode in "" "--json"; do
  peak=$( { /usr/bin/time -v "$bin/src/twinscope-cli" info $mode "$fixture" >/dev/null; } 2>&1 \
          | awk -F': ' '/Maximum resident set size/ {print $2}')
  echo "info ${mode:-(text)}: peak ${peak} KiB, limit ${limit_kib} KiB ($(( (peak - size_kib) / 1024 )) MiB over the file)"
done
