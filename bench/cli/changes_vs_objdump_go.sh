#!/usr/bin/env bash
# `twinscope-cli changes` on two consecutive releases of a Go-built Windows x64 program (the
# esbuild executable, about 10 MB, from the npm registry) against `objdump -d` on both plus
# `diff` of the two listings: the files' sizes, the changes found, the lines each prints, and
# the ratio of the median wall times (seven runs of each, taken in turn after a warm-up).
# Installs the mingw-w64 objdump when missing. Run after a default build.
set -euo pipefail
package=@esbuild/win32-x64
first_version=0.25.11
second_version=0.25.12
cd "$(dirname "$0")/../.."
cli=$PWD/build/default/src/twinscope-cli
. "$PWD/bench/cli/alternate.sh"
objdump=x86_64-w64-mingw32-objdump
if ! command -v "$objdump" >/dev/null; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends binutils-mingw-w64-x86-64 >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for v in "$first_version" "$second_version"; do
  tarball=$(npm pack --silent "$package@$v")
  tar -xzf "$tarball" -O package/esbuild.exe > "$v.exe"
done
first=$first_version.exe
second=$second_version.exe

run_changes() { "$cli" changes "$first" "$second" > changes.txt || true; }
run_objdump() { "$objdump" -d "$first" > a.lst; "$objdump" -d "$second" > b.lst; diff a.lst b.lst > objdump.diff || true; }

echo "$package $first_version: $(stat -c %s "$first") bytes; $second_version: $(stat -c %s "$second") bytes"
run_changes; run_objdump # warm the page cache
echo "changes: $(tail -1 changes.txt); $(wc -l < changes.txt) lines printed; objdump -d plus diff: $(wc -l < objdump.diff) lines"
alternate "" run_changes run_objdump
