/*
 * Turns the history state into plain values to show: rows, buckets, filter options, counts and
 * labels for the home list, the history page and one entry's detail. The caller passes `now`, and
 * days are UTC days. page_snapshot builds a page whole, while apply_history_change brings an
 * existing page up to date by reusing its rows, or declines. Both need state.entries newest first,
 * and both share the filter, the bucket labels and fill_options so that their pages agree.
 */
#include "history/history_snapshot.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <QtCore/QString>

#include "qm/language.h"
#include "qm/text.h"

namespace qm::history {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Indexed by the month number less one; the names are English whatever the locale.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds down to UTC midnight, so 23:59 and 00:01 are different days although two minutes apart.
sys_days utc_day(HistoryTime time) { return floor<days>(time); }

// "%b %-d", or "%b %-d, %Y" when the year differs from now's.
std::string date_label(HistoryTime time, HistoryTime now) {
  const year_month_day date(utc_day(time));
  const year_month_day today(utc_day(now));
  // For 7 March this takes kMonths[2] and gives "Mar 7".
  std::string label = std::string(kMonths[unsigned(date.month()) - 1]) + " " + std::to_string(unsigned(date.day()));
  // Seen from 2024, a date in 2023 becomes "Mar 7, 2023".
  if (date.year() != today.year()) label += ", " + std::to_string(int(date.year()));
  return label;
}

// Goes through QString because letters beyond ASCII need Unicode rules, which a byte by byte
// lowering would miss.
std::string lowered(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// Only the haystack is lowered here, so the needle must already be in lower case: "Mail" as a
// needle would find nothing, "mail" finds both spellings.
bool contains_lowered(std::string_view haystack, std::string_view needle) {
  // An ASCII text lowers byte by byte, as Unicode lowers it, so it is searched in place: a search
  // keystroke runs this for every entry's texts, and most are ASCII.
  if (std::all_of(haystack.begin(), haystack.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
             return text::ascii_lower(a) == b;
           }) != haystack.end();
  }
  // Lower-casing can change the length of a text, so the whole text is lowered, never a window.
  return lowered(haystack).find(needle) != std::string::npos;
}

// Returns a reference so that a search copies no text; the caller supplies `empty` and must keep
// it alive as long as the result. A dictionary hit without a preview is searched as empty text, so
// the placeholder that row_text shows for it is never matched.
const std::string& result_text_for_search(const HistoryResult& result, const std::string& empty) {
  if (const auto* hit = std::get_if<DictionaryHit>(&result.value)) {
    return hit->definition_preview ? *hit->definition_preview : empty;
  }
  return std::get<AiAnswer>(result.value).answer;
}

std::string row_text(const HistoryResult& result) {
  if (const auto* hit = std::get_if<DictionaryHit>(&result.value)) {
    return hit->definition_preview.value_or("Dictionary result saved.");
  }
  return std::get<AiAnswer>(result.value).answer;
}

std::string kind_label(const HistoryResult& result) {
  return result.kind() == ResultKind::AiAnswer ? "AI answer" : "Dictionary hit";
}

}  // namespace

// The last return covers a value outside the enumerators, which is treated as All.
std::string_view history_period_label(HistoryPeriod period) {
  switch (period) {
    case HistoryPeriod::All: return "All";
    case HistoryPeriod::Today: return "Today";
    case HistoryPeriod::ThisWeek: return "This week";
  }
  return "All";
}

std::string_view history_period_key(HistoryPeriod period) {
  switch (period) {
    case HistoryPeriod::All: return "all";
    case HistoryPeriod::Today: return "today";
    case HistoryPeriod::ThisWeek: return "this-week";
  }
  return "all";
}

// Entries without a source context share one name, so they form a single source option that can be
// filtered on like an app.
std::string source_app_name(const HistoryEntry& entry) {
  return entry.source_context ? entry.source_context->app_name : std::string(kUnknownApp);
}

// The filter compares this text with the chosen option, and the options are made by this same
// function, so the two always have the same spelling.
std::string entry_language_pair(const HistoryEntry& entry) {
  return language::language_pair_label(entry.source_language, entry.target_language);
}

// Trimmed, then lowered: "  Mail " becomes "mail", and a query of blanks becomes empty, which
// matches every entry.
std::string HistoryFilter::normalized_query() const { return lowered(text::trim(query)); }

// Normalises the query on each call; a loop over many entries should do that once and call
// matches_with instead.
bool HistoryFilter::matches(const HistoryEntry& entry, HistoryTime now) const {
  return matches_with(entry, now, normalized_query());
}

// An entry must pass the period, source, language and text tests together, with the text search
// left to the end. lowered_query must come from normalized_query().
bool HistoryFilter::matches_with(const HistoryEntry& entry, HistoryTime now, std::string_view lowered_query) const {
  switch (period) {
    case HistoryPeriod::All: break;
    case HistoryPeriod::Today:
      if (utc_day(entry.captured_at) != utc_day(now)) return false;
      break;
    case HistoryPeriod::ThisWeek:
      // Compared by day, not by moment: if the window reaches back from the 15th to the 8th, every
      // entry of the 8th is out, whatever its hour, and the 9th is the first day in.
      if (utc_day(entry.captured_at) <= utc_day(now - kHistoryWeekWindow)) return false;
      // An entry stamped ahead of `now` still counts, but only up to the tolerance.
      if (entry.captured_at > now + kHistoryFutureTolerance) return false;
      break;
  }
  if (source && source_app_name(entry) != *source) return false;
  if (language && entry_language_pair(entry) != *language) return false;
  if (lowered_query.empty()) return true;
  static const std::string empty;
  // The search covers the word, the result text and the app name. The language pair and an
  // answer's explanation are not searched.
  return contains_lowered(entry.result.word(), lowered_query) ||
         contains_lowered(result_text_for_search(entry.result, empty), lowered_query) ||
         contains_lowered(source_app_name(entry), lowered_query);
}

std::string bucket_label(HistoryTime captured_at, HistoryTime now) {
  const sys_days day = utc_day(captured_at);
  const sys_days today = utc_day(now);
  if (day == today) return "Today";
  if (day == today - days{1}) return "Yesterday";
  // The same lower bound as the ThisWeek filter, so an entry that filter lets through never lands
  // in a bucket named by date. Change the two together.
  if (day > utc_day(now - kHistoryWeekWindow)) return "This week";
  return date_label(captured_at, now);
}

// A blank search keeps every option, the one for all included.
bool HistoryFilterOption::matches(std::string_view search) const {
  const std::string needle = lowered(text::trim(search));
  return needle.empty() || lowered(label).find(needle) != std::string::npos;
}

// The first option carries no value, which a filter reads as no restriction; the others use the
// value as their label too.
std::vector<HistoryFilterOption> filter_options(std::string_view all_label, const std::vector<std::string>& values) {
  std::vector<HistoryFilterOption> options;
  options.reserve(values.size() + 1);
  options.push_back({std::string(all_label), std::nullopt});
  for (const auto& value : values) options.push_back({value, value});
  return options;
}

// Goes by elapsed time, not by day, so a row may say "23h ago" in the Yesterday bucket. Divisions
// round down: 59 seconds is "Just now", 60 is "1m ago", 3599 is "59m ago", and from 86400 on the
// date is shown. A time ahead of `now` gives a negative count and so "Just now".
std::string relative_time_label(HistoryTime captured_at, HistoryTime now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - captured_at).count();
  if (seconds < 60) return "Just now";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h ago";
  return date_label(captured_at, now);
}

// time_label and meta are finished text as of `now`; a row does not age by itself.
HistoryEntrySnapshot HistoryEntrySnapshot::from_history_entry(const HistoryEntry& entry, HistoryTime now) {
  HistoryEntrySnapshot row;
  row.id = entry.id;
  row.word = entry.result.word();
  row.result_label = kind_label(entry.result);
  row.text = row_text(entry.result);
  row.source_label = entry.source_context ? entry.source_context->display_label() : std::string(kUnknownApp);
  row.time_label = relative_time_label(entry.captured_at, now);
  row.meta = row.source_label + " - " + row.time_label;
  row.language_pair = entry_language_pair(entry);
  row.thumbnail_path = entry.thumbnail_path;
  return row;
}

// One part per line: word, text, the explanation when there is one, then the language pair.
std::string HistoryDetailSnapshot::copy_payload() const {
  std::string payload = word + "\n" + text;
  if (explanation) payload += "\n" + *explanation;
  payload += "\n" + language_pair;
  return payload;
}

HistoryHomeSnapshot home_snapshot(const HistoryState& state, HistoryTime now) {
  HistoryHomeSnapshot home;
  // Entries are stored newest first, so the first five are the latest; entry_count below still
  // counts them all.
  for (std::size_t i = 0; i < state.entries.size() && i < 5; ++i) {
    home.rows.push_back(HistoryEntrySnapshot::from_history_entry(state.entries[i], now));
  }
  home.entry_count = state.entries.size();
  home.unavailable_message = state.unavailable_message;
  return home;
}

namespace {

// Built from all stored entries, not the filtered ones, so choosing one app does not take the
// others off the list. The sets drop repeated names.
void fill_options(HistoryPageSnapshot& page, const HistoryState& state) {
  std::set<std::string> sources;
  std::set<std::string> languages;
  for (const auto& entry : state.entries) {
    sources.insert(source_app_name(entry));
    languages.insert(entry_language_pair(entry));
  }
  // std::set orders by std::string's comparison, which is the bytes' order.
  page.source_options.assign(sources.begin(), sources.end());
  // App names come in any case ("iTerm2", "firefox", "Mail"): a reader looks a name up by its
  // letters, so the list ignores case, and names equal but for it keep the bytes' order.
  std::stable_sort(page.source_options.begin(), page.source_options.end(),
                   [](const std::string& a, const std::string& b) {
                     // Byte order puts capitals first: Mail, firefox, iTerm2. Compared this way
                     // they become firefox, iTerm2, Mail. Only ASCII letters are folded.
                     return qm::text::ascii_lowercase(a) < qm::text::ascii_lowercase(b);
                   });
  page.language_options.assign(languages.begin(), languages.end());
}

}  // namespace

HistoryPageSnapshot page_snapshot(const HistoryState& state, const HistoryFilter& filter, HistoryTime now) {
  HistoryPageSnapshot page;
  fill_options(page, state);

  const std::string query = filter.normalized_query();
  for (const auto& entry : state.entries) {
    if (!filter.matches_with(entry, now, query)) continue;
    ++page.match_count;
    // Rows stop at the limit but counting goes on: with 620 matches the page holds 500 rows,
    // match_count is 620 and truncated is set.
    if (page.match_count > kHistoryPageRowLimit) continue;
    std::string label = bucket_label(entry.captured_at, now);
    // Only the last bucket is compared, which is enough because the entries come in time order and
    // equal labels stand together.
    if (page.buckets.empty() || page.buckets.back().label != label) page.buckets.push_back({std::move(label), {}});
    page.buckets.back().rows.push_back(HistoryEntrySnapshot::from_history_entry(entry, now));
  }
  page.truncated = page.match_count > kHistoryPageRowLimit;
  page.unavailable_message = state.unavailable_message;
  page.entry_count = state.entries.size();
  return page;
}

// Returns the ids of the rows that left and came, or nothing when the page could not be patched.
// In that case the page may be untouched or already rebuilt, depending on where it gave up, so a
// caller should not assume either.
std::optional<HistoryPageRowChange> apply_history_change(HistoryPageSnapshot& page, const HistoryState& state,
                                                       const HistoryFilter& filter, HistoryTime now,
                                                       const HistoryChange& change) {
  // On a truncated page a removal would have to bring in an entry the page does not hold, and on a
  // full one an insertion would overflow, so neither is patched.
  if (change.kind == HistoryChange::Kind::Reset || page.truncated || page.match_count >= kHistoryPageRowLimit) {
    return std::nullopt;
  }
  // Where each stored entry stands (newest first): the rows keep that order.
  std::unordered_map<std::uint64_t, std::size_t> position;
  position.reserve(state.entries.size());
  for (std::size_t i = 0; i < state.entries.size(); ++i) position.emplace(state.entries[i].id, i);

  HistoryPageRowChange rows;
  const std::unordered_set<std::uint64_t> removed(change.removed.begin(), change.removed.end());
  std::vector<std::pair<std::size_t, HistoryEntrySnapshot>> placed;
  std::unordered_set<std::uint64_t> shown;
  for (auto& bucket : page.buckets) {
    for (auto& row : bucket.rows) {
      const auto at = position.find(row.id);
      // A row also goes when the state no longer has its entry, even if the change does not list
      // it.
      if (removed.contains(row.id) || at == position.end()) {
        rows.removed.push_back(row.id);
        continue;
      }
      shown.insert(row.id);
      // The row is moved, not rebuilt, so the page's buckets hold emptied rows from here until
      // they are filled again below.
      placed.emplace_back(at->second, std::move(row));
    }
  }
  const std::string query = filter.normalized_query();
  for (const std::uint64_t id : change.inserted) {
    const auto at = position.find(id);
    // Skips an id that has already left the state and one that has its row; adding each new id to
    // `shown` also stops a repeated id from giving two rows.
    if (at == position.end() || shown.contains(id)) continue;
    const HistoryEntry& entry = state.entries[at->second];
    if (!filter.matches_with(entry, now, query)) continue;
    rows.inserted.push_back(id);
    shown.insert(id);
    placed.emplace_back(at->second, HistoryEntrySnapshot::from_history_entry(entry, now));
  }
  // Reached when, say, 499 rows gain three more and make 502.
  if (placed.size() > kHistoryPageRowLimit) {
    // Past the limit the page shows the newest 500 of more: computed afresh. The rows were moved
    // out, so the page is put back from them first.
    page = page_snapshot(state, filter, now);
    return std::nullopt;
  }
  // The index in state.entries is the sort key, so the smallest is the newest and new rows fall in
  // between the kept ones.
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  page.buckets.clear();
  for (auto& [index, row] : placed) {
    // Labels are worked out again for kept rows too, so after midnight they move to their new
    // bucket, and a bucket left without rows disappears.
    std::string label = bucket_label(state.entries[index].captured_at, now);
    if (page.buckets.empty() || page.buckets.back().label != label) page.buckets.push_back({std::move(label), {}});
    page.buckets.back().rows.push_back(std::move(row));
  }
  page.match_count = placed.size();
  page.truncated = false;
  page.entry_count = state.entries.size();
  page.unavailable_message = state.unavailable_message;
  page.source_options.clear();
  page.language_options.clear();
  // The options are gathered again because a removed entry may have been the last from its app or
  // language pair.
  fill_options(page, state);
  return rows;
}

std::optional<HistoryDetailSnapshot> detail_snapshot(const HistoryState& state, std::uint64_t entry_id,
                                                     HistoryTime now) {
  const auto found = std::find_if(state.entries.begin(), state.entries.end(),
                                  [entry_id](const HistoryEntry& entry) { return entry.id == entry_id; });
  // An id that is no longer stored gives no detail.
  if (found == state.entries.end()) return std::nullopt;
  const HistoryEntry& entry = *found;
  HistoryDetailSnapshot detail;
  detail.id = entry.id;
  detail.word = entry.result.word();
  {
    const auto day = utc_day(entry.captured_at);
    // The day was rounded down, so the difference is the time since UTC midnight and never
    // negative; seconds are cut off.
    const std::chrono::hh_mm_ss clock(floor<std::chrono::minutes>(entry.captured_at - day));
    char time[16];
    // Hours are not padded but minutes are: five past nine is "9:05", making a label such as "Mar
    // 7, 9:05".
    std::snprintf(time, sizeof time, "%d:%02d", int(clock.hours().count()), int(clock.minutes().count()));
    detail.captured_label = date_label(entry.captured_at, now) + ", " + time;
  }
  detail.capture_path = entry.capture_path;
  detail.text = row_text(entry.result);
  detail.language_pair = entry_language_pair(entry);
  if (const auto* answer = std::get_if<AiAnswer>(&entry.result.value)) detail.explanation = answer->explanation;
  // Without a source context the label keeps its default; the rows show kUnknownApp there instead.
  if (entry.source_context) detail.source_label = entry.source_context->display_label();
  detail.result_label = kind_label(entry.result);
  return detail;
}

std::string history_bucket_slug(std::string_view label) { return text::element_id_slug(label); }

}  // namespace qm::history
