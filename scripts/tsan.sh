#!/usr/bin/env bash
# ThreadSanitizer run of the tests of the areas with worker threads, channels and stores used
# across threads (core, log, settings, dictionary, lookup with its page and overlay, history, and
# the platform's single-instance guard, OCR, hotkey, overlay-close and tray workers), in
# build-tsan/. A data race report fails its test. The only reports let through are inside
# uninstrumented system libraries, each with its reason in tests/sanitizer/tsan.supp. Arguments go
# to ctest (e.g. -R test_core).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
tsan_dir=${QUIMBRAL_TSAN_BUILD_DIR:-$repo_root/build-tsan}
# Left out: the tests over gRPC (the service client, its store, the feedback store and calls).
# gRPC and abseil synchronise in code built without ThreadSanitizer, so it cannot see a hand-off
# through a completion queue, and every call reports, in gRPC's inline code and in ours alike.
# Checking them needs gRPC and abseil built with -fsanitize=thread.
tests_regex='^(test_core|test_tracing|test_tracing_setup|test_settings_(record|store|hostile_file|crash)|test_user_languages|test_dictionary_(runtime|install|store)|test_history|test_qm_history|test_lookup_[a-z_]*|test_hotkey_binding|test_single_instance|test_platform_tesseract|test_global_hotkey|test_overlay_close|test_status_tray)$'
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

bash "$repo_root/scripts/deps.sh"
if [ ! -f "$tsan_dir/build.ninja" ]; then
  cmake -S "$repo_root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TSAN=ON
fi
# Only the chosen tests (and what they link) are built; X11 and end-to-end tests are left out.
mapfile -t targets < <(cd "$tsan_dir" && ctest -N -R "$tests_regex" -LE 'x11|e2e' | sed -n 's/^ *Test *#[0-9]*: //p')
((${#targets[@]})) || { echo "tsan.sh: no tests matched" >&2; exit 1; }
cmake --build "$tsan_dir" --target "${targets[@]}" -- -j"$jobs"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$repo_root/tests/sanitizer/tsan.supp"
(cd "$tsan_dir" && ctest --output-on-failure -j"$jobs" -R "$tests_regex" -LE 'x11|e2e' "$@")
