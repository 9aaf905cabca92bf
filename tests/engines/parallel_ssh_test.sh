#!/usr/bin/env bash
# docs/engines.md's GNU parallel recipe, run for real over ssh against two sshd on
# 127.0.0.1, each on a port of its own with throwaway host and user keys: every
# result comes back with the bytes of a direct run, the job log shows both
# logins used and the failed image, and nothing is left on the "remote" side.
# Usage: parallel_ssh_test.sh PROGRAM MAKE_SAMPLE SOURCE_DIR
set -uo pipefail
program="$(realpath "$1")"
make_sample="$(realpath "$2")"
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/sandbox.sh"
enter_sandbox required "$@"
for command in /usr/sbin/sshd ssh ssh-keygen parallel rsync; do
  command -v "$command" >/dev/null ||
    skip "$command is missing (bash scripts/install-deps.sh openssh-server openssh-client parallel rsync)"
done
cd "$work"

# The logins run the program from PATH, as on hosts where it is installed.
mkdir bin keys
cp "$program" bin/shadefix
names=("cells 01.png" "it's \$5 (a;b) \`x\` ünï.png" 'comma, back\slash "q".png' "-dash.png" "plain.png")
make_images in "${names[@]}"
echo "not an image" >in/broken.png
broken_message="$(cd in && "$program" -- broken.png 25 0 0)"
for name in "${names[@]}"; do
  expected_result "$work/in/$name" "expected-${name%.*}.tif" 25 0 0
done

# The logins' home, where parallel makes its working directories, is a tmpfs
# of the sandbox: whatever a run leaves there goes with it.
remote_home="$(getent passwd "$(id -un)" | cut -d : -f 6)"
mount -t tmpfs -o mode=0700 remote-home "$remote_home" || fail "no tmpfs could be mounted on $remote_home"

ssh-keygen -q -t ed25519 -N '' -C host -f keys/host || fail "no host key could be made"
ssh-keygen -q -t ed25519 -N '' -C user -f keys/user || fail "no user key could be made"
cp keys/user.pub keys/authorized
mkdir -p -m 0755 /run/sshd  # sshd's privilege separation directory
for node in node1 node2; do
  port="$(free_port)"
  cat >"sshd-$node.conf" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $work/keys/host
AuthorizedKeysFile $work/keys/authorized
AuthenticationMethods publickey
PermitRootLogin prohibit-password
UsePAM no
PidFile none
SetEnv PATH=$work/bin:/usr/bin:/bin
EOF
  /usr/sbin/sshd -t -f "sshd-$node.conf" || fail "sshd refuses its configuration"
  /usr/sbin/sshd -D -e -f "$work/sshd-$node.conf" >"sshd-$node.log" 2>&1 &
  wait_for_port "$port" 10 || fail "sshd did not listen on port $port:"$'\n'"$(cat "sshd-$node.log")"
  cat >>ssh.conf <<EOF
Host $node
  HostName 127.0.0.1
  Port $port
EOF
done
cat >>ssh.conf <<EOF
Host *
  User $(id -un)
  IdentityFile $work/keys/user
  IdentitiesOnly yes
  UserKnownHostsFile $work/keys/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
  ConnectTimeout 10
EOF
export PARALLEL_SSH="ssh -F $work/ssh.conf"

# That recipe, with one job at a time on each login.
cd in
RSYNC_OLD_ARGS=1 timeout 120 parallel --sshlogin 1/node1,1/node2 --workdir ... \
  --transferfile {} --return {.}-flat.tif --cleanup --joblog ../jobs.log \
  'shadefix --threads 1 -o ./{.}-flat.tif -- {} 25 0 0' ::: *.png >../run.log 2>&1
status=$?
cd ..

[ "$status" -eq 1 ] || fail "parallel exited $status, not 1 for the one failed job:"$'\n'"$(cat run.log)"
grep -qxF "$broken_message" run.log || fail "the failure is not reported:"$'\n'"$(cat run.log)"
for name in "${names[@]}"; do
  cmp -s "expected-${name%.*}.tif" "in/${name%.*}-flat.tif" ||
    fail "\"${name%.*}-flat.tif\" differs from a direct run (or did not come back):"$'\n'"$(cat run.log)"
done
[ ! -e in/broken-flat.tif ] || fail "the failed job brought a result back"
# Columns: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command.
hosts="$(awk -F '\t' 'NR > 1 { print $2 }' jobs.log | sort -u | tr '\n' ' ')"
[ "$hosts" = "node1 node2 " ] || fail "the jobs ran on: $hosts"$'\n'"$(cat jobs.log)"
failed="$(awk -F '\t' 'NR > 1 && $7 != 0 { print $7 " " $9 }' jobs.log)"
[ "$failed" = "1 shadefix --threads 1 -o ./broken-flat.tif -- broken.png 25 0 0" ] ||
  fail "the failed jobs in the log:"$'\n'"$failed"
[ "$(awk 'NR > 1' jobs.log | wc -l)" -eq $((${#names[@]} + 1)) ] || fail "the job log:"$'\n'"$(cat jobs.log)"
left="$(find "$remote_home" -type f -name '*.png' -o -type f -name '*.tif')"
[ -z "$left" ] || fail "files were left where the jobs ran:"$'\n'"$left"

echo "GNU parallel corrected every image over both ssh logins."
