#!/usr/bin/env bash
# Times the whole program on generated 4096 x 4096 and 8192 x 8192 PNGs
# against the load-and-save floor and against the straightforward build,
# checks that both builds write the same file, and measures the peak resident
# memory of a direct-mode run on 8192 x 8192. Best of $REPEATS wall times.
# Runs pinned to the CPUs in $BENCH_CPUS (default 0-11).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cpus="${BENCH_CPUS:-0-11}"
repeats="${REPEATS:-3}"
radius="${RADIUS:-25}"

bash scripts/install-deps.sh time
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target shadefix shadefix_reference \
  shadefix_io_floor shadefix_make_bench_image >/dev/null
bin="$root/build/release"
work="$root/build/bench"
mkdir -p "$work"
cd "$work"

# Best wall time in seconds of a command, run $repeats times.
best_time() {
  local best="" t
  for _ in $(seq "$repeats"); do
    t=$( { /usr/bin/time -f "%e" taskset -c "$cpus" "$@" >/dev/null; } 2>&1 | tail -n 1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best="$t"; fi
  done
  echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b == 0) print "inf"; else printf "%.2f", a / b }'; }

printf "%-10s %10s %10s %10s %12s %12s\n" size floor_s program_s reference_s program/floor reference/program
for side in 4096 8192; do
  image="bench_${side}.png"
  [ -f "$image" ] || "$bin/shadefix_make_bench_image" "$image" "$side" "$side"
  floor=$(best_time "$bin/shadefix_io_floor" "$image")
  program=$(best_time "$bin/shadefix" "$image" "$radius" 0 0)
  mv filtered.tif fast.tif
  reference=$( { /usr/bin/time -f "%e" taskset -c "$cpus" "$bin/shadefix_reference" "$image" "$radius" 0 0 >/dev/null; } 2>&1 | tail -n 1)
  if ! cmp -s filtered.tif fast.tif; then
    echo "The fast and the reference program wrote different files for $image."
    exit 1
  fi
  printf "%-10s %10s %10s %10s %12s %12s\n" "${side}x${side}" "$floor" "$program" "$reference" \
    "$(ratio "$program" "$floor")" "$(ratio "$reference" "$program")"
done

peak_kib=$( { /usr/bin/time -f "%M" taskset -c "$cpus" "$bin/shadefix" bench_8192.png "$radius" 0 0 >/dev/null; } 2>&1 | tail -n 1)
pixel_bytes=$((8192 * 8192))
limit_kib=$(awk -v p="$pixel_bytes" 'BEGIN{ printf "%d", (3.3 * p + 64 * 1048576) / 1024 }')
echo "peak RSS, direct mode, 8192x8192, radius $radius: $((peak_kib / 1024)) MiB" \
  "($(ratio "$peak_kib" "$((pixel_bytes / 1024))") x pixel bytes; limit 3.3 x + 64 MiB = $((limit_kib / 1024)) MiB)"
