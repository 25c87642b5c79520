#pragma once
// Turning one finished lookup into one history entry, on a background thread: which result is
// stored, the lossless WebP screenshot and its thumbnail, the entry and its card JSON, the insert
// (with its retention) and the list read back. Nothing here touches the main thread's state.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm/dictionary_card.h"
#include "qm/history_entry.h"
#include "qm/history_image.h"
#include "qm/source_context.h"

namespace qm::history {

using dictionary::DictionaryCard;

enum class HistoryTrigger : std::uint8_t { Hotkey = 0, DebugPreview = 1 };
// "hotkey", "debug_preview".
[[nodiscard]] std::string_view history_trigger_text(HistoryTrigger trigger);

// The real screenshot crop of a lookup, in screen points.
struct HistoryCrop {
  // Materialises the crop's RGBA pixels; none when they cannot be had. Called once, on the
  // recording's background thread.
  std::function<std::optional<RgbaImage>()> rgba_image;
  std::uint32_t width_points = 0;
  std::uint32_t height_points = 0;
  double origin_x = 0;
  double origin_y = 0;
};

// What the recording reads of a finished lookup run: a plain copy, owned by the recording.
struct HistoryLookupRecording {
  std::uint64_t snapshot_id = 0;
  HistoryTrigger trigger = HistoryTrigger::Hotkey;
  std::optional<HistoryCrop> crop;  // none: a mock capture (the previews), never recorded
  // The capture backend's name for the crop's monitor.
  std::string monitor_name;
  double pointer_x = 0;  // screen points
  double pointer_y = 0;
  // The recognised word, or for a lookup without one its display text.
  std::string word;
  // Set for a lookup without a word: why there is none.
  std::optional<std::string> no_word_reason;
  std::string word_source_label;
  std::optional<std::string> ai_refined_term;
  // The headword the AI answer settled on, trimmed; empty without one.
  std::string ai_entry;
  std::vector<DictionaryCard> cards;
  // The AI answer as one text; empty without one.
  std::string ai_display_text;
  std::optional<source_context::SourceContext> source_context;
  std::string source_language;
  std::string target_language;

  // The term the logs name: the word, or for a lookup without one the reason.
  [[nodiscard]] const std::string& log_term() const { return no_word_reason ? *no_word_reason : word; }
  // The word the entry is kept under: the recognised word, or for a lookup without one (Ask AI
  // about screen over a blank area) the AI answer's headword, never the display text that stands
  // in for a word. None when the lookup has neither: it is not recorded.
  [[nodiscard]] std::optional<std::string> recorded_word() const;
};

struct HistoryRecordOutcome {
  std::string term;
  // The whole history after the insert, newest first, without the rows that did not read; none
  // when the list could not be read back at all (the entry is stored all the same).
  std::optional<std::vector<HistoryEntry>> entries;
  std::uint64_t snapshot_id = 0;
};
struct HistoryRecordSkipped {};
struct HistoryRecordFailed {
  std::string message;
};
// The recording's answer: saved, nothing to store, or the error text.
using HistoryRecordAnswer = std::variant<HistoryRecordOutcome, HistoryRecordSkipped, HistoryRecordFailed>;

inline constexpr std::size_t kHistoryMaxEntries = 500;
inline constexpr ImageSize kThumbnailBox{240, 135};

// {"title", "status", "headword", "translations", "definitions", "reason"}, in that order.
[[nodiscard]] Json dictionary_card_json(const DictionaryCard& card);
// {"lookup_source", "ai_refined_entry", "cards"}; none for a run without cards.
[[nodiscard]] std::optional<Json> dictionary_json(const HistoryLookupRecording& run);
// The stored result: the first found card with a definition or translation as a dictionary hit
// (under the AI-refined headword when there is one), else the AI text as an answer, each under
// recorded_word() otherwise; none when there is neither, or no word to keep it under.
[[nodiscard]] std::optional<HistoryResultOf<HistoryResult>> history_result_of(const HistoryLookupRecording& run);

// The whole recording (runs on a background thread, from start to end without waiting on
// anything but the database's locks). Logs its own outcome under `history_record_worker`.
[[nodiscard]] HistoryRecordAnswer record_lookup_history_on_worker(const HistoryLookupRecording& run,
                                                                  const std::filesystem::path& root,
                                                                  const std::string& source_language,
                                                                  const std::string& target_language);

}  // namespace qm::history
