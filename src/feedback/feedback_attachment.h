#pragma once
// What "Include my last lookup" sends: the newest history entry's texts, the current run's
// timings and the path of the entry's screenshot, which the submit task reads under a size cap.
// Plain values and pure functions; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qm/history_entry.h"
#include "server/feedback_submit_types.h"

namespace qm::feedback {

struct FeedbackLookupAttachment {
  server::FeedbackLastLookup last_lookup;
  std::vector<server::FeedbackTiming> timings;  // the current run's, in its order
  std::optional<std::filesystem::path> screenshot_path;
};

// The entry's word, languages, result text (the AI answer, or the dictionary preview when there
// is one), source application and window title (never the application id), and its capture
// time as RFC 3339 with the "+00:00" offset.
[[nodiscard]] server::FeedbackLastLookup last_lookup_from_entry(const history::HistoryEntry& entry);

// The attachment of the newest entry; nothing when the history is empty.
[[nodiscard]] std::optional<FeedbackLookupAttachment> lookup_attachment(
    const std::vector<history::HistoryEntry>& entries_newest_first, std::vector<server::FeedbackTiming> timings);

}  // namespace qm::feedback
