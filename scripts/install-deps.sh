#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are
# missing, so running it again changes nothing. Extra package names given as
# arguments are installed the same way.
set -euo pipefail

# pybind11-dev, python3-pybind11 and python3-dev build the Python module.
packages=(cmake g++ make pkg-config libfreeimage-dev libtiff-dev libseccomp-dev libdeflate-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  pybind11-dev python3-pybind11 python3-dev "$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
# Packages such as openssh-server (listening on every address) and munge
# start their daemons on installation; the tests start their own, on
# loopback. Where no policy says otherwise, none is started by this run.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
# Several builds may install at once (flock takes turns among ours), and
# another package manager may be running: apt waits up to ten minutes for
# dpkg's lock, and this loop as long for the locks apt does not wait on
# (its package lists, its download cache). Then apt's own error names the
# lock that was held.
lock_wait=600
apt_waiting() {
  local deadline=$((SECONDS + lock_wait)) output
  while :; do
    if output="$("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive flock /tmp/apt.lock \
      apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1)"; then
      return 0
    fi
    if grep -q -E 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' <<<"$output" &&
      [ "$SECONDS" -lt "$deadline" ]; then
      sleep 5
      continue
    fi
    printf '%s\n' "$output" >&2
    return 1
  done
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
