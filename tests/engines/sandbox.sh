# Shared by the engine tests, which source it.
#
# enter_sandbox MODE "$@" runs the calling test again inside private Linux
# namespaces, as their process 1: a network with nothing but loopback (so
# every daemon the test starts listens and is reached on loopback only, on
# any port), a process tree of its own (its end kills every process left in
# it) and mounts of its own, with a fresh tmpfs on /run holding the test's
# files (which vanish with the namespaces). So nothing the test starts or
# writes outlives it, however it ends: even a SIGKILL from CTest takes the
# whole tree with it (unshare --kill-child), and the test fails by itself
# after $deadline seconds. The test then finds:
#   $work         an empty directory for its files; HOME and TMPDIR are in it
#   fail MESSAGE  ends the test as failed; skip REASON ends it as skipped (77)
#
# Where namespaces cannot be made (not root, or no permission), MODE
# "required" skips the test, saying why, and MODE "optional" runs it as it is,
# in a temporary directory removed when it ends.

deadline="${deadline:-240}"

skip() {
  echo "SKIP: $*"
  exit 77
}

fail() {
  echo "FAIL: $*"
  exit 1
}

# The number of processes in the namespaces besides process 1 and the
# caller (a subshell, when called as $(other_processes)).
other_processes() {
  local entry count=0
  for entry in /proc/[0-9]*; do
    entry="${entry#/proc/}"
    [ "$entry" = 1 ] || [ "$entry" = "$BASHPID" ] || count=$((count + 1))
  done
  echo "$count"
}

# Ends every other process of the namespaces: politely first, so that the
# daemons stop as they are meant to, then for certain. (The end of process 1
# would kill them anyway.)
end_other_processes() {
  kill -TERM -1 2>/dev/null
  local tries
  for tries in $(seq 50); do
    [ "$(other_processes)" -eq 0 ] && return 0
    sleep 0.1
  done
  kill -KILL -1 2>/dev/null
}

enter_sandbox() {
  local mode="$1"
  shift
  local script
  script="$(realpath "${BASH_SOURCE[1]}")"
  if [ "${SHADEFIX_SANDBOX:-}" = inside ]; then
    ip link set lo up || fail "the loopback interface of the private network cannot be brought up"
    mount -t tmpfs -o mode=0755,size=512m shadefix-test /run || fail "no tmpfs could be mounted on /run"
    work=/run/test
    mkdir -p "$work/home" "$work/tmp"
    export HOME="$work/home" TMPDIR="$work/tmp"
    trap 'end_other_processes' EXIT
    trap 'exit 1' INT TERM HUP
    (
      sleep "$deadline"
      echo "FAIL: the test was still running after $deadline seconds."
      kill -TERM 1
      kill -TERM -1
    ) &
    return 0
  fi

  local reason=""
  if [ "$(id -u)" -ne 0 ]; then
    reason="it needs root to start daemons in private namespaces"
  elif ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    reason="unshare (util-linux) or ip (iproute2) is missing"
  elif ! reason="$(unshare --net --pid --mount --uts --fork --kill-child --mount-proc true 2>&1)"; then
    reason="private namespaces cannot be made here: $reason"
  else
    SHADEFIX_SANDBOX=inside exec unshare --net --pid --mount --uts --fork --kill-child --mount-proc \
      -- bash "$script" "$@"
  fi
  [ "$mode" = optional ] || skip "$reason"
  work="$(mktemp -d)"
  mkdir -p "$work/home" "$work/tmp"
  trap 'rm -rf "$work"' EXIT
  trap 'exit 1' INT TERM HUP
  export HOME="$work/home" TMPDIR="$work/tmp"
}

# Puts into DIR one image per NAME (each with its extension): in turn the
# project's sample and two corrections of it, which differ from it and from
# each other (FreeImage tells their format from their content).
# make_images DIR NAME...
make_images() {
  local dir="$1"
  shift
  local scratch="$work/make-images"
  mkdir -p "$dir" "$scratch"
  (cd "$scratch" && "$make_sample" 0 && "$program" 0 2 0 0 && mv filtered.tif 1 &&
    "$program" 1 9 0 0 && mv filtered.tif 2) >/dev/null || fail "the test images could not be made"
  local index=0 name
  for name in "$@"; do
    cp "$scratch/$((index % 3))" "$dir/$name"
    index=$((index + 1))
  done
  rm -rf "$scratch"
}

# Writes to DESTINATION the result of a direct run of the program on INPUT
# with ARGUMENTS: expected_result INPUT DESTINATION ARGUMENTS...
expected_result() {
  local input="$1" destination="$2"
  shift 2
  local scratch
  scratch="$(mktemp -d "$work/direct.XXXXXX")"
  (cd "$scratch" && "$program" "$input" "$@" >/dev/null) || fail "the direct run on $input failed"
  mv "$scratch/filtered.tif" "$destination"
  rm -rf "$scratch"
}

# A TCP port on 127.0.0.1 that nothing listens on.
free_port() {
  local port
  for port in $(shuf -i 20000-60999 -n 100); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port was found on 127.0.0.1"
}

# Waits up to SECONDS for something to listen on 127.0.0.1:PORT.
# wait_for_port PORT SECONDS
wait_for_port() {
  local port="$1" tries
  for tries in $(seq $(($2 * 10))); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
