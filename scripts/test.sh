#!/usr/bin/env bash
# Builds Quimbral and runs every test. Unit and UI tests run offscreen; the tests of the real
# X11 path get a private Xvfb display that this script starts and stops.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
quimbral_build

xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

display_number=$((90 + RANDOM % 400))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
# -noreset: without it the server resets whenever its last client leaves. Tests that connect
# one after another then meet a reset each time: dropped connections, and under load waits of
# seconds (the permission checks' time-outs), where a desktop session never resets.
Xvfb ":$display_number" -screen 0 1440x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display_number" ] && break
  sleep 0.05
done
export QUIMBRAL_TEST_DISPLAY=":$display_number"
# Pictures for people to look at (block galleries, the main window) land here.
export QUIMBRAL_SCREENSHOT_DIR="$build_dir/screenshots"
mkdir -p "$QUIMBRAL_SCREENSHOT_DIR"

cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" "$@"
