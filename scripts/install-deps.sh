#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and demo the launcher.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-webengine-dev qt6-image-formats-plugins
  libgl1-mesa-dev libxkbcommon-dev libxcb1-dev
  libssl-dev libcurl4-openssl-dev zlib1g-dev libarchive-dev libxrandr-dev
  libcpp-httplib-dev vsftpd googletest libgtest-dev libgmock-dev libbenchmark-dev libarchive-tools
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk fonts-dejavu-core clang-format
  binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64 python3 clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
