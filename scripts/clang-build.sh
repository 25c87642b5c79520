#!/usr/bin/env bash
# Builds everything (program, tests, benchmarks, tools) with clang in build-clang, next to the
# g++ build the tests use, so the code keeps compiling with both. Does not run the tests.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$repo_root/scripts/deps.sh" clang
quimbral_build "${QUIMBRAL_CLANG_BUILD_DIR:-$repo_root/build-clang}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
