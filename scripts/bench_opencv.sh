#!/usr/bin/env bash
# Our blur against OpenCV's on a generated 4096 x 4096 image, the portable
# (SSE2) path, and the blur stage's thread scaling on 8192 x 8192; pinned to
# the CPUs in $BENCH_CPUS (default 0-7; one-thread runs on the last of them).
# Installs Debian's python3-opencv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh python3-opencv
cmake --preset release >/dev/null
cmake --build --preset release -j 8 --target shadefix_blur_timer shadefix_make_bench_image >/dev/null
mkdir -p build/bench
image="build/bench/bench_4096.png"
[ -f "$image" ] || build/release/shadefix_make_bench_image "$image" 4096 4096
large="build/bench/bench_8192.png"
[ -f "$large" ] || build/release/shadefix_make_bench_image "$large" 8192 8192
# Debian's interpreter, where python3-opencv installs its module.
taskset -c "${BENCH_CPUS:-0-7}" /usr/bin/python3 scripts/bench_opencv.py "$root" "$image" "$large"
