#!/usr/bin/env bash
# Runs a command beside a private, unlocked Secret Service: its own session bus, home and runtime
# folders and a foreground gnome-keyring daemon, so a test never touches a developer's keyring.
# Exits 77 (skipped) when no keyring daemon can be started here.
set -u
if [ "${1:-}" != "--inner" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/run"
  chmod 700 "$tmp/run"
  env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK -u DISPLAY \
    HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" \
    dbus-run-session -- "$0" --inner "$@"
  exit $?
fi
shift
printf '%s' 'test-only-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
ready=0
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ "$ready" != 1 ]; then
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  echo "no Secret Service could be started; skipped"
  exit 77
fi
"$@"
status=$?
kill "$daemon" 2>/dev/null
wait "$daemon" 2>/dev/null
exit $status
