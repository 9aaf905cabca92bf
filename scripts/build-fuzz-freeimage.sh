#!/usr/bin/env bash
# Builds the FreeImage that the fuzz targets link: Debian's own source
# package of the installed libfreeimage3 (same version, Debian's patches
# applied), compiled with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage, as a static library. Like Debian's build it uses
# the system's libpng, libtiff, libjpeg, zlib, OpenJPEG, LibRaw, libwebp,
# OpenEXR and jxrlib, none of the copies FreeImage bundles.
#
# Usage: build-fuzz-freeimage.sh [DIR]   (default build/fuzz-freeimage)
# DIR/lib/libfreeimage.a and DIR/include/FreeImage.h are the result; a second
# run with the same installed version and flags does nothing.
#
# apt-get source needs a deb-src entry. It is made here from the machine's
# own apt sources (each deb entry turned into deb-src) in DIR/apt, and apt is
# pointed at that directory alone, so the system's apt configuration and
# package lists stay as they are.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/fuzz-freeimage}")"
jobs="${SHADEFIX_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8

# Frame pointers let the sanitizers unwind through FreeImage cheaply; its own
# warnings are not ours to fix, so they are kept out of the log.
# Two of UndefinedBehaviorSanitizer's checks are left out, as no fault of
# memory follows from what they report here and they would stop every run
# on valid files: FreeImage reads and writes its packed file headers through
# misaligned pointers everywhere, which x86 does correctly (alignment), and
# steps pointers it never dereferences past null (pointer-overflow: the SGI
# reader's row table of an uncompressed file). AddressSanitizer still
# catches any access outside a buffer.
# Its reports may be recovered from (UBSAN_OPTIONS=halt_on_error=0 lists
# each place once and goes on, for long campaigns); the fuzz targets stop
# on the first by default.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link"
flags+=" -fno-sanitize=alignment,pointer-overflow -fsanitize-recover=undefined -fPIC -w"

# Several tests may ask for it at once (the corpus and the TIFF table run
# side by side): the first builds it, the others wait and then find it built.
mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9

version="$(dpkg-query -W -f='${source:Version}' libfreeimage3)"
stamp="$out/built-with"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version $flags" ] && [ -f "$out/lib/libfreeimage.a" ]; then
  exit 0
fi

echo "Building instrumented FreeImage $version in $out"
rm -rf "$out"
mkdir -p "$out/apt/sources" "$out/apt/lists/partial" "$out/apt/cache/archives/partial" "$out/src"

# deb822 files: every "Types:" line gets deb-src in place of deb; one-line
# lists: every "deb" line becomes a "deb-src" line.
shopt -s nullglob
for file in /etc/apt/sources.list.d/*.sources; do
  sed -E 's/^Types:.*$/Types: deb-src/' "$file" >"$out/apt/sources/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$file" >"$out/apt/sources/$(basename "$file" .list)-src.list"
done
shopt -u nullglob

apt_options=(
  -o Dir::Etc::SourceList=/dev/null
  -o "Dir::Etc::SourceParts=$out/apt/sources"
  -o "Dir::State::Lists=$out/apt/lists"
  -o "Dir::Cache=$out/apt/cache"
  -o Debug::NoLocking=1
  -o DPkg::Lock::Timeout=600
)
flock /tmp/apt.lock apt-get "${apt_options[@]}" update -qq
(cd "$out/src" && flock /tmp/apt.lock apt-get "${apt_options[@]}" source -qq "freeimage=$version")
source_dir="$(find "$out/src" -mindepth 1 -maxdepth 1 -type d -name 'freeimage-*' | head -n 1)"

# The source list and line endings as Debian's rules make them.
cd "$source_dir"
sh gensrclist.sh
make -s -f Makefile.gnu dos2unix >/dev/null 2>&1

make -s -f Makefile.gnu -j "$jobs" CC=clang-14 CXX=clang++-14 \
  CFLAGS="$flags" CXXFLAGS="$flags" libfreeimage.a >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log"
  exit 1
}

mkdir -p "$out/lib" "$out/include"
cp libfreeimage.a "$out/lib/"
cp Source/FreeImage.h "$out/include/"
echo "$version $flags" >"$stamp"
