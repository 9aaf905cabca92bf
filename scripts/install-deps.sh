#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are
# missing, so running it again changes nothing. Extra package names given as
# arguments are installed the same way.
set -euo pipefail

packages=(cmake g++ make pkg-config libfreeimage-dev libtiff-dev libseccomp-dev libgtest-dev libgmock-dev libbenchmark-dev "$@")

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
# Several builds may install at once: apt waits for the others' turn.
"${sudo[@]}" flock /tmp/apt.lock apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" flock /tmp/apt.lock apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
