#!/usr/bin/env bash
# Installs every Debian package the engine, its tools, tests and benchmarks use.
# Only missing packages are installed; apt-get update runs first when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format python3
  libgtest-dev libgmock-dev libbenchmark-dev
  # window, input, audio device
  libsdl2-dev libxcb1-dev
  # pictures and compression
  libjpeg62-turbo-dev libpng-dev libwebp-dev zlib1g-dev libsnappy-dev
  # sound
  libogg-dev libvorbis-dev libsndfile1-dev
  # movies
  libtheora-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev
  # text
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho
  # window tests
  xvfb x11-apps x11-utils xauth xfonts-base
  # benchmark peers
  libpixman-1-dev lua5.4 libjpeg-turbo-progs libsdl2-ttf-dev libsdl2-mixer-dev
  # instruction counts of the script benchmarks
  valgrind
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
