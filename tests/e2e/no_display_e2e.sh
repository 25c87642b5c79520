#!/usr/bin/env bash
# Starts the program where no X11 display can be had: without DISPLAY, and with DISPLAY naming a
# server that is not running (also in a Wayland session that asks Qt for Wayland). Each launch
# must end at once with status 1 and one line saying why, on standard error and in the log file,
# and leave neither its socket nor its lock file in /tmp. The headless plugin the tests use still
# starts without a display.
binary=$1
e2e_without_display=1
source "$(dirname "$0")/e2e_common.sh"

# A display number nothing serves: no socket file, no lock file, no abstract socket.
dead=""
for n in $(seq 600 999); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] && ! grep -q "/tmp/.X11-unix/X$n\$" /proc/net/unix; then
    dead=$n
    break
  fi
done
[ -n "$dead" ] || fail "no free display number"

message="Quimbral needs an X11 display (DISPLAY is not set or cannot be opened)."
socket_of() { grep -o '/tmp/quimbral-vexa-[0-9a-f]\{16\}\.sock' "$1" | head -1; }

check_refused() {  # name, then env(1) options and assignments
  local name=$1
  shift
  local dir=$work/$name
  env "$@" QUIMBRAL_VEXA_SETTINGS_PATH="$dir/test.json" NO_COLOR=1 timeout 20 "$binary" \
    >"$work/$name.out" 2>"$work/$name.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$name: exited $status, not 1; stderr: $(cat "$work/$name.err")"
  [ "$(cat "$work/$name.err")" = "$message" ] || fail "$name: standard error is not the one line: $(cat "$work/$name.err")"
  grep -qF "$message" "$dir"/logs/quimbral-desktop-vexa.log.* || fail "$name: the log file does not say why"
  local socket
  socket=$(socket_of "$work/$name.out")
  [ -n "$socket" ] || fail "$name: the single-instance guard was not taken: $(cat "$work/$name.out")"
  [ ! -e "$socket" ] || fail "$name: the socket $socket was left behind"
  [ ! -e "${socket%.sock}.lock" ] || fail "$name: the lock file ${socket%.sock}.lock was left behind"
}

check_refused no_display -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
check_refused dead_display -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$dead"
check_refused dead_display_in_wayland_session DISPLAY=":$dead" WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland \
  QT_QPA_PLATFORM=wayland

# The headless plugin needs no display: the program starts, and quits cleanly on SIGTERM.
env -u DISPLAY QT_QPA_PLATFORM=offscreen QUIMBRAL_VEXA_SETTINGS_PATH="$work/offscreen/test.json" NO_COLOR=1 \
  "$binary" >"$work/offscreen.out" 2>&1 &
pids+=($!)
wait_for "$work/offscreen.out" "Settings save worker starting" || fail "offscreen instance did not start: $(cat "$work/offscreen.out")"
socket=$(socket_of "$work/offscreen.out")
[ -S "$socket" ] || fail "offscreen instance: no socket at $socket"
[ ! -e "${socket%.sock}.lock" ] || fail "offscreen instance: the lock file outlived the start"
kill -TERM "${pids[0]}"
wait "${pids[0]}"
status=$?
[ "$status" -eq 0 ] || fail "offscreen instance exited $status after SIGTERM"
[ ! -e "$socket" ] || fail "offscreen instance: the socket was left behind"
echo "e2e no display passed"
