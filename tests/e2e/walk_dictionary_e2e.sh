#!/usr/bin/env bash
# A lookup as a user makes it, offline: the program starts on a fresh data directory and gets
# Ready; a page of known text is the active window under openbox; the pointer rests on
# "serendipity" and the hotkey is pressed. The overlay opens beside the pointer with the core
# pack's card, a click outside closes it, and the history holds the one entry with its source
# application, window title and both WebP images.
binary=$1
word_page=$2
screenshot_tool=${3:-}
source "$(dirname "$0")/walk_common.sh"

start_window_manager
data=$work/data
out=$work/app.out
start_program "$out" "$data"
show_page "$work/page.json"
read -r px py < <(word_center "$work/page.json" serendipity)
xdotool mousemove "$px" "$py"
xdotool key super+alt+s

wait_line "$out" "Lookup overlay dictionary cards shown" || fail "no cards on screen: $(tail -20 "$out")"
line=$(log_line "$out" "Lookup trigger snapshot ready" "snapshot_id=1 ")
[ "$(field "$line" term)" = serendipity ] || fail "the word under the pointer was not read: $line"
check_overlay_beside "$out" 1 "$px" "$py"
line=$(log_line "$out" "Lookup dictionary cards applied" "snapshot_id=1 ")
[ "$(field "$line" card_count)" = 1 ] && [ "$(field "$line" found_count)" = 1 ] ||
  fail "not the core pack's one card: $line"
line=$(log_line "$out" "Lookup overlay dictionary cards shown" "snapshot_id=1 ")
[ "$(field "$line" found_count)" = 1 ] || fail "the overlay did not show the found card: $line"
screenshot walk-dictionary-overlay
# The chain ends without a session (the AI stage asks to sign in) and goes to the history; the
# click outside comes after, as a reader's would.
wait_line "$out" "History record requested" || fail "the run was not handed to the history: $(tail -10 "$out")"
click_outside_and_check_closed "$out" 1
wait_line "$out" "History record finished" || fail "the history did not record: $(tail -10 "$out")"

db=$data/history/store.db
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM history_entries")" = 1 ] || fail "not one history entry"
column() { sqlite3 "$db" "SELECT $1 FROM history_entries"; }
kind=$(column result_kind)
word=$(column word)
preview=$(column definition_preview)
app=$(column source_app_name)
title=$(column source_window_title)
name=$(column filename)
[ "$kind" = dictionary_hit ] || fail "stored as $kind"
[ "$word" = serendipity ] || fail "stored word $word"
[ "$preview" = "The occurrence of a valuable discovery by chance." ] || fail "stored definition: $preview"
[ "$app" = qm-word-page ] || fail "stored source application: $app"
[ "$title" = "Quimbral word page" ] || fail "stored window title: $title"
sqlite3 "$db" "SELECT dictionary_json FROM history_entries" | grep -qF '"title":"Quimbral Core English"' ||
  fail "the stored card is not the core pack's"
check_history_files "$data" "$name"
echo "e2e dictionary walk passed"
