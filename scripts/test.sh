#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The package test needs man-db (renders the man pages), dpkg-dev (lists the
# package's dependencies), file (CPack's DEB generator runs it) and lintian
# (checks the package); the engine tests run Snakemake, GNU parallel over ssh
# (rsync copies the files) and a one-node SLURM cluster in private namespaces
# (iproute2).
bash scripts/install-deps.sh man-db dpkg-dev file lintian snakemake parallel openssh-server \
  openssh-client rsync slurm-wlm munge iproute2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)"
