/*
 * Turns a lookup run into text for people and logs: the overlay's answer area, the copied text,
 * the debug rows and the labelled context of an AI request. The LookupRun methods here are const
 * and need no call before them; each reads the run as it stands and picks its words by state. Two
 * tests shape the answer: whether the AI returned content, and whether its entry is blank. The row
 * builders share dictionary_summary and ai_transport_summary_label, so the same fact reads alike
 * in both lists. A missing value becomes a fixed word such as "Pending", or its row is left out.
 */
#include "lookup/lookup_presentation.h"

#include <cstdio>

#include <algorithm>

#include "lookup/lookup_run.h"
#include "qm/text.h"

namespace qm::lookup {
namespace {

// The entry is not counted, so callers that also accept an answer holding just its entry test
// ai_answer.entry themselves. A non-empty alternatives list counts even when its items are blank.
bool has_ai_content(const LookupAiAnswer& answer) {
  return !text::is_blank(answer.translation) || !text::is_blank(answer.explanation) || !answer.alternatives.empty();
}

bool any_card_found(const std::vector<DictionaryCard>& cards) {
  return std::any_of(cards.begin(), cards.end(),
                     [](const DictionaryCard& card) { return card.status == DictionaryCardStatus::Found; });
}

std::optional<std::string> non_blank_trimmed(const std::string& value) {
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The word is tested before the cards, so a run without a word does not read as "Pending", which
// stands for a word whose cards have not arrived.
std::string_view dictionary_summary(const LookupRun& run) {
  if (!run.word()) return "No selected word";
  if (run.cards.empty()) return "Pending";
  return any_card_found(run.cards) ? "Dictionary entry ready." : "No dictionary result.";
}

LookupOverlayAnswerPresentation message_only(std::string message) {
  LookupOverlayAnswerPresentation presentation;
  presentation.message = std::move(message);
  return presentation;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// The overlay block and ai_display_text both use this line, so the copied text matches what the
// overlay shows.
std::optional<std::string> lookup_alternatives_line(const std::vector<std::string>& alternatives) {
  if (alternatives.empty()) return std::nullopt;
  std::string line = "Also: ";
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i) line += ", ";
    line += alternatives[i];
  }
  return line;
}

// Each state gives one of three shapes: a message, an AI block or a status line alone. AiStreaming
// is the one state that can carry a block and a status line together.
std::optional<LookupOverlayAnswerPresentation> LookupRun::overlay_answer_presentation() const {
  const bool ai_content = has_ai_content(ai_answer);
  const bool blank_entry = text::is_blank(ai_answer.entry);
  // With cards and no trace of an AI answer, the cards already tell the result. With an empty card
  // list the same states fall through to the short messages at the end of the switch.
  if (!ai_content && blank_entry && !cards.empty() &&
      (state == LookupRunState::DictionaryFound || state == LookupRunState::DictionaryMiss)) {
    return std::nullopt;
  }
  switch (state) {
    case LookupRunState::AiDenied: {
      // A denial without a recorded reason is treated as a missing sign-in, so this default also
      // switches on the sign-in offer below.
      const std::string text = failure_reason.value_or(std::string(kSignInForAiText));
      // Next to cards, the disabled setting needs no mention. Without cards, as after a direct
      // request from NoWord, the text is shown so that the refusal is visible.
      if (text == kAiContextDisabledText && !cards.empty()) return std::nullopt;
      LookupOverlayAnswerPresentation presentation = message_only(text);
      // The offer depends on an exact match with the constant; any other failure text shows as a
      // plain message without it.
      presentation.offers_sign_in = text == kSignInForAiText;
      return presentation;
    }
    case LookupRunState::AiStreaming:
    case LookupRunState::AiReady: {
      // Emptiness is an outcome once the answer is finished. During streaming it is normal, and
      // the code below builds a block for it.
      if (!ai_content && blank_entry && state == LookupRunState::AiReady) {
        return message_only("AI Context returned an empty answer.");
      }
      LookupOverlayAiBlock block;
      block.headline = blank_entry ? std::string(text::trim(display_term())) : std::string(text::trim(ai_answer.entry));
      block.translation = non_blank_trimmed(ai_answer.translation);
      block.alternatives_line = lookup_alternatives_line(ai_answer.alternatives);
      block.explanation = non_blank_trimmed(ai_answer.explanation);
      block.streaming = state == LookupRunState::AiStreaming;
      LookupOverlayAnswerPresentation presentation;
      presentation.ai_block = std::move(block);
      // The status line goes away once an entry or other content arrives. Until then the block
      // still has the display term as its headline.
      if (state == LookupRunState::AiStreaming && !ai_content && blank_entry)
        presentation.status_line = lookup_run_status_text(LookupRunState::AiStreaming);
      return presentation;
    }
    case LookupRunState::Loading: {
      LookupOverlayAnswerPresentation presentation;
      presentation.status_line = lookup_run_status_text(LookupRunState::Loading);
      return presentation;
    }
    case LookupRunState::NoWord: {
      const LookupNoWord* no_word = snapshot.word_candidate.no_word();
      // The recorded reason is shown when missing_model is set. Other causes get the general hint,
      // and their own reason can still be read in debug_rows.
      LookupOverlayAnswerPresentation presentation =
          message_only(no_word && no_word->missing_model
                           ? no_word->reason
                           : std::string("No readable word was found under the cursor. Try again over a word."));
      presentation.offers_ask_ai = true;
      return presentation;
    }
    // If there are cards, this message and the next are reached just when the run also holds AI
    // content or an entry, because the check at the top returns otherwise.
    case LookupRunState::DictionaryFound: return message_only("Dictionary results are ready.");
    case LookupRunState::DictionaryMiss: return message_only("No dictionary entry found.");
  }
  return std::nullopt;
}

std::string LookupRun::copy_payload() const {
  std::vector<std::string> lines;
  lines.push_back("Quimbral lookup: " + display_term());
  if (const auto& source = snapshot.source_context) {
    lines.push_back("Source app: " + source->app_name);
    if (source->window_title) lines.push_back("Source window: " + *source->window_title);
  }
  // The entry is tested as well because ai_display_text falls back to it when the other fields are
  // blank. Without an answer, the status text of the state takes this place.
  if (has_ai_content(ai_answer) || !text::is_blank(ai_answer.entry))
    lines.push_back("AI answer: " + ai_display_text());
  else
    lines.emplace_back(lookup_run_status_text(state));
  // A found card gets a heading just for a list that has items: a card titled "T" with the single
  // translation "x" adds "T translations:" and "- x".
  for (const auto& card : cards) {
    if (card.status != DictionaryCardStatus::Found) continue;
    if (!card.translations.empty()) {
      lines.push_back(card.title + " translations:");
      for (const auto& translation : card.translations) lines.push_back("- " + translation);
    }
    if (!card.definitions.empty()) {
      lines.push_back(card.title + " definitions:");
      for (const auto& definition : card.definitions) lines.push_back("- " + definition);
    }
  }
  return join_lines(lines);
}

// Attempts and retries take their plural separately: 1 and 0 give "1 attempt, 0 retries", 2 and 1
// give "2 attempts, 1 retry".
std::string LookupRun::ai_transport_summary_label() const {
  if (!ai_transport) return "Pending";
  const auto [attempts, retries] = *ai_transport;
  return std::to_string(attempts) + (attempts == 1 ? " attempt, " : " attempts, ") + std::to_string(retries) +
         (retries == 1 ? " retry" : " retries");
}

namespace {
std::string capture_timings_label(const LookupCaptureTimings& t) {
  char buffer[160];
  // snprintf cuts at the buffer's size instead of writing past it. The path and polarity are added
  // to the string afterwards, so the buffer does not limit their length.
  std::snprintf(buffer, sizeof buffer, "capture %.1f ms; word %.1f ms; recognition %.1f ms; total %.1f ms", t.capture_ms,
                t.word_ms, t.recognition_ms, t.total_ms);
  std::string out = buffer;
  if (!t.recognition_path.empty()) out += "; " + t.recognition_path;
  if (!t.polarity.empty()) out += "; colours: " + t.polarity;
  return out;
}
}  // namespace

std::vector<LookupDebugRow> LookupRun::debug_rows() const {
  const LookupNoWord* no_word = snapshot.word_candidate.no_word();
  std::string ai_context;
  switch (state) {
    case LookupRunState::AiStreaming:
    case LookupRunState::AiReady:
    case LookupRunState::AiDenied: ai_context = std::string(lookup_run_state_label(state)); break;
    case LookupRunState::Loading:
    case LookupRunState::NoWord:
    case LookupRunState::DictionaryFound:
    case LookupRunState::DictionaryMiss: ai_context = "AI pending"; break;
  }
  std::string failure;
  // The first cause that applies wins. A NoWord run with a permission error shows the permission
  // text here, and its no-word reason still gets a row of its own at the end.
  if (state == LookupRunState::AiDenied)
    failure = failure_reason.value_or("AI unavailable.");
  else if (snapshot.permission_error)
    failure = *snapshot.permission_error;
  else if (no_word)
    failure = no_word->reason;
  else
    failure = "None";
  std::string copy;
  switch (copy_status.kind) {
    case LookupCopyStatus::Kind::NotCopied: copy = "Not copied"; break;
    case LookupCopyStatus::Kind::Copied: copy = "Copied"; break;
    case LookupCopyStatus::Kind::Failed: copy = "Copy failed: " + copy_status.failure; break;
  }
  const auto& source = snapshot.source_context;
  std::vector<LookupDebugRow> rows = {
      {"Trigger", std::string(lookup_trigger_label(trigger))},
      {"Snapshot", snapshot.debug_summary()},
      {"Word candidate", display_term()},
      {"Cursor", format_cursor(snapshot.cursor)},
      {"Word candidate source", snapshot.word_candidate.source_label()},
      {"Source app", source ? source->display_label() : "Source app unavailable"},
      {"Capture preview", capture_preview_label(snapshot.capture)},
      {"Dictionary", std::string(dictionary_summary(*this))},
      {"AI Context", std::move(ai_context)},
      {"Overlay state", std::string(lookup_run_state_label(state))},
      {"Failure reason", std::move(failure)},
      {"Copy status", std::move(copy)},
      {"Retry count", std::to_string(retry_count)},
      {"AI transport", ai_transport_summary_label()},
  };
  // A default time point means the snapshot has no capture clock. restart_from_snapshot clears it,
  // so a retry gets no row for the earlier capture's timings.
  if (const LookupCaptureTimings& t = snapshot.timings; t.started_at != std::chrono::steady_clock::time_point{})
    rows.push_back({"Capture timings", capture_timings_label(t)});
  // The rows from here on depend on the data, so their positions shift between runs; find them by
  // label.
  if (source && source->app_id) rows.push_back({"Source app id", *source->app_id});
  if (source && source->window_title) rows.push_back({"Source window", *source->window_title});
  if (snapshot.permission_error) rows.push_back({"Capture permission", *snapshot.permission_error});
  if (no_word) rows.push_back({"Word candidate error", no_word->reason});
  return rows;
}

std::vector<LookupAiRequestContext> LookupRun::ai_request_context() const {
  const LookupWordFound* found = word();
  const auto& source = snapshot.source_context;
  // These rows are present in every run, with a fixed word where data is lacking. "AI Context"
  // shows the setting here, while the row of that name in debug_rows shows the run's state.
  std::vector<LookupAiRequestContext> rows = {
      {"AI trace id", lookup_ai_trace_id(*this)},
      {"AI transport", ai_transport_summary_label()},
      {"AI selected word", found ? found->term : "Unavailable"},
      {"AI language pair", source_language + " -> " + target_language},
      {"AI OCR source", snapshot.word_candidate.source_label()},
      {"AI OCR context", found && found->ocr_context ? *found->ocr_context : "Unavailable"},
      {"AI dictionary source", ai_refined_term ? "AI refined" : "OCR"},
      {"AI dictionary context", std::string(dictionary_summary(*this))},
      {"AI screenshot context", capture_preview_label(snapshot.capture)},
      {"AI image crop", snapshot.image() ? "Available" : "Unavailable"},
      {"AI Context", ai_context_enabled ? "Enabled" : "Disabled"},
      {"AI source app", source ? source->app_name : "Source app unavailable"},
  };
  if (source && source->window_title) rows.push_back({"AI source window", *source->window_title});
  return rows;
}

// Joins the rows into one line, starting for example "AI trace id=desktop-vexa-7-0; AI
// transport=Pending".
std::string lookup_ai_request_context_diagnostic_summary(const LookupRun& run) {
  std::string out;
  for (const auto& row : run.ai_request_context()) {
    if (!out.empty()) out += "; ";
    out += std::string(row.label) + "=" + row.value;
  }
  return out.empty() ? "none" : out;
}

// A retry keeps its snapshot and raises retry_count, so the count tells the attempts apart:
// snapshot 7 gives "desktop-vexa-7-0" first and "desktop-vexa-7-1" after one restart.
std::string lookup_ai_trace_id(const LookupRun& run) {
  return "desktop-vexa-" + std::to_string(run.snapshot.snapshot_id) + "-" + std::to_string(run.retry_count);
}

}  // namespace qm::lookup
