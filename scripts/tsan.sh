#!/usr/bin/env bash
# ThreadSanitizer run of the core, settings, lookup and history tests (the areas with worker
# threads, channels and stores used across threads), in build-tsan/. A data race report fails its
# test. The only reports let through are inside uninstrumented system libraries, each with its
# reason in tests/sanitizer/tsan.supp. Arguments go to ctest (e.g. -R test_core).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
tsan_dir=${QUIMBRAL_TSAN_BUILD_DIR:-$repo_root/build-tsan}
tests_regex='^(test_core|test_history|test_qm_history|test_lookup_[a-z_]*|test_settings_[a-z_]*|test_user_languages)$'

bash "$repo_root/scripts/deps.sh"
if [ ! -f "$tsan_dir/build.ninja" ]; then
  # -O1 and line tables, as the ASan build: quick to build, file:line in every report.
  cmake -S "$repo_root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g1" -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g1" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
fi
# Only the chosen tests (and what they link) are built; X11 and end-to-end tests are left out.
mapfile -t targets < <(cd "$tsan_dir" && ctest -N -R "$tests_regex" -LE 'x11|e2e' | sed -n 's/^ *Test *#[0-9]*: //p')
((${#targets[@]})) || { echo "tsan.sh: no tests matched" >&2; exit 1; }
cmake --build "$tsan_dir" --target "${targets[@]}" -- -j"$(nproc)"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$repo_root/tests/sanitizer/tsan.supp"
(cd "$tsan_dir" && ctest --output-on-failure -j"$(nproc)" -R "$tests_regex" -LE 'x11|e2e' "$@")
