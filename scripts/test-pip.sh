#!/usr/bin/env bash
# Checks `pip install .` as the README gives it: a copy of the source tree
# installed into a virtual environment that sees Debian's packages (numpy,
# setuptools, pybind11), with no download; then the module's tests run
# against the installed module.
# Usage: test-pip.sh SOURCE_DIR PROGRAM
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
program="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | (mkdir "$work/source" && tar -C "$work/source" -xf -)
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(($(nproc) < 4 ? $(nproc) : 4))}"
(cd "$work/source" && CMAKE_BUILD_PARALLEL_LEVEL="$jobs" PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 \
  "$work/venv/bin/pip" install --quiet --no-build-isolation --no-deps . >"$work/pip.log" 2>&1) ||
  { cat "$work/pip.log"; echo "FAIL: pip install"; exit 1; }
installed="$(cd "$work" && "$work/venv/bin/python" -c 'import shadefix; print(shadefix.__file__)')"
[[ "$installed" == "$work/venv/"* ]] || { echo "FAIL: shadefix imported from $installed"; exit 1; }
cd "$work"
SHADEFIX_PROGRAM="$program" PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source_dir/python/tests"
echo "pip installed the module into a virtual environment, and it passes its tests there."
