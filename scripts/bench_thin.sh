#!/usr/bin/env bash
# Thin images against a square one of the same pixel count, at radius 100:
# the whole program's wall time and peak resident memory on one CPU and on
# all CPUs of $BENCH_CPUS (default 0-7; one-CPU runs on the last of them),
# beside the limits they are held to (wall time within 4 x the square
# image's plus 0.2 s, peak within 64 MiB + 3.3 x the pixel bytes), and the
# blur stage alone on 1, 2, 4 and 8 threads. Best of $REPEATS.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cpus="${BENCH_CPUS:-0-7}"
one_cpu="${cpus##*[-,]}"
repeats="${REPEATS:-3}"
radius=100

bash scripts/install-deps.sh time
cmake --preset release >/dev/null
cmake --build --preset release -j 8 --target shadefix shadefix_blur_timer shadefix_make_bench_image >/dev/null
bin="$root/build/release"
work="$root/build/bench"
mkdir -p "$work"
cd "$work"

# Best wall time and the peak resident KiB of that run.
best_run() {
  local pinned="$1" best="" peak="" line t m
  shift
  for _ in $(seq "$repeats"); do
    line=$( { /usr/bin/time -f "%e %M" taskset -c "$pinned" "$@" >/dev/null; } 2>&1 | tail -n 1)
    t="${line% *}"
    m="${line#* }"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best="$t"; peak="$m"; fi
  done
  echo "$best $peak"
}

printf "%-16s %8s %8s %10s %10s %12s %10s\n" image "1cpu_s" "all_s" "limit_s" "peak_MiB" "budget_MiB" "ok"
square_all=""
for size in 1000x1000 1x1000000 1000000x1 8x500000; do
  image="thin_${size}.png"
  [ -f "$image" ] || "$bin/shadefix_make_bench_image" "$image" "${size%x*}" "${size#*x}"
  read -r one _ <<<"$(best_run "$one_cpu" "$bin/shadefix" "$image" "$radius" 0 0)"
  read -r all peak <<<"$(best_run "$cpus" "$bin/shadefix" "$image" "$radius" 0 0)"
  [ -z "$square_all" ] && square_all="$all"
  limit=$(awk -v s="$square_all" 'BEGIN{ printf "%.2f", 4 * s + 0.2 }')
  pixels=$(( ${size%x*} * ${size#*x} ))
  budget=$(awk -v p="$pixels" 'BEGIN{ printf "%.1f", (64 * 1048576 + 3.3 * p) / 1048576 }')
  ok=$(awk -v a="$all" -v o="$one" -v l="$limit" -v m="$peak" -v b="$budget" \
    'BEGIN{ print (a <= l && m / 1024 <= b && a <= o) ? "yes" : "NO" }')
  printf "%-16s %8s %8s %10s %10.1f %12s %10s\n" "$size" "$one" "$all" "$limit" \
    "$(awk -v m="$peak" 'BEGIN{ print m / 1024 }')" "$budget" "$ok"
done

echo "blur stage alone (ms), radius $radius, by thread count:"
for size in 1000x1000 1x1000000 1000000x1 8x500000; do
  printf "%-16s" "$size"
  for threads in 1 2 4 8; do
    ms=$(taskset -c "$cpus" "$bin/shadefix_blur_timer" "thin_${size}.png" "$radius" "$threads" "$repeats" |
      awk '{ print $2 }')
    printf " %4d: %8.1f" "$threads" "$ms"
  done
  echo
done
