#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each, failing on the first
# crash, hang, leak or sanitizer report; the input that caused it is left in
# build/fuzz/findings/. The corpora grow in build/fuzz/corpus/, so a later
# run carries on where the last one stopped.
#
# Usage: fuzz.sh [SECONDS] [TARGET...]   explore for SECONDS per target
#                                        (default 60) from a random seed
#        fuzz.sh --ci                    a fixed number of executions from
#                                        fixed seeds, the same on every run
# Targets: pipeline_fuzzer blur_fuzzer rescale_fuzzer
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mode=explore
seconds=60
if [ "${1:-}" = --ci ]; then
  mode=ci
  shift
elif [ $# -gt 0 ]; then
  seconds="$1"
  shift
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(pipeline_fuzzer blur_fuzzer rescale_fuzzer)

# clang, dpkg-dev for apt-get source, and the development packages of the
# libraries Debian's FreeImage is built against. llvm-14 brings
# llvm-symbolizer: without it LeakSanitizer cannot name the frames of a
# leak, and the suppressions, which match FreeImage's function names, match
# nothing. libomp-14-dev: LibRaw's link flags ask for OpenMP, which clang
# takes from it.
bash scripts/install-deps.sh clang-14 libclang-rt-14-dev libomp-14-dev llvm-14 dpkg-dev dos2unix pkg-config \
  libjpeg-dev libjxr-dev libopenexr-dev libopenjp2-7-dev libpng-dev libraw-dev libtiff-dev \
  libwebp-dev zlib1g-dev
bash scripts/build-fuzz-freeimage.sh "$root/build/fuzz-freeimage"
cmake --preset fuzz >/dev/null
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
cmake --build --preset fuzz -j "$jobs"

# Executions per target in CI. The pipeline target runs twice at once, from
# two fixed seeds, one process a core; its coverage is that of both corpora.
# The rescale target takes about half a minute on one slow core.
declare -A ci_runs=([pipeline_fuzzer]=40000 [blur_fuzzer]=30000 [rescale_fuzzer]=20000)
ci_seeds=(1 2)

build="$root/build/fuzz"
mkdir -p "$build/findings"

# run_target TARGET CORPUS LOG ARGUMENTS...: one libFuzzer run; its status.
# The instrumented FreeImage keeps its frame pointers, so the fast unwinder
# sees the reader that lost memory, which the suppressions name. The
# pipeline target lets mallocs above 2 GiB fail, so the limits sit above
# that.
run_target() {
  local target="$1" corpus="$2" log="$3"
  shift 3
  ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer \
  LSAN_OPTIONS="suppressions=$root/fuzz/freeimage_leaks.supp:print_suppressions=0" \
    "$build/fuzz/$target" "$@" -rss_limit_mb=4096 -malloc_limit_mb=4096 -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "$corpus" >"$log" 2>&1
}

fail() {
  tail -n 60 "$2"
  echo "FAIL: $1 found a fault; see $2"
  exit 1
}

for target in "${targets[@]}"; do
  if [ "$mode" = ci ]; then
    # Fresh corpora each time keep the run the same from one CI run to the
    # next; exploring is what the other mode is for.
    seeds=(1)
    [ "$target" = pipeline_fuzzer ] && seeds=("${ci_seeds[@]}")
    corpora=()
    pids=()
    seed_options=()
    if [ "$target" = pipeline_fuzzer ]; then
      # The seeds are handed over as a sorted list, not as a directory:
      # libFuzzer takes them in the order it is given them, and a directory
      # lists its files in an order of its file system's own, which would
      # send the run down another path on every machine.
      seed_dir="$build/corpus/ci-seeds"
      rm -rf "$seed_dir"
      mkdir -p "$seed_dir"
      # libtiff's warnings about the tags FreeImage writes are noise here.
      "$build/fuzz/make_fuzz_seeds" "$seed_dir" >/dev/null 2>"$build/findings/make_seeds.log" || {
        cat "$build/findings/make_seeds.log"
        exit 1
      }
      find "$seed_dir" -type f | LC_ALL=C sort | paste -sd, - >"$build/corpus/ci-seeds.list"
      seed_options=(-seed_inputs="@$build/corpus/ci-seeds.list")
    fi
    echo "Fuzzing $target (-runs=${ci_runs[$target]}, seeds ${seeds[*]})"
    for seed in "${seeds[@]}"; do
      corpus="$build/corpus/ci-$target-$seed"
      rm -rf "$corpus"
      mkdir -p "$corpus"
      corpora+=("$corpus")
      run_target "$target" "$corpus" "$build/findings/$target-$seed.log" \
        -runs="${ci_runs[$target]}" -seed="$seed" "${seed_options[@]}" &
      pids+=($!)
    done
    for i in "${!pids[@]}"; do
      wait "${pids[$i]}" || fail "$target" "$build/findings/$target-${seeds[$i]}.log"
      grep -E '^stat::(number_of_executed_units|peak_rss_mb)' \
        "$build/findings/$target-${seeds[$i]}.log" || true
    done
    # The edges covered by the corpora the runs ended with, FreeImage's
    # readers included.
    log="$build/findings/$target-coverage.log"
    [ "$target" = pipeline_fuzzer ] && corpora+=("$seed_dir")
    run_target "$target" "${corpora[0]}" "$log" -runs=0 "${corpora[@]:1}" ||
      fail "$target" "$log"
  else
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    if [ "$target" = pipeline_fuzzer ] && [ -z "$(ls -A "$corpus")" ]; then
      "$build/fuzz/make_fuzz_seeds" "$corpus"
    fi
    echo "Fuzzing $target (-max_total_time=$seconds)"
    log="$build/findings/$target.log"
    run_target "$target" "$corpus" "$log" -max_total_time="$seconds" || fail "$target" "$log"
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  fi
  final_cov="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | grep -oE 'cov: [0-9]+' | tail -n 1 || true)"
  [ -n "$final_cov" ] && echo "$target final $final_cov"
done
