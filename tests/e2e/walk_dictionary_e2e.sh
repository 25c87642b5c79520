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
look_up "$out" serendipity
line=$(log_line "$out" "Lookup dictionary cards applied" "snapshot_id=1 ")
[ "$(field "$line" card_count)" = 1 ] && [ "$(field "$line" found_count)" = 1 ] ||
  fail "not the core pack's one card: $line"
line=$(log_line "$out" "Lookup overlay dictionary cards shown" "snapshot_id=1 ")
[ "$(field "$line" found_count)" = 1 ] || fail "the overlay did not show the found card: $line"
screenshot walk-dictionary-overlay
# The chain ends without a session: the AI stage asks to sign in.
close_and_check_entry "$out" "$data" dictionary_hit serendipity
preview=$(entry_column definition_preview)
[ "$preview" = "The occurrence of a valuable discovery by chance." ] || fail "stored definition: $preview"
entry_column dictionary_json | grep -qF '"title":"Quimbral Core English"' || fail "the stored card is not the core pack's"
echo "e2e dictionary walk passed"
