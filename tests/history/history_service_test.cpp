/*
 * Drives HistoryService with hand-run executors, so a test decides when a background job runs and
 * when its answer reaches the main thread. Recordings and clears are queued and run one at a time
 * on the pool; their results are applied to the state on the main executor. The tests then compare
 * the state, the log events, the count of notifications and the files on disk, and some edit or
 * damage store.db between steps. Two tests need no service: one for the state's list of changes
 * and one for the atomic file write.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "history/history_lifecycle.h"
#include "history/history_service.h"
#include "history/history_snapshot.h"
#include "damaged_history.h"
#include "files.h"
#include "history_fixtures.h"
#include "log_capture.h"
#include "qm/sqlite.h"
#include "temp_dir.h"

namespace qm::history {
namespace {

namespace fs = std::filesystem;
using testing::hotkey_run;

// Keeps the order of the list, so comparing the result also checks which entry is newest.
std::vector<std::string> words(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.result.word());
  return out;
}

// Returns one string per log record with this message. A record without the user_event field gives
// an empty string, so it still counts and cannot go unnoticed.
std::vector<std::string> user_events(const qm::testing::LogCapture& log, std::string_view message) {
  std::vector<std::string> out;
  for (const auto& e : log.with_message(message)) out.push_back(e.value("user_event").value_or(""));
  return out;
}

// The service over a manual main executor and a manual pool, so each background job runs when
// the test says.
class HistoryServiceTest : public ::testing::Test {
 protected:
  qm::testing::TempDir dir;
  // The service works out its history folder from the folder of this path; the file itself is not
  // written here. root below has to name that same folder.
  fs::path settings_path = dir.path() / "settings.json";
  fs::path root = dir.path() / "history";
  // Both executors belong to the fixture, and the service is a local of each test, so the
  // executors outlive it.
  core::ManualExecutor main;
  core::ManualExecutor pool;
  qm::testing::LogCapture log;

  std::unique_ptr<HistoryService> service(bool sample = false) {
    return std::make_unique<HistoryService>(main, pool, settings_path, sample);
  }
  void run_jobs() {
    // A pool job posts its answer to main, and handling that answer may start the next pool job,
    // so a single pass is not enough. The loop ends after a pass in which neither executor ran
    // anything. That holds whichever operand is evaluated first, because work posted too late for
    // one pass is picked up by the next.
    while (pool.run_all() + main.run_all() > 0) {
    }
  }
};

TEST_F(HistoryServiceTest, PreviewAndMockRunsLeaveNoTrace) {
  auto history = service();
  // Delivers what opening the history has posted, so that the count taken next changes only
  // through the two runs below.
  main.run_all();
  const auto notified = history->notifications_delivered();
  auto preview = hotkey_run(1);
  preview.trigger = HistoryTrigger::DebugPreview;
  auto mock = hotkey_run(2);
  // A run without a crop is a mock capture.
  mock.crop.reset();
  history->record_lookup(preview);
  history->record_lookup(mock);
  run_jobs();
  EXPECT_EQ(history->notifications_delivered(), notified);
  // Both runs are turned away before the request is even logged, not skipped later by the worker.
  EXPECT_FALSE(log.contains("History record requested"));
  EXPECT_TRUE(history->state().entries.empty());
  EXPECT_TRUE(history->state().pending_record_ids.empty());
}

TEST_F(HistoryServiceTest, TheSameRunOfferedTwiceIsRecordedOnce) {
  auto history = service();
  // The id becomes pending inside this call, before any job has run. That is what stops the second
  // offer.
  history->record_lookup(hotkey_run(1));
  history->record_lookup(hotkey_run(1));  // still pending
  EXPECT_EQ(history->state().pending_record_ids, (std::set<std::uint64_t>{1}));
  EXPECT_EQ(pool.pending(), 1u) << "one recording";
  run_jobs();
  EXPECT_TRUE(history->state().pending_record_ids.empty());
  // After the save the id moves from the pending set to the finished one, which turns away the
  // third offer below.
  EXPECT_EQ(history->state().finished_record_ids, (std::set<std::uint64_t>{1}));
  EXPECT_EQ(words(history->state().entries), std::vector<std::string>{"serendipity"});
  history->record_lookup(hotkey_run(1));  // saved
  EXPECT_TRUE(history->state().pending_record_ids.empty());
  EXPECT_EQ(pool.pending(), 0u) << "nothing to record";
  run_jobs();
  EXPECT_EQ(history->state().entries.size(), 1u);
  // A second insert of the same id would have failed and left the store's message.
  EXPECT_EQ(history->state().unavailable_message, std::nullopt);
}

TEST_F(HistoryServiceTest, RecordingsRunInTurnAndNoneIsLost) {
  auto history = service();
  history->record_lookup(hotkey_run(1, "serendipity"));
  history->record_lookup(hotkey_run(2, "ubiquitous"));
  history->record_lookup(hotkey_run(3, "ephemeral"));
  // Three lookups were asked for but one job is posted. The others wait inside the service until
  // the job before them has been answered.
  EXPECT_EQ(pool.pending(), 1u);  // one job at a time
  run_jobs();
  EXPECT_FALSE(history->busy());
  EXPECT_TRUE(history->state().pending_record_ids.empty());
  EXPECT_EQ(history->state().finished_record_ids, (std::set<std::uint64_t>{1, 2, 3}));
  // The list is newest first, so it is the reverse of the order in which the lookups were asked
  // for.
  EXPECT_EQ(words(history->state().entries), (std::vector<std::string>{"ephemeral", "ubiquitous", "serendipity"}));
  EXPECT_EQ(log.with_message("History record finished").size(), 3u);
}

TEST_F(HistoryServiceTest, AFailedOrEmptyRecordMayComeAgain) {
  auto history = service();
  auto nothing = hotkey_run(1);
  // Without cards and without AI text there is nothing to store, so the worker answers with a
  // skip.
  nothing.cards.clear();
  history->record_lookup(nothing);
  run_jobs();
  EXPECT_TRUE(history->state().entries.empty());
  EXPECT_TRUE(history->state().pending_record_ids.empty());
  EXPECT_FALSE(history->state().finished_record_ids.contains(1)) << "a skipped run is not counted as recorded";
  history->record_lookup(hotkey_run(1));  // the same snapshot, now with its cards
  run_jobs();
  EXPECT_EQ(words(history->state().entries), std::vector<std::string>{"serendipity"});
}

TEST_F(HistoryServiceTest, UnavailableHistoryRejectsEachRunAndNotifies) {
  // An empty settings path has no folder to put a history in, so the service starts without a
  // store.
  auto history = std::make_unique<HistoryService>(main, pool, fs::path(), false);
  EXPECT_EQ(history->state().unavailable_message, "Settings path has no app data directory.");
  main.run_all();
  const auto notified = history->notifications_delivered();
  history->record_lookup(hotkey_run(1));
  history->record_lookup(hotkey_run(2));
  run_jobs();
  // One event for each of the two runs: the second rejection is not folded into the first.
  EXPECT_EQ(user_events(log, "History record rejected"),
            std::vector<std::string>(2, "Completed lookup was not saved because history is unavailable."));
  // Nothing was stored, yet listeners are told.
  EXPECT_GT(history->notifications_delivered(), notified);
  history->clear();
  EXPECT_EQ(user_events(log, "History clear failed"),
            std::vector<std::string>{"Failed to clear history: History storage is unavailable."});
}

// A damaged store at start: the History page shows why (the state's message), the file stays as
// it was found, and no lookup is written into it. A file cut short is shown so; an index that
// lost rows, which only the full check sees, the same way.
TEST_F(HistoryServiceTest, ADamagedStoreIsShownAndNeverWrittenInto) {
  const struct {
    const char* description;
    // Returns void because ASSERT_TRUE is used inside one of the lambdas; a failing assertion
    // leaves the lambda only, not the test.
    void (*damage)(const fs::path& db_path);
    const char* message;  // the start of the message shown
  } cases[] = {
      {"a file cut short",
       [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); },
       "SQLite error: "},
      {"an index that lost rows",
       [](const fs::path& db) { ASSERT_TRUE(qm::testing::flip_a_bit_in_the_time_index(db)); },
       "SQLite error: the history store is damaged: row "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(root);
    log.clear();
    {
      // This service lives in a block of its own, so it is gone before the file is damaged and a
      // new service opens it from the start.
      auto history = service();
      for (std::uint64_t id = 1; id <= 3; ++id) history->record_lookup(hotkey_run(id, "word" + std::to_string(id)));
      run_jobs();
      ASSERT_EQ(history->state().entries.size(), 3u);
    }
    c.damage(root / "store.db");
    // The exact bytes after the damage. They are compared again at the end, so neither opening the
    // store nor rejecting a lookup may change the file.
    const std::string damaged = qm::testing::read_file(root / "store.db");
    log.clear();

    auto history = service();
    EXPECT_FALSE(history->available());
    ASSERT_TRUE(history->state().unavailable_message);
    // rfind() from position 0 tests for a prefix. The rest of the message depends on the damage
    // and is not pinned.
    EXPECT_EQ(history->state().unavailable_message->rfind(c.message, 0), 0u) << *history->state().unavailable_message;
    const auto page = page_snapshot(history->state(), {},
                                    std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    EXPECT_EQ(page.unavailable_message, history->state().unavailable_message);
    EXPECT_TRUE(log.contains("History store failed to open"));
    EXPECT_FALSE(log.contains("History store opened"));

    // The first three ids were saved by the earlier service. This is a new one, so the rejection
    // comes from the damaged store and not from a repeated id.
    history->record_lookup(hotkey_run(4, "word4"));
    run_jobs();
    EXPECT_TRUE(log.contains("History record rejected"));
    EXPECT_EQ(qm::testing::read_file(root / "store.db"), damaged);
    // The three healthy recordings left one capture each. A fourth file would mean that the image
    // was written although the row was refused.
    std::size_t captures = 0;
    for ([[maybe_unused]] const auto& file : fs::directory_iterator(root / "capture")) ++captures;
    EXPECT_EQ(captures, 3u) << "no image of the new lookup";
  }
}

TEST_F(HistoryServiceTest, ClearRunsInTheBackgroundAfterWhatWasAskedBeforeIt) {
  auto history = service();
  history->record_lookup(hotkey_run(1));
  history->clear();
  // Asked for after the clear, so it must survive it: jobs run in the order in which they were
  // requested.
  history->record_lookup(hotkey_run(2, "ubiquitous"));
  pool.run_one();  // the first recording
  // Applies the first recording and, with that, posts the clear to the pool. Without this step the
  // next run_one() would have nothing to run.
  main.run_all();
  EXPECT_EQ(history->state().entries.size(), 1u);
  pool.run_one();  // the clear, on the pool
  EXPECT_EQ(history->state().entries.size(), 1u);  // not applied before its answer arrives
  main.run_all();
  EXPECT_TRUE(history->state().entries.empty());
  EXPECT_EQ(user_events(log, "History cleared"), std::vector<std::string>{"Cleared durable history."});
  run_jobs();
  EXPECT_EQ(words(history->state().entries), std::vector<std::string>{"ubiquitous"});
  EXPECT_TRUE(fs::is_directory(root / "capture"));
}

TEST_F(HistoryServiceTest, DeleteAndReloadReportWhatHappened) {
  auto history = service();
  history->record_lookup(hotkey_run(1));
  run_jobs();
  const std::uint64_t id = history->state().entries.at(0).id;
  // No executor runs between these calls and the checks below, so deleting and reloading do their
  // work inside the call, unlike recording and clearing.
  history->delete_entry(id);
  // The same id a second time is reported as already removed rather than as a failure.
  history->delete_entry(id);
  history->reload();
  EXPECT_EQ(user_events(log, "History entry deleted"),
            std::vector<std::string>{"Deleted history entry " + std::to_string(id) + "."});
  EXPECT_EQ(user_events(log, "History entry was already removed"),
            std::vector<std::string>{"History entry " + std::to_string(id) + " was already removed."});
  EXPECT_EQ(user_events(log, "History entries reloaded"),
            std::vector<std::string>{"Loaded 0 durable history entries."});
}

// A page's picture is read and decoded on the worker and handed over on the main thread; a file
// that cannot be read comes back with the reason, found on the worker.
TEST_F(HistoryServiceTest, PicturesAreReadOnTheWorkerAndADamagedOneSaysWhy) {
  auto history = service();
  history->record_lookup(hotkey_run(1));
  run_jobs();
  const HistoryEntry entry = history->state().entries.at(0);
  const fs::path damaged = dir.path() / "damaged.webp";
  // A WebP file is a RIFF container, so these bytes begin like one and then hold no picture. The
  // reason must come from the decoder, not from opening the file.
  std::ofstream(damaged, std::ios::binary) << "RIFF\x01\x02not webp";
  const struct {
    const char* description;
    HistoryImageKind kind;
    fs::path path;
    // An empty size means that the picture is handed over as stored. A box of 96 x 54 shrinks the
    // 240 x 135 thumbnail by 0.4 on both sides.
    ImageSize fit;
    std::optional<ImageSize> pixels;
    std::string failure;
  } cases[] = {
      {"a thumbnail, scaled on the worker to fit its box", HistoryImageKind::Thumbnail, entry.thumbnail_path, {96, 54},
       ImageSize{96, 54}, ""},
      {"a screenshot as stored", HistoryImageKind::Capture, entry.capture_path, {}, ImageSize{640, 360}, ""},
      {"a file that is not a picture", HistoryImageKind::Capture, damaged, {}, std::nullopt,
       "the file holds no WebP picture"},
      {"a file that is gone", HistoryImageKind::Thumbnail, dir.path() / "gone.webp", {96, 54}, std::nullopt,
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::optional<HistoryImage> arrived;
    // The callback writes to a local, so each row has to run the pool and then main before that
    // local goes out of scope.
    history->load_image({.entry_id = entry.id, .kind = c.kind, .path = c.path, .fit = c.fit},
                        [&](HistoryImage image) { arrived = std::move(image); });
    EXPECT_FALSE(arrived) << "never inside the call";
    EXPECT_EQ(main.run_all(), 0u) << "nothing for the main thread before the worker has read it";
    EXPECT_EQ(pool.run_all(), 1u);
    EXPECT_FALSE(arrived) << "handed over on the main thread";
    main.run_all();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->request.entry_id, entry.id);
    EXPECT_EQ(arrived->request.path, c.path);
    // Empty when the picture arrived. Otherwise it holds the reason and there are no pixels.
    EXPECT_EQ(arrived->failure, c.failure);
    ASSERT_EQ(arrived->pixels.has_value(), c.pixels.has_value());
    if (c.pixels) EXPECT_EQ((ImageSize{arrived->pixels->width, arrived->pixels->height}), *c.pixels);
  }
  // A picture on its way when the service goes is dropped.
  bool late = false;
  history->load_image({.entry_id = entry.id, .path = entry.thumbnail_path}, [&](HistoryImage) { late = true; });
  // The job is still waiting on the pool when the service is destroyed and runs just after, so it
  // must cope with the service being gone.
  history.reset();
  run_jobs();
  EXPECT_FALSE(late);
}

// A reader that looked last before an operation asks what changed since, and is told which
// entries came and went, or to read them all again. Each row runs after the rows above it.
TEST_F(HistoryServiceTest, EachChangeSaysWhichEntriesCameAndWent) {
  auto history = service();
  run_jobs();
  // A removed entry is no longer in the list when the change names its id, so the words are
  // remembered from earlier rows.
  std::map<std::uint64_t, std::string> word_of;  // every id seen, for the expectations
  // Looks in the current list, so it is called from inside the actions, when the entry is already
  // stored. It cannot be used while the table is being built.
  const auto id_of = [&](std::string_view word) {
    for (const auto& entry : history->state().entries) {
      if (entry.result.word() == word) return entry.id;
    }
    ADD_FAILURE() << word << " is not stored";
    return std::uint64_t{0};
  };
  using Kind = HistoryChange::Kind;
  const struct {
    const char* description;
    // The actions capture the service and the helper, so they need std::function rather than a
    // plain function pointer.
    std::function<void()> act;
    Kind kind;
    std::set<std::string> inserted, removed;
  } cases[] = {
      {"a recording inserts its entry", [&] { history->record_lookup(hotkey_run(1, "serendipity")); }, Kind::Rows,
       {"serendipity"}, {}},
      {"two recordings before the reader looks are one change",
       [&] {
         history->record_lookup(hotkey_run(2, "ubiquitous"));
         history->record_lookup(hotkey_run(3, "ephemeral"));
       },
       Kind::Rows, {"ubiquitous", "ephemeral"}, {}},
      {"a delete removes its entry", [&] { history->delete_entry(id_of("ubiquitous")); }, Kind::Rows, {}, {"ubiquitous"}},
      {"deleting an entry already gone changes nothing", [&] { history->delete_entry(999999); }, Kind::Rows, {}, {}},
      {"a reload that finds nothing new changes nothing", [&] { history->reload(); }, Kind::Rows, {}, {}},
      {"an entry stored and deleted before the reader looks never reaches it",
       [&] {
         // Has to be stored before it can be deleted, hence the run_jobs() inside the action. The
         // insert and the removal then cancel out within one span of revisions.
         history->record_lookup(hotkey_run(4, "hygge"));
         run_jobs();
         history->delete_entry(id_of("hygge"));
       },
       Kind::Rows, {}, {}},
      {"a clear is a reset", [&] { history->clear(); }, Kind::Reset, {}, {}},
      {"a recording after the clear inserts again", [&] { history->record_lookup(hotkey_run(5, "sonder")); },
       Kind::Rows, {"sonder"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Stands for the reader's last look. Everything up to the call of changes_since() below is
    // merged into a single change.
    const std::uint64_t since = history->state().revision;
    c.act();
    run_jobs();
    for (const auto& entry : history->state().entries) word_of[entry.id] = entry.result.word();
    const HistoryChange change = history->state().changes_since(since);
    EXPECT_EQ(change.kind, c.kind);
    std::set<std::string> inserted, removed;
    // An id that the list never showed to this test maps to an empty word, so an unexpected id
    // makes the comparison fail instead of passing unseen.
    for (const std::uint64_t id : change.inserted) inserted.insert(word_of[id]);
    for (const std::uint64_t id : change.removed) removed.insert(word_of[id]);
    EXPECT_EQ(inserted, c.inserted);
    EXPECT_EQ(removed, c.removed);
    EXPECT_TRUE(history->state().changes_since(history->state().revision).empty()) << "nothing after the last";
  }
}

// A reader further behind than the changes kept reads everything again.
TEST(HistoryState, AReaderBehindTheKeptChangesIsToldToReadAll) {
  HistoryState state;
  // Each change raises the revision by one, starting from 0. One more is noted than is kept, so
  // the change that led to revision 1 falls out while those from revision 2 on remain.
  for (std::uint64_t id = 1; id <= kHistoryChangesKept + 1; ++id) {
    state.note_change({HistoryChange::Kind::Rows, {id}, {}});
  }
  EXPECT_EQ(state.changes_since(0).kind, HistoryChange::Kind::Reset) << "its first change is no longer kept";
  // A reader at revision 1 needs exactly the changes still kept, so this is the furthest behind a
  // reader can be and still get rows.
  const HistoryChange kept = state.changes_since(1);
  EXPECT_EQ(kept.kind, HistoryChange::Kind::Rows) << "the oldest kept change is the one after its revision";
  EXPECT_EQ(kept.inserted.size(), kHistoryChangesKept);
  EXPECT_EQ(state.changes_since(state.revision + 1).kind, HistoryChange::Kind::Reset) << "a revision never given";
}

TEST_F(HistoryServiceTest, OneBadRowIsLoggedWithItsIdAndReason) {
  auto history = service();
  history->record_lookup(hotkey_run(1));
  run_jobs();
  const std::uint64_t id = history->state().entries.at(0).id;
  {
    // A second connection in a block of its own, closed again before the service reads the store.
    auto db = sqlite::Connection::open(root / "store.db", sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(db->exec("UPDATE history_entries SET result_kind = 'bogus'"));
  }
  history->reload();
  const auto unreadable = log.with_message("History entry unreadable");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].value("entry_id"), std::to_string(id));
  EXPECT_NE(unreadable[0].value("error")->find("unknown result kind: bogus"), std::string::npos);
  // The only stored row cannot be read, and the reload is reported as a failure. The next test
  // shows the other case, a save that goes through in spite of such a row.
  ASSERT_EQ(log.with_message("History reload failed").size(), 1u);
  EXPECT_EQ(history->state().entries.size(), 1u);  // the old list stays
  ASSERT_TRUE(history->state().unavailable_message);
  EXPECT_NE(history->state().unavailable_message->find("unknown result kind: bogus"), std::string::npos);
}

// The new row is stored even when an older row does not read back: the lookup is reported as
// saved, the bad row is logged by its id and left out of the list, and the same lookup offered
// again (Retry) is not stored a second time.
TEST_F(HistoryServiceTest, ABadStoredRowDoesNotFailTheNextSave) {
  auto history = service();
  history->record_lookup(hotkey_run(1, "serendipity"));
  run_jobs();
  const std::uint64_t bad_id = history->state().entries.at(0).id;
  {
    auto db = sqlite::Connection::open(root / "store.db", sqlite::OpenMode::ReadWrite);
    // There is no WHERE clause, but only the first lookup is stored at this point, so the second
    // one's row stays readable.
    ASSERT_TRUE(db->exec("UPDATE history_entries SET result_kind = 'bogus'"));
  }
  // Drops the events of the first save, so the counts below belong to the second one alone.
  log.clear();
  history->record_lookup(hotkey_run(2, "account"));
  run_jobs();
  EXPECT_FALSE(log.contains("History record failed"));
  EXPECT_EQ(user_events(log, "History record finished"), std::vector<std::string>{"Saved 'account' to durable history."});
  // The list comes from the store after the save, without the row that cannot be read, although
  // that row was listed before.
  EXPECT_EQ(words(history->state().entries), std::vector<std::string>{"account"});
  EXPECT_FALSE(history->state().unavailable_message);
  const auto unreadable = log.with_message("History entry unreadable");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].value("entry_id"), std::to_string(bad_id));
  // Names the job that met the bad row: the recording's worker, not a reload.
  EXPECT_EQ(unreadable[0].value("operation"), "history_record_worker");

  history->record_lookup(hotkey_run(2, "account"));  // Retry hands the same snapshot over again
  run_jobs();
  // Counts the rows in SQL because the list leaves the bad row out and so could not tell two
  // stored rows from three.
  auto db = sqlite::Connection::open(root / "store.db", sqlite::OpenMode::ReadOnly);
  auto count = db->prepare("SELECT COUNT(*) FROM history_entries");
  ASSERT_TRUE(count);
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->column_int64(0).value(), 2) << "the bad row and one row for the lookup";
}

TEST_F(HistoryServiceTest, TheSampleFixtureFillsAnEmptyHistoryOnly) {
  {
    auto history = service(true);
    // No job has run yet: the samples are stored and listed by the time the constructor returns.
    EXPECT_EQ(words(history->state().entries),
              (std::vector<std::string>{"serendipity", "ubiquitous", "ephemeral", "quintessential"}));
    const auto& ubiquitous = history->state().entries[1];
    EXPECT_EQ(std::get<AiAnswer>(ubiquitous.result.value),
              (AiAnswer{"ubiquitous", "повсеместный", {"вездесущий"}, "Present or found everywhere at the same time.",
                        std::nullopt}));
    EXPECT_EQ(ubiquitous.monitor_name, "Fixture Display");
    EXPECT_EQ(ubiquitous.source_context->display_label(), "Mail");
    EXPECT_TRUE(log.contains("Seeded sample history fixture"));
  }
  // Cleared so that the check below speaks about the second start only.
  log.clear();
  // Asks for the samples again, but the history now holds four entries, so nothing is added.
  auto restarted = service(true);
  EXPECT_EQ(restarted->state().entries.size(), 4u);
  EXPECT_FALSE(log.contains("Seeded sample history fixture"));
}

TEST_F(HistoryServiceTest, TheSampleFixtureLeavesAUsedHistoryAlone) {
  {
    auto history = service();
    history->record_lookup(hotkey_run(1, "account"));
    run_jobs();
  }
  auto restarted = service(true);
  EXPECT_EQ(words(restarted->state().entries), std::vector<std::string>{"account"});
}

TEST_F(HistoryServiceTest, SampleNamesStayDistinctWithinOneMillisecond) {
  // A single fixed time stands for all four samples. File names built from the milliseconds alone
  // could coincide, and the set would then hold fewer than four.
  const auto now = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::milliseconds(1'700'000'000'000));
  const std::vector<std::uint8_t> image{1};
  std::set<std::string> names;
  for (const auto& e : sample_history_entries(now, image)) names.insert(e.filename);
  EXPECT_EQ(names.size(), 4u);
}

TEST_F(HistoryServiceTest, OpeningRemovesWhatAnInterruptedInsertLeft) {
  { auto history = service(); }
  // The short-lived service above has created the folders. This file has a finished name but no
  // row in the store that refers to it.
  std::ofstream(root / "capture" / "lookup-1.webp") << "orphan";
  // A name with a .tmp ending, as a write that stopped halfway would leave it.
  std::ofstream(root / "thumbnails" / "lookup-1.webp.77.abcdef.tmp") << "half";
  auto history = service();
  EXPECT_TRUE(fs::is_empty(root / "capture"));
  EXPECT_TRUE(fs::is_empty(root / "thumbnails")) << "what the interrupted insert left is gone";
}

// A folder copied from an older install holds more entries than the store keeps. Opening reads
// only the newest it keeps and leaves the rest; once start-up is over, a background job prunes
// them with the rule of a recording (rows, then their files), once.
TEST_F(HistoryServiceTest, AStoreOverItsLimitIsPrunedInTheBackgroundAfterStart) {
  // Twenty over the limit. Capture times rise with the ids, so 1 to 20 are the ones to prune and
  // 21 is the oldest to keep.
  constexpr std::uint64_t kStored = kHistoryMaxEntries + 20;
  const HistoryTime base = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1);
  const std::vector<std::uint8_t> image{1, 2, 3};
  {
    // Opened with ten times the usual limit, so that inserting does not prune anything itself.
    auto roomy = HistoryStore::open(root, 10 * kHistoryMaxEntries);
    ASSERT_TRUE(roomy);
    for (std::uint64_t id = 1; id <= kStored; ++id) {
      NewHistoryEntry entry;
      entry.id = id;
      entry.filename = "lookup-" + std::to_string(id) + ".webp";
      entry.width = 4;
      entry.height = 4;
      entry.captured_at = base + std::chrono::minutes(id);
      entry.monitor_name = "Fixture Display";
      entry.result = *HistoryResult::dictionary_hit("word" + std::to_string(id), "A sense.", std::nullopt);
      entry.source_language = "en";
      entry.target_language = "ru";
      // Three bytes that are no picture: insert() takes the images as given, which spares the test
      // from encoding one per row.
      entry.capture_webp = image;
      entry.thumbnail_webp = image;
      ASSERT_TRUE(roomy->insert(entry));
    }
  }
  // Counts through a store with the large limit again, so the rows beyond the usual limit are
  // included. An error gives 0, which matches neither expected count.
  const auto stored_rows = [&] {
    auto store = HistoryStore::open(root, 10 * kHistoryMaxEntries);
    if (!store) return std::uint64_t{0};
    auto count = store->count_entries();
    return count ? *count : std::uint64_t{0};
  };

  std::ofstream(root / "capture" / "lookup-orphan.webp") << "an interrupted insert's";

  auto history = service();
  ASSERT_EQ(history->state().entries.size(), kHistoryMaxEntries) << "only the newest kept entries are read";
  EXPECT_TRUE(fs::exists(root / "capture" / "lookup-orphan.webp")) << "swept with the pruning, not at open";
  EXPECT_EQ(history->state().entries.front().id, kStored);
  // The oldest entry listed: (limit + 20) - limit + 1 = 21, whatever the limit is.
  EXPECT_EQ(history->state().entries.back().id, kStored - kHistoryMaxEntries + 1);
  EXPECT_EQ(pool.pending(), 0u) << "nothing is pruned before start-up is over";
  EXPECT_EQ(stored_rows(), kStored);

  const auto notified = history->notifications_delivered();
  history->prune_after_start();
  run_jobs();
  EXPECT_EQ(stored_rows(), kHistoryMaxEntries);
  // The first and the last id to be pruned, 1 and 20. Together with the check that 21 still has
  // its capture, this catches a cut that is off by one.
  for (std::uint64_t id : {std::uint64_t{1}, kStored - kHistoryMaxEntries}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(fs::exists(root / "capture" / ("lookup-" + std::to_string(id) + ".webp")));
    EXPECT_FALSE(fs::exists(root / "thumbnails" / ("lookup-" + std::to_string(id) + ".webp")));
  }
  EXPECT_TRUE(fs::exists(root / "capture" / ("lookup-" + std::to_string(kStored - kHistoryMaxEntries + 1) + ".webp")));
  EXPECT_FALSE(fs::exists(root / "capture" / "lookup-orphan.webp"));
  ASSERT_EQ(log.with_message("History pruned after start").size(), 1u);
  EXPECT_EQ(log.with_message("History pruned after start")[0].value("pruned_count"), "20");
  EXPECT_EQ(history->notifications_delivered(), notified) << "the page already shows the kept entries";

  history->prune_after_start();
  EXPECT_EQ(pool.pending(), 0u) << "once per process";
}

TEST_F(HistoryServiceTest, AStoreWithinItsLimitIsNotPrunedAfterStart) {
  auto history = service(true);
  EXPECT_EQ(history->state().entries.size(), 4u);
  history->prune_after_start();
  // With four entries there is nothing over the limit, so no job is even posted.
  EXPECT_EQ(pool.pending(), 0u);
  EXPECT_FALSE(log.contains("History pruned after start"));
}

TEST(HistoryAtomicWrite, UsesAUniqueTemporaryAndLeavesNothingOnFailure) {
  qm::testing::TempDir dir;
  const fs::path destination = dir.path() / "quimbral-history.json";
  // The old scheme's temporary name holds an unrelated file, which must survive.
  std::ofstream(dir.path() / "quimbral-history.tmp") << "unrelated";
  ASSERT_TRUE(write_atomically(destination, "[]\n"));
  std::ifstream written(destination);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "[]\n");
  std::ifstream unrelated(dir.path() / "quimbral-history.tmp");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(unrelated), {}), "unrelated");

  // A folder in the way cannot be replaced by a file: the rename fails and nothing is left.
  const fs::path blocked = dir.path() / "blocked.json";
  fs::create_directory(blocked);
  // Puts something in the folder, so it is not an empty one that could simply be replaced.
  std::ofstream(blocked / "inside") << "x";
  auto failed = write_atomically(blocked, "[]\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to finish history export to " + blocked.string() + ": Is a directory");
  // Counts everything in the directory, so a leftover temporary file would show whatever its name
  // is.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3u);  // the destination, the unrelated file and the folder

  // Here the first step fails, as there is no folder to write in. The message says "write", where
  // the failed rename above said "finish", so the two stages can be told apart.
  auto missing = write_atomically(dir.path() / "no-such-folder" / "x.json", "[]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to write history export to " + (dir.path() / "no-such-folder" / "x.json").string() +
                                 ": No such file or directory");
}

}  // namespace
}  // namespace qm::history
