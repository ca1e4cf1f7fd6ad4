#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tarvex need.
# This is the one place that names them; README.md and .ci/run both call it.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-charts-dev libgl-dev
  # The charts library needs the OpenGL modules' CMake files, which its package does not pull in.
  libqt6opengl6-dev
  # Running the program and the end-to-end checks.
  xvfb xauth xdotool nqc socat imagemagick
  # A window manager for the program under Xvfb, so that its windows are placed and focused.
  openbox
  # Python's serial module: a client of the virtual brick's terminal, as Python tools open it.
  python3-serial
  fonts-dejavu-core
  # Installing and packaging: the icon's sizes, the manual pages, the checks of what is
  # installed, the package's computed dependencies (the screenshot uses imagemagick, above).
  librsvg2-bin scdoc desktop-file-utils appstream man-db dpkg-dev file bash-completion
  # tarvex-brick --usb: the USB tower's device file through FUSE, and mounting it.
  libfuse3-dev fuse3
  # The fuzz targets (clang with libFuzzer and its sanitizer runtimes) and readable stack traces.
  clang libclang-rt-14-dev llvm
  # The brick-side program of the fast firmware download, written in H8/300 assembly.
  binutils-h8300-hms
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
