#!/usr/bin/env bash
# Checks what users get: `cmake --install` into a temporary prefix and the
# Debian package built by CPack, each holding exactly the program, the batch
# script, their compressed man pages, the copyright file and the changelog;
# each program producing the same bytes as the one in the build tree, and the
# batch script finding the installed program on PATH. Where the Python module
# is built, the same for it: installed beside them (lib/python3.X/dist-packages
# under the prefix) and as the package python3-shadefix
# (/usr/lib/python3/dist-packages), each importable and giving the program's
# bytes. When lintian is installed, each package must pass it without an
# error or a warning.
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

python_built=false
if grep -q '^SHADEFIX_BUILD_PYTHON:BOOL=ON$' "$build/CMakeCache.txt"; then python_built=true; fi
python_version="$(/usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')"
extension_suffix="$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
python_files=(  # under the package folder
  ./shadefix/__init__.py
  "./shadefix/_shadefix$extension_suffix"
  ./shadefix/_shadefix.pyi
  ./shadefix/py.typed
)
python_docs=(
  ./share/doc/python3-shadefix/copyright
  ./share/doc/python3-shadefix/changelog.gz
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

expect_same_correction() {  # expect_same_correction PACKAGE_FOLDER : the module there, the program's bytes
  local folder="$1" found
  found="$(cd "$work" && PYTHONPATH="$folder" /usr/bin/python3 -c '
import sys
import numpy
from PIL import Image
import shadefix
print(shadefix.__file__)
corrected = shadefix.correct(numpy.asarray(Image.open("sample.png")), 7)
expected = numpy.asarray(Image.open("reference/filtered.tif"))
sys.exit(0 if corrected.tobytes() == expected.tobytes() else 3)
')" || fail "the module in $folder gives other bytes or does not load"
  [ "$found" = "$folder/shadefix/__init__.py" ] || fail "shadefix was imported from $found"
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
if $python_built; then
  expect_files "$work/prefix" "${installed_files[@]}" "${python_docs[@]}" \
    "${python_files[@]/#./.\/lib\/python$python_version\/dist-packages}"
else
  expect_files "$work/prefix" "${installed_files[@]}"
fi
expect_same_result "$work/prefix/bin"
expect_pages_render "$work/prefix/share/man/man1"
if $python_built; then expect_same_correction "$work/prefix/lib/python$python_version/dist-packages"; fi

# The Debian package.
cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >/dev/null
packages=("$work"/package/shadefix_*.deb)
all_packages=("$work"/package/*.deb)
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

if $python_built; then
  [ ${#all_packages[@]} -eq 2 ] || fail "not two packages: ${all_packages[*]}"
  python_deb="$(ls "$work"/package/python3-shadefix_*.deb)"
  [ "$(dpkg-deb -f "$python_deb" Package)" = python3-shadefix ] || fail "$python_deb is misnamed"
  depends="$(dpkg-deb -f "$python_deb" Depends)"
  for needed in python3 python3-numpy libfreeimage3; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "python3-shadefix's Depends lacks $needed: $depends"
  done
  listing="$(dpkg-deb -c "$python_deb" | awk '$1 !~ /^d/ { print $NF }' | sort)"
  expected="$(printf '%s\n' "${python_docs[@]/#./.\/usr}" \
    "${python_files[@]/#./.\/usr\/lib\/python3\/dist-packages}" | sort)"
  [ "$listing" = "$expected" ] || fail "python3-shadefix contents:"$'\n'"$listing"
  dpkg-deb -x "$python_deb" "$work/unpacked"
  expect_same_correction "$work/unpacked/usr/lib/python3/dist-packages"
else
  [ ${#all_packages[@]} -eq 1 ] || fail "more than one package: ${all_packages[*]}"
fi
if command -v lintian >/dev/null; then
  for package in "${all_packages[@]}"; do
    # lintian says on standard error that it should not run as root.
    report="$(lintian --fail-on error,warning "$package" 2>/dev/null)" ||
      fail "lintian reports on $(basename "$package"):"$'\n'"$report"
  done
fi

echo "The installed program, its batch script, their man pages, the Python module and the packages are as expected."
