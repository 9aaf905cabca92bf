#!/usr/bin/env bash
# Installs what is missing, builds shadefix, and corrects the project's
# sample image (a field of cells lit unevenly from one corner).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target shadefix shadefix_make_sample -j "$(nproc)" >/dev/null

demo="$root/build/demo"
mkdir -p "$demo"
cd "$demo"
"$root/build/release/shadefix_make_sample" sample.png
"$root/build/release/shadefix" sample.png 25 0 0
echo "Input:     $demo/sample.png"
echo "Corrected: $demo/filtered.tif"
