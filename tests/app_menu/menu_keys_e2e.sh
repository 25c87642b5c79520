#!/usr/bin/env bash
# The application-wide key bindings on a real X11 display: Ctrl+H hides the main window, a
# second launch brings it back, Ctrl+Q quits with status 0. Also checks that the program runs
# on without a tray host.
set -u
binary=$1
if [ -z "${QUIMBRAL_TEST_DISPLAY:-}" ]; then
  echo "no test display; skipped"
  exit 77
fi
export DISPLAY=$QUIMBRAL_TEST_DISPLAY
work=$(mktemp -d)
chmod 700 "$work"
export XDG_RUNTIME_DIR=$work NO_COLOR=1 QUIMBRAL_VEXA_SETTINGS_PATH=$work/q/settings.json
pid=""
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out.log"; exit 1; }

visible_window() { xdotool search --onlyvisible --name '^Quimbral$' 2>/dev/null | head -1; }
wait_until() {  # command...
  for _ in $(seq 1 100); do "$@" && return 0; sleep 0.05; done
  return 1
}
has_window() { [ -n "$(visible_window)" ]; }
no_window() { [ -z "$(visible_window)" ]; }
focus() { xdotool windowfocus --sync "$(visible_window)" && sleep 0.2; }

"$binary" >"$work/out.log" 2>&1 &
pid=$!
wait_until has_window || fail "the main window did not appear"
# The tray is made once the window is shown, so its warning may follow the window's mapping.
tray_warned() { grep -q "Could not create status-bar tray; continuing without a menulet" "$work/out.log"; }
wait_until tray_warned || fail "no tray host, but no tray warning"

focus
xdotool key ctrl+h
wait_until no_window || fail "Ctrl+H did not hide the window"

"$binary" >"$work/second.log" 2>&1 || fail "second launch failed"
wait_until has_window || fail "the second launch did not bring the window back"

focus
xdotool key ctrl+q
# Quit saves pending work and gives each worker a bounded wait first: seconds under ASan on a
# loaded machine, so the deadline is generous (30 s); a program that never exits still fails.
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not quit"
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after Ctrl+Q"
echo "ok"
