# Shared by the two entry points: installs what is missing, configures and builds.
# shellcheck shell=bash
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUIMBRAL_BUILD_DIR:-$repo_root/build}

export CCACHE_BASEDIR=$repo_root
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

quimbral_build() {
  bash "$repo_root/scripts/deps.sh"
  if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build_dir" -- -j"$(nproc)"
}
