#!/usr/bin/env bash
# The Snakemake workflow on SLURM, run for real: a one-node cluster (munged,
# slurmctld and slurmd on loopback, with a throwaway key and configuration)
# takes one batch job per image through the project's Snakemake profile; every
# result has the bytes of a direct run, the failed image is reported with its
# log while the others go on, and names that cannot reach a cluster job are
# refused before anything is submitted. Where the cluster cannot be brought
# up here, the test says what stopped it and is skipped.
# Usage: slurm_test.sh PROGRAM MAKE_SAMPLE SOURCE_DIR
set -uo pipefail
program="$(realpath "$1")"
make_sample="$(realpath "$2")"
source_dir="$(realpath "$3")"
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/sandbox.sh"
enter_sandbox required "$@"
for command in munged munge unmunge slurmctld slurmd sbatch scontrol sinfo squeue snakemake; do
  command -v "$command" >/dev/null ||
    skip "$command is missing (bash scripts/install-deps.sh slurm-wlm munge snakemake)"
done
cd "$work"

# The controller must run on the host its configuration names, and SLURM
# resolves addresses with AI_ADDRCONFIG, which finds nothing unless some
# IPv4 address other than 127.0.0.1 exists: 127.0.0.2 (loopback too) is one.
hostname localhost || fail "the sandbox's host name cannot be set"
ip addr add 127.0.0.2/8 dev lo || fail "127.0.0.2 cannot be added to the loopback interface"

# says_why FILE...: the last lines of the daemons' logs, for a skip or failure.
says_why() {
  local file
  for file in "$@"; do
    [ -s "$file" ] && printf '\n%s:\n%s' "${file##*/}" "$(tail -n 15 "$file")"
  done
}

# munged wants its socket's directory open to all, its key closed to all.
mkdir -p munge spool/controller spool/node logs
mkdir -m 0700 secret
head -c 1024 /dev/urandom >secret/munge.key
chmod 0400 secret/munge.key
munged --key-file="$work/secret/munge.key" --socket="$work/munge/socket" --pid-file="$work/munge/pid" \
  --seed-file="$work/secret/seed" --log-file="$work/logs/munged.log" >logs/munged.out 2>&1 ||
  skip "munged did not start: $(cat logs/munged.out)$(says_why logs/munged.log)"
munge -n -S "$work/munge/socket" | unmunge -S "$work/munge/socket" >/dev/null 2>&1 ||
  skip "munged does not vouch for this host's credentials$(says_why logs/munged.log)"

cpus=2
[ "$(nproc)" -ge 2 ] || cpus=1
cat >slurm.conf <<EOF
ClusterName=shadefix-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/spool/controller
SlurmdSpoolDir=$work/spool/node
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/logs/slurmctld.log
SlurmdLogFile=$work/logs/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
MinJobAge=600
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=500 State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=10 State=UP
EOF
export SLURM_CONF="$work/slurm.conf"
slurmctld -f "$SLURM_CONF" >logs/slurmctld.out 2>&1 ||
  skip "slurmctld did not start: $(cat logs/slurmctld.out)$(says_why logs/slurmctld.log)"
slurmd -f "$SLURM_CONF" -N localhost >logs/slurmd.out 2>&1 ||
  skip "slurmd did not start: $(cat logs/slurmd.out)$(says_why logs/slurmd.log)"
for tries in $(seq 60); do
  state="$(sinfo -h -n localhost -o %T 2>/dev/null)"
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] ||
  skip "the one-node SLURM did not come up (node state \"$state\")$(says_why logs/slurmctld.log logs/slurmd.log)"

# The jobs run the program from PATH, as on nodes where it is installed.
mkdir bin
cp "$program" bin/shadefix
export PATH="$work/bin:$PATH"
names=("cells 01.png" "it's (a;b) ünï.png" 'dollar $5 "q".tif' "-dash.tif" "plain")
make_images in "${names[@]}"
echo "not an image" >in/broken.png

timeout 180 snakemake -s "$source_dir/workflow/Snakefile" --profile "$source_dir/workflow/slurm" \
  --config input_dir=in output_dir=out radius=7 >run.log 2>&1
status=$?
[ "$status" -ne 0 ] || fail "a run with a failing image exited 0:"$'\n'"$(cat run.log)"
for name in "${names[@]}"; do
  expected_result "$work/in/$name" expected.tif 7 0 0
  cmp -s expected.tif "out/${name%.*}.tif" ||
    fail "\"out/${name%.*}.tif\" differs from a direct run (or is missing):"$'\n'"$(cat run.log)$(says_why logs/slurmctld.log)"
done
broken_message="$(cd tmp && "$program" "$work/in/broken.png" 7 0 0)"
[ "$(cat out/logs/broken.log)" = "$broken_message" ] || fail "out/logs/broken.log holds: $(cat out/logs/broken.log)"
grep -qF "log: $work/out/logs/broken.log" run.log || fail "the failure is not reported:"$'\n'"$(cat run.log)"
grep -qxF "shadefix failed on $work/in/broken.png (status 1): $broken_message" .snakemake/slurm-*.log ||
  fail "no SLURM job log reports the failure"

# Every image went through SLURM, one job each, and none is left queued.
jobs="$(scontrol show job -o)"
[ "$(grep -c 'JobState=COMPLETED' <<<"$jobs")" -eq ${#names[@]} ] &&
  [ "$(grep -c 'JobState=FAILED' <<<"$jobs")" -eq 1 ] &&
  [ "$(grep -c 'JobId=' <<<"$jobs")" -eq $((${#names[@]} + 1)) ] &&
  [ -z "$(squeue -h)" ] || fail "SLURM's jobs:"$'\n'"$jobs"$'\n'"$(squeue)"

# A name that a cluster job would receive mangled is refused before any
# job is submitted.
mkdir refused
make_images refused "comma, here.png"
timeout 60 snakemake -s "$source_dir/workflow/Snakefile" --profile "$source_dir/workflow/slurm" \
  --config input_dir=refused output_dir=refused-out radius=7 >run.log 2>&1
status=$?
[ "$status" -ne 0 ] && grep -qF "cannot be passed on to cluster jobs" run.log ||
  fail "a name with a comma was not refused:"$'\n'"$(cat run.log)"
[ "$(scontrol show job -o | grep -c 'JobId=')" -eq $((${#names[@]} + 1)) ] || fail "a job was submitted for the refused name"

echo "SLURM ran one job per image through the workflow, with the bytes of direct runs."
