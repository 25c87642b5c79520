#pragma once
// What the Home and History pages draw of the history: the filter of the History page with its
// date buckets, and the presentation records with every text already formatted. Every date is a
// UTC calendar date and "now" is always given by the caller, so the same state and the same now
// give the same texts on any machine. Pure: nothing here changes the state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_state.h"

namespace qm::history {

enum class HistoryPeriod : std::uint8_t { All = 0, Today = 1, ThisWeek = 2 };
// "All", "Today", "This week".
[[nodiscard]] std::string_view history_period_label(HistoryPeriod period);
// "all", "today", "this-week": the chip ids' keys.
[[nodiscard]] std::string_view history_period_key(HistoryPeriod period);

inline constexpr std::chrono::seconds kHistoryWeekWindow{604800};
inline constexpr std::chrono::seconds kHistoryFutureTolerance{60};
inline constexpr std::size_t kHistoryPageRowLimit = 500;
inline constexpr std::string_view kUnknownApp = "Unknown app";

struct HistoryFilter {
  std::string query;  // as typed; matching trims and lower-cases it
  std::optional<std::string> source;
  std::optional<std::string> language;
  HistoryPeriod period = HistoryPeriod::All;

  // Period, source, language, query, in this order.
  [[nodiscard]] bool matches(const HistoryEntry& entry, HistoryTime now) const;
  // The query trimmed and fully lower-cased once, for matching many entries.
  [[nodiscard]] std::string normalized_query() const;
  [[nodiscard]] bool matches_with(const HistoryEntry& entry, HistoryTime now, std::string_view lowered_query) const;
  bool operator==(const HistoryFilter&) const = default;
};

// "Today", "Yesterday", "This week" (the six days before today, and anything after today), else
// "%b %-d" in now's year or "%b %-d, %Y".
[[nodiscard]] std::string bucket_label(HistoryTime captured_at, HistoryTime now);

struct HistoryFilterOption {
  std::string label;
  std::optional<std::string> value;  // absent for the leading all-values option
  bool operator==(const HistoryFilterOption&) const = default;
  // The select's own search: trimmed and lower-cased; empty matches every option.
  [[nodiscard]] bool matches(std::string_view search) const;
};
// The leading option with `all_label` and no value, then one option per value, in order.
[[nodiscard]] std::vector<HistoryFilterOption> filter_options(std::string_view all_label,
                                                              const std::vector<std::string>& values);

// "Just now", "{}m ago", "{}h ago", else the date ("%b %-d" this year, "%b %-d, %Y").
[[nodiscard]] std::string relative_time_label(HistoryTime captured_at, HistoryTime now);
// The entry's source app name, or "Unknown app".
[[nodiscard]] std::string source_app_name(const HistoryEntry& entry);
[[nodiscard]] std::string entry_language_pair(const HistoryEntry& entry);

struct HistoryEntrySnapshot {
  std::uint64_t id = 0;
  std::string word;
  std::string result_label;  // "Dictionary hit" or "AI answer"
  std::string text;
  std::string source_label;
  std::string time_label;
  std::string meta;  // "{source_label} - {time_label}"
  std::string language_pair;
  std::filesystem::path thumbnail_path;

  [[nodiscard]] static HistoryEntrySnapshot from_history_entry(const HistoryEntry& entry, HistoryTime now);
  bool operator==(const HistoryEntrySnapshot&) const = default;
};

struct HistoryHomeSnapshot {
  std::vector<HistoryEntrySnapshot> rows;  // at most five, newest first
  std::size_t entry_count = 0;
  std::optional<std::string> unavailable_message;
  bool operator==(const HistoryHomeSnapshot&) const = default;
};

struct HistoryBucketSnapshot {
  std::string label;
  std::vector<HistoryEntrySnapshot> rows;
  bool operator==(const HistoryBucketSnapshot&) const = default;
};

struct HistoryPageSnapshot {
  std::vector<HistoryBucketSnapshot> buckets;
  std::vector<std::string> source_options;    // over every entry, sorted by bytes
  std::vector<std::string> language_options;  // over every entry, sorted by bytes
  std::optional<std::string> unavailable_message;
  std::size_t entry_count = 0;
  std::size_t match_count = 0;
  bool truncated = false;  // more than 500 entries pass the filter
  bool operator==(const HistoryPageSnapshot&) const = default;
};

struct HistoryDetailSnapshot {
  std::uint64_t id = 0;
  std::string word;
  std::string captured_label;  // "%b %-d, %-H:%M" this year, else "%b %-d, %Y, %-H:%M"
  std::filesystem::path capture_path;
  std::string text;
  std::string language_pair;
  std::optional<std::string> explanation;
  std::optional<std::string> source_label;
  std::string result_label;

  // Word, text, explanation (when present), language pair; joined by line feeds.
  [[nodiscard]] std::string copy_payload() const;
  bool operator==(const HistoryDetailSnapshot&) const = default;
};

[[nodiscard]] HistoryHomeSnapshot home_snapshot(const HistoryState& state, HistoryTime now);
[[nodiscard]] HistoryPageSnapshot page_snapshot(const HistoryState& state, const HistoryFilter& filter, HistoryTime now);
// The rows of a page snapshot that a change of the history inserted and removed (only those that
// pass the page's filter).
struct HistoryPageRowChange {
  std::vector<std::uint64_t> inserted;
  std::vector<std::uint64_t> removed;
  bool operator==(const HistoryPageRowChange&) const = default;
};
// Brings `page`, the snapshot for `filter` before `change`, to the state after it: the removed
// rows are taken out and the inserted entries that pass the filter are formatted and put in their
// places, without formatting the rows that stayed; the counts and the options are the state's.
// `page` then equals page_snapshot(state, filter, now) for the now it was computed at. nullopt,
// with `page` untouched, when the change cannot be applied by rows (a reset, a page at or past its
// row limit): the caller computes the snapshot afresh.
[[nodiscard]] std::optional<HistoryPageRowChange> apply_history_change(HistoryPageSnapshot& page,
                                                                       const HistoryState& state,
                                                                       const HistoryFilter& filter, HistoryTime now,
                                                                       const HistoryChange& change);
[[nodiscard]] std::optional<HistoryDetailSnapshot> detail_snapshot(const HistoryState& state, std::uint64_t entry_id,
                                                                   HistoryTime now);

// The element-id slug of a bucket label: ASCII letters lower-cased, digits kept, every other
// character one "-" (nothing merged): "Dec 12, 2025" gives "dec-12--2025".
[[nodiscard]] std::string history_bucket_slug(std::string_view label);

}  // namespace qm::history
