#!/usr/bin/env bash
# Runs a command on a private session bus that has no keyring at all: no Secret Service and no
# KWallet running, and none that the bus could start (its configuration names no service
# folders). Its own home and config folders, so anything written there shows. Exits 77
# (skipped) when no bus can be started here.
set -u
command -v dbus-run-session >/dev/null || { echo "no dbus-run-session; skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/run"
chmod 700 "$tmp/run"
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u DISPLAY \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" \
  QUIMBRAL_TEST_PRIVATE_FOLDERS="$tmp/home:$tmp/config:$tmp/data" \
  dbus-run-session --config-file="$tmp/bus.conf" -- "$@"
