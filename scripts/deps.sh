#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need.
# Only installs what is missing, so a second run costs a dpkg query. Installing needs root: run as
# root, or as a user sudo lets run apt-get.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache lld
  # libgl-dev: the OpenGL headers that the CMake package of Qt6 Gui requires.
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libqt6svg6 libgl-dev
  # libfontconfig-dev: the program loads fontconfig's configuration itself, early (src/boot).
  libfontconfig-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  qtkeychain-qt6-dev dbus gnome-keyring
  libsqlite3-dev libzstd-dev zstd libwebp-dev libzip-dev nlohmann-json3-dev
  libfmt-dev
  libtesseract-dev libleptonica-dev tesseract-ocr-eng
  libxcb1-dev libxcb-xkb-dev libxau-dev libxcb-shm0-dev libxcb-res0-dev libxcb-record0-dev libxcb-randr0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils x11-xkb-utils xkb-data openbox sqlite3 python3
  desktop-file-utils appstream dpkg-dev
  # The package test: cpack's library scan runs file, and lintian checks what cpack made.
  file lintian
  fonts-dejavu-core fonts-liberation2 fonts-noto-color-emoji fontconfig
  # The browser-rendered OCR corpus: Chromium lays the pages out and draws them, in Noto Sans too.
  chromium fonts-noto-core
)
packages+=("$@")  # extra ones a caller needs (clang-build.sh: clang; fuzz.sh: clang and libclang-rt-14-dev, libFuzzer)

# One dpkg-query for the whole list: one per package took a second or more on a busy machine.
# It names each package it knows with its status, and leaves out (with a word on stderr) those it
# does not.
declare -A installed=()
while read -r name status; do
  [ "$status" != "install ok installed" ] || installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    # A Debian installed with a root password has no sudo: say what to do in one line rather
    # than stop at the shell's "sudo: command not found".
    if ! command -v sudo >/dev/null 2>&1; then
      echo "deps.sh: installing the missing Debian packages (${missing[*]}) needs root, and sudo is not installed: run the command again as root (su -), or install sudo first." >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
