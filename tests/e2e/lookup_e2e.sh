#!/usr/bin/env bash
# Starts the program on a fresh data directory, waits for Ready and the hotkey listener, presses
# the default hotkey twice and checks that each press runs one lookup through its stages in the
# log: trigger, capture, snapshot, run and overlay, dictionary stage, AI stage, history hand-off.
binary=$1
source "$(dirname "$0")/e2e_common.sh"
command -v xdotool >/dev/null || { echo "xdotool missing; skipped"; exit 77; }

out=$work/lookup.out
QUIMBRAL_VEXA_SETTINGS_PATH=$work/data/test.json NO_COLOR=1 "$binary" >"$out" 2>&1 &
pids+=($!)
wait_for "$out" "user_event=Ready for lookup." || fail "did not reach Ready: $(tail -5 "$out")"
wait_for "$out" "Starting global hotkey listener" || fail "no hotkey listener: $(tail -5 "$out")"

press_and_expect() {  # snapshot id
  local id=$1
  xdotool key super+alt+s
  wait_for "$out" "Lookup trigger requested" || fail "press $id: no trigger"
  for line in "Global hotkey consumed" "snapshot_id=$id" "Lookup task started" "Lookup task finished" \
    "Lookup trigger snapshot ready" "Lookup overlay window requested" "Lookup overlay view started" \
    "Lookup overlay AI dispatch state advanced"; do
    wait_for "$out" "$line" || fail "press $id: no '$line' in: $(tail -20 "$out")"
  done
  # The blank test screen has no word: the dictionary stage is skipped and the chain ends at the
  # AI stage with the hand-off.
  wait_for "$out" "Lookup dictionary cards skipped" || fail "press $id: no dictionary stage"
  for _ in $(seq 1 200); do
    [ "$(grep -c "Lookup run handed to history" "$out")" -ge "$id" ] && return 0
    sleep 0.05
  done
  fail "press $id: the run was not handed to the history: $(tail -20 "$out")"
}

press_and_expect 1
press_and_expect 2
grep -q "Previous lookup overlay closed before capture" "$out" ||
  fail "the second press did not wait for the first overlay to close"
[ "$(grep -c "Lookup trigger snapshot ready" "$out")" -eq 2 ] || fail "not one run per press"
echo "e2e lookup passed"
