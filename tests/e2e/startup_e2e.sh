#!/usr/bin/env bash
# Starts the program twice on one data directory and once on another, and checks the log file,
# the socket name, the second launch's exit and the first instance's activation.
binary=$1
source "$(dirname "$0")/e2e_common.sh"

first_dir=$work/q
QUIMBRAL_VEXA_SETTINGS_PATH=$first_dir/test.json NO_COLOR=1 "$binary" >"$work/first.out" 2>&1 &
pids+=($!)
wait_for "$work/first.out" "Single-instance socket bound" || fail "first instance did not bind: $(cat "$work/first.out")"
wait_for "$work/first.out" "Settings save worker starting" || fail "first instance did not start up"

log_file=$first_dir/logs/quimbral-desktop-vexa.log.$(date -u +%Y-%m-%d)
wait_for "$log_file" "Desktop VEXA tracing initialized" || fail "no log file $log_file"
[ -f "$first_dir/test.json" ] || fail "the default settings file was not written"

socket=$(grep -o '/tmp/quimbral-vexa-[0-9a-f]\{16\}\.sock' "$work/first.out" | head -1)
[ -S "$socket" ] || fail "no socket at $socket"

QUIMBRAL_VEXA_SETTINGS_PATH=$first_dir/test.json NO_COLOR=1 timeout 20 "$binary" >"$work/second.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "second launch exited $status"
grep -q "Another Quimbral instance is running; activating it and exiting" "$work/second.out" || fail "second launch did not say it found the first"
wait_for "$work/first.out" "Second launch pinged; foregrounding the main window" || fail "first instance was not pinged"

QUIMBRAL_VEXA_SETTINGS_PATH=$work/other/test.json NO_COLOR=1 "$binary" >"$work/third.out" 2>&1 &
pids+=($!)
wait_for "$work/third.out" "Single-instance socket bound" || fail "an instance of another directory did not run beside the first"

# A malformed settings file is left exactly as it was.
mkdir -p "$work/broken"
printf '{"hotkey": 1' >"$work/broken/test.json"
before=$(sha256sum "$work/broken/test.json")
QUIMBRAL_VEXA_SETTINGS_PATH=$work/broken/test.json NO_COLOR=1 "$binary" >"$work/broken.out" 2>&1 &
pids+=($!)
wait_for "$work/broken.out" "Single-instance socket bound" || fail "broken-settings instance did not start"
wait_for "$work/broken.out" "stage=InitFailed" || fail "the malformed settings file did not stop start-up"
[ "$(sha256sum "$work/broken/test.json")" = "$before" ] || fail "the malformed settings file was changed"

kill -TERM "${pids[0]}"
wait_exit "${pids[0]}" 60
status=$?
[ "$status" -eq 0 ] || fail "first instance exited $status after SIGTERM (124: still running after 60 s); its last lines:
$(tail -25 "$work/first.out")"
grep -q "Quit requested" "$log_file" || fail "the last lines did not reach the log file"
[ ! -e "$socket" ] || fail "the socket file was left behind"
echo "e2e startup passed"
