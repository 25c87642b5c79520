/*
 * Builds ready-made histories on disk for tests. Each builder opens a HistoryStore inside a
 * StoredHistory's temporary folder, inserts its entries, reads them back newest first, and moves
 * the list and the open store into the HistoryState. Folder and state live in one object, so a
 * caller must keep that object for as long as it reads entries or their picture files. The
 * hand-written and the generated rows go through store_rows(); the samples are inserted
 * separately.
 */
#include "history_page_fixture.h"

#include <gtest/gtest.h>

#include "history/history_lifecycle.h"
#include "history/history_recording.h"
#include "qm/history_image.h"

namespace qm::history::testing {

namespace {

// A 160 x 90 picture in two bands of the given colour, so each row's thumbnail is told apart.
std::vector<std::uint8_t> picture(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint32_t width = 160;
  const std::uint32_t height = 90;
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // y / 30 is 0, 1 or 2 here, so rows 30 to 59 take the second colour and the rows above and
      // below keep the given one.
      const bool band = (y / 30) % 2 == 1;
      std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
      // Halving first keeps the result between 128 and 255, so the cast loses nothing: 40 becomes
      // 235.
      p[0] = band ? std::uint8_t(255 - r / 2) : r;
      p[1] = band ? std::uint8_t(255 - g / 2) : g;
      p[2] = band ? std::uint8_t(255 - b / 2) : b;
      p[3] = 255;
    }
  }
  return encode_image_webp(width, height, rgba);
}

// The rows below are written as positional braces, so the field order matters. Alternatives and
// explanation reach the store for AI rows only, and a title only when an app is set.
struct Row {
  std::uint64_t id;
  const char* word;
  bool ai;
  std::optional<std::string> text;
  std::vector<std::string> alternatives;
  std::optional<std::string> explanation;
  std::optional<std::string> app;
  std::optional<std::string> title;
  HistoryTime captured_at;
  const char* source;
  const char* target;
};

std::unique_ptr<StoredHistory> store_rows(const std::vector<Row>& rows) {
  auto stored = std::make_unique<StoredHistory>();
  auto store = HistoryStore::open(stored->dir.path() / "history", kHistoryMaxEntries);
  EXPECT_TRUE(store) << (store ? "" : store.error().display());
  std::size_t index = 0;
  for (const Row& row : rows) {
    // The three steps keep each channel within 0 to 255 and repeat with periods 10, 7 and 13, so
    // the same colour returns only after 910 rows. Row 0 gives (40, 90, 200), row 1 (60, 105,
    // 188).
    const auto image = picture(std::uint8_t(40 + 20 * (index % 10)), std::uint8_t(90 + 15 * (index % 7)),
                               std::uint8_t(200 - 12 * (index % 13)));
    ++index;
    NewHistoryEntry entry;
    entry.id = row.id;
    entry.filename = "lookup-" + std::to_string(row.id) + ".webp";
    entry.width = 160;
    entry.height = 90;
    entry.captured_at = row.captured_at;
    entry.monitor_name = "Fixture Display";
    auto result = row.ai ? HistoryResult::ai_answer(row.word, row.text.value_or(""), row.alternatives, row.explanation,
                                                    std::nullopt)
                         : HistoryResult::dictionary_hit(row.word, row.text, std::nullopt);
    EXPECT_TRUE(result);
    entry.result = std::move(result).value();
    if (row.app) entry.source_context = SourceContext::make(*row.app, std::nullopt, row.title);
    entry.source_language = row.source;
    entry.target_language = row.target;
    entry.capture_webp = image;
    entry.thumbnail_webp = image;
    auto inserted = store->insert(entry);
    EXPECT_TRUE(inserted) << (inserted ? "" : inserted.error().display());
  }
  auto entries = store->list_newest_first();
  EXPECT_TRUE(entries);
  // The list has to be read before this line, because the store is moved into the state here.
  stored->state = HistoryState::from_open({std::move(entries).value(), std::move(*store), std::nullopt});
  return stored;
}

}  // namespace

HistoryTime utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  return HistoryTime(sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day))) +
                     hours(hour) + minutes(minute) + seconds(second));
}

HistoryTime fixture_now() { return utc(2024, 5, 10, 12); }

std::unique_ptr<StoredHistory> sample_history(HistoryTime now) {
  auto stored = std::make_unique<StoredHistory>();
  auto store = HistoryStore::open(stored->dir.path() / "history", kHistoryMaxEntries);
  EXPECT_TRUE(store);
  const auto image = picture(70, 130, 210);
  for (const auto& entry : sample_history_entries(now, image)) EXPECT_TRUE(store->insert(entry));
  auto entries = store->list_newest_first();
  EXPECT_TRUE(entries);
  stored->state = HistoryState::from_open({std::move(entries).value(), std::move(*store), std::nullopt});
  return stored;
}

std::unique_ptr<StoredHistory> ten_entry_history() {
  // The times sit on bucket edges: 103 is the last second before the fixed now's day, and 106 and
  // 107 are one second apart across the midnight that starts May 4. Ids rise as the times go back,
  // so an ordering by id instead of time would show up reversed.
  return store_rows({
      {101, "serendipity", false, "A valuable discovery made by accident.", {}, {}, "Safari", "Research notes",
       utc(2024, 5, 10, 11, 59, 50), "en", "ru"},
      {102, "ubiquitous", true, "повсеместный", {"вездесущий"}, "Present or found everywhere at the same time.", "Mail",
       {}, utc(2024, 5, 10, 10), "en", "ru"},
      {103, "ephemeral", false, {}, {}, {}, {}, {}, utc(2024, 5, 9, 23, 59, 59), "en", "de"},
      {104, "Quintessential", true, "wesenhaft", {}, {}, "Notes", {}, utc(2024, 5, 9, 8), "en", "de"},
      {105, "zeitgeist", false, "The spirit of the time.", {}, {}, "Firefox", "Zeitgeist - Wikipedia",
       utc(2024, 5, 6, 12), "de", "en"},
      {106, "petrichor", false, "The smell of rain on dry earth.", {}, {}, "Safari", {}, utc(2024, 5, 4), "en", "ru"},
      {107, "sonder", true, "осознание", {"solitude"}, "The feeling that every passer-by has a life as vivid as yours.",
       "Safari", {}, utc(2024, 5, 3, 23, 59, 59), "en", "ru"},
      {108, "hygge", false, "A cosy, contented mood.", {}, {}, {}, {}, utc(2024, 3, 3, 9, 5), "de", "en"},
      {109, "mellifluous", false, "Sweet or musical; pleasant to hear.", {}, {}, "Mail", {}, utc(2024, 1, 1, 7, 30),
       "en", "de"},
      {110, "saudade", true, "тоска", {}, {}, "Firefox", {}, utc(2023, 12, 12, 18, 45), "en", "ru"},
  });
}

std::unique_ptr<StoredHistory> many_entry_history(std::size_t count, HistoryTime now) {
  static const char* const words[] = {"serendipity", "ubiquitous", "ephemeral", "petrichor", "sonder",
                                      "hygge",       "saudade",    "zeitgeist", "limerence", "apricity"};
  static const char* const apps[] = {"Safari", "Mail", "Firefox", "Notes", "Terminal"};
  std::vector<Row> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries lie seven minutes apart, so i = 3 is captured 21 minutes before now. Every third one
    // is an AI answer. Since 10 is a multiple of both 5 and 2, a word keeps its app and target
    // language: "serendipity" always comes with Safari and "de".
    rows.push_back({1000 + i, words[i % 10], i % 3 == 0, "Meaning number " + std::to_string(i) + " of the word.", {},
                    {}, std::string(apps[i % 5]), {}, now - std::chrono::minutes(7 * i), "en", i % 2 ? "ru" : "de"});
  }
  return store_rows(rows);
}

}  // namespace qm::history::testing
