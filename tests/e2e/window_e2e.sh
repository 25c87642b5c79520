#!/usr/bin/env bash
# The main window as a user meets it under a window manager (openbox): a minimised window comes
# back, raised and focused, on --show and is asked for by a quiet client; a start at login
# (--background) stays in the tray when a tray host is there and opens the window when none is;
# a data folder Quimbral cannot use (a file in its place, or read-only) says so in a window, whose
# Close ends the launch.
binary=$1
source "$(dirname "$0")/e2e_common.sh"
for tool in xdotool xprop xwininfo openbox; do
  command -v "$tool" >/dev/null || { echo "$tool missing; skipped"; exit 77; }
done
python=/usr/bin/python3
[ -x "$python" ] || { echo "python3 missing; skipped"; exit 77; }
export NO_COLOR=1
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME QUIMBRAL_VEXA_SETTINGS_PATH

openbox --sm-disable >"$work/openbox.out" 2>&1 &
pids+=($!)
wm_ready() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
  [ -n "$check" ] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q Openbox
}
until_true() {  # seconds, command...
  local rounds=$(($1 * 20))
  shift
  for _ in $(seq 1 "$rounds"); do "$@" && return 0; sleep 0.05; done
  return 1
}
until_true 20 wm_ready || fail "openbox did not start: $(cat "$work/openbox.out")"

# The program's main window, mapped or not: of its windows titled Quimbral (the tray icon's own
# window may be one), the one at least as wide as the main window's minimum.
main_window() {
  local id width
  for id in $(xdotool search --name '^Quimbral$' 2>/dev/null); do
    width=$(xwininfo -id "$id" 2>/dev/null | sed -n 's/.*Width: *//p')
    [ "${width:-0}" -ge 800 ] && { echo "$id"; return; }
  done
}
has_main_window() { [ -n "$(main_window)" ]; }
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: *//p'; }
active_window() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'; }
is_normal() { [ "$(wm_state "$1")" = Normal ]; }
is_iconic() { [ "$(wm_state "$1")" = Iconic ]; }
is_active() { local active; active=$(active_window); [ -n "$active" ] && [ "$(printf '%d' "$active")" = "$1" ]; }
is_mapped() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }

start() {  # home, out, arguments...
  local home=$1 out=$2
  shift 2
  mkdir -p "$home"
  HOME=$home "$binary" "$@" >"$out" 2>&1 &
  pids+=($!)
  outs+=("$out")
}
stop_last() {
  local pid=${pids[-1]} status=0
  # Stopped once it is ready, as a user would: a quit in the middle of start-up leaves a reply of a
  # start-up worker undelivered, which the sanitizer's leak check reports at exit.
  wait_for "${outs[-1]}" "user_event=Ready for lookup." || fail "did not reach Ready: $(tail -5 "${outs[-1]}")"
  kill -TERM "$pid"
  wait_exit "$pid" 60 || status=$?
  ((status == 0)) || fail "the instance did not end cleanly on SIGTERM (status $status): $(tail -40 "${outs[-1]}")"
}

# --- a minimised window comes back on --show, raised and focused; the client prints nothing ---
home=$work/restore
start "$home" "$work/restore.out"
wait_for "$work/restore.out" "user_event=Ready for lookup." || fail "did not reach Ready: $(tail -5 "$work/restore.out")"
until_true 30 has_main_window || fail "no main window"
window=$(main_window)
until_true 10 is_normal "$window" || fail "the window is not in the normal state: $(wm_state "$window")"
# The main window is minimised as a user would.
xdotool windowminimize --sync "$window" || fail "could not minimise the window"
until_true 10 is_iconic "$window" || fail "the window did not become iconic: $(wm_state "$window")"
for round in 1 2; do
  HOME=$home timeout 20 "$binary" --show >"$work/show.out" 2>"$work/show.err" || fail "--show exited $?"
  [ ! -s "$work/show.out" ] || fail "--show printed on standard output: $(head -3 "$work/show.out")"
  [ ! -s "$work/show.err" ] || fail "--show printed on standard error: $(head -3 "$work/show.err")"
  until_true 10 is_normal "$window" || fail "round $round: --show left the window $(wm_state "$window")"
  until_true 10 is_mapped "$window" || fail "round $round: the window is not mapped"
  until_true 10 is_active "$window" || fail "round $round: the window is not the active one ($(active_window))"
  xdotool windowminimize --sync "$window"
  until_true 10 is_iconic "$window" || fail "round $round: not minimised again"
done
HOME=$home timeout 20 "$binary" --lookup >"$work/lookup.out" 2>&1 || fail "--lookup exited $?"
[ ! -s "$work/lookup.out" ] || fail "--lookup printed: $(head -3 "$work/lookup.out")"
wait_for "$work/restore.out" "Lookup asked for from the command line" || fail "--lookup did not reach the instance"
# The lookup's capture and recognition end before the instance is stopped: a reply still on its
# way to the main thread when the instance quits is never delivered, which the sanitizer's leak
# check reports at exit.
wait_for "$work/restore.out" "Lookup overlay window shown" || fail "the lookup asked for from the command line did not end: $(tail -5 "$work/restore.out")"
# A start at login while the instance runs leaves it alone.
xdotool windowminimize --sync "$window"
until_true 10 is_iconic "$window" || fail "not minimised before the login start"
HOME=$home timeout 20 "$binary" --background >/dev/null 2>&1 || fail "--background beside an instance exited $?"
wait_for "$work/restore.out" "A start at login found this instance running" || fail "the login start did not reach the instance"
is_iconic "$window" || fail "a start at login brought the window forward"
stop_last

# --- --background without a tray host: the window opens as on any start ---
home=$work/no-tray
start "$home" "$work/no-tray.out" --background
until_true 30 has_main_window || fail "--background without a tray showed no window"
until_true 10 is_mapped "$(main_window)" || fail "--background without a tray left the window unmapped"
stop_last

# --- --background with a tray host: no window until the user asks ---
"$python" - >"$work/tray.out" 2>&1 <<'PY' &
# Owns the system tray selection, as a panel does; accepts nothing more.
import ctypes, os, signal, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
w = x.XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0)
selection = x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)
x.XSetSelectionOwner(d, selection, w, 0)
x.XFlush(d)
print("owner" if x.XGetSelectionOwner(d, selection) == w else "not owner", flush=True)
signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
while True:
    time.sleep(1)
PY
pids+=($!)
wait_for "$work/tray.out" "owner" || fail "the tray host did not start: $(cat "$work/tray.out")"
grep -qx owner "$work/tray.out" || fail "another program owns the tray selection"
home=$work/tray
start "$home" "$work/tray.out.log" --background
wait_for "$work/tray.out.log" "Started in the tray; the main window stays closed" || fail "no tray start: $(tail -5 "$work/tray.out.log")"
window=$(main_window)
[ -z "$window" ] || ! is_mapped "$window" || fail "the main window opened at a login start with a tray"
HOME=$home timeout 20 "$binary" --show >/dev/null 2>&1 || fail "--show exited $?"
until_true 30 has_main_window || fail "--show did not open the window"
until_true 10 is_mapped "$(main_window)" || fail "--show left the window unmapped"
until_true 10 is_active "$(main_window)" || fail "--show did not focus the window"
stop_last

# --- a data folder that cannot be used: the reason in a window, then exit 1 ---
home=$work/no-folder
mkdir -p "$home/.local/share"
echo "a file where the data folder goes" >"$home/.local/share/quimbral"
HOME=$home "$binary" >"$work/refused.out" 2>"$work/refused.err" &
refused=$!
pids+=($refused)
failure_window() { xdotool search --name '^Quimbral cannot start$' 2>/dev/null | head -1; }
has_failure_window() { [ -n "$(failure_window)" ]; }
until_true 30 has_failure_window || fail "no window says why the start failed: $(cat "$work/refused.err")"
grep -q "Quimbral cannot start" "$work/refused.err" || fail "standard error does not say why: $(cat "$work/refused.err")"
kill -0 "$refused" 2>/dev/null || fail "the launch ended before the window was read"
# Its Close is the default button: Return, typed into it, ends the launch.
xdotool windowactivate --sync "$(failure_window)" >/dev/null 2>&1
xdotool key Return
wait_exit "$refused" 20
status=$?
[ "$status" -eq 1 ] || fail "the refused start exited $status, not 1"
# The same with a read-only data folder, as its user meets it (the test runs as root, which no
# folder mode stops: setpriv drops to nobody, who owns the folders).
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$work"
  home=$work/read-only
  mkdir -p "$home/.local/share/quimbral"
  chown -R 65534:65534 "$home"
  chmod 500 "$home/.local/share/quimbral"
  HOME=$home XDG_RUNTIME_DIR=$home setpriv --reuid=65534 --regid=65534 --clear-groups "$binary" \
    >"$work/read-only.out" 2>"$work/read-only.err" &
  refused=$!
  pids+=($refused)
  until_true 30 has_failure_window || fail "a read-only data folder showed no window: $(cat "$work/read-only.err")"
  grep -q "Quimbral cannot start: .*Permission denied" "$work/read-only.err" || fail "stderr: $(cat "$work/read-only.err")"
  xdotool windowactivate --sync "$(failure_window)" >/dev/null 2>&1
  xdotool key Return
  wait_exit "$refused" 20
  status=$?
  [ "$status" -eq 1 ] || fail "the read-only start exited $status, not 1"
fi
echo "e2e window passed"
