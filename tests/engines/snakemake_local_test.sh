#!/usr/bin/env bash
# The Snakemake workflow on one machine: every image of a folder with odd
# names corrected into the bytes of a direct run, one thread per job, the
# runs' output kept in logs, a failing image reported with its message while
# the others go on, nothing redone that is up to date, the program found on
# PATH or given in the configuration, and bad configurations refused before
# any work.
# Usage: snakemake_local_test.sh PROGRAM MAKE_SAMPLE SOURCE_DIR
set -uo pipefail
program="$(realpath "$1")"
make_sample="$(realpath "$2")"
snakefile="$(realpath "$3")/workflow/Snakefile"
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/sandbox.sh"
enter_sandbox optional "$@"
command -v snakemake >/dev/null || skip "snakemake is not installed (bash scripts/install-deps.sh snakemake)"
cd "$work"

# Stand-ins for shadefix that record their arguments, one line per run, then
# run it.
mkdir on-path elsewhere
for wrapper in on-path/shadefix elsewhere/corrector; do
  cat >"$wrapper" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/calls"
exec "$program" "\$@"
EOF
  chmod +x "$wrapper"
done
: >calls

# run_workflow OUTPUT_DIR CONFIG...: runs the workflow on in/ with radius 7
# and CONFIG, its standard error in run.err, both its outputs in run.log and
# its status in $status.
run_workflow() {
  local output="$1"
  shift
  timeout 120 snakemake -s "$snakefile" --cores 2 --keep-going \
    --config input_dir=in output_dir="$output" radius=7 "$@" >run.out 2>run.err
  status=$?
  cat run.out run.err >run.log
}

calls_since() {  # calls_since N: the calls recorded after the first N
  tail -n +"$(($1 + 1))" calls
}

# The arguments a job passes for in/NAME: call_for NAME ARGUMENTS...
call_for() {
  local name="$1"
  shift
  echo "--threads 1 -o $work/out/${name%.*}.tif -- $work/in/$name $*"
}

names=("cells 01.png" "it's \$5 (a;b) \`x\` ünï.png" 'comma, back\slash "q".tif' "-dash.tif" "star*[?].png" "plain")
make_images in "${names[@]}" .hidden.png
mkdir in/sub
cp in/plain in/sub/ignored.png
echo "not an image" >in/broken.png
broken_message="$(cd "$work/tmp" && "$program" "$work/in/broken.png" 7 0 0)"

# First run: everything is done, the broken image fails alone.
PATH="$work/on-path:$PATH" run_workflow out
[ "$status" -ne 0 ] || fail "a run with a failing image exited 0"
grep -qxF "shadefix failed on $work/in/broken.png (status 1): $broken_message" run.err ||
  fail "the failure of broken.png is not reported on standard error with its message:"$'\n'"$(cat run.log)"
[ "$(cat out/logs/broken.log)" = "$broken_message" ] || fail "out/logs/broken.log holds: $(cat out/logs/broken.log)"
[ ! -e out/broken.tif ] || fail "the failed image has a result"
for name in "${names[@]}"; do
  stem="${name%.*}"
  expected_result "$work/in/$name" expected.tif 7 0 0
  cmp -s expected.tif "out/$stem.tif" || fail "\"out/$stem.tif\" differs from a direct run (or is missing)"
  [ -f "out/logs/$stem.log" ] && [ ! -s "out/logs/$stem.log" ] || fail "\"out/logs/$stem.log\" is missing or not empty"
done
# Nothing else: no scratch directory is left behind.
results="$(cd out && find . -mindepth 1 | LC_ALL=C sort)"
expected_files="$(for name in "${names[@]}" broken; do
  printf './%s.tif\n./logs/%s.log\n' "${name%.*}" "${name%.*}"
done | grep -v '^./broken.tif$' | (cat; echo ./logs) | LC_ALL=C sort)"
[ "$results" = "$expected_files" ] || fail "out/ holds:"$'\n'"$results"$'\n'"expected:"$'\n'"$expected_files"
expected_calls="$(for name in "${names[@]}" broken.png; do call_for "$name" 7 0 0; done | LC_ALL=C sort)"
[ "$(LC_ALL=C sort calls)" = "$expected_calls" ] ||
  fail "the program ran as:"$'\n'"$(cat calls)"$'\n'"expected:"$'\n'"$expected_calls"

# A second run does nothing; removing one result redoes that one alone.
rm in/broken.png
PATH="$work/on-path:$PATH" run_workflow out
[ "$status" -eq 0 ] && grep -q "Nothing to be done" run.log || fail "the second run did work:"$'\n'"$(cat run.log)"
[ "$(wc -l <calls)" -eq 7 ] || fail "the second run ran the program"
odd="${names[1]}"
rm "out/${odd%.*}.tif"
PATH="$work/on-path:$PATH" run_workflow out
[ "$status" -eq 0 ] || fail "the rerun failed:"$'\n'"$(cat run.log)"
[ "$(calls_since 7)" = "$(call_for "$odd" 7 0 0)" ] || fail "the rerun ran:"$'\n'"$(calls_since 7)"
expected_result "$work/in/$odd" expected.tif 7 0 0
cmp -s expected.tif "out/${odd%.*}.tif" || fail "the redone result differs from a direct run"

# The rescale settings reach the program (a ratio alone comes after mode 0),
# here through a program given by a relative path, with none on PATH.
rm -r in out
make_images in "cells 01.png"
while IFS='|' read -r config arguments; do
  before="$(wc -l <calls)"
  read -ra config_words <<<"$config"
  read -ra argument_words <<<"$arguments"
  rm -rf out
  PATH=/usr/bin:/bin run_workflow out shadefix=elsewhere/corrector "${config_words[@]}"
  [ "$status" -eq 0 ] || fail "$config: the run failed:"$'\n'"$(cat run.log)"
  [ "$(calls_since "$before")" = "$(call_for "cells 01.png" $arguments)" ] || fail "$config: the program ran as: $(calls_since "$before")"
  expected_result "$work/in/cells 01.png" expected.tif "${argument_words[@]}"
  cmp -s expected.tif "out/cells 01.tif" || fail "$config: the result differs from a direct run"
done <<'EOF'
rescale_mode=1 rescale_ratio=2|7 0 0 1 2
rescale_mode=1|7 0 0 1
rescale_ratio=4|7 0 0 0 4
EOF

# A time limit reaches the program as its option.
rm -rf out
before="$(wc -l <calls)"
PATH=/usr/bin:/bin run_workflow out shadefix=elsewhere/corrector time_limit=60
[ "$status" -eq 0 ] || fail "time_limit=60: the run failed:"$'\n'"$(cat run.log)"
[ "$(calls_since "$before")" = "--threads 1 --time-limit 60 -o $work/out/cells 01.tif -- $work/in/cells 01.png 7 0 0" ] ||
  fail "time_limit=60: the program ran as: $(calls_since "$before")"
expected_result "$work/in/cells 01.png" expected.tif 7 0 0
cmp -s expected.tif "out/cells 01.tif" || fail "time_limit=60: the result differs from a direct run"

# --16-bit and --level reach the program as its options, and a 16-bit
# image is corrected in 16 bits.
rm -rf in out
mkdir in
"$make_sample" --16-bit "in/field 16.tif" >/dev/null
before="$(wc -l <calls)"
PATH=/usr/bin:/bin run_workflow out shadefix=elsewhere/corrector sixteen_bit=true level=40000
[ "$status" -eq 0 ] || fail "sixteen_bit=true level=40000: the run failed:"$'\n'"$(cat run.log)"
[ "$(calls_since "$before")" = "--threads 1 --16-bit --level 40000 -o $work/out/field 16.tif -- $work/in/field 16.tif 7 0 0" ] ||
  fail "sixteen_bit=true level=40000: the program ran as: $(calls_since "$before")"
(cd "$work/tmp" && rm -f filtered.tif && "$program" --16-bit --level 40000 "$work/in/field 16.tif" 7 0 0 >/dev/null) ||
  fail "a direct 16-bit run failed"
cmp -s "$work/tmp/filtered.tif" "out/field 16.tif" || fail "sixteen_bit=true: the result differs from a direct run"
for switch in sixteen_bit all_pages; do
  rm -rf out
  PATH=/usr/bin:/bin run_workflow out shadefix=elsewhere/corrector "$switch=yes"
  [ "$status" -ne 0 ] && grep -qF "$switch='yes' must be true or false" run.log ||
    fail "$switch=yes was not refused:"$'\n'"$(cat run.log)"
done
rm -rf in

# --all-pages reaches the program as its option; a program that knows it
# (its --help names it) corrects a stack of two pages into the bytes of a
# direct run. all_pages=false passes nothing.
rm -rf in out
make_images in sample.png a.tif b.tif
tiffcp in/a.tif in/b.tif "in/stack 2.tif" || fail "the stack could not be made"
rm in/sample.png in/a.tif in/b.tif
before="$(wc -l <calls)"
PATH=/usr/bin:/bin run_workflow out shadefix=elsewhere/corrector all_pages=true
[ "$(calls_since "$before")" = "--threads 1 --all-pages -o $work/out/stack 2.tif -- $work/in/stack 2.tif 7 0 0" ] ||
  fail "all_pages=true: the program ran as: $(calls_since "$before")"
if "$program" --help | grep -qe --all-pages; then
  [ "$status" -eq 0 ] || fail "all_pages=true: the run failed:"$'\n'"$(cat run.log)"
  (cd "$work/tmp" && rm -f filtered.tif && "$program" --all-pages "$work/in/stack 2.tif" 7 0 0 >/dev/null) ||
    fail "a direct run with --all-pages failed"
  cmp -s "$work/tmp/filtered.tif" "out/stack 2.tif" || fail "all_pages=true: the result differs from a direct run"
  [ "$(tiffinfo "out/stack 2.tif" 2>/dev/null | grep -c "TIFF Directory at offset")" -eq 2 ] ||
    fail "all_pages=true: the result is not a stack of two pages"
fi
rm -rf out
before="$(wc -l <calls)"
PATH=/usr/bin:/bin run_workflow out shadefix=elsewhere/corrector all_pages=false
[ "$status" -eq 0 ] || fail "all_pages=false: the run failed:"$'\n'"$(cat run.log)"
[ "$(calls_since "$before")" = "--threads 1 -o $work/out/stack 2.tif -- $work/in/stack 2.tif 7 0 0" ] ||
  fail "all_pages=false: the program ran as: $(calls_since "$before")"
rm -rf in

# Refused before any work, with a message saying why.
before="$(wc -l <calls)"
while IFS='|' read -r files output config message; do
  rm -rf in out
  mkdir in
  read -ra file_words <<<"$files"
  read -ra config_words <<<"$config"
  [ ${#file_words[@]} -eq 0 ] || make_images in "${file_words[@]}"
  PATH=/usr/bin:/bin run_workflow "$output" "${config_words[@]}"
  [ "$status" -ne 0 ] || fail "$message: the run exited 0"
  grep -qF "$message" run.log || fail "\"$message\" is not said:"$'\n'"$(cat run.log)"
  [ ! -e out ] || fail "$message: out/ was made"
done <<'EOF'
a.png|out||The program "shadefix" was not found or is not executable
a.png|out|shadefix=elsewhere/missing|The program "elsewhere/missing" was not found
a.png|in|shadefix=elsewhere/corrector|The output folder must not be the input folder
a.png a.tif|out|shadefix=elsewhere/corrector|"a.png" and "a.tif" would both be written to "a.tif".
x{y}.png|out|shadefix=elsewhere/corrector|takes a word in braces for a wildcard
EOF
[ "$(wc -l <calls)" -eq "$before" ] || fail "a refused run ran the program"

echo "The workflow corrected, logged, reported and redid as expected."
