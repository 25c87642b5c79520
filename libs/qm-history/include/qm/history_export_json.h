#pragma once
// The JSON form of exported history entries: one array of objects with the members "word",
// "result" (tagged by "kind"), "source_context", "captured_at", "monitor_name", "ocr_context",
// "source_language" and "target_language", always present and in this order; absent values are
// null, and the stored dictionary JSON is nested as a value with its own member order.
#include <string>
#include <vector>

#include "qm/history_entry.h"

namespace qm::history {

[[nodiscard]] Json export_entry_json(const HistoryExportEntry& entry);
[[nodiscard]] Json export_entries_json(const std::vector<HistoryExportEntry>& entries);
// RFC 3339 in UTC ending in "Z", the fraction only when not zero (3, 6 or 9 digits).
[[nodiscard]] std::string export_time_text(HistoryTime time);

}  // namespace qm::history
