#!/usr/bin/env bash
# A lookup of a word no dictionary pack knows, signed in against the fake Quimbral service
# (tools/fake-service) with an in-memory session: the overlay shows the core pack's miss, then
# the AI answer as it streams in; a click outside closes it, and the history holds the entry as
# an AI answer with the streamed text.
binary=$1
word_page=$2
fake_service=$3
screenshot_tool=${4:-}
source "$(dirname "$0")/walk_common.sh"

# Steps long enough that the stream shows on screen in several parts.
"$fake_service" --port 0 --site-port 0 --step-ms 150 >"$work/fake.out" 2>&1 &
pids+=($!)
wait_line "$work/fake.out" "grpc=" || fail "the fake service did not start: $(cat "$work/fake.out")"
grpc_url=$(sed -n 's/^grpc=\([^ ]*\) site=.*/\1/p' "$work/fake.out")
site_url=$(sed -n 's/^grpc=[^ ]* site=\(.*\)$/\1/p' "$work/fake.out")

start_window_manager
data=$work/data
out=$work/app.out
start_program "$out" "$data" QUIMBRAL_VEXA_KEYRING_STORE=mock QUIMBRAL_VEXA_SESSION_TOKEN=e2e-walk-token \
  QUIMBRAL_VEXA_SITE_ORIGIN="$site_url" QUIMBRAL_VEXA_API_ENDPOINT="$grpc_url"
wait_line "$out" "Finished Quimbral saved-session validation" || fail "the saved session was not checked"
log_line "$out" "Finished Quimbral saved-session validation" | grep -q "has_cached_session=true" ||
  fail "not signed in: $(log_line "$out" "saved-session validation")"
look_up "$out" vornalith
line=$(log_line "$out" "Lookup dictionary cards applied" "snapshot_id=1 ")
[ "$(field "$line" found_count)" = 0 ] && [ "$(field "$line" not_found_count)" = 1 ] ||
  fail "the core pack knew the word: $line"
# The AI stage waits for the lines around the word, which may come well after the cards.
wait_line "$out" "Lookup overlay AI dispatch state advanced" || fail "the AI stage never moved: $(tail -10 "$out")"
log_line "$out" "Lookup overlay AI dispatch state advanced" "snapshot_id=1 " | grep -q "advance=advanced" ||
  fail "the AI stage did not start: $(tail -10 "$out")"
wait_line "$out" "Lookup overlay AI answer streamed" || fail "no part of the answer reached the overlay"
screenshot walk-ai-overlay-streaming
wait_line "$out" "Lookup AI answer applied" || fail "no AI answer: $(tail -10 "$out")"
wait_line "$out" "Lookup overlay AI answer shown" || fail "the final answer did not reach the overlay"
line=$(log_line "$out" "Lookup overlay AI answer streamed" "snapshot_id=1 ")
[ "$(field "$line" state)" = "AI streaming" ] || fail "the first part was not shown while streaming: $line"
screenshot walk-ai-overlay-ready
close_and_check_entry "$out" "$data" ai_answer vornalith
answer=$(entry_column ai_answer)
# The answer as the overlay shows it (translation, alternatives, explanation), on one line.
grep -qF "[ru] vornalith" <<<"$answer" || fail "stored answer: $answer"
grep -qF 'Scripted explanation of "vornalith" from the fake Quimbral service.' <<<"$answer" ||
  fail "the stored answer lacks the explanation: $answer"
[ -z "$(entry_column ai_explanation)" ] || fail "the explanation was stored twice"
[ "$(entry_column "definition_preview IS NULL")" = 1 ] || fail "an AI answer kept a dictionary preview"
echo "e2e AI walk passed"
