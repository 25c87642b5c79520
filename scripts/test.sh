#!/usr/bin/env bash
# Builds Quimbral and runs every test, twice: in build/ as built with g++ for use, then in
# build-asan/ built with clang, AddressSanitizer and UBSan (any report fails its test). Unit and UI
# tests run offscreen; the tests of the real X11 path get a private Xvfb display that this script
# starts and stops. Arguments go to both ctest runs (e.g. -R name). QUIMBRAL_SANITIZE=0 skips the
# second run.
# The sanitizer tree also links the libFuzzer harnesses (QM_FUZZ_HARNESSES), so with both compilers
# building everything, a change that only one of them refuses fails here. The fuzzers for real
# fuzzing, with coverage instrumentation everywhere, are scripts/fuzz.sh's own tree.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
asan_dir=${QUIMBRAL_ASAN_BUILD_DIR:-$repo_root/build-asan}
# The tests read every source language: Tesseract's other ten models, and the fonts their pages
# are drawn in (for Chinese, Japanese and Korean their other common faces beside Noto: IPA, WenQuanYi,
# UnDotum) (the program itself needs only English: scripts/run.sh installs no more). The
# sanitizer pass is built with clang, and libclang-rt-14-dev brings its libFuzzer.
quimbral_extra_packages=(
  tesseract-ocr-deu tesseract-ocr-fra tesseract-ocr-spa tesseract-ocr-ita tesseract-ocr-por tesseract-ocr-rus
  tesseract-ocr-kor tesseract-ocr-jpn tesseract-ocr-chi-sim tesseract-ocr-chi-tra
  fonts-noto-core fonts-noto-cjk fonts-ipafont fonts-wqy-microhei fonts-wqy-zenhei fonts-unfonts-core
  clang libclang-rt-14-dev
)
# A sanitizer tree configured before the pass moved to clang keeps its compiler (CMake fixes it at
# the first configure) and has no fuzz harnesses: it is configured again from scratch. Its objects
# stay, and ninja rebuilds each one, as its command has changed.
if [ "${QUIMBRAL_SANITIZE:-1}" != 0 ] && [ -f "$asan_dir/CMakeCache.txt" ] &&
  ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$asan_dir/CMakeCache.txt"; then
  echo "test.sh: $asan_dir was configured with another compiler than clang++; configuring it again with clang++" >&2
  rm -rf "$asan_dir/CMakeCache.txt" "$asan_dir/CMakeFiles" "$asan_dir/build.ninja"
fi
quimbral_build

xvfb_pid=""
xvfb_dir=$(mktemp -d)
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$xvfb_dir"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the pipe once it accepts clients; it
# closes the pipe unwritten if it fails to start. -noreset: without it the server resets
# whenever its last client leaves, and tests that connect one after another then meet a reset
# each time: dropped connections, and under load waits of seconds (the permission checks'
# time-outs), where a desktop session never resets.
mkfifo "$xvfb_dir/displayfd"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$xvfb_dir/displayfd" >"$xvfb_dir/log" 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t 30 display_number <"$xvfb_dir/displayfd" || true
if [[ ! "$display_number" =~ ^[0-9]+$ ]]; then
  echo "test.sh: Xvfb did not start, so the X11 tests cannot run. Its output:" >&2
  cat "$xvfb_dir/log" >&2
  exit 1
fi
export QUIMBRAL_TEST_DISPLAY=":$display_number"

# Where no session bus runs (CI), every D-Bus client (the keyring, the accessibility bridge) would
# have libdbus fork to autolaunch one. Under the sanitizer a child forked while another thread
# allocates can hang before its exec, as the sanitizer allocator (GCC 12's, clang 14's) holds no
# lock across fork, and the program then waits on it. An address with nothing behind it fails at
# once, which is what having no session bus means to the program, with no fork.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$xvfb_dir/no-session-bus"
fi

run_tests() {
  local dir=$1
  shift
  # Pictures for people to look at (block galleries, the main window) land here.
  export QUIMBRAL_SCREENSHOT_DIR="$dir/screenshots"
  mkdir -p "$QUIMBRAL_SCREENSHOT_DIR"
  (cd "$dir" && ctest --output-on-failure -j"$(nproc)" "$@")
}

run_tests "$build_dir" "$@"

if [ "${QUIMBRAL_SANITIZE:-1}" != 0 ]; then
  # clang, as it compiles the sanitized code in less time than g++ (18 % less, measured on one
  # heavy unit). No test runs a benchmark, so the sanitizer build leaves them out.
  quimbral_build "$asan_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQM_SANITIZE=ON -DQM_FUZZ_HARNESSES=ON -DQM_BUILD_BENCHMARKS=OFF
  # Leaks are checked at every test's exit; the only ones let through are inside system
  # libraries, each named with its reason in the suppression file.
  export ASAN_OPTIONS=detect_leaks=1:strict_init_order=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS="suppressions=$repo_root/tests/sanitizer/lsan.supp:print_suppressions=0"
  run_tests "$asan_dir" "$@"
fi
