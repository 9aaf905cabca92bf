#!/usr/bin/env bash
# The SLURM profile's status check against stand-ins for scontrol and sacct:
# each answer of SLURM gives the one word Snakemake expects, and the check
# never fails, since a failed check stops Snakemake's whole run.
# Usage: slurm_status_test.sh PROGRAM MAKE_SAMPLE SOURCE_DIR
set -uo pipefail
status_check="$(realpath "$3")/workflow/slurm/slurm-status"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# scontrol and sacct print what the case gives them (scontrol exiting with
# the case's status) and record the job id they were asked about.
cat >"$work/scontrol" <<'EOF'
#!/bin/sh
echo "$4" >>"$STANDIN_DIR/asked"
printf '%b' "$SCONTROL_SAYS"
exit "$SCONTROL_STATUS"
EOF
cat >"$work/sacct" <<'EOF'
#!/bin/sh
printf '%b' "$SACCT_SAYS"
EOF
chmod +x "$work/scontrol" "$work/sacct"

# Columns: job id given | scontrol's output | its status | sacct's output | answer
while IFS='|' read -r job scontrol_says scontrol_status sacct_says expected; do
  : >"$work/asked"
  answer="$(STANDIN_DIR="$work" SCONTROL_SAYS="$scontrol_says" SCONTROL_STATUS="$scontrol_status" \
    SACCT_SAYS="$sacct_says" PATH="$work:$PATH" "$status_check" "$job")"
  check_status=$?
  [ "$check_status" -eq 0 ] || fail "job $job ($scontrol_says): the check exited $check_status"
  [ "$answer" = "$expected" ] || fail "job $job ($scontrol_says / $sacct_says): \"$answer\", expected \"$expected\""
  [ "$(cat "$work/asked")" = "${job%%;*}" ] || fail "job $job: scontrol was asked about \"$(cat "$work/asked")\""
done <<'EOF'
7|JobId=7 JobName=shadefix UserId=root(0) JobState=PENDING Reason=None\n|0||running
7|JobId=7 JobName=shadefix JobState=RUNNING Reason=None Dependency=(null)\n|0||running
7|JobId=7 JobName=shadefix JobState=COMPLETING Reason=None\n|0||running
7|JobId=7 JobName=shadefix JobState=COMPLETED Reason=None ExitCode=0:0\n|0||success
7|JobId=7 JobName=shadefix JobState=FAILED Reason=NonZeroExitCode ExitCode=1:0\n|0||failed
7|JobId=7 JobName=shadefix JobState=TIMEOUT Reason=TimeLimit\n|0||failed
7|JobId=7 JobName=shadefix JobState=OUT_OF_MEMORY Reason=OutOfMemory\n|0||failed
7|JobId=7 JobName=shadefix JobState=NODE_FAIL Reason=NodeDown\n|0||failed
42;cluster2|JobId=42 JobName=shadefix JobState=COMPLETED Reason=None\n|0||success
7|slurm_load_jobs error: Invalid job id specified\n|1|COMPLETED\n|success
7|slurm_load_jobs error: Invalid job id specified\n|1|CANCELLED by 0\n|failed
7|slurm_load_jobs error: Invalid job id specified\n|1||failed
7|slurm_load_jobs error: Unable to contact slurm controller (connect failure)\n|1||running
EOF

echo "The status check gave the expected answer for every state."
