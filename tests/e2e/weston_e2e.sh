#!/usr/bin/env bash
# A real Wayland session: weston's headless back end with its XWayland, whose root window refuses
# to be read. Start-up knows the session for Wayland's and waits on the permission page (which
# then says why, with no Grant for the screen), the key grab granted on the same display; SIGTERM
# ends it cleanly. Skips without weston (scripts/test.sh installs weston and xwayland).
binary=$1
e2e_without_display=1
source "$(dirname "$0")/e2e_common.sh"

command -v weston >/dev/null && command -v Xwayland >/dev/null || { echo "weston or Xwayland missing; skipped"; exit 77; }
mkdir -m 700 "$work/run"
XDG_RUNTIME_DIR="$work/run" weston --backend=headless-backend.so --xwayland --socket=quimbral-e2e --idle-time=0 \
  --no-config >/dev/null 2>"$work/weston" &
pids+=($!)
wait_for "$work/weston" "xserver listening on display" || fail "weston named no X display: $(cat "$work/weston")"
x_display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston" | head -1)

env -u XDG_SESSION_TYPE DISPLAY="$x_display" WAYLAND_DISPLAY=quimbral-e2e XDG_RUNTIME_DIR="$work/run" \
  QUIMBRAL_VEXA_LOG=debug QUIMBRAL_VEXA_SETTINGS_PATH="$work/q/test.json" NO_COLOR=1 "$binary" >"$work/out" 2>&1 &
pids+=($!)
wait_for "$work/out" "Startup stage initialized" || fail "the program did not start: $(cat "$work/out")"
grep -F "Startup stage initialized" "$work/out" | grep -qF "wayland" || fail "the session was not named Wayland: $(cat "$work/out")"
# XWayland starts with the first X client, so the first reading may come before it answers; a
# later poll reads the display itself: the key grab granted, the screen refused.
wait_for "$work/out" "screen_recording=Not granted, accessibility=Granted" ||
  fail "no reading of a refused screen beside a granted key grab: $(cat "$work/out")"
grep -qF "Ready for lookup." "$work/out" && fail "start-up went on in a session whose screen cannot be read"
kill -TERM "${pids[1]}"
wait "${pids[1]}"
status=$?
[ "$status" -eq 0 ] || fail "exited $status after SIGTERM"
echo "e2e weston passed"
