# Shared by the two entry points: installs what is missing, configures and builds.
# shellcheck shell=bash
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUIMBRAL_BUILD_DIR:-$repo_root/build}

export CCACHE_BASEDIR=$repo_root
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# On a miss, take the headers from the compiler's own dependency file (-MD, which every build
# step passes) instead of running the preprocessor a second time: about 3 % of each cold compile.
export CCACHE_DEPEND=1

# quimbral_build [DIR [CMAKE ARGS...]]: configures DIR (default $build_dir) once, with the extra
# arguments, and builds everything in it, with CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set
# (on a machine shared with other builds) and otherwise one more than there are cores: a compile
# waiting on the disk (ccache's reads and writes, a link) then leaves no core idle.
# Packages in the array quimbral_extra_packages, when the caller sets it, are installed as well.
quimbral_build() {
  local dir=${1:-$build_dir}
  (($# == 0)) || shift
  bash "$repo_root/scripts/deps.sh" ${quimbral_extra_packages[@]+"${quimbral_extra_packages[@]}"}
  # Line tables only (-g1): backtraces still name every function, file and line, and a compile
  # takes about a quarter less CPU than with full debug information (-g). A build for stepping
  # through locals in a debugger is configured by hand, without these flags.
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$repo_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "$@"
  fi
  cmake --build "$dir" -- -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(($(nproc) + 1))}"
}
