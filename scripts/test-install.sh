#!/usr/bin/env bash
# Checks what users get: `cmake --install` into a temporary prefix and the
# Debian package built by CPack, each holding exactly the program and its man
# page, each program producing the same bytes as the one in the build tree.
# Usage: test-install.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

expect_files() {  # expect_files ROOT FILE... : ROOT holds these files and no other
  local root="$1"
  shift
  local found expected
  found="$(cd "$root" && find . -type f | sort)"
  expected="$(printf '%s\n' "$@" | sort)"
  [ "$found" = "$expected" ] || fail "files under $root:"$'\n'"$found"$'\n'"expected:"$'\n'"$expected"
}

expect_same_result() {  # expect_same_result PROGRAM : same output as the built program
  local program="$1"
  local version
  version="$("$program" --version)"
  [ "$version" = "$("$build/shadefix" --version)" ] || fail "$program --version says '$version'"
  rm -rf "$work/run" "$work/reference"
  mkdir "$work/run" "$work/reference"
  (cd "$work/run" && "$program" ../sample.png 7 0 0 >out.txt) || fail "$program exited $?"
  (cd "$work/reference" && "$build/shadefix" ../sample.png 7 0 0 >out.txt)
  [ ! -s "$work/run/out.txt" ] || fail "$program printed: $(cat "$work/run/out.txt")"
  cmp "$work/run/filtered.tif" "$work/reference/filtered.tif" || fail "$program wrote other bytes"
}

"$build/shadefix_make_sample" "$work/sample.png"

# Installation into a prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
expect_files "$work/prefix" ./bin/shadefix ./share/man/man1/shadefix.1
expect_same_result "$work/prefix/bin/shadefix"
warnings="$(MANWIDTH=80 man --warnings -l "$work/prefix/share/man/man1/shadefix.1" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "the man page renders with warnings:"$'\n'"$warnings"
if grep -q '@PROJECT_VERSION@' "$work/prefix/share/man/man1/shadefix.1"; then
  fail "the installed man page does not name its version"
fi

# The Debian package.
cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >/dev/null
packages=("$work"/package/shadefix_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no single shadefix_*.deb was made"
deb="${packages[0]}"
[ "$(dpkg-deb -f "$deb" Package)" = shadefix ] || fail "the package is not named shadefix"
depends="$(dpkg-deb -f "$deb" Depends)"
[[ ", $depends," == *", libfreeimage3"[\ ,]* ]] || fail "Depends lacks libfreeimage3: $depends"
listing="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)"
[ "$listing" = "$(printf '%s\n' ./usr/bin/shadefix ./usr/share/man/man1/shadefix.1)" ] ||
  fail "package contents:"$'\n'"$listing"
dpkg-deb -x "$deb" "$work/unpacked"
expect_same_result "$work/unpacked/usr/bin/shadefix"

echo "The installed program, its man page and the package are as expected."
