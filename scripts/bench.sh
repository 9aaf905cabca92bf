#!/usr/bin/env bash
# Times the program on generated 4096 x 4096 and 8192 x 8192 PNGs, side by
# side in one run, and prints every ratio with what it was measured against:
#  - whole runs against FreeImage's load and TIFF save of the same image alone
#    (shadefix_io_floor) and against the straightforward build, whose files
#    must be the same bytes;
#  - reduced mode (1 3) against direct mode at the same radius;
#  - the time of each stage of a run (load, rescales, blur, correction, save)
#    on all CPUs and on one, beside FreeImage's own rescales and TIFF save,
#    and the two rescales against the direct-mode blur, and the direct-mode
#    blur on one CPU against all of them;
#  - the CPU time of a run on all CPUs against a run on one;
#  - the peak resident memory of both modes on 8192 x 8192;
#  - the peak resident memory of --all-pages on a 2 GiB stack of 32 pages of
#    8192 x 8192 (written to /tmp and removed), against its largest page
#    alone;
#  - a 16-bit run (--16-bit) on 8192 x 8192 against the 8-bit run on the same
#    pixels, its peak resident memory against its pixel bytes, its stages
#    beside the 8-bit run's and FreeImage's load and save of it alone;
#  - whole runs on an 8-bit grey PNG and on an LZW TIFF of 64-row strips with
#    horizontal differencing against FreeImage's load alone of the same file
#    (shadefix_load_floor), and the stages after decoding;
#  - the blur stage on $BENCH_CPUS against the ceiling the machine gives: the
#    same one-thread blur run on each of those CPUs at once.
# Wall times are the best of $REPEATS runs. Runs are pinned to $BENCH_CPUS
# (default 0-7) and $BENCH_ONE_CPU (default 7), and hold the lock file
# $BENCH_LOCK (default /tmp/bench.lock) so that benchmarks of several users of
# a shared machine do not overlap.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cpus="${BENCH_CPUS:-0-7}"
one_cpu="${BENCH_ONE_CPU:-7}"
repeats="${REPEATS:-3}"
radius="${RADIUS:-25}"
lock="${BENCH_LOCK:-/tmp/bench.lock}"

bash scripts/install-deps.sh time libtiff-tools
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target shadefix shadefix_reference \
  shadefix_io_floor shadefix_load_floor shadefix_stage_timer shadefix_blur_timer \
  shadefix_make_bench_image shadefix_make_bench_stack >/dev/null
bin="$root/build/release"
work="$root/build/bench"
mkdir -p "$work"
cd "$work"

exec 9>"$lock"
flock 9

# Best wall time in seconds of a command on the CPUs $1, run $repeats times.
best_time() {
  local on="$1" best="" t
  shift
  for _ in $(seq "$repeats"); do
    t=$( { /usr/bin/time -f "%e" taskset -c "$on" "$@" >/dev/null; } 2>&1 | tail -n 1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best="$t"; fi
  done
  echo "$best"
}

# CPU seconds (user + system) of one run, and its peak resident KiB.
cpu_seconds() {
  local on="$1"
  shift
  { /usr/bin/time -f "%U %S" taskset -c "$on" "$@" >/dev/null; } 2>&1 | tail -n 1 |
    awk '{ printf "%.2f", $1 + $2 }'
}
peak_kib() {
  local on="$1"
  shift
  { /usr/bin/time -f "%M" taskset -c "$on" "$@" >/dev/null; } 2>&1 | tail -n 1
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b == 0) print "inf"; else printf "%.2f", a / b }'; }

# One line per ratio: what, the two figures, the ratio and its target.
report() {
  printf "%-62s %9s / %-9s = %5s   (target %s)\n" "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"
}

# Stage times of the stage timer, best of $repeats runs per stage, as
# "stage<TAB>milliseconds" lines.
stage_times() {
  local on="$1"
  shift
  for _ in $(seq "$repeats"); do taskset -c "$on" "$bin/shadefix_stage_timer" "$@"; done |
    awk '{ name = substr($0, 1, 22); sub(/ +$/, "", name); ms = $(NF - 1)
           if (!(name in best) || ms < best[name]) { best[name] = ms; order[++n] = name } }
         END { for (i = 1; i <= n; ++i) if (!(order[i] in seen)) { seen[order[i]] = 1
               printf "%s\t%s\n", order[i], best[order[i]] } }'
}
stage() { awk -F '\t' -v s="$2" '$1 == s { print $2 }' <<<"$1"; }

echo "== Whole runs, radius $radius, on CPUs $cpus (seconds, best of $repeats)"
printf "%-10s %8s %8s %8s %10s\n" size floor direct reduced reference
for side in 4096 8192; do
  image="bench_${side}.png"
  [ -f "$image" ] || "$bin/shadefix_make_bench_image" "$image" "$side" "$side"
  floor=$(best_time "$cpus" "$bin/shadefix_io_floor" "$image")
  direct=$(best_time "$cpus" "$bin/shadefix" "$image" "$radius" 0 0)
  mv filtered.tif fast.tif
  reduced=$(best_time "$cpus" "$bin/shadefix" "$image" "$radius" 0 0 1 3)
  mv filtered.tif fast_reduced.tif
  reference=$( { /usr/bin/time -f "%e" taskset -c "$cpus" "$bin/shadefix_reference" "$image" "$radius" 0 0 >/dev/null; } 2>&1 | tail -n 1)
  if ! cmp -s filtered.tif fast.tif; then
    echo "The fast and the reference program wrote different files for $image."
    exit 1
  fi
  taskset -c "$cpus" "$bin/shadefix_reference" "$image" "$radius" 0 0 1 3 >/dev/null
  if ! cmp -s filtered.tif fast_reduced.tif; then
    echo "The fast and the reference program wrote different files for $image in reduced mode."
    exit 1
  fi
  printf "%-10s %8s %8s %8s %10s\n" "${side}x${side}" "$floor" "$direct" "$reduced" "$reference"
  eval "floor_$side=$floor direct_$side=$direct reduced_$side=$reduced reference_$side=$reference"
done
echo
report "whole run 8192x8192 (direct) / FreeImage load + TIFF save" "$direct_8192" "$floor_8192" "<= 0.65"
report "whole run 4096x4096 (direct) / FreeImage load + TIFF save" "$direct_4096" "$floor_4096" "<= 0.65"
report "reduced mode (1 3) / direct mode, 8192x8192" "$reduced_8192" "$direct_8192" "<= 1.00"
report "reduced mode (1 3) / direct mode, 4096x4096" "$reduced_4096" "$direct_4096" "<= 1.00"
report "reference program / program, 8192x8192 (direct)" "$reference_8192" "$direct_8192" "none"

for on in "$cpus" "$one_cpu"; do
  echo
  echo "== Stages of a run, 8192x8192, radius $radius, on CPUs $on (ms, best of $repeats)"
  direct_stages=$(stage_times "$on" bench_8192.png "$radius" 0)
  reduced_stages=$(stage_times "$on" bench_8192.png "$radius" 3)
  printf "%-22s %10s %10s\n" stage direct "reduced 3"
  for s in load reduce blur "blur (allocating)" enlarge correction save "reduce (FreeImage)" \
    "enlarge (FreeImage)" "save (FreeImage)"; do
    printf "%-22s %10s %10s\n" "$s" "$(stage "$direct_stages" "$s")" "$(stage "$reduced_stages" "$s")"
  done
  rescales=$(awk -v a="$(stage "$reduced_stages" reduce)" -v b="$(stage "$reduced_stages" enlarge)" \
    'BEGIN{ printf "%.1f", a + b }')
  report "two rescales (reduced 3) / direct-mode blur, CPUs $on" "$rescales" \
    "$(stage "$direct_stages" blur)" "<= 0.50"
  report "TIFF save / FreeImage's TIFF save, CPUs $on" "$(stage "$direct_stages" save)" \
    "$(stage "$direct_stages" "save (FreeImage)")" "none"
  if [ "$on" = "$cpus" ]; then blur_many=$(stage "$direct_stages" blur); else blur_one=$(stage "$direct_stages" blur); fi
done
echo
report "blur stage (direct, into a prepared bitmap), CPU $one_cpu / CPUs $cpus" "$blur_one" \
  "$blur_many" ">= 6.50"

echo
echo "== CPU time of one run, 8192x8192, radius $radius (user + system seconds)"
for mode in "0" "0 1 3"; do
  # shellcheck disable=SC2086
  many=$(cpu_seconds "$cpus" "$bin/shadefix" bench_8192.png "$radius" 0 $mode)
  # shellcheck disable=SC2086
  one=$(cpu_seconds "$one_cpu" "$bin/shadefix" bench_8192.png "$radius" 0 $mode)
  report "CPU time on CPUs $cpus / on CPU $one_cpu, arguments '$radius 0 $mode'" "$many" "$one" "<= 1.30"
done

echo
echo "== Peak resident memory, 8192x8192, radius $radius (KiB)"
pixel_kib=$((8192 * 8192 / 1024))
for mode in "0" "0 1 3"; do
  # shellcheck disable=SC2086
  peak=$(peak_kib "$cpus" "$bin/shadefix" bench_8192.png "$radius" 0 $mode)
  report "peak RSS / pixel bytes, arguments '$radius 0 $mode'" "$peak" "$pixel_kib" "<= 3.30"
done

echo
echo "== Peak resident memory, --all-pages on a stack of 32 x 8192x8192 (2 GiB), radius $radius (KiB)"
stack_dir=$(mktemp -d /tmp/shadefix_stack.XXXXXX)
"$bin/shadefix_make_bench_stack" "$stack_dir/stack.tif" 32 8192 8192
"$bin/shadefix_make_bench_stack" "$stack_dir/page.tif" 1 8192 8192
single=$(peak_kib "$cpus" "$bin/shadefix" "$stack_dir/page.tif" "$radius" 0 0 -o "$stack_dir/out.tif")
all=$(peak_kib "$cpus" "$bin/shadefix" "$stack_dir/stack.tif" "$radius" 0 0 --all-pages \
  -o "$stack_dir/out.tif")
rm -rf "$stack_dir"
printf "%-62s %9s - %-9s = %5s   (target <= 32768)\n" \
  "peak RSS, --all-pages on 32 pages - the largest page alone" "$all" "$single" "$((all - single))"
echo "== 16-bit grey, 8192x8192, radius $radius, on CPUs $cpus (seconds, best of $repeats)"
# The 8-bit picture's pixels at 16 bits: each byte v as v * 256 plus a byte
# of noise.
[ -f bench_8192_16.png ] || "$bin/shadefix_make_bench_image" bench_8192_16.png 8192 8192 16
run8=$(best_time "$cpus" "$bin/shadefix" bench_8192.png "$radius" 0 0)
run16=$(best_time "$cpus" "$bin/shadefix" --16-bit bench_8192_16.png "$radius" 0 0)
mv filtered.tif fast16.tif
taskset -c "$cpus" "$bin/shadefix_reference" --16-bit bench_8192_16.png "$radius" 0 0 >/dev/null
if ! cmp -s filtered.tif fast16.tif; then
  echo "The fast and the reference program wrote different files for bench_8192_16.png."
  exit 1
fi
floor16=$(best_time "$cpus" "$bin/shadefix_io_floor" bench_8192_16.png)
load16=$(best_time "$cpus" "$bin/shadefix_load_floor" bench_8192_16.png)
report "16-bit run / 8-bit run on the same pixels (direct)" "$run16" "$run8" "<= 1.30"
report "16-bit run / FreeImage's load + TIFF save of it alone" "$run16" "$floor16" "none (floor)"
report "FreeImage's load alone of the 16-bit PNG / 8-bit run" "$load16" "$run8" "none (floor)"
peak16=$(peak_kib "$cpus" "$bin/shadefix" --16-bit bench_8192_16.png "$radius" 0 0)
report "peak RSS / 16-bit pixel bytes, arguments '--16-bit $radius 0 0'" "$peak16" \
  "$((8192 * 8192 * 2 / 1024))" "<= 2.50"
stages8=$(stage_times "$cpus" bench_8192.png "$radius" 0)
stages16=$(stage_times "$cpus" bench_8192_16.png "$radius" 0)
printf "%-22s %10s %10s   (ms, best of %s)\n" stage 8-bit 16-bit "$repeats"
for s in load blur "blur (allocating)" correction save "save (FreeImage)"; do
  printf "%-22s %10s %10s\n" "$s" "$(stage "$stages8" "$s")" "$(stage "$stages16" "$s")"
done

echo
echo "== Decoding, 8192x8192, radius $radius, on CPUs $cpus (seconds, best of $repeats)"
[ -f bench_8192_lzw64.tif ] || {
  "$bin/shadefix_make_bench_image" bench_8192_plain.tif 8192 8192
  tiffcp -c lzw:2 -r 64 bench_8192_plain.tif bench_8192_lzw64.tif
  rm -f bench_8192_plain.tif
}
for image in bench_8192.png bench_8192_lzw64.tif; do
  load=$(best_time "$cpus" "$bin/shadefix_load_floor" "$image")
  run=$(best_time "$cpus" "$bin/shadefix" "$image" "$radius" 0 0)
  stages=$(stage_times "$cpus" "$image" "$radius" 0)
  after=$(awk -v b="$(stage "$stages" blur)" -v c="$(stage "$stages" correction)" \
    -v s="$(stage "$stages" save)" 'BEGIN{ printf "%.3f", (b + c + s) / 1000 }')
  case "$image" in *.png) target="<= 0.90" ;; *) target="<= 0.70" ;; esac
  report "whole run $image / FreeImage's load alone" "$run" "$load" "$target"
  report "blur + correction + save of $image / FreeImage's load alone" "$after" "$load" "none (floor)"
done

echo
echo "== Blur stage, 8192x8192, radius $radius: threads against the machine's ceiling (ms)"
cpu_list=$(taskset -c "$cpus" python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
threads=$(wc -w <<<"$cpu_list")
one=$(taskset -c "$one_cpu" "$bin/shadefix_blur_timer" bench_8192.png "$radius" 1 "$repeats" | awk '{print $2}')
many=$(taskset -c "$cpus" "$bin/shadefix_blur_timer" bench_8192.png "$radius" "$threads" "$repeats" | awk '{print $2}')
# The same one-thread blur on every CPU at once: the most $threads threads
# could do, memory bandwidth and caches shared as they are.
together=$(for c in $cpu_list; do taskset -c "$c" "$bin/shadefix_blur_timer" bench_8192.png "$radius" 1 "$repeats" & done |
  awk '{ sum += $2; n += 1 } END { printf "%.3f", sum / n }')
wait
speedup=$(ratio "$one" "$many")
ceiling=$(awk -v o="$one" -v t="$together" -v n="$threads" 'BEGIN{ printf "%.2f", n * o / t }')
report "blur, 1 thread / $threads threads (speed-up)" "$one" "$many" ">= 6.50"
report "speed-up / ceiling of $threads one-thread blurs at once" "$speedup" "$ceiling" ">= 0.90"

# The Python module in one process against OpenCV and SciPy, where the
# module is built (it says which peers are not installed).
if grep -q '^SHADEFIX_BUILD_PYTHON:BOOL=ON$' "$bin/CMakeCache.txt"; then
  echo
  cmake --build "$bin" -j "$jobs" --target _shadefix >/dev/null
  taskset -c "$cpus" /usr/bin/python3 "$root/scripts/bench_python.py" "$bin"
fi
