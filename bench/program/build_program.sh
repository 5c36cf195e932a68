#!/usr/bin/env bash
# Builds the two benchmark builds of one C program with the mingw-w64 cross compiler
# (installed when missing): OUT/first.exe, and OUT/second.exe with one statement inserted in
# a function in the middle of .text. With --data the program also has strings, a table of
# pointers to them and a table of functions reached through it only, and the second build's
# string before that table is 3 bytes longer. The builds are stripped, unless --symbols (the
# COFF symbol table kept, as ld keeps it) or --clang-pdb (clang and lld instead, with CodeView
# debug information in OUT/first.pdb and OUT/second.pdb).
set -euo pipefail
out=${1:?usage: build_program.sh OUTDIR [--data] [--symbols | --clang-pdb]}
shift
data=() link=strip
for arg in "$@"; do
  case $arg in
    --data) data=(--data) ;;
    --symbols) link=symbols ;;
    --clang-pdb) link=clang ;;
    *) echo "build_program.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v x86_64-w64-mingw32-gcc >/dev/null; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends gcc-mingw-w64-x86-64 >&2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
python3 "$here/gen_program.py" "$out/first.c" "${data[@]}"
second=(--patched)
[ ${#data[@]} -ne 0 ] && second+=(--data --grow-string)
python3 "$here/gen_program.py" "$out/second.c" "${second[@]}"
for n in first second; do
  case $link in
    strip) x86_64-w64-mingw32-gcc -O1 -s -o "$out/$n.exe" "$out/$n.c" ;;
    symbols) x86_64-w64-mingw32-gcc -O1 -o "$out/$n.exe" "$out/$n.c" ;;
    clang)
      libgcc=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-win32 /usr/lib/gcc/x86_64-w64-mingw32/*-posix 2>/dev/null | head -1)
      clang --target=x86_64-w64-mingw32 -fuse-ld=lld -O1 -g -gcodeview -L"$libgcc" \
        -Wl,--pdb="$out/$n.pdb" -o "$out/$n.exe" "$out/$n.c" ;;
  esac
done
