#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are
# missing, so running it again changes nothing. Extra package names given as
# arguments are installed the same way.
set -euo pipefail

packages=(cmake g++ make libfreeimage-dev libtiff-dev libgtest-dev libgmock-dev libbenchmark-dev "$@")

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
# Several builds may install at once: apt waits for the others' turn.
"${sudo[@]}" flock /tmp/apt.lock apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" flock /tmp/apt.lock apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
