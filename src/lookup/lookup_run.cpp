/*
 * Runs the state machine of one lookup, from the captured snapshot through dictionary cards to an
 * AI answer or a failure. make starts a run, apply_dictionary_cards settles the dictionary, and
 * one of two start methods opens the AI stream, which progress calls fill and a finish call
 * closes. Methods check the state first and refuse a call that comes at the wrong time, so late
 * results are dropped. AI text is cut to character budgets before it is stored, in whole answers
 * or field by field. Milestones go to a timeline that serves the logs and also tells which steps
 * were already reached.
 */
#include "lookup/lookup_run.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "lookup/lookup_flow_log.h"
#include "lookup/lookup_geometry.h"
#include "qm/card_order.h"
#include "qm/text.h"

namespace qm::lookup {
namespace {

// The labels are both keys and output: push_once and timeline_ms compare them, and the timing
// summary prints them. Two milestones with the same text would count as one.
constexpr std::string_view kLookupStarted = "Lookup started";
constexpr std::string_view kLookupRetryStarted = "Lookup retry started";
constexpr std::string_view kDictionaryReady = "Dictionary ready";
constexpr std::string_view kAiStreamStarted = "AI stream started";
constexpr std::string_view kAiContextDisabled = "AI Context disabled";
constexpr std::string_view kDirectAiRequested = "Direct AI assistance requested";
constexpr std::string_view kAiAnswerReady = "AI answer ready";
constexpr std::string_view kAiAnswerFailed = "AI answer failed";
constexpr std::string_view kAiRefinedReady = "AI-refined dictionary ready";
constexpr std::string_view kScreenCaptured = "Screen captured";
constexpr std::string_view kPointerWordRead = "Pointer word read";
constexpr std::string_view kTextRecognised = "Text recognised";

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  // A start later than now would give a negative duration, which the cast to an unsigned type
  // would turn into a huge number.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Every label but the two start labels is reached at most once and keeps its first time.
void push_once(LookupRun& run, std::string_view label) {
  // The test is whether an entry exists, not its value, so a milestone recorded at 0 ms also
  // blocks a second one.
  if (run.timeline_ms(label)) return;
  run.timeline.push_back({label, elapsed_ms(run.started_at)});
}

void push_always(LookupRun& run, std::string_view label) { run.timeline.push_back({label, elapsed_ms(run.started_at)}); }

// The length in bytes of the character that starts at `at`: a lead byte with all its
// continuation bytes, or a single byte when the sequence is broken.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The high bits of the lead byte give the length: 0xD1 >> 5 is 0x6, so two bytes; 0xE2 >> 4 is
  // 0xE, so three. A stray continuation byte matches none of these and counts as one.
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A sequence that runs past the end counts byte by byte. The result is at least 1, so loops that
  // advance by it come to an end.
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  return length;
}

// The characters of `text`, counting no further than `limit`.
std::size_t count_characters(std::string_view text, std::size_t limit) {
  // Stopping at the limit saves walking a very long text and keeps the result within it, so a
  // caller can subtract the count from a budget of that size without wrapping.
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < limit; at += character_length(text, at)) ++count;
  return count;
}

// Cuts the list to `budget`, each item costing its characters and one; returns the cost kept
// and whether it cut.
std::pair<std::size_t, bool> cap_alternatives(std::vector<std::string>& items, std::size_t budget) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t left = budget - used;
    // An item longer than the room left counts as left + 1, which is enough to fail the test
    // below.
    const std::size_t cost = count_characters(items[i], left) + 1;
    if (cost <= left) {
      used += cost;
      continue;
    }
    std::size_t keep = i;
    // With budget 10 and the items "abcd" and "efghij", the first costs 5 and leaves 5. The second
    // is then cut to 4 characters, "efg" and the cut mark. With less than 2 left there is no room
    // for a character and the extra one, so the item is dropped.
    if (left >= 2) {
      (void)cap_ai_text(items[i], left - 1);
      used += count_characters(items[i], left) + 1;
      keep = i + 1;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(keep), items.end());
    return {used, true};
  }
  return {used, false};
}

// Both ways of starting a stream call this, so no text, reason or transport figure of an earlier
// attempt shows in the new one. State and cards are left alone.
void reset_ai(LookupRun& run) {
  run.ai_answer = {};
  run.ai_chunk_index = 0;
  run.failure_reason.reset();
  run.ai_transport.reset();
}

bool any_found(const std::vector<DictionaryCard>& cards) {
  return std::any_of(cards.begin(), cards.end(),
                     [](const DictionaryCard& card) { return card.status == DictionaryCardStatus::Found; });
}

// A retry uses this to begin again from what the snapshot holds now, which may include a word that
// complete_recognition replaced.
LookupRunState initial_state_for(const LookupTriggerSnapshot& snapshot) {
  return snapshot.word_candidate.word() ? LookupRunState::Loading : LookupRunState::NoWord;
}

// overlay_answer_presentation compares the reason with this same constant to decide whether the
// cards stand alone, so a reworded copy here would change what the overlay shows.
void deny_ai_context(LookupRun& run) {
  run.state = LookupRunState::AiDenied;
  run.failure_reason = std::string(kAiContextDisabledText);
  push_once(run, kAiContextDisabled);
}

// The reason is cleared so that a run which ends well carries no failure text from before.
void settle_ai_ready(LookupRun& run) {
  run.state = LookupRunState::AiReady;
  run.failure_reason.reset();
  push_once(run, kAiAnswerReady);
}

// The canned answer of the previews, in the order the chunks reveal it.
std::vector<LookupAiAnswer> canned_chunks(const std::string& term) {
  LookupAiAnswer whole;
  whole.entry = term;
  if (text::ascii_lowercase(term) == "serendipity") {
    whole.translation = "счастливая случайность";
    whole.alternatives = {"удачная находка", "везение"};
    whole.explanation =
        "Serendipity is a happy accident: you find something valuable while looking for something else. In "
        "Russian, the idea is often translated through удачная случайность or a lucky discovery, depending on "
        "context.";
  } else {
    whole.translation = term;
    whole.explanation =
        "This preview keeps AI mocked while preserving the lookup data flow. The live service boundary can "
        "replace this adapter without changing the overlay or Debug snapshot model.";
  }
  std::vector<LookupAiAnswer> chunks;
  chunks.push_back({whole.entry, whole.translation, {}, {}});
  if (!whole.alternatives.empty()) chunks.push_back({whole.entry, whole.translation, whole.alternatives, {}});
  chunks.push_back(whole);
  return chunks;
}

}  // namespace

// Walks whole characters, so a multi-byte character is not split, and remembers where the first
// cap - 1 end to leave room for the mark. With cap 3, "abc" stays as it is and "abcd" becomes "ab"
// and the mark. Returns whether it cut.
bool cap_ai_text(std::string& text, std::size_t cap) {
  std::size_t count = 0;
  std::size_t keep = 0;  // bytes of the first cap - 1 characters
  std::size_t at = 0;
  while (at < text.size()) {
    if (count == cap) break;
    at += character_length(text, at);
    ++count;
    if (count + 1 == cap) keep = at;
  }
  if (at >= text.size()) return false;  // at most cap characters
  // A cap of 0 has no room even for the mark, so a non-empty text becomes empty and still counts
  // as cut.
  if (cap == 0) {
    text.clear();
    return true;
  }
  text.resize(keep);
  text += kAiAnswerCutMark;
  text.shrink_to_fit();
  return true;
}

// The fields draw on one shared budget in a fixed order, so the explanation, which comes last,
// gets what the others leave. With a whole cap of 100 and costs of 10, 60 and 20 before it, at
// most 10 characters remain. LookupAiAnswerStream::apply uses the same order and must stay in
// step.
bool cap_ai_answer(LookupAiAnswer& answer, const LookupAiAnswerCaps& caps) {
  std::size_t budget = caps.whole;
  bool cut = false;
  const auto text_field = [&](std::string& text, std::size_t cap) {
    cut |= cap_ai_text(text, std::min(cap, budget));
    // The cost is counted after the cut, so the mark is paid for too, and the count stops at the
    // budget, which keeps the subtraction from wrapping.
    budget -= count_characters(text, budget);
  };
  text_field(answer.entry, caps.entry);
  text_field(answer.translation, caps.translation);
  const auto [used, alternatives_cut] = cap_alternatives(answer.alternatives, std::min(caps.alternatives, budget));
  cut |= alternatives_cut;
  budget -= used;
  text_field(answer.explanation, caps.explanation);
  return cut;
}

// Takes the new full value of one field and returns the updates the run needs. The uncut values
// stay in sent_, because a longer early field shrinks the share of later ones and a shorter one
// gives it back, so a field that did not change may have to be cut again.
std::vector<LookupAiFieldUpdate> LookupAiAnswerStream::apply(LookupAiField field, std::string text,
                                                             std::vector<std::string> items) {
  const auto changed = static_cast<std::size_t>(field);
  switch (field) {
    case LookupAiField::Entry: sent_.entry = std::move(text); break;
    case LookupAiField::Translation: sent_.translation = std::move(text); break;
    case LookupAiField::Alternatives: sent_.alternatives = std::move(items); break;
    case LookupAiField::Explanation: sent_.explanation = std::move(text); break;
  }
  const LookupAiAnswerCaps& caps = kAiAnswerCaps;
  const std::size_t field_caps[4] = {caps.entry, caps.translation, caps.alternatives, caps.explanation};
  // These arrays are indexed by the enum value, so their order must follow LookupAiField. The null
  // pointer marks the alternatives, which are a list and not a text.
  std::string* const texts[4] = {&sent_.entry, &sent_.translation, nullptr, &sent_.explanation};
  std::vector<LookupAiFieldUpdate> updates;
  std::size_t budget = caps.whole;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t limit = std::min(field_caps[i], budget);
    // A field that did not change and has the same limit as before would be cut in the same way,
    // so it is skipped and its stored cost is charged below.
    if (i == changed || limit != limit_[i]) {
      LookupAiFieldUpdate update{static_cast<LookupAiField>(i), {}, {}, false};
      if (texts[i] != nullptr) {
        update.text = *texts[i];
        update.cut = cap_ai_text(update.text, limit);
        cost_[i] = count_characters(update.text, limit);
      } else {
        update.items = sent_.alternatives;
        const auto [used, cut] = cap_alternatives(update.items, limit);
        update.cut = cut;
        cost_[i] = used;
      }
      // A later field that fits both its old share and its new one is unchanged.
      const bool moved = i == changed || update.cut || cut_[i];
      // cut_ must be replaced after moved is worked out: until then it holds the earlier result,
      // which is how a field that was cut and now fits gets sent again in full.
      limit_[i] = limit;
      cut_[i] = update.cut;
      if (moved) updates.push_back(std::move(update));
    }
    budget -= cost_[i];
  }
  return updates;
}

std::string_view lookup_trigger_label(LookupTriggerKind kind) {
  switch (kind) {
    case LookupTriggerKind::Hotkey: return "hotkey";
    case LookupTriggerKind::DebugPreview: return "debug_preview";
  }
  return "hotkey";
}

std::string_view lookup_run_state_label(LookupRunState state) {
  switch (state) {
    case LookupRunState::Loading: return "Loading";
    case LookupRunState::NoWord: return "No word";
    case LookupRunState::DictionaryFound: return "Dictionary found";
    case LookupRunState::DictionaryMiss: return "Dictionary miss";
    case LookupRunState::AiStreaming: return "AI streaming";
    case LookupRunState::AiReady: return "AI ready";
    case LookupRunState::AiDenied: return "AI denied";
  }
  return "Loading";
}

// The texts are literals, so the returned view stays valid after the run is gone; the overlay's
// status_line keeps such a view.
std::string_view lookup_run_status_text(LookupRunState state) {
  switch (state) {
    case LookupRunState::Loading: return "Looking up local dictionaries...";
    case LookupRunState::NoWord: return "No word under cursor.";
    case LookupRunState::DictionaryFound: return "Dictionary entry ready.";
    case LookupRunState::DictionaryMiss: return "No dictionary result.";
    case LookupRunState::AiStreaming: return "AI is writing...";
    case LookupRunState::AiReady: return "AI answer ready.";
    case LookupRunState::AiDenied: return "AI unavailable.";
  }
  return "Looking up local dictionaries...";
}

std::string_view lookup_ai_dispatch_advance_label(LookupAiDispatchAdvance advance) {
  switch (advance) {
    case LookupAiDispatchAdvance::WaitingForDictionary: return "waiting_for_dictionary";
    case LookupAiDispatchAdvance::Advanced: return "advanced";
    case LookupAiDispatchAdvance::Complete: return "complete";
  }
  return "complete";
}

// The caller chooses the initial state, and it is not checked against the snapshot. Languages and
// the AI setting keep their defaults until preferences are applied.
LookupRun LookupRun::make(LookupTriggerKind trigger, LookupTriggerSnapshot snapshot, LookupRunState initial_state) {
  LookupRun run;
  run.snapshot = std::move(snapshot);
  run.trigger = trigger;
  run.state = initial_state;
  // The anchor is a rectangle of no size at the cursor, placed on the fallback display.
  run.overlay_frame = lookup_overlay_frame_anchored({run.snapshot.cursor.x, run.snapshot.cursor.y, 0, 0}, kFallbackDisplay);
  run.dictionary_ids = {std::string(dictionary::kMockEnglishDictionaryId),
                        std::string(dictionary::kMockTranslationDictionaryId)};
  run.started_at = std::chrono::steady_clock::now();
  push_always(run, kLookupStarted);
  // A captured snapshot puts the run on the capture's clock: the run starts when its capture
  // started, and the capture and recognition are its first milestones, so the timeline, the
  // Debug rows and the log read one set of figures.
  const LookupCaptureTimings& t = run.snapshot.timings;
  if (t.started_at != std::chrono::steady_clock::time_point{}) {
    run.started_at = t.started_at;
    // Replaces the start entry pushed above, since the clock has moved back to the capture.
    // word_ms is used as it is, while recognition_ms is added to capture_ms: 40 ms of capture and
    // 120 ms of recognition put "Text recognised" at 160.
    run.timeline = {{kLookupStarted, 0}, {kScreenCaptured, whole_ms(t.capture_ms)}};
    // A run opened from the pointer's word reaches "Text recognised" later (complete_recognition).
    if (t.word_ms > 0) run.timeline.push_back({kPointerWordRead, whole_ms(t.word_ms)});
    if (t.recognition_ms > 0) run.timeline.push_back({kTextRecognised, whole_ms(t.capture_ms + t.recognition_ms)});
  }
  return run;
}

LookupRun LookupRun::with_lookup_preferences(LookupRun run, std::string source_language, std::string target_language,
                                             const std::vector<std::string>& dictionary_ids) {
  run.source_language = std::move(source_language);
  run.target_language = std::move(target_language);
  run.dictionary_ids = dictionary::normalized_dictionary_card_order(dictionary_ids);
  return run;
}

// The AI setting is copied here because with_lookup_preferences covers just the languages and the
// card order. The run is moved in and out, so the caller must use the returned one.
LookupRun apply_lookup_preferences(const settings::LookupPreferencesSnapshot& preferences, LookupRun run) {
  run.ai_context_enabled = preferences.ai_context_enabled;
  return LookupRun::with_lookup_preferences(std::move(run), preferences.source_language, preferences.target_language,
                                            preferences.dictionary_card_order);
}

std::optional<std::uint64_t> LookupRun::timeline_ms(std::string_view label) const {
  for (const auto& entry : timeline)
    if (entry.label == label) return entry.elapsed_ms;
  return std::nullopt;
}

// The state is set from the cards whatever it was before. Apply them before the AI stream starts:
// a streaming run would fall back to a dictionary state and then refuse further progress.
bool LookupRun::apply_dictionary_cards(std::vector<DictionaryCard> new_cards) {
  if (!word()) return false;
  state = any_found(new_cards) ? LookupRunState::DictionaryFound : LookupRunState::DictionaryMiss;
  cards = std::move(new_cards);
  ai_refined_term.reset();
  push_once(*this, kDictionaryReady);
  return true;
}

// Can be called repeatedly as a poll. The returned value tells the caller to wait for the cards,
// to go on with the stream, or that there is nothing left to start.
LookupAiDispatchAdvance LookupRun::start_external_ai_stream() {
  switch (state) {
    case LookupRunState::Loading: return LookupAiDispatchAdvance::WaitingForDictionary;
    case LookupRunState::DictionaryFound:
    case LookupRunState::DictionaryMiss:
      if (!ai_context_enabled) {
        deny_ai_context(*this);
        return LookupAiDispatchAdvance::Complete;
      }
      state = LookupRunState::AiStreaming;
      reset_ai(*this);
      push_once(*this, kAiStreamStarted);
      return LookupAiDispatchAdvance::Advanced;
    // A repeated call leaves the answer received so far untouched, because the reset happens just
    // on the way into this state.
    case LookupRunState::AiStreaming: return LookupAiDispatchAdvance::Advanced;
    case LookupRunState::NoWord:
    case LookupRunState::AiReady:
    case LookupRunState::AiDenied: return LookupAiDispatchAdvance::Complete;
  }
  return LookupAiDispatchAdvance::Complete;
}

// The way into AI for a run without a word, which start_external_ai_stream treats as complete. It
// skips the dictionary, so such a run streams without cards.
LookupAiDispatchAdvance LookupRun::request_direct_ai_assistance() {
  if (state != LookupRunState::NoWord) return LookupAiDispatchAdvance::Complete;
  if (!ai_context_enabled) {
    deny_ai_context(*this);
    return LookupAiDispatchAdvance::Complete;
  }
  state = LookupRunState::AiStreaming;
  reset_ai(*this);
  push_once(*this, kDirectAiRequested);
  push_once(*this, kAiStreamStarted);
  return LookupAiDispatchAdvance::Advanced;
}

// The answer is the whole text so far and replaces the one held. cut_before passes on a cut made
// earlier, which could not be seen from the shortened text.
bool LookupRun::apply_ai_progress(LookupAiAnswer answer, bool cut_before) {
  if (state != LookupRunState::AiStreaming) return false;
  const bool cut = cap_ai_answer(answer) || cut_before;
  ai_answer_capped = ai_answer_capped || cut;
  // Compared after the cut, so text that grows beyond its cap brings no change and no redraw. The
  // capped flag is set before this and stays set even when false is returned.
  if (answer == ai_answer) return false;
  ai_answer = std::move(answer);
  return true;
}

// Accepted in every state but AiDenied, so a denied run is not revived by a late answer. A second
// finish replaces the text, while the milestone keeps its first time.
bool LookupRun::finish_ai_answer(LookupAiAnswer answer, bool cut_before) {
  if (state == LookupRunState::AiDenied) return false;
  const bool cut = cap_ai_answer(answer) || cut_before;
  ai_answer_capped = ai_answer_capped || cut;
  ai_answer = std::move(answer);
  settle_ai_ready(*this);
  return true;
}

// Takes updates that LookupAiAnswerStream has already cut and does not cut them again; a caller
// with uncut text should use apply_ai_progress. Returns whether the field changed.
bool LookupRun::apply_ai_field(LookupAiFieldUpdate update) {
  if (state != LookupRunState::AiStreaming) return false;
  ai_answer_capped = ai_answer_capped || update.cut;
  const auto set = [](auto& held, auto& value) {
    if (held == value) return false;
    held = std::move(value);
    return true;
  };
  switch (update.field) {
    case LookupAiField::Entry: return set(ai_answer.entry, update.text);
    case LookupAiField::Translation: return set(ai_answer.translation, update.text);
    case LookupAiField::Alternatives: return set(ai_answer.alternatives, update.items);
    case LookupAiField::Explanation: return set(ai_answer.explanation, update.text);
  }
  return false;
}

// The first ending wins: an error after a finished or denied run is ignored. The partial answer is
// dropped, so the overlay and the copied text show the failure and not half an answer.
bool LookupRun::finish_ai_error(std::string text) {
  if (state == LookupRunState::AiReady || state == LookupRunState::AiDenied) return false;
  failure_reason = std::move(text);
  ai_answer = {};
  ai_transport.reset();
  state = LookupRunState::AiDenied;
  push_once(*this, kAiAnswerFailed);
  return true;
}

// Swaps the cards for those of the term the AI settled on and leaves the state alone, so the
// stream can go on. A blank term or a set without a found card is refused, which keeps the earlier
// cards on screen.
bool LookupRun::apply_ai_refined_dictionary_cards(std::string term, std::vector<DictionaryCard> new_cards) {
  if (state != LookupRunState::AiStreaming && state != LookupRunState::AiReady) return false;
  std::string trimmed(text::trim(term));
  if (trimmed.empty() || !any_found(new_cards)) return false;
  cards = std::move(new_cards);
  ai_refined_term = std::move(trimmed);
  push_once(*this, kAiRefinedReady);
  return true;
}

// Adds the full recognition to a run opened early from the pointer's word. The snapshot id must
// match, so a result of another capture is refused, and clearing context_pending makes a second
// call return false.
bool LookupRun::complete_recognition(const LookupTriggerSnapshot& whole) {
  if (!snapshot.context_pending || whole.snapshot_id != snapshot.snapshot_id) return false;
  snapshot.context_pending = false;
  // A recognition that failed after the word was handed on leaves the word as it was shown,
  // without context, and its figures as they were.
  if (!whole.word_candidate.word()) return true;
  snapshot.word_candidate = whole.word_candidate;
  // The run's own clock and its word's time stay as they were shown.
  LookupCaptureTimings& t = snapshot.timings;
  // Saved because the whole set of timings is overwritten next. started_at is empty after a retry,
  // and keeping it so holds the capture's milestone out of the retry's timeline.
  const auto started = t.started_at;
  const double word_ms = t.word_ms;
  t = whole.timings;
  t.started_at = started;
  t.word_ms = word_ms;
  // Only a run on the capture's clock (not a retry) has the capture's milestones.
  if (started != std::chrono::steady_clock::time_point{} && started == this->started_at && t.recognition_ms > 0 &&
      !timeline_ms(kTextRecognised))
    timeline.push_back({kTextRecognised, whole_ms(t.capture_ms + t.recognition_ms)});
  return true;
}

// Rebuilds the run from its own snapshot, so cards, answer and refined term are gone while the
// settings survive. They are moved out first because the assignment from make replaces every
// field. A run with retry_count 1 comes back with 2.
void LookupRun::restart_from_snapshot() {
  const std::uint64_t retries = retry_count;
  const bool ai_context = ai_context_enabled;
  std::string source = std::move(source_language);
  std::string target = std::move(target_language);
  std::vector<std::string> ids = std::move(dictionary_ids);
  LookupTriggerSnapshot copy = snapshot;
  copy.timings.started_at = {};  // a retry starts a clock of its own; the capture's figures stay
  const LookupRunState initial = initial_state_for(copy);
  *this = make(trigger, std::move(copy), initial);
  retry_count = retries + 1;
  ai_context_enabled = ai_context;
  source_language = std::move(source);
  target_language = std::move(target);
  dictionary_ids = std::move(ids);
  ai_transport.reset();
  push_always(*this, kLookupRetryStarted);
}

// Returns true while it applied a chunk. The last chunk also settles the run, so with three chunks
// the third call returns true in AiReady, and a fourth changes no text and returns false.
bool LookupRun::append_next_ai_chunk() {
  const std::vector<LookupAiAnswer> chunks = canned_chunks(display_term());
  if (ai_chunk_index < chunks.size()) {
    ai_answer = chunks[ai_chunk_index];
    ++ai_chunk_index;
    if (ai_chunk_index == chunks.size()) settle_ai_ready(*this);
    return true;
  }
  settle_ai_ready(*this);
  return false;
}

// Builds a run in the wanted state from mock data, without a dictionary or AI service.
// Card-bearing states get their cards first, then the AI states are filled through the canned
// chunks.
LookupRun LookupRun::preview_from_snapshot(LookupTriggerSnapshot snapshot, LookupRunState state) {
  LookupRun run = make(LookupTriggerKind::DebugPreview, std::move(snapshot), state);
  switch (state) {
    case LookupRunState::DictionaryFound:
    case LookupRunState::AiStreaming:
    case LookupRunState::AiReady:
      run.cards = dictionary::mock_dictionary_cards_with_preferences(run.display_term(), run.source_language,
                                                                     run.target_language, run.dictionary_ids);
      break;
    case LookupRunState::DictionaryMiss: run.cards = dictionary::mock_dictionary_miss_cards(run.display_term()); break;
    case LookupRunState::Loading:
    case LookupRunState::NoWord:
    case LookupRunState::AiDenied: break;
  }
  if (state == LookupRunState::AiStreaming) {
    (void)run.append_next_ai_chunk();
    (void)run.append_next_ai_chunk();
  } else if (state == LookupRunState::AiReady) {
    // The body is empty because the call in the condition does the work; the loop ends on the call
    // that finds no chunk left.
    while (run.append_next_ai_chunk()) {
    }
  }
  return run;
}

// The entry is used just when translation, alternatives and explanation give no line, so the
// looked-up word is not repeated above its own translation. An answer with all fields blank gives
// an empty string.
std::string LookupRun::ai_display_text() const {
  std::vector<std::string> lines;
  if (auto translation = text::trim(ai_answer.translation); !translation.empty()) lines.emplace_back(translation);
  if (auto line = lookup_alternatives_line(ai_answer.alternatives)) lines.push_back(std::move(*line));
  if (auto explanation = text::trim(ai_answer.explanation); !explanation.empty()) lines.emplace_back(explanation);
  if (lines.empty()) {
    if (auto entry = text::trim(ai_answer.entry); !entry.empty()) lines.emplace_back(entry);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Entries appear in the order they were added, as in "Lookup started=0 ms; Screen captured=40 ms".
// Recognition completed late is added at the end with its own earlier time, so the figures need
// not rise from left to right.
std::string lookup_timings_diagnostic_summary(const LookupRun& run) {
  if (run.timeline.empty()) return "none";
  std::string out;
  for (const auto& entry : run.timeline) {
    if (!out.empty()) out += "; ";
    out += std::string(entry.label) + "=" + std::to_string(entry.elapsed_ms) + " ms";
  }
  return out;
}

}  // namespace qm::lookup
