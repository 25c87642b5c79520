#!/usr/bin/env bash
# A Wayland session with XWayland: WAYLAND_DISPLAY is set and Qt is asked for Wayland, but a
# display answers at DISPLAY. The program runs on it as on any X11 session: its main window
# appears there, and SIGTERM ends it cleanly.
binary=$1
source "$(dirname "$0")/e2e_common.sh"

WAYLAND_DISPLAY=wayland-quimbral-test XDG_SESSION_TYPE=wayland QT_QPA_PLATFORM=wayland \
  QUIMBRAL_VEXA_SETTINGS_PATH="$work/q/test.json" NO_COLOR=1 "$binary" >"$work/out" 2>&1 &
pids+=($!)
wait_for "$work/out" "Settings save worker starting" || fail "the program did not start: $(cat "$work/out")"
window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --pid "${pids[0]}" --onlyvisible --name . 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "no window of the program on $DISPLAY"
kill -TERM "${pids[0]}"
wait "${pids[0]}"
status=$?
[ "$status" -eq 0 ] || fail "exited $status after SIGTERM"
echo "e2e xwayland passed"
