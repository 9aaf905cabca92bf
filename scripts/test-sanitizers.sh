#!/usr/bin/env bash
# Builds the library, the program and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite under them. The
# end-to-end tests run the instrumented program, so a leak or any other
# report on any ending of a run shows on its standard error and fails them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh man-db dpkg-dev file lintian
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
# The soak, the corpus and the TIFF table run the release build only: under
# the sanitizers their thousands of whole runs would take most of the CI
# budget.
ctest --preset asan -j "$(nproc)" -LE 'soak|corpus|tiff_table'
