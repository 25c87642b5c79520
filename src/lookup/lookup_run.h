#pragma once
// The record of one lookup, from the trigger to the dismissal of its overlay: the snapshot, the
// preferences in force when it started, its state, the overlay frame, the dictionary cards, the
// AI answer, a timeline of milestones and a few counters. A plain value: every transition is a
// pure function that returns whether it changed anything (or the AI dispatch advance); one that
// does not apply drops its argument and leaves the run as it was. The flow owns the active run
// inside a LookupRunEntity and notifies after each change; history, Debug and diagnostics get
// copies, which share the snapshot's crop.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/lookup_presentation.h"
#include "lookup/lookup_snapshot.h"
#include "qm/dictionary_card.h"
#include "qm/display_source.h"
#include "settings/settings_snapshot.h"

namespace qm::lookup {

using dictionary::DictionaryCard;
using dictionary::DictionaryCardStatus;

enum class LookupTriggerKind : std::uint8_t {
  Hotkey = 0,        // the hotkey, the tray's Look Up and the development lookup
  DebugPreview = 1,  // runs built by preview_from_snapshot for the preview gallery
};
// "hotkey" or "debug_preview".
[[nodiscard]] std::string_view lookup_trigger_label(LookupTriggerKind kind);

enum class LookupRunState : std::uint8_t {
  Loading = 0,
  NoWord = 1,
  DictionaryFound = 2,
  DictionaryMiss = 3,
  AiStreaming = 4,
  AiReady = 5,
  AiDenied = 6,
};
// "Loading", "No word", "Dictionary found", "Dictionary miss", "AI streaming", "AI ready", "AI denied".
[[nodiscard]] std::string_view lookup_run_state_label(LookupRunState state);
// The state's sentence in the copy payload: "Looking up local dictionaries...", ... "AI unavailable.".
[[nodiscard]] std::string_view lookup_run_status_text(LookupRunState state);

// What start_external_ai_stream and request_direct_ai_assistance tell the caller to do next.
enum class LookupAiDispatchAdvance : std::uint8_t {
  WaitingForDictionary = 0,  // the dictionary stage has not finished: nothing to do yet
  Advanced = 1,              // the run is AI streaming: start the AI stream
  Complete = 2,              // no AI call will be made: hand the run on as finished
};
// "waiting_for_dictionary", "advanced", "complete".
[[nodiscard]] std::string_view lookup_ai_dispatch_advance_label(LookupAiDispatchAdvance advance);

inline constexpr std::string_view kAiContextDisabledText = "AI Context is turned off in Lookup.";
inline constexpr std::string_view kSignInForAiText = "Sign in to use AI Context.";
inline constexpr std::string_view kNoWordForAiText = "No word was selected for AI Context.";

struct LookupAiAnswer {
  std::string entry;  // the headword the AI settled on
  std::string translation;
  std::vector<std::string> alternatives;
  std::string explanation;
  bool operator==(const LookupAiAnswer&) const = default;
};

// What one AI answer may hold, in characters (Unicode scalar values), so that no answer the
// service sends can stall the overlay or fill the history: a cap per field (the alternatives
// count as one field: each item's characters and one for its separator) and one on the whole
// answer, which the fields share in the order entry, translation, alternatives, explanation.
// A field that is cut keeps its start and ends with kAiAnswerCutMark, within its cap.
struct LookupAiAnswerCaps {
  std::size_t entry = 200;
  std::size_t translation = 1000;
  std::size_t alternatives = 1000;
  std::size_t explanation = 4000;
  std::size_t whole = 5000;
};
inline constexpr LookupAiAnswerCaps kAiAnswerCaps{};
inline constexpr std::string_view kAiAnswerCutMark = "\u2026";  // "…"

// Cuts `text` to at most `cap` characters, the last of them the cut mark; true when it cut. An
// invalid UTF-8 byte counts as one character.
bool cap_ai_text(std::string& text, std::size_t cap);
// Cuts each field, then the whole answer, to the caps; true when anything was cut. Applying it
// to an answer it returned changes nothing.
bool cap_ai_answer(LookupAiAnswer& answer, const LookupAiAnswerCaps& caps = kAiAnswerCaps);

// The four fields of an AI answer, in the order they share the whole cap.
enum class LookupAiField : std::uint8_t { Entry = 0, Translation = 1, Alternatives = 2, Explanation = 3 };

// One field of the AI answer as the run must now hold it, already cut to the caps on the AI
// worker (LookupAiAnswerStream): the only cut a streamed field gets. `items` for Alternatives,
// `text` for the others.
struct LookupAiFieldUpdate {
  LookupAiField field = LookupAiField::Entry;
  std::string text;
  std::vector<std::string> items;
  bool cut = false;  // this field was cut
};

// The AI worker's copy of the answer so far, each field as the service last sent it. A streamed
// change replaces its field whole; `apply` returns that field cut to its cap and to what the whole
// cap leaves it after the fields before it, then each later field whose cut moved with that share.
// The fields come out as cap_ai_answer cuts the whole answer, one field copied per change.
class LookupAiAnswerStream {
 public:
  [[nodiscard]] std::vector<LookupAiFieldUpdate> apply(LookupAiField field, std::string text,
                                                       std::vector<std::string> items);

 private:
  LookupAiAnswer sent_;
  std::array<std::size_t, 4> limit_{};  // the limit each field was last cut to
  std::array<std::size_t, 4> cost_{};   // what it then took of the whole cap
  std::array<bool, 4> cut_{};
};

struct LookupCopyStatus {
  enum class Kind : std::uint8_t { NotCopied, Copied, Failed };
  Kind kind = Kind::NotCopied;
  std::string failure;  // Failed only: "clipboard text was unavailable", "clipboard read-back differed"
  bool operator==(const LookupCopyStatus&) const = default;
};

// The attempts and retries the service client reported for the AI call.
struct LookupAiTransport {
  std::uint32_t attempt_count = 0;
  std::uint32_t retry_count = 0;
  bool operator==(const LookupAiTransport&) const = default;
};

struct LookupTimelineEntry {
  std::string_view label;    // one of the fixed milestone labels
  std::uint64_t elapsed_ms;  // since started_at, truncated
  bool operator==(const LookupTimelineEntry&) const = default;
};

// One labelled row of what an AI request of the run carries.
struct LookupAiRequestContext {
  std::string_view label;
  std::string value;
  bool operator==(const LookupAiRequestContext&) const = default;
};

struct LookupRun {
  LookupTriggerSnapshot snapshot;
  LookupTriggerKind trigger = LookupTriggerKind::Hotkey;
  bool ai_context_enabled = true;
  LookupRunState state = LookupRunState::Loading;
  platform::RectF overlay_frame;  // points
  std::vector<DictionaryCard> cards;  // one per selected dictionary, in the user's order
  std::string source_language = "en";
  std::string target_language = "ru";
  std::vector<std::string> dictionary_ids;
  LookupAiAnswer ai_answer;
  std::vector<LookupTimelineEntry> timeline;
  std::optional<std::string> ai_refined_term;
  std::optional<std::string> failure_reason;
  LookupCopyStatus copy_status;
  std::chrono::steady_clock::time_point started_at;
  std::uint64_t ai_chunk_index = 0;  // previews only
  std::uint64_t retry_count = 0;
  std::optional<LookupAiTransport> ai_transport;
  // The AI answer was cut to the caps at least once since the run (or its retry) started.
  bool ai_answer_capped = false;

  // A run just started: AI Context on, "en" -> "ru", the two mock dictionary ids, the frame on an
  // assumed 1440 x 900 display, timeline "Lookup started".
  [[nodiscard]] static LookupRun make(LookupTriggerKind trigger, LookupTriggerSnapshot snapshot,
                                      LookupRunState initial_state);
  // The two languages and the card order (normalised) in force for this run.
  [[nodiscard]] static LookupRun with_lookup_preferences(LookupRun run, std::string source_language,
                                                         std::string target_language,
                                                         const std::vector<std::string>& dictionary_ids);
  // A canned run for the preview gallery, with mock cards and canned AI chunks by state.
  [[nodiscard]] static LookupRun preview_from_snapshot(LookupTriggerSnapshot snapshot, LookupRunState state);

  [[nodiscard]] const LookupWordFound* word() const { return snapshot.word_candidate.word(); }
  [[nodiscard]] const std::string& display_term() const { return snapshot.display_term(); }

  // Transitions.
  bool apply_dictionary_cards(std::vector<DictionaryCard> cards);
  [[nodiscard]] LookupAiDispatchAdvance start_external_ai_stream();
  [[nodiscard]] LookupAiDispatchAdvance request_direct_ai_assistance();
  // Both hold the answer within kAiAnswerCaps and note in `ai_answer_capped` when it was cut,
  // here or, as `cut_before` says, on its way (the AI worker cuts each field it receives).
  bool apply_ai_progress(LookupAiAnswer answer, bool cut_before = false);
  bool finish_ai_answer(LookupAiAnswer answer, bool cut_before = false);
  // A streamed field, already cut on the AI worker: set as it is, without another cut.
  bool apply_ai_field(LookupAiFieldUpdate update);
  bool finish_ai_error(std::string text);
  bool apply_ai_refined_dictionary_cards(std::string term, std::vector<DictionaryCard> cards);
  // A run opened from the pointer's word gets the rest of its recognition: the word's OCR
  // context and the recognition's figures from `whole` (the same capture's whole outcome).
  // False when the run was not waiting for it.
  bool complete_recognition(const LookupTriggerSnapshot& whole);
  void restart_from_snapshot();
  bool append_next_ai_chunk();

  // The answer as one text: translation, "Also: ...", explanation; the entry when none of these.
  [[nodiscard]] std::string ai_display_text() const;

  // Presentation.
  [[nodiscard]] std::optional<LookupOverlayAnswerPresentation> overlay_answer_presentation() const;
  [[nodiscard]] std::string copy_payload() const;
  // "Pending", or "{n} attempt(s), {m} retr(y|ies)".
  [[nodiscard]] std::string ai_transport_summary_label() const;
  [[nodiscard]] std::vector<LookupDebugRow> debug_rows() const;
  [[nodiscard]] std::vector<LookupAiRequestContext> ai_request_context() const;

  // The milestone with that label, if reached.
  [[nodiscard]] std::optional<std::uint64_t> timeline_ms(std::string_view label) const;
};

// "desktop-vexa-{snapshot id}-{retry count}".
[[nodiscard]] std::string lookup_ai_trace_id(const LookupRun& run);
// "{label}={ms} ms" joined with "; "; "none" for an empty timeline.
[[nodiscard]] std::string lookup_timings_diagnostic_summary(const LookupRun& run);
// "{label}={value}" joined with "; "; "none" without rows.
[[nodiscard]] std::string lookup_ai_request_context_diagnostic_summary(const LookupRun& run);

// The run with the AI Context flag, the languages and the card order of the preferences.
[[nodiscard]] LookupRun apply_lookup_preferences(const settings::LookupPreferencesSnapshot& preferences, LookupRun run);

}  // namespace qm::lookup
