/*
 * Flattens history entries into plain values that a feedback request can carry. lookup_attachment
 * picks the entry, last_lookup_from_entry copies its texts, and the caller's timings are moved in
 * unchanged.
 */
#include "feedback/feedback_attachment.h"

#include <variant>

namespace qm::feedback {

server::FeedbackLastLookup last_lookup_from_entry(const history::HistoryEntry& entry) {
  server::FeedbackLastLookup lookup;
  lookup.word = entry.result.word();
  lookup.source_language = entry.source_language;
  lookup.target_language = entry.target_language;
  // A dictionary hit hands on its optional preview, so a hit without one leaves the result unset.
  if (const auto* ai = std::get_if<history::AiAnswer>(&entry.result.value)) {
    lookup.result = ai->answer;
  } else if (const auto* hit = std::get_if<history::DictionaryHit>(&entry.result.value)) {
    lookup.result = hit->definition_preview;
  }
  if (entry.source_context) {
    lookup.source_app_name = entry.source_context->app_name;
    lookup.source_window_title = entry.source_context->window_title;
  }
  lookup.captured_at = history::format_captured_at(entry.captured_at);
  return lookup;
}

std::optional<FeedbackLookupAttachment> lookup_attachment(const std::vector<history::HistoryEntry>& entries_newest_first,
                                                          std::vector<server::FeedbackTiming> timings) {
  // front() on an empty vector is undefined, so this test comes first. Nothing is sorted here: the
  // caller's order decides which entry counts.
  if (entries_newest_first.empty()) return std::nullopt;
  const history::HistoryEntry& newest = entries_newest_first.front();
  return FeedbackLookupAttachment{last_lookup_from_entry(newest), std::move(timings), newest.capture_path};
}

}  // namespace qm::feedback
