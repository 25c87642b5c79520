// The history's presentation: relative times, UTC day buckets, the page filter and its counts,
// the option lists, the detail and its copy text, over the ten-entry fixture history.
#include <gtest/gtest.h>

#include <algorithm>

#include "history/history_snapshot.h"
#include "history_page_fixture.h"

using namespace qm::history;
using namespace qm::history::testing;
using std::chrono::seconds;

namespace {

// Flattens the page in display order, bucket by bucket and row by row, so one comparison with a
// list of ids checks both the filtering and the order.
std::vector<std::uint64_t> ids_of(const HistoryPageSnapshot& page) {
  std::vector<std::uint64_t> ids;
  for (const auto& bucket : page.buckets) {
    for (const auto& row : bucket.rows) ids.push_back(row.id);
  }
  return ids;
}

// Makes the smallest entry the tests need: a dictionary hit with no preview and no source context.
// The default id serves tests that look at one entry at a time; a test that stores several passes
// its own ids.
HistoryEntry entry_at(HistoryTime captured_at, std::uint64_t id = 1) {
  HistoryEntry entry;
  entry.id = id;
  entry.captured_at = captured_at;
  entry.result = HistoryResult::dictionary_hit("word", std::nullopt, std::nullopt).value();
  entry.source_language = "en";
  entry.target_language = "ru";
  return entry;
}

}  // namespace

TEST(HistorySnapshot, RelativeTimeLabels) {
  // Noon on New Year's Day puts a capture of 24 hours ago into the previous year, so the cases
  // below also reach the label that carries a year.
  const HistoryTime now = utc(2025, 1, 1, 12);
  struct Case {
    const char* what;
    HistoryTime captured;
    const char* label;
  };
  // The cases sit on both sides of each change of unit. Units are cut, not rounded: 3599 s is 59
  // whole minutes and 86399 s is 23 whole hours. From 86400 s on, the label is a date, and a
  // capture ahead of the clock reads as one just made.
  const Case cases[] = {
      {"59 seconds ago", now - seconds(59), "Just now"},
      {"a capture in the future", now + seconds(300), "Just now"},
      {"60 seconds ago", now - seconds(60), "1m ago"},
      {"3599 seconds ago", now - seconds(3599), "59m ago"},
      {"3600 seconds ago", now - seconds(3600), "1h ago"},
      {"86399 seconds ago", now - seconds(86399), "23h ago"},
      {"86400 seconds ago, last year's Dec 31", now - seconds(86400), "Dec 31, 2024"},
      {"two days ago, in the year before", now - seconds(86400 * 2), "Dec 30, 2024"},
  };
  for (const Case& c : cases) EXPECT_EQ(relative_time_label(c.captured, now), c.label) << c.what;
  // Both times lie in 2025, so the date stands without its year, although almost three months lie
  // between them.
  EXPECT_EQ(relative_time_label(utc(2025, 3, 3, 9), utc(2025, 6, 1)), "Mar 3") << "same year: no year";
}

TEST(HistorySnapshot, BucketLabelsFollowUtcCalendarDays) {
  struct Case {
    const char* what;
    HistoryTime captured;
    HistoryTime now;
    const char* label;
  };
  // May 10, 2024 is a Friday. The week in these labels is the seven days that end today, May 4 to
  // May 10, and not a calendar week that starts on a fixed weekday.
  const HistoryTime may10 = utc(2024, 5, 10, 12);
  // Labels count calendar days, not elapsed time: the second case is only 31 seconds old and still
  // belongs to yesterday. A capture from a later day falls into the week instead of getting a
  // date, and the year is added only when it differs from the current one.
  const Case cases[] = {
      {"same UTC day", utc(2024, 5, 10, 0, 0, 1), may10, "Today"},
      {"a second before midnight, seen 30 s after it", utc(2024, 5, 9, 23, 59, 59), utc(2024, 5, 10, 0, 0, 30),
       "Yesterday"},
      {"the first day inside the week", utc(2024, 5, 4), may10, "This week"},
      {"the last second before the week", utc(2024, 5, 3, 23, 59, 59), may10, "May 3"},
      {"a capture after today", utc(2024, 5, 12), may10, "This week"},
      {"Dec 31 seen on Jan 1", utc(2024, 12, 31, 20), utc(2025, 1, 1, 8), "Yesterday"},
      {"an earlier year", utc(2024, 12, 20), utc(2025, 1, 1, 8), "Dec 20, 2024"},
  };
  for (const Case& c : cases) EXPECT_EQ(bucket_label(c.captured, c.now), c.label) << c.what;
  // Each character that cannot stay becomes its own hyphen and runs are not merged, so the comma
  // and the space after 12 give two hyphens.
  EXPECT_EQ(history_bucket_slug("Dec 12, 2025"), "dec-12--2025");
  EXPECT_EQ(history_bucket_slug("This week"), "this-week");
}

TEST(HistorySnapshot, PeriodFiltersUseUtcDaysAndTheFutureTolerance) {
  struct Case {
    const char* what;
    HistoryTime captured;
    HistoryTime now;
    HistoryPeriod period;
    bool passes;
  };
  const HistoryTime may10 = utc(2024, 5, 10, 12);
  // ThisWeek has two limits: it starts at 00:00 six days before today and ends 60 seconds after
  // now, both ends included. Today compares only the UTC day, so a capture two minutes ahead
  // passes Today and yet fails ThisWeek.
  const Case cases[] = {
      {"yesterday's last second is not today", utc(2024, 5, 9, 23, 59, 59), utc(2024, 5, 10, 0, 0, 30),
       HistoryPeriod::Today, false},
      {"today's first second is today", utc(2024, 5, 10), utc(2024, 5, 10, 0, 0, 30), HistoryPeriod::Today, true},
      {"the week keeps its first day", utc(2024, 5, 4), may10, HistoryPeriod::ThisWeek, true},
      {"the week drops the day before", utc(2024, 5, 3, 23, 59, 59), may10, HistoryPeriod::ThisWeek, false},
      {"30 s ahead is inside the tolerance", may10 + seconds(30), may10, HistoryPeriod::ThisWeek, true},
      {"exactly 60 s ahead passes", may10 + seconds(60), may10, HistoryPeriod::ThisWeek, true},
      {"2 minutes ahead fails the week", may10 + seconds(120), may10, HistoryPeriod::ThisWeek, false},
      {"2 minutes ahead on the same day is today", may10 + seconds(120), may10, HistoryPeriod::Today, true},
      {"All admits anything", utc(1999, 1, 1), may10, HistoryPeriod::All, true},
  };
  for (const Case& c : cases) {
    // Only the period is set. The default source, language and query let everything through, so
    // the outcome depends on the time alone.
    HistoryFilter filter;
    filter.period = c.period;
    EXPECT_EQ(filter.matches(entry_at(c.captured), c.now), c.passes) << c.what;
  }
}

TEST(HistorySnapshot, FiltersAndCountsOverTheTenEntryHistory) {
  auto history = ten_entry_history();
  const HistoryTime now = fixture_now();
  struct Case {
    const char* what;
    HistoryFilter filter;
    std::vector<std::uint64_t> ids;
  };
  // A field left out of an initializer keeps its default and does not restrict. Fields that are
  // set must all match: Mail together with English to German leaves only 109. The expected ids
  // stand newest first, as the page shows them.
  const Case cases[] = {
      {"no filter", {}, {101, 102, 103, 104, 105, 106, 107, 108, 109, 110}},
      {"today", {.period = HistoryPeriod::Today}, {101, 102}},
      {"this week", {.period = HistoryPeriod::ThisWeek}, {101, 102, 103, 104, 105, 106}},
      {"a source", {.source = "Safari"}, {101, 106, 107}},
      {"entries without a source", {.source = "Unknown app"}, {103, 108}},
      {"the query finds the unknown app", {.query = "unknown"}, {103, 108}},
      {"the query is trimmed and lower-cased", {.query = "  SAFARI "}, {101, 106, 107}},
      {"a word in another case", {.query = "quint"}, {104}},
      {"Cyrillic is lower-cased in full", {.query = "ПОВСЕМ"}, {102}},
      {"the result text is searched", {.query = "rain"}, {106}},
      {"alternatives are not searched", {.query = "solitude"}, {}},
      {"explanations are not searched", {.query = "passer-by"}, {}},
      {"window titles are not searched", {.query = "research"}, {}},
      {"blanks only keep everything the period admits", {.query = "   ", .period = HistoryPeriod::Today}, {101, 102}},
      {"a language pair", {.language = "German to English"}, {105, 108}},
      {"source and language together", {.source = "Mail", .language = "English to German"}, {109}},
      {"a source is case-sensitive", {.source = "safari"}, {}},
  };
  for (const Case& c : cases) {
    const HistoryPageSnapshot page = page_snapshot(history->state, c.filter, now);
    EXPECT_EQ(ids_of(page), c.ids) << c.what;
    // The two counts differ in scope: match_count follows the filter, while entry_count stays at
    // the ten entries of the history even when nothing matches.
    EXPECT_EQ(page.match_count, c.ids.size()) << c.what;
    EXPECT_EQ(page.entry_count, 10u) << c.what;
    EXPECT_FALSE(page.truncated) << c.what;
    // Options come from the unfiltered history, so choosing one source does not take the other
    // choices away. "Unknown app" is listed because entries 103 and 108 have no source, and the
    // same text works as a filter value.
    EXPECT_EQ(page.source_options, (std::vector<std::string>{"Firefox", "Mail", "Notes", "Safari", "Unknown app"}))
        << "the options cover every entry, whatever the filter: " << c.what;
    EXPECT_EQ(page.language_options,
              (std::vector<std::string>{"English to German", "English to Russian", "German to English"}))
        << c.what;
  }
}

// The source list reads alphabetically whatever case the app names come in; names that differ
// only in case stay two options, in a fixed order.
TEST(HistorySnapshot, SourceOptionsIgnoreCase) {
  HistoryState state;
  std::uint64_t id = 1;
  // Here firefox comes before Firefox and the result has them the other way round, so the order of
  // the two cannot come from the order of the entries.
  for (const char* app : {"Mail", "firefox", "iTerm2", "Akregator", "Firefox", "zathura", "Bluefish"}) {
    HistoryEntry entry = entry_at(fixture_now(), id++);
    entry.source_context = qm::source_context::SourceContext::make(app, std::nullopt, std::nullopt);
    state.entries.push_back(std::move(entry));
  }
  const HistoryPageSnapshot page = page_snapshot(state, {}, fixture_now());
  // A plain byte comparison would put Mail before firefox and iTerm2, as capitals sort before
  // small letters. Case is ignored first, and the bytes decide only between names that are
  // otherwise equal, which puts Firefox ahead of firefox.
  EXPECT_EQ(page.source_options,
            (std::vector<std::string>{"Akregator", "Bluefish", "Firefox", "firefox", "iTerm2", "Mail", "zathura"}));
}

TEST(HistorySnapshot, BucketsComeNewestFirstWithTheirRows) {
  auto history = ten_entry_history();
  const HistoryPageSnapshot page = page_snapshot(history->state, {}, fixture_now());
  // Labels and sizes are compared together, so an entry in the wrong bucket shows even when the
  // headings are right. The sizes add up to the ten entries.
  std::vector<std::pair<std::string, std::size_t>> buckets;
  for (const auto& bucket : page.buckets) buckets.emplace_back(bucket.label, bucket.rows.size());
  EXPECT_EQ(buckets, (std::vector<std::pair<std::string, std::size_t>>{{"Today", 2},
                                                                       {"Yesterday", 2},
                                                                       {"This week", 2},
                                                                       {"May 3", 1},
                                                                       {"Mar 3", 1},
                                                                       {"Jan 1", 1},
                                                                       {"Dec 12, 2023", 1}}));
  const HistoryEntrySnapshot& first = page.buckets[0].rows[0];
  EXPECT_EQ(first.word, "serendipity");
  EXPECT_EQ(first.result_label, "Dictionary hit");
  EXPECT_EQ(first.source_label, "Safari: Research notes");
  EXPECT_EQ(first.time_label, "Just now");
  // The meta line joins the source label and the time label with a hyphen; both are also checked
  // on their own above.
  EXPECT_EQ(first.meta, "Safari: Research notes - Just now");
  EXPECT_EQ(first.language_pair, "English to Russian");
  EXPECT_EQ(first.thumbnail_path.filename(), "lookup-101.webp");
  // This is entry 103, without preview and without source: the row shows fixed texts in place of
  // both. It is 12 hours old and yet stands under Yesterday, since the time label counts elapsed
  // hours and the bucket counts UTC days.
  const HistoryEntrySnapshot& no_preview = page.buckets[1].rows[0];
  EXPECT_EQ(no_preview.text, "Dictionary result saved.");
  EXPECT_EQ(no_preview.meta, "Unknown app - 12h ago");
  EXPECT_EQ(page.buckets[0].rows[1].result_label, "AI answer");
  EXPECT_EQ(page.buckets[0].rows[1].text, "повсеместный");
}

TEST(HistorySnapshot, MoreThanFiveHundredMatchesAreCutAndFlagged) {
  auto history = ten_entry_history();
  HistoryState state;
  // The ten fixture entries are repeated sixty times. Id and time both fall as i grows, which
  // keeps the ids unique and the list newest first, the order in which the state holds its
  // entries.
  for (std::uint64_t i = 0; i < 600; ++i) {
    HistoryEntry entry = history->state.entries[i % 10];
    entry.id = 10'000 - i;
    entry.captured_at = fixture_now() - std::chrono::minutes(i);
    state.entries.push_back(std::move(entry));
  }
  const HistoryPageSnapshot page = page_snapshot(state, {}, fixture_now());
  // The page stops at 500 rows, but match_count still tells how many entries matched, so the two
  // differ exactly when the page is cut.
  EXPECT_EQ(ids_of(page).size(), 500u);
  EXPECT_EQ(page.match_count, 600u);
  EXPECT_TRUE(page.truncated);
  // One in ten of the copied entries has this word, which gives 600 / 10 = 60 matches. The flag
  // depends on the number of matches, not on the size of the history.
  const HistoryPageSnapshot few = page_snapshot(state, {.query = "serendipity"}, fixture_now());
  EXPECT_EQ(few.match_count, 60u);
  EXPECT_FALSE(few.truncated);
}

TEST(HistorySnapshot, DetailAndCopyPayload) {
  auto history = ten_entry_history();
  const HistoryTime now = fixture_now();
  const auto hit = detail_snapshot(history->state, 101, now);
  // The assertion stops the test before an empty result is dereferenced below.
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->captured_label, "May 10, 11:59");
  EXPECT_EQ(hit->source_label, "Safari: Research notes");
  EXPECT_EQ(hit->explanation, std::nullopt);
  EXPECT_EQ(hit->capture_path.filename(), "lookup-101.webp");
  // The copy text has one line each for word, result, explanation and language pair. A part that
  // is missing leaves no blank line: this hit has no explanation and gives three lines, the AI
  // answer below gives four.
  EXPECT_EQ(hit->copy_payload(), "serendipity\nA valuable discovery made by accident.\nEnglish to Russian");

  const auto answer = detail_snapshot(history->state, 102, now);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result_label, "AI answer");
  EXPECT_EQ(answer->captured_label, "May 10, 10:00");
  EXPECT_EQ(answer->copy_payload(),
            "ubiquitous\nповсеместный\nPresent or found everywhere at the same time.\nEnglish to Russian")
      << "the alternatives never enter the copy";

  const auto bare = detail_snapshot(history->state, 103, now);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text, "Dictionary result saved.");
  // The detail leaves a missing source empty, whereas the page row of the same entry says "Unknown
  // app". Code that shows the detail has to handle the absent value itself.
  EXPECT_EQ(bare->source_label, std::nullopt);
  EXPECT_EQ(bare->captured_label, "May 9, 23:59");

  const auto old = detail_snapshot(history->state, 110, now);
  ASSERT_TRUE(old);
  // Captured labels follow the rule of the date labels: the year appears only when it is not the
  // current one, here 2023 seen from 2024.
  EXPECT_EQ(old->captured_label, "Dec 12, 2023, 18:45");
  // An id that is not in the history gives an empty result, not an error.
  EXPECT_FALSE(detail_snapshot(history->state, 999, now));
}

TEST(HistorySnapshot, HomeSnapshotTakesTheFiveNewest) {
  auto history = ten_entry_history();
  const HistoryHomeSnapshot home = home_snapshot(history->state, fixture_now());
  // The size is asserted first because front() and back() are undefined on an empty vector.
  ASSERT_EQ(home.rows.size(), 5u);
  EXPECT_EQ(home.rows.front().id, 101u);
  EXPECT_EQ(home.rows.back().id, 105u);
  EXPECT_EQ(home.entry_count, 10u);

  // A state without entries gives no rows, and its message is passed on, so the home view can tell
  // an unavailable store from a history that is merely empty.
  HistoryState empty;
  empty.unavailable_message = "History storage is unavailable.";
  const HistoryHomeSnapshot none = home_snapshot(empty, fixture_now());
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.entry_count, 0u);
  EXPECT_EQ(none.unavailable_message, "History storage is unavailable.");
}

TEST(HistorySnapshot, FilterOptionsAndTheirSearch) {
  const auto options = filter_options("All sources", {"Mail", "Safari"});
  ASSERT_EQ(options.size(), 3u);
  // The first option stands for no restriction: it has a label but no value. In the others the
  // label is also the value to filter by.
  EXPECT_EQ(options[0], (HistoryFilterOption{"All sources", std::nullopt}));
  EXPECT_EQ(options[2], (HistoryFilterOption{"Safari", "Safari"}));
  struct Case {
    const char* what;
    const char* search;
    std::vector<std::string> kept;
  };
  // The search is trimmed and ignores case, then looks for the text anywhere in the label. The
  // "All sources" option is searched like the others: "a" keeps it and "saf" drops it.
  const Case cases[] = {
      {"blanks and capitals", "  SAF ", {"Safari"}},
      {"blanks only keep every option", "   ", {"All sources", "Mail", "Safari"}},
      {"a letter in several labels", "a", {"All sources", "Mail", "Safari"}},
      {"no match", "zz", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept;
    for (const auto& option : options) {
      if (option.matches(c.search)) kept.push_back(option.label);
    }
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

// A change of the history brings the page's rows to what a fresh snapshot shows, by rows: the
// rows that the filter shows come and go, the others are never formatted.
TEST(HistorySnapshot, AChangeIsAppliedByRowsUnderTheFilter) {
  using Ids = std::vector<std::uint64_t>;
  // An id in missing_before but not in missing_after is an entry that arrives, and the reverse is
  // one that leaves. With 102 missing before and 103 missing after, 102 is inserted and 103
  // removed.
  const struct {
    const char* description;
    std::string query;
    Ids missing_before, missing_after;  // of the ten entries
    Ids inserted, removed;              // the page's rows
  } cases[] = {
      {"a new entry on top of its bucket", "", {101}, {}, {101}, {}},
      {"an entry taken from the middle of its bucket", "", {}, {105}, {}, {105}},
      {"the only entry of a day: its heading goes", "", {}, {108}, {}, {108}},
      {"the first entry of a new day: its heading comes", "", {110}, {}, {110}, {}},
      {"one comes and one goes at once", "", {102}, {103}, {102}, {103}},
      {"an entry the search does not find is not shown", "safari", {102}, {}, {}, {}},
      {"an entry the search finds is shown in its place", "safari", {106}, {}, {106}, {}},
      {"a removed entry the search had hidden removes no row", "safari", {}, {102}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto stored = ten_entry_history();
    HistoryState& state = stored->state;
    // A copy is needed, since replace_entries below changes the state's own list, and both the
    // before and the after list are picked from the full ten.
    const std::vector<HistoryEntry> all = state.entries;
    const auto without = [&](const Ids& missing) {
      std::vector<HistoryEntry> kept;
      for (const auto& entry : all) {
        if (std::find(missing.begin(), missing.end(), entry.id) == missing.end()) kept.push_back(entry);
      }
      return kept;
    };
    HistoryFilter filter;
    filter.query = c.query;
    state.replace_entries(without(c.missing_before));
    HistoryPageSnapshot page = page_snapshot(state, filter, fixture_now());
    // The revision is read after the first replacement and before the second, so changes_since
    // reports only the change under test and not the setup.
    const std::uint64_t since = state.revision;
    state.replace_entries(without(c.missing_after));
    // The page is edited in place, and the returned ids tell which rows came and went. When the
    // filter hides the changed entry, both lists are empty but the result still has a value, which
    // means applied.
    const auto rows = apply_history_change(page, state, filter, fixture_now(), state.changes_since(since));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->inserted, c.inserted);
    EXPECT_EQ(rows->removed, c.removed);
    // The whole page is compared, not just its rows: when 102 returns under the query safari no
    // row changes, but entry_count has to go from 9 to 10.
    EXPECT_EQ(page, page_snapshot(state, filter, fixture_now())) << "as a fresh snapshot";
  }
}

TEST(HistorySnapshot, AResetIsNotAppliedByRows) {
  auto stored = ten_entry_history();
  HistoryPageSnapshot page = page_snapshot(stored->state, {}, fixture_now());
  const HistoryPageSnapshot before = page;
  // A reset names no single entries, so there is nothing to apply by rows. The empty result tells
  // the caller to take a new snapshot, and the page must not be left half changed.
  EXPECT_FALSE(apply_history_change(page, stored->state, {}, fixture_now(), HistoryChange::reset()));
  EXPECT_EQ(page, before) << "left for the caller to compute afresh";
}
