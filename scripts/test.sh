#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The package test needs them: man-db renders the man pages, dpkg-dev lists
# the package's dependencies, CPack's DEB generator runs file, and lintian
# checks the package.
bash scripts/install-deps.sh man-db dpkg-dev file lintian
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)"
