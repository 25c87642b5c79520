#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need.
# Only installs what is missing, so a second run costs a dpkg query.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache lld
  # libgl-dev: the OpenGL headers that the CMake package of Qt6 Gui requires.
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libqt6svg6 libgl-dev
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
  fonts-dejavu-core fonts-liberation2 fonts-noto-color-emoji fontconfig
  # The browser-rendered OCR corpus: Chromium lays the pages out and draws them, in Noto Sans too.
  chromium fonts-noto-core
)
packages+=("$@")  # extra ones a caller needs (clang-build.sh: clang; fuzz.sh: clang and libclang-rt-14-dev, libFuzzer)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
