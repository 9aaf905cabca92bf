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
# The corpus test gathers Debian's source packages' test images (dpkg-dev,
# dos2unix and the libraries for the instrumented FreeImage, as in
# scripts/fuzz.sh), writes more with Pillow, tifffile, ImageMagick,
# GraphicsMagick, netpbm, libtiff's tools and exiftool, and loads each with
# the instrumented FreeImage (clang). The Python module's tests run Debian's
# pytest with numpy and Pillow, and `pip install .` in a virtual environment
# (venv, pip, setuptools, wheel).
bash scripts/install-deps.sh man-db dpkg-dev file lintian snakemake parallel openssh-server \
  openssh-client rsync slurm-wlm munge iproute2 \
  python3-pil python3-tifffile python3-numpy imagemagick graphicsmagick netpbm libtiff-tools \
  libimage-exiftool-perl clang-14 libclang-rt-14-dev libomp-14-dev llvm-14 dos2unix pkg-config \
  libjpeg-dev libjxr-dev libopenexr-dev libopenjp2-7-dev libpng-dev libraw-dev libtiff-dev \
  libwebp-dev zlib1g-dev \
  python3-pytest python3-setuptools python3-wheel python3-venv python3-pip
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)"
