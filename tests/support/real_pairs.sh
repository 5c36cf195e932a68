#!/usr/bin/env bash
# Builds the real pairs that `changes` is checked against: zlib from Debian's source package,
# built twice with mingw-w64 as a DLL for x86 and for x64, the second build with three known
# edits and at another image base, each kept unstripped (with DWARF) and stripped.
#   - compress.c: compressBound, an exported function, adds 14 instead of 13;
#   - deflate.c: deflate_fast, a static function reached only through the table of
#     compression levels, gets a statement at its start;
#   - zutil.c: the message "stream end" grows to "stream end reached" in .rdata.
# OUT/<arch>/{first,second}/zlib1.dll (unstripped), zlib1-stripped.dll, and
# OUT/<arch>/{first,second}/symbols.txt (nm of the unstripped build) for arch i686 and x86_64.
# Where clang and lld are at hand, the same pairs are built by them with CodeView debug
# information in a program database beside each DLL:
# OUT/clang-<arch>/{first,second}/zlib1.dll and zlib1.pdb (the reason otherwise in
# OUT/clang-unavailable).
# Where mingw-w64 or the source cannot be had, it writes the reason to OUT/unavailable and
# exits 0, so that the tests that read the pairs can say why they skip.
set -euo pipefail
out=${1:?usage: real_pairs.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/unavailable"
unavailable() { echo "$*" > "$out/unavailable"; echo "real pairs: $*" >&2; exit 0; }

for arch in i686 x86_64; do
  command -v $arch-w64-mingw32-gcc >/dev/null ||
    unavailable "$arch-w64-mingw32-gcc is missing (Debian package gcc-mingw-w64-${arch/_/-})"
done
stamp="$out/built"
clang_stamp="$out/built-clang"
[ -f "$stamp" ] && [ -f "$clang_stamp" -o -f "$out/clang-unavailable" ] && exit 0

sources="adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c
         inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c"
if [ ! -f "$stamp" ]; then
# The source, through a private apt state of our own: nothing of the system's is changed.
apt=$out/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$out/src"
. /etc/os-release
echo "deb-src http://deb.debian.org/debian ${VERSION_CODENAME:-bookworm} main" > "$apt/sources.list"
opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
      -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=1
      -o APT::Sandbox::User="$(id -un)")
apt-get -qq "${opts[@]}" update >/dev/null 2>&1 || unavailable "apt-get update of the deb-src list failed"
(cd "$out/src" && apt-get -qq "${opts[@]}" source --download-only zlib >/dev/null 2>&1) ||
  unavailable "apt-get source zlib failed"
orig=$(ls "$out"/src/zlib_*.orig.tar.* | head -1)
rm -rf "$out/first" "$out/second"
mkdir -p "$out/first" "$out/second"
tar -xf "$orig" -C "$out/first" --strip-components=1
tar -xf "$orig" -C "$out/second" --strip-components=1

edit() { # file, sed expression: fails when the text to edit is not there
  grep -q "$2" "$out/second/$1" || { echo "real pairs: $1 no longer holds '$2'" >&2; exit 1; }
  sed -i "$3" "$out/second/$1"
}
edit compress.c '(sourceLen >> 25) + 13;' 's/(sourceLen >> 25) + 13;/(sourceLen >> 25) + 14;/'
edit deflate.c '^local block_state deflate_fast(s, flush)' \
  '/^local block_state deflate_fast(s, flush)/,/^    for (;;) {/ s/^    for (;;) {/    if (flush == 99) s->matches++;\n    for (;;) {/'
edit zutil.c '"stream end",' 's/"stream end",/"stream end reached",/'

for arch in i686 x86_64; do
  for build in first second; do
    base=$([ $build = first ] && echo 0x62e80000 || echo 0x6a340000)
    dir="$out/$arch/$build"
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    (cd "$out/$build" && $arch-w64-mingw32-gcc -O2 -g -shared -o "$dir/zlib1.dll" $sources \
        -Wl,--image-base=$base)
    $arch-w64-mingw32-strip -o "$dir/zlib1-stripped.dll" "$dir/zlib1.dll"
    $arch-w64-mingw32-nm "$dir/zlib1.dll" > "$dir/symbols.txt"
  done
done
touch "$stamp"
fi

# clang and lld: CodeView in a program database, no COFF symbols. They link against
# mingw-w64's libgcc, which Debian keeps in a folder of GCC's own.
rm -f "$out/clang-unavailable"
command -v clang >/dev/null && command -v ld.lld >/dev/null || {
  echo "clang or lld is missing (Debian packages clang, lld)" > "$out/clang-unavailable"; exit 0; }
for arch in i686 x86_64; do
  libgcc=$(ls -d /usr/lib/gcc/$arch-w64-mingw32/*-win32 /usr/lib/gcc/$arch-w64-mingw32/*-posix 2>/dev/null | head -1)
  [ -n "$libgcc" ] || { echo "no libgcc folder for $arch-w64-mingw32" > "$out/clang-unavailable"; exit 0; }
  for build in first second; do
    base=$([ $build = first ] && echo 0x62e80000 || echo 0x6a340000)
    dir="$out/clang-$arch/$build"
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    (cd "$out/$build" && clang --target=$arch-w64-mingw32 -fuse-ld=lld -O2 -g -gcodeview -shared \
        -L"$libgcc" -o "$dir/zlib1.dll" $sources -Wl,--pdb="$dir/zlib1.pdb" -Wl,--image-base=$base)
  done
done
touch "$clang_stamp"
