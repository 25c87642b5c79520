// The pack warm-up beside the lookups: a lookup reads a pack by its header and the pages of its
// word and never waits for the warm-up; the warm-up gives way to a lookup, does the full check of
// each pack not checked before (recorded, so that the next start skips it) and makes a pack that
// fails it give its error on the cards. The warm-up is held at a pack by its hook, on purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <stop_token>
#include <thread>

#include "dictionary/card_reader.h"
#include "dictionary/card_reader_probe.h"
#include "dictionary/runtime.h"
#include "qm/dictionary_pack.h"
#include "qm/dictionary_pack_probe.h"
#include "qm/sqlite.h"
#include "page_cache.h"
#include "test_support.h"

using namespace qm::dictionary;
using namespace qm::dictionary::testing;
namespace fs = std::filesystem;

namespace {

const auto kWarmUpUrlSource = DictionaryCatalogSource::from_url("https://example.invalid/index.json");
constexpr int kWarmUpPackCount = 12;
constexpr const char* kWarmUpBrokenReference = "invalid dictionary pack reference entries.id: 3 has no senses.entry_id";

std::string warm_up_pack_id(int i) { return "pack-" + std::to_string(i); }

// A packs folder of `kWarmUpPackCount` small packs that know "Words", none of them checked in full yet
// (a start with a new record file, as after copying packs in by hand), and a job over all of them.
struct WarmUpLibrary {
  TempDir dir;
  std::vector<std::string> order;
  std::optional<DictionaryRuntime> runtime;

  WarmUpLibrary() {
    close_kept_packs();
    clear_validation_cache();
    keep_validation_record_in(dir.path() / "dictionary-validation.txt");
    for (int i = 0; i < kWarmUpPackCount; ++i) {
      auto contents = small_contents(warm_up_pack_id(i), "Pack " + std::to_string(i), "en", "en");
      contents.entries[0].senses[0].text = "Sense of " + warm_up_pack_id(i) + ".";
      EXPECT_EQ(qm::packwriter::write_pack(path(i), contents), std::nullopt);
      order.push_back(warm_up_pack_id(i));
    }
    auto opened = DictionaryRuntime::open_dir(dir.path(), kWarmUpUrlSource);
    EXPECT_TRUE(opened) << opened.error().message();
    if (opened) runtime.emplace(std::move(*opened));
  }
  ~WarmUpLibrary() {
    warm_up_hooks() = {};
    close_kept_packs();
    clear_validation_cache();
    keep_validation_record_in({});
  }
  [[nodiscard]] fs::path path(int i) const { return pack_path_for_id(dir.path(), warm_up_pack_id(i)); }
  [[nodiscard]] DictionaryCardLookupJob job() const { return runtime->lookup_cards_job("Words", order); }
  [[nodiscard]] int fully_validated_count() const {
    int count = 0;
    for (int i = 0; i < kWarmUpPackCount; ++i) count += DictionaryPack::fully_validated(path(i)) ? 1 : 0;
    return count;
  }
};

void expect_every_warm_up_card_found(const std::vector<DictionaryCard>& cards) {
  ASSERT_EQ(cards.size(), std::size_t(kWarmUpPackCount));
  for (int i = 0; i < kWarmUpPackCount; ++i) {
    SCOPED_TRACE(warm_up_pack_id(i));
    EXPECT_EQ(cards[i].status, DictionaryCardStatus::Found) << cards[i].reason.value_or("");
    EXPECT_EQ(cards[i].definitions, std::vector<std::string>{"Sense of " + warm_up_pack_id(i) + "."});
  }
}

// Holds the warm-up in its hook before the pack of `index` until `release` is set.
struct HeldWarmUp {
  std::promise<void> reached;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  explicit HeldWarmUp(std::size_t index) {
    warm_up_hooks().before_pack = [this, index, reached_once = false](std::size_t at) mutable {
      if (at != index || reached_once) return;
      reached_once = true;
      reached.set_value();
      released.wait();
    };
  }
};

}  // namespace

// The warm-up is held before its first pack's check, once it has opened the headers: the lookup
// still gets every card at once, and reads no more of a pack than a lookup without a warm-up does
// (no pack is checked in full by it). Let go, the warm-up checks and records every pack.
TEST(PackWarmUp, ALookupDuringAHeldWarmUpGetsItsCardsWithoutWaiting) {
  WarmUpLibrary library;
  ASSERT_TRUE(library.runtime);
  const DictionaryCardLookupJob job = library.job();
  HeldWarmUp held(0);
  std::size_t warmed = 0;
  std::thread warm_up([&] { warmed = job.open_packs_once(); });
  held.reached.get_future().wait();

  expect_every_warm_up_card_found(job.run());
  EXPECT_EQ(library.fully_validated_count(), 0) << "the lookup read each pack's header and its word only";
  EXPECT_EQ(kept_pack_count(), std::size_t(kWarmUpPackCount)) << "and keeps the packs open for the next lookup";

  held.release.set_value();
  warm_up.join();
  EXPECT_EQ(warmed, std::size_t(kWarmUpPackCount));
  EXPECT_EQ(library.fully_validated_count(), kWarmUpPackCount) << "the warm-up checked each pack in full";

  // A new start reads the record: the packs are not checked in full again.
  close_kept_packs();
  clear_validation_cache();
  keep_validation_record_in(library.dir.path() / "dictionary-validation.txt");
  EXPECT_EQ(library.fully_validated_count(), kWarmUpPackCount);
}

// A lookup starts while the warm-up is between packs: the warm-up waits, checking no further pack,
// until the lookup ends, and then goes on; asked to stop while it waits, it ends at once.
TEST(PackWarmUp, GivesWayWhenALookupStartsAndEndsWhenStopped) {
  const struct {
    const char* description;
    bool stop_while_waiting;
    int validated_at_end;
  } cases[] = {
      {"the lookup ends: the warm-up goes on with the rest", false, kWarmUpPackCount},
      {"stopped while it waits: it ends without the rest", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    WarmUpLibrary library;
    ASSERT_TRUE(library.runtime);
    const DictionaryCardLookupJob job = library.job();
    HeldWarmUp held(3);
    std::promise<void> gave_way;
    warm_up_hooks().gave_way = [&gave_way, once = false]() mutable {
      if (!once) gave_way.set_value();
      once = true;
    };
    std::stop_source stop;
    std::thread warm_up([&] { (void)job.open_packs_once(stop.get_token()); });
    held.reached.get_future().wait();
    EXPECT_EQ(library.fully_validated_count(), 3) << "packs 0 to 2 checked before the lookup";

    std::optional<CardLookupInProgress> lookup(std::in_place);
    held.release.set_value();
    gave_way.get_future().wait();
    expect_every_warm_up_card_found(job.run());
    EXPECT_EQ(library.fully_validated_count(), 3) << "no pack checked while the lookup runs";

    if (c.stop_while_waiting) {
      stop.request_stop();
      warm_up.join();  // with the lookup still in progress
      lookup.reset();
    } else {
      lookup.reset();
      warm_up.join();
    }
    EXPECT_EQ(library.fully_validated_count(), c.validated_at_end);
  }
}

// A pack whose fault lies away from the looked-up word: its card is found until the warm-up's
// full check finds the fault, Unavailable with it from then on, and found again once the file is
// replaced by a good one.
TEST(PackWarmUp, APackThatFailsTheFullCheckGivesItsErrorOnLaterCards) {
  WarmUpLibrary library;
  ASSERT_TRUE(library.runtime);
  // A second entry, which no lookup of "Words" reads, without senses.
  ASSERT_EQ(qm::packwriter::run_sql(library.path(4),
                                    "INSERT INTO entries (id, headword) VALUES (3, 'other');"
                                    "INSERT INTO forms (normalized_form, entry_id, priority) VALUES ('other', 3, 0);"
                                    "UPDATE meta SET entry_count = 2;"),
            std::nullopt);
  const DictionaryCardLookupJob job = library.job();
  expect_every_warm_up_card_found(job.run());

  EXPECT_EQ(job.open_packs_once(), std::size_t(kWarmUpPackCount - 1));
  const auto after_check = job.run();
  ASSERT_EQ(after_check.size(), std::size_t(kWarmUpPackCount));
  EXPECT_EQ(after_check[4].status, DictionaryCardStatus::Unavailable);
  EXPECT_EQ(after_check[4].reason, kWarmUpBrokenReference);
  EXPECT_EQ(after_check[5].status, DictionaryCardStatus::Found);
  EXPECT_FALSE(DictionaryPack::fully_validated(library.path(4)));

  auto good = small_contents(warm_up_pack_id(4), "Pack 4", "en", "en");
  good.entries[0].senses[0].text = "Sense of pack-4.";
  ASSERT_EQ(qm::packwriter::write_pack(library.dir.path() / "good.tmp", good), std::nullopt);
  fs::rename(library.dir.path() / "good.tmp", library.path(4));
  expect_every_warm_up_card_found(job.run());
}

namespace {

// The pages between the root and the leaves of the trees a lookup walks, numbered from 1 (SQLite's
// page-by-page statistics, which read the whole trees).
std::vector<std::int64_t> lookup_tree_inner_pages(const fs::path& path) {
  std::vector<std::int64_t> pages;
  auto db = qm::sqlite::Connection::open(path, qm::sqlite::OpenMode::ReadOnly);
  if (!db) return pages;
  auto statement = db->prepare(
      "SELECT pageno FROM dbstat WHERE pagetype = 'internal' AND path != '/' AND name IN "
      "('idx_forms_lookup', 'entries', 'idx_senses_entry_order', 'senses')");
  while (statement) {
    auto step = statement->step();
    if (!step || *step == qm::sqlite::Step::Done) break;
    if (auto page = statement->column_int64(0)) pages.push_back(*page);
  }
  return pages;
}

}  // namespace

// Two packs of 20,000 entries, whose forms index has a level between its root and its leaves,
// dropped from the page cache before the warm-up, which is held before its first pack's check:
// by then it has read those pages of every pack, the last one's as the first's, and a lookup of a
// word not read before needs only the leaves.
TEST(PackWarmUp, ReadsEveryPacksLookupTreesBeforeAnyFullCheck) {
  TempDir dir;
  std::vector<std::string> order;
  std::vector<std::vector<std::int64_t>> inner;
  for (const char* id : {"large-0", "large-1"}) {
    const fs::path path = pack_path_for_id(dir.path(), id);
    ASSERT_EQ(qm::packwriter::write_pack(path, qm::packwriter::synthetic_pack_contents(id, 20000)), std::nullopt);
    order.push_back(id);
    inner.push_back(lookup_tree_inner_pages(path));
    if (inner.back().empty()) GTEST_SKIP() << "this SQLite has no page statistics";
  }
  close_kept_packs();
  auto runtime = DictionaryRuntime::open_dir(dir.path(), kWarmUpUrlSource);
  ASSERT_TRUE(runtime) << runtime.error().message();
  const DictionaryCardLookupJob job = runtime->lookup_cards_job("word123", order);
  for (const auto& id : order) {
    if (!qm::testing::drop_from_page_cache(pack_path_for_id(dir.path(), id)))
      GTEST_SKIP() << "this file system keeps the packs in memory";
  }
  HeldWarmUp held(0);
  std::thread warm_up([&] { (void)job.open_packs_once(); });
  held.reached.get_future().wait();

  const auto system_page = std::int64_t(::sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const auto resident = qm::testing::resident_pages(pack_path_for_id(dir.path(), order[i]));
    ASSERT_TRUE(resident);
    for (const std::int64_t page : inner[i]) {
      const auto index = std::size_t((page - 1) * 4096 / system_page);  // the pack writer's page size
      EXPECT_TRUE(index < resident->size() && (*resident)[index]) << "page " << page;
    }
  }
  held.release.set_value();
  warm_up.join();
  warm_up_hooks() = {};
  close_kept_packs();
}
