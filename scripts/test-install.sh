#!/usr/bin/env bash
# Checks what users get: `cmake --install` into a temporary prefix and the
# Debian package built by CPack, each holding exactly the program, the batch
# script, their compressed man pages, the copyright file and the changelog;
# each program producing the same bytes as the one in the build tree, and the
# batch script finding the installed program on PATH. When lintian is
# installed, the package must pass it without an error or a warning.
# Usage: test-install.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

installed_files=(
  ./bin/shadefix
  ./bin/shadefix-batch
  ./share/man/man1/shadefix.1.gz
  ./share/man/man1/shadefix-batch.1.gz
  ./share/doc/shadefix/copyright
  ./share/doc/shadefix/changelog.gz
)

expect_files() {  # expect_files ROOT FILE... : ROOT holds these files and no other
  local root="$1"
  shift
  local found expected
  found="$(cd "$root" && find . -type f | sort)"
  expected="$(printf '%s\n' "$@" | sort)"
  [ "$found" = "$expected" ] || fail "files under $root:"$'\n'"$found"$'\n'"expected:"$'\n'"$expected"
}

expect_same_result() {  # expect_same_result BIN_DIR : same output as the built program
  local bin="$1"
  local program="$bin/shadefix"
  local version
  version="$("$program" --version)"
  [ "$version" = "$("$build/shadefix" --version)" ] || fail "$program --version says '$version'"
  rm -rf "$work/run" "$work/reference" "$work/in" "$work/batch"
  mkdir "$work/run" "$work/reference" "$work/in"
  (cd "$work/run" && "$program" ../sample.png 7 0 0 >out.txt) || fail "$program exited $?"
  (cd "$work/reference" && "$build/shadefix" ../sample.png 7 0 0 >out.txt)
  [ ! -s "$work/run/out.txt" ] || fail "$program printed: $(cat "$work/run/out.txt")"
  cmp "$work/run/filtered.tif" "$work/reference/filtered.tif" || fail "$program wrote other bytes"

  # The batch script runs the shadefix it finds on PATH.
  cp "$work/sample.png" "$work/in/"
  (cd "$work" && env -u SHADEFIX PATH="$bin:/usr/bin:/bin" shadefix-batch in batch 7 >batch.txt) ||
    fail "$bin/shadefix-batch: $(cat "$work/batch.txt")"
  cmp "$work/batch/sample.tif" "$work/reference/filtered.tif" ||
    fail "$bin/shadefix-batch wrote other bytes"
}

expect_pages_render() {  # expect_pages_render MAN_DIR
  local page warnings
  for page in shadefix shadefix-batch; do
    warnings="$(MANWIDTH=80 man --warnings -l "$1/$page.1.gz" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "the man page $page renders with warnings:"$'\n'"$warnings"
    if zgrep -q '@PROJECT_VERSION@' "$1/$page.1.gz"; then
      fail "the installed man page $page does not name its version"
    fi
  done
}

"$build/shadefix_make_sample" "$work/sample.png"

# Installation into a prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
expect_files "$work/prefix" "${installed_files[@]}"
expect_same_result "$work/prefix/bin"
expect_pages_render "$work/prefix/share/man/man1"

# The Debian package.
cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >/dev/null
packages=("$work"/package/shadefix_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no single shadefix_*.deb was made"
deb="${packages[0]}"
[ "$(dpkg-deb -f "$deb" Package)" = shadefix ] || fail "the package is not named shadefix"
depends="$(dpkg-deb -f "$deb" Depends)"
[[ ", $depends," == *", libfreeimage3"[\ ,]* ]] || fail "Depends lacks libfreeimage3: $depends"
listing="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)"
[ "$listing" = "$(printf '%s\n' "${installed_files[@]}" | sed 's|^\./|./usr/|' | sort)" ] ||
  fail "package contents:"$'\n'"$listing"
dpkg-deb -x "$deb" "$work/unpacked"
expect_same_result "$work/unpacked/usr/bin"
expect_pages_render "$work/unpacked/usr/share/man/man1"
if command -v lintian >/dev/null; then
  # lintian says on standard error that it should not run as root.
  report="$(lintian --fail-on error,warning "$deb" 2>/dev/null)" ||
    fail "lintian reports:"$'\n'"$report"
fi

echo "The installed program, its batch script, their man pages and the package are as expected."
