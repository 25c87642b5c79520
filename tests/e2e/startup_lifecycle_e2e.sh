#!/usr/bin/env bash
# Starts the program on a fresh data directory and checks that the startup lifecycle passes the
# permission check on the X display and starts the starter-dictionary worker; then starts it on
# a malformed settings file and checks that it stays in InitFailed without polling.
binary=$1
screenshot_tool=${2:-}
screenshot_dir=${3:-}
source "$(dirname "$0")/e2e_common.sh"

# A window manager, as users have one: the picture shows its frame and our one bar under it.
if [ -n "$screenshot_tool" ] && command -v openbox >/dev/null; then
  openbox --sm-disable >"$work/openbox.out" 2>&1 &
  pids+=($!)
fi

QUIMBRAL_VEXA_SETTINGS_PATH=$work/fresh/test.json NO_COLOR=1 "$binary" >"$work/fresh.out" 2>&1 &
pids+=($!)
wait_for "$work/fresh.out" "user_event=Checking startup permissions." || fail "no first stage: $(cat "$work/fresh.out")"
wait_for "$work/fresh.out" "reason=permissions_ready" || fail "the display's permissions were not seen as granted"
wait_for "$work/fresh.out" "Startup dictionary preparation started" || fail "the dictionary worker did not start"
grep -qF "detail=Checking installed dictionary packs for English -> Russian." "$work/fresh.out" ||
  fail "the worker's first line is wrong"
# Offline: the carried pack installs and the stage reaches Ready by itself.
wait_for "$work/fresh.out" "user_event=Ready for lookup." || fail "did not reach Ready: $(tail -5 "$work/fresh.out")"
[ -f "$work/fresh/dictionary-packs/quimbral-core-en-en.quimbraldict" ] || fail "the starter pack was not installed"
grep -q '"quimbral-core-en-en"' "$work/fresh/test.json" || fail "the card order was not seeded and saved"
# A picture of the Ready main window (Home tab), for a person to look at.
if [ -n "$screenshot_tool" ]; then
  mkdir -p "$screenshot_dir"
  sleep 1
  "$screenshot_tool" "$screenshot_dir/main-window-ready.png" || fail "no screenshot"
  [ -s "$screenshot_dir/main-window-ready.png" ] || fail "empty screenshot"
fi

mkdir -p "$work/broken"
printf '{"hotkey": 1' >"$work/broken/test.json"
QUIMBRAL_VEXA_SETTINGS_PATH=$work/broken/test.json NO_COLOR=1 "$binary" >"$work/broken.out" 2>&1 &
pids+=($!)
wait_for "$work/broken.out" "Settings save worker starting" || fail "broken-settings instance did not start up"
grep -qF "stage=InitFailed" "$work/broken.out" || fail "a malformed settings file did not give InitFailed"
grep -qF "user_event=Settings could not be loaded: " "$work/broken.out" || fail "the failure text is missing"
# Once it has quit, its whole output shows whether anything ran after the failure.
broken_pid=${pids[-1]}
kill -TERM "$broken_pid"
wait_exit "$broken_pid" 60 || fail "the broken-settings instance did not quit: $(tail -5 "$work/broken.out")"
if grep -qE "permissions_ready|permissions_missing|Startup dictionary preparation started" "$work/broken.out"; then
  fail "the lifecycle ran although start-up had failed"
fi
echo "e2e startup lifecycle passed"
