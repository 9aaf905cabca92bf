#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each, failing on the first
# crash, hang, leak or sanitizer report; the input that caused it is left in
# build/fuzz/findings/. The corpora grow in build/fuzz/corpus/, so a later
# run carries on where the last one stopped.
#
# Usage: fuzz.sh [SECONDS] [TARGET...]   explore for SECONDS per target
#                                        (default 60) from a random seed
#        fuzz.sh --ci                    a fixed number of executions from a
#                                        fixed seed, the same on every run
# Targets: pipeline_fuzzer blur_fuzzer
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
[ ${#targets[@]} -eq 0 ] && targets=(pipeline_fuzzer blur_fuzzer)

# clang, dpkg-dev for apt-get source, and the development packages of the
# libraries Debian's FreeImage is built against.
bash scripts/install-deps.sh clang-14 libclang-rt-14-dev dpkg-dev dos2unix pkg-config \
  libjpeg-dev libjxr-dev libopenexr-dev libopenjp2-7-dev libpng-dev libraw-dev libtiff-dev \
  libwebp-dev zlib1g-dev
bash scripts/build-fuzz-freeimage.sh "$root/build/fuzz-freeimage"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

# Executions per target in CI: about a minute each on one slow core.
declare -A ci_runs=([pipeline_fuzzer]=12000 [blur_fuzzer]=30000)

build="$root/build/fuzz"
mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  if [ "$mode" = ci ]; then
    # A fresh corpus each time keeps the run the same from one CI run to
    # the next; exploring is what the other mode is for.
    corpus="$build/corpus/ci-$target"
    rm -rf "$corpus"
    limit=(-runs="${ci_runs[$target]}" -seed=1)
  else
    limit=(-max_total_time="$seconds")
  fi
  mkdir -p "$corpus"
  if [ "$target" = pipeline_fuzzer ] && [ -z "$(ls -A "$corpus")" ]; then
    "$build/fuzz/make_fuzz_seeds" "$corpus"
  fi
  echo "Fuzzing $target (${limit[*]})"
  log="$build/findings/$target.log"
  status=0
  # The instrumented FreeImage keeps its frame pointers, so the fast
  # unwinder sees the reader that lost memory, which the suppressions name.
  # The pipeline target lets mallocs above 2 GiB fail, so the limits sit
  # above that.
  LSAN_OPTIONS="suppressions=$root/fuzz/freeimage_leaks.supp:print_suppressions=0" \
    "$build/fuzz/$target" "${limit[@]}" -rss_limit_mb=4096 -malloc_limit_mb=4096 -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "$corpus" \
    >"$log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  # The edges covered when the run ended, FreeImage's readers included.
  final_cov="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | grep -oE 'cov: [0-9]+' | tail -n 1 || true)"
  [ -n "$final_cov" ] && echo "$target final $final_cov"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "FAIL: $target found a fault (exit status $status); see $log"
    exit 1
  fi
done
