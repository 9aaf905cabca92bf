#!/usr/bin/env bash
# Regenerates the README's pictures in docs/ from real runs of shadefix: on
# the project's sample image with the same arguments as scripts/demo.sh, on
# its 16-bit fluorescence field, and on a scanned page that
# scripts/readme_figures.py writes, with the arguments the README quotes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh python3-matplotlib python3-numpy python3-pil
cmake --preset release >/dev/null
cmake --build --preset release --target shadefix shadefix_make_sample -j "$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build/release/shadefix_make_sample" sample.png
"$root/build/release/shadefix" sample.png 25 0 0
"$root/build/release/shadefix_make_sample" --16-bit field.tif
"$root/build/release/shadefix" --16-bit -o field-filtered.tif field.tif 25 0 0

# Debian's interpreter, which sees the packages installed above (a python3
# earlier on PATH, such as a virtual environment's, may not).
/usr/bin/python3 "$root/scripts/readme_figures.py" page page.png
"$root/build/release/shadefix" --level 240 -o page-filtered.tif page.png 25 0 0
/usr/bin/python3 "$root/scripts/readme_figures.py" draw . "$root/docs"
du -b "$root"/docs/*.png
