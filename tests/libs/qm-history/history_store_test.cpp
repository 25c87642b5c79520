/*
 * Runs the history store against a real folder and SQLite file, checking that rows and their two
 * image files stay in step. An insert validates the entry, writes the capture, then the thumbnail,
 * then the row, commits, and last removes the files of entries pruned by the limit. The tests stop
 * or break that sequence at different points and look at what is left. Tampering and raw reads go
 * through a second connection to store.db, so they see what was committed and not the store's own
 * view. The final test kills a child process at each step and lets the orphan sweep repair the
 * folders.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "qm/history_store.h"
#include "qm/sqlite.h"
#include "store_test_entries.h"
#include "temp_dir.h"

namespace qm::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using namespace store_test;

// Names of the files in both image folders.
std::set<std::string> image_files(const fs::path& root) {
  std::set<std::string> names;
  for (const char* folder : {"capture", "thumbnails"}) {
    for (const auto& e : fs::directory_iterator(root / folder)) names.insert(std::string(folder) + "/" + e.path().filename().string());
  }
  return names;
}

// The files expected for entries that kept their default name, lookup-<id>.webp: one capture and
// one thumbnail for each id.
std::set<std::string> images_of(std::initializer_list<std::uint64_t> ids) {
  std::set<std::string> names;
  for (auto id : ids) {
    names.insert("capture/lookup-" + std::to_string(id) + ".webp");
    names.insert("thumbnails/lookup-" + std::to_string(id) + ".webp");
  }
  return names;
}

// Members are initialised in the order of declaration, so dir has to stand before root, which is
// built from its path. Each test gets a fixture of its own and so starts without a database.
class HistoryStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path root = dir.path() / "history";

  HistoryStore open(std::size_t limit = 500) {
    auto store = HistoryStore::open(root, limit);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(store) << (store ? "" : store.error().display());
    return std::move(store).value();
  }
  // Another connection, as a person with the sqlite3 tool would tamper with the file.
  void sql(const char* statement) {
    auto db = sqlite::Connection::open(root / "store.db", sqlite::OpenMode::ReadWrite);
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test
    // carries on.
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(statement)) << db->last_error().message;
  }
  std::string single_text(const char* query) {
    auto db = sqlite::Connection::open(root / "store.db", sqlite::OpenMode::ReadWrite);
    auto statement = db->prepare(query);
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->step());
    if (auto text = statement->column_text(0)) return *text;
    return std::to_string(*statement->column_int64(0));
  }
  // Ids in listing order, newest first. A listing that fails records a test failure and gives an
  // empty list, so an expected empty history cannot hide an error.
  std::vector<std::uint64_t> ids(const HistoryStore& store) {
    std::vector<std::uint64_t> out;
    auto entries = store.list_newest_first();
    EXPECT_TRUE(entries) << entries.error().display();
    if (entries) for (const auto& e : *entries) out.push_back(e.id);
    return out;
  }
};

// The first store is closed by its block before the file is inspected. WAL mode is kept in the
// database file itself, which is why a separate connection can see it. Opening again must accept
// the folders and schema already there.
TEST_F(HistoryStoreTest, OpenMakesTheFoldersAndSchemaOnce) {
  { auto store = open(); }
  EXPECT_TRUE(fs::is_directory(root / "capture"));
  EXPECT_TRUE(fs::is_directory(root / "thumbnails"));
  EXPECT_EQ(single_text("PRAGMA user_version"), "1");
  EXPECT_EQ(single_text("PRAGMA journal_mode"), "wal");
  auto again = open();
  EXPECT_EQ(ids(again), std::vector<std::uint64_t>{});
}

TEST_F(HistoryStoreTest, OtherSchemaVersionsAreRefused) {
  { auto store = open(); }
  sql("PRAGMA user_version = 2");
  // Calls the library directly, since the helper open() treats a refusal as a test failure.
  auto store = HistoryStore::open(root, 500);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().display(), "unsupported history schema version 2, expected 1");
}

TEST_F(HistoryStoreTest, RefusedInsertsWriteNoFile) {
  auto store = open();
  // Returns a valid entry with one change, so each refusal below can come only from that change.
  const auto with = [](auto change) {
    NewHistoryEntry e = entry_at(1, kBase);
    change(e);
    return e;
  };
  const std::vector<std::uint8_t> none;
  const struct {
    const char* description;
    NewHistoryEntry entry;
    const char* refusal;
  } cases[] = {
      {"slash in the name", with([](auto& e) { e.filename = "a/b.webp"; }),
       "invalid history entry: filename must not contain path separators"},
      {"png name", with([](auto& e) { e.filename = "lookup.png"; }),
       "invalid history entry: history image filename must end with .webp"},
      {"blank monitor", with([](auto& e) { e.monitor_name = " "; }), "invalid history entry: monitor name"},
      {"blank source language", with([](auto& e) { e.source_language = ""; }), "invalid history entry: source language"},
      {"blank target language", with([](auto& e) { e.target_language = "\n"; }), "invalid history entry: target language"},
      {"empty screenshot", with([&](auto& e) { e.capture_webp = none; }),
       "invalid history entry: full screenshot WebP bytes are empty"},
      {"empty thumbnail, valid screenshot", with([&](auto& e) { e.thumbnail_webp = none; }),
       "invalid history entry: thumbnail WebP bytes are empty"},
      {"id 2^63", with([](auto& e) { e.id = std::uint64_t(1) << 63; }),
       "invalid history entry: history id exceeds SQLite INTEGER range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto inserted = store.insert(c.entry);
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().display(), c.refusal);
    // Checked after every case. The one with an empty thumbnail matters most: its screenshot is
    // valid, so both images must be checked before the first is written.
    EXPECT_TRUE(image_files(root).empty());
  }
  // 2^63 - 1 is the largest id a signed SQLite INTEGER holds, one below the refused case. Its
  // success also shows that the unchanged parts of the entry are valid.
  EXPECT_TRUE(store.insert(with([](auto& e) { e.id = (std::uint64_t(1) << 63) - 1; })));
}

TEST_F(HistoryStoreTest, EntriesReadBackAsStored) {
  auto store = open();
  // The spaces around the name, and those in the monitor name and the OCR text below, are there to
  // be normalised on the way in; the read-back compares with the cleaned forms.
  NewHistoryEntry hit = entry_at(1, kBase + milliseconds(250), " lookup-1.webp ");
  hit.monitor_name = " macOS  screenshot crop ";
  hit.ocr_context = "Apple Vision OCR (English):\n serendipity";
  hit.source_context = SourceContext{"Safari", "com.apple.Safari", "Research notes"};
  // The stored JSON must keep the order of insertion and the explicit null. Sorted keys would put
  // ai_refined_entry first and fail the comparison below.
  Json cards = Json::object();
  cards["lookup_source"] = "ocr";
  cards["ai_refined_entry"] = nullptr;
  hit.result = *HistoryResult::dictionary_hit("serendipity", "A happy accident.", cards);
  NewHistoryEntry answer = entry_at(2, kBase + hours(1));
  answer.result = *HistoryResult::ai_answer("ubiquitous", "повсеместный", {"вездесущий"}, "Found everywhere.", std::nullopt);
  ASSERT_TRUE(store.insert(hit));
  ASSERT_TRUE(store.insert(answer));

  // Read while the store is still open, so the row must already be committed to be visible here.
  EXPECT_EQ(single_text("SELECT captured_at FROM history_entries WHERE id = 1"), "2024-05-01T08:00:00.250+00:00");
  EXPECT_EQ(single_text("SELECT dictionary_json FROM history_entries WHERE id = 1"),
            R"({"lookup_source":"ocr","ai_refined_entry":null})");
  // A dictionary hit has no alternatives, and the column holds an empty JSON list rather than
  // NULL.
  EXPECT_EQ(single_text("SELECT ai_alternatives_json FROM history_entries WHERE id = 1"), "[]");
  EXPECT_EQ(single_text("SELECT ai_alternatives_json FROM history_entries WHERE id = 2"), R"(["вездесущий"])");

  auto entries = store.list_newest_first();
  ASSERT_TRUE(entries) << entries.error().display();
  ASSERT_EQ(entries->size(), 2u);
  // The answer was captured an hour later, so it comes first although both were inserted in the
  // other order.
  const HistoryEntry& newest = (*entries)[0];
  EXPECT_EQ(newest.id, 2u);
  EXPECT_EQ(newest.result, answer.result);
  const HistoryEntry& read = (*entries)[1];
  EXPECT_EQ(read.filename, "lookup-1.webp");
  EXPECT_EQ(read.monitor_name, "macOS screenshot crop");
  EXPECT_EQ(read.ocr_context, "Apple Vision OCR (English): serendipity");
  EXPECT_EQ(read.captured_at, hit.captured_at);
  EXPECT_EQ(read.result, hit.result);
  EXPECT_EQ(read.source_context, hit.source_context);
  EXPECT_EQ(read.capture_path, root / "capture" / "lookup-1.webp");
  // The size is the sum of both files on disk, not a column of the row.
  EXPECT_EQ(read.image_bytes, kCapture.size() + kThumbnail.size());
  EXPECT_EQ(read_file(read.capture_path), std::string(kCapture.begin(), kCapture.end()));
  EXPECT_EQ(read_file(read.thumbnail_path), std::string(kThumbnail.begin(), kThumbnail.end()));

  // With one of the two files gone the total is absent, not the size of the remaining one.
  fs::remove(read.capture_path);
  auto after = store.list_newest_first();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)[1].image_bytes, std::nullopt);  // a missing file does not fail the row

  auto exported = store.export_newest_first();
  ASSERT_TRUE(exported);
  EXPECT_EQ((*exported)[0].word, "ubiquitous");
}

// The limit counts rows: 501 are one too many, so exactly one goes, chosen by the oldest capture
// time and then the smaller id.
TEST_F(HistoryStoreTest, The501stInsertRemovesTheOldestEntryAndItsTwoFiles) {
  auto store = open();
  // Id 1 and 2 share the oldest time: the smaller id leaves first.
  ASSERT_TRUE(store.insert(entry_at(2, kBase)));
  // Inserted after id 2 on purpose: if ties were broken by order of insertion, 2 would leave
  // first.
  ASSERT_TRUE(store.insert(entry_at(1, kBase)));
  for (std::uint64_t id = 3; id <= 500; ++id) ASSERT_TRUE(store.insert(entry_at(id, kBase + seconds(id))));
  ASSERT_EQ(ids(store).size(), 500u);
  auto inserted = store.insert(entry_at(501, kBase + seconds(501)));
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(inserted->pruned_ids, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(inserted->cleanup.warnings.empty());
  const auto kept = ids(store);
  EXPECT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front(), 501u);
  EXPECT_EQ(kept.back(), 2u);
  const auto files = image_files(root);
  // 500 entries with two files each.
  EXPECT_EQ(files.size(), 1000u);
  EXPECT_FALSE(files.contains("capture/lookup-1.webp"));
  EXPECT_FALSE(files.contains("thumbnails/lookup-1.webp"));

  // The next oldest lost its thumbnail by hand: pruning it still succeeds.
  fs::remove(root / "thumbnails" / "lookup-2.webp");
  // A file that is already gone counts as removed and gives no warning, and the capture beside it
  // is still deleted.
  auto next = store.insert(entry_at(502, kBase + seconds(502)));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->pruned_ids, std::vector<std::uint64_t>{2});
  EXPECT_TRUE(next->cleanup.warnings.empty());
  EXPECT_FALSE(fs::exists(root / "capture" / "lookup-2.webp"));
}

// Retention goes by capture time, not by order of arrival. Entry 12 is written, found to be the
// oldest of three and pruned in the same call, so a successful insert does not mean the entry is
// still there; callers have to look at pruned_ids.
TEST_F(HistoryStoreTest, AnInsertOlderThanTheKeptOnesIsTheOneRemoved) {
  auto store = open(2);
  ASSERT_TRUE(store.insert(entry_at(10, kBase + hours(2))));
  ASSERT_TRUE(store.insert(entry_at(11, kBase + hours(3))));
  auto inserted = store.insert(entry_at(12, kBase));
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->pruned_ids, std::vector<std::uint64_t>{12});
  EXPECT_EQ(ids(store), (std::vector<std::uint64_t>{11, 10}));
  EXPECT_EQ(image_files(root), images_of({10, 11}));
}

// Zero is a real limit and does not mean unlimited: each insert succeeds and then prunes its own
// entry.
TEST_F(HistoryStoreTest, LimitZeroKeepsNothing) {
  auto store = open(0);
  for (std::uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(store.insert(entry_at(id, kBase + seconds(id))));
  EXPECT_TRUE(ids(store).empty());
  EXPECT_TRUE(image_files(root).empty());
}

// The id and the file name must each be unique. Every case clashes in one of them only, so each
// check is exercised alone.
TEST_F(HistoryStoreTest, ATakenIdOrNameIsRefusedBeforeAnyImageIsWritten) {
  auto store = open();
  ASSERT_TRUE(store.insert(entry_at(1, kBase)));
  const std::vector<std::uint8_t> other{9, 9, 9};
  const struct {
    const char* description;
    NewHistoryEntry entry;
    const char* refusal;
  } cases[] = {
      {"another entry's name", entry_at(2, kBase, "lookup-1.webp"),
       "invalid history entry: history image filename is already stored"},
      {"another entry's id", entry_at(1, kBase, "other.webp"), "invalid history entry: history id is already stored"},
  };
  // Copied, because the table is const and the image bytes are replaced below.
  for (auto c : cases) {
    SCOPED_TRACE(c.description);
    c.entry.capture_webp = other;
    c.entry.thumbnail_webp = other;
    auto inserted = store.insert(c.entry);
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().display(), c.refusal);
    // Entry 1 must come through untouched: a refused insert may neither overwrite its files nor
    // delete them while cleaning up.
    EXPECT_EQ(read_file(root / "capture" / "lookup-1.webp"), std::string(kCapture.begin(), kCapture.end()));
    EXPECT_EQ(read_file(root / "thumbnails" / "lookup-1.webp"), std::string(kThumbnail.begin(), kThumbnail.end()));
    EXPECT_EQ(image_files(root), images_of({1}));
  }
}

TEST_F(HistoryStoreTest, AFailedRowTakesItsImagesAway) {
  auto store = open();
  // The trigger makes SQLite abort the INSERT itself, a failure that comes after validation and
  // after both images were written. It lives in the database file, so the store's open connection
  // meets it too.
  sql("CREATE TRIGGER refuse_rows BEFORE INSERT ON history_entries BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  auto inserted = store.insert(entry_at(1, kBase));
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().kind, HistoryError::Kind::Sqlite);
  EXPECT_NE(inserted.error().display().find("refused by test"), std::string::npos);
  // Without this clean-up, images would stay behind with no row naming them.
  EXPECT_TRUE(image_files(root).empty());
}

TEST_F(HistoryStoreTest, ACleanUpFailureAfterTheRowIsStoredIsAWarning) {
  auto store = open(1);
  ASSERT_TRUE(store.insert(entry_at(1, kBase)));
  // The old entry's capture became a folder with something in it, so it cannot be removed.
  fs::remove(root / "capture" / "lookup-1.webp");
  // Removing a folder that is not empty fails, which forces an error in the clean-up without
  // touching permissions.
  fs::create_directory(root / "capture" / "lookup-1.webp");
  write_file(root / "capture" / "lookup-1.webp" / "keep", "x");
  auto inserted = store.insert(entry_at(2, kBase + seconds(1)));
  // The new row is already stored at this point, so reporting an error would tell the caller that
  // nothing was saved. The failure is passed on as a warning, and the thumbnail is still removed
  // after the capture could not be.
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(inserted->pruned_ids, std::vector<std::uint64_t>{1});
  ASSERT_EQ(inserted->cleanup.warnings.size(), 1u);
  EXPECT_NE(inserted->cleanup.warnings[0].find("lookup-1.webp"), std::string::npos);
  EXPECT_EQ(ids(store), std::vector<std::uint64_t>{2});
  EXPECT_FALSE(fs::exists(root / "thumbnails" / "lookup-1.webp"));
}

TEST_F(HistoryStoreTest, ATamperedFileNameDeletesNothingOutsideTheHistoryFolder) {
  auto store = open(1);
  ASSERT_TRUE(store.insert(entry_at(1, kBase)));
  // The limit of 1 prunes entry 1, leaving one row for the UPDATE below, which has no WHERE
  // clause.
  ASSERT_TRUE(store.insert(entry_at(2, kBase + seconds(1))));
  // capture/../x is root/x, and thumbnails/../x the same file.
  write_file(root / "x", "precious");
  write_file(dir.path() / "x", "precious");
  sql("UPDATE history_entries SET filename = '../x'");

  // The listing refuses the row and says which one.
  auto listed = store.list_newest_first();
  ASSERT_FALSE(listed);
  // The error carries the id of the row, so a caller can offer to delete just that entry.
  EXPECT_EQ(listed.error().entry_id, 2);
  EXPECT_NE(listed.error().display().find("history entry 2"), std::string::npos);

  // Deleting must work even for a row that cannot be listed, or a damaged entry could not be got
  // rid of. The row goes, the name is refused once rather than once per folder, and no file is
  // touched.
  auto deleted = store.delete_entry(2);
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_TRUE(deleted->deleted);
  ASSERT_EQ(deleted->cleanup.warnings.size(), 1u);
  EXPECT_NE(deleted->cleanup.warnings[0].find("../x"), std::string::npos);
  EXPECT_EQ(read_file(root / "x"), "precious");
  EXPECT_EQ(read_file(dir.path() / "x"), "precious");

  // Retention reads names back too.
  ASSERT_TRUE(store.insert(entry_at(3, kBase + seconds(3))));
  sql("UPDATE history_entries SET filename = '../x'");
  // Entry 3 is pruned with its altered name: the row leaves, the insert succeeds, and the refused
  // name ends up as the single warning.
  auto pruning = store.insert(entry_at(4, kBase + seconds(4)));
  ASSERT_TRUE(pruning);
  EXPECT_EQ(pruning->pruned_ids, std::vector<std::uint64_t>{3});
  EXPECT_EQ(pruning->cleanup.warnings.size(), 1u);
  EXPECT_EQ(read_file(root / "x"), "precious");
}

// The listing is all or nothing: row 6 is intact in every case, yet no entries are returned.
// 4294967296 is 2^32, one more than an unsigned 32-bit width can hold, and must be refused rather
// than cut down to 0.
TEST_F(HistoryStoreTest, OneBadRowFailsTheListingAndNamesItself) {
  const struct {
    const char* description;
    const char* tamper;
    const char* message;  // part of the error text
  } cases[] = {
      {"unknown kind", "UPDATE history_entries SET result_kind = 'bogus' WHERE id = 7", "unknown result kind: bogus"},
      {"AI answer without its answer", "UPDATE history_entries SET result_kind = 'ai_answer', ai_answer = NULL WHERE id = 7",
       "history entry 7"},
      {"unreadable time", "UPDATE history_entries SET captured_at = 'yesterday' WHERE id = 7", "yesterday"},
      {"width past 32 bits", "UPDATE history_entries SET width = 4294967296 WHERE id = 7", "width"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Each case starts from an empty folder; the store of the previous round was closed at the end
    // of the loop body.
    fs::remove_all(root);
    auto store = open();
    ASSERT_TRUE(store.insert(entry_at(6, kBase)));
    ASSERT_TRUE(store.insert(entry_at(7, kBase + seconds(1))));
    sql(c.tamper);
    auto listed = store.list_newest_first();
    ASSERT_FALSE(listed);
    // Bad contents of a row are reported under the same kind as errors from SQLite, with entry_id
    // telling which row it was.
    EXPECT_EQ(listed.error().kind, HistoryError::Kind::Sqlite);
    EXPECT_EQ(listed.error().entry_id, 7);
    EXPECT_NE(listed.error().display().find(c.message), std::string::npos) << listed.error().display();
  }
}

TEST_F(HistoryStoreTest, ADictionaryHitRowReadsNoAiColumns) {
  auto store = open();
  ASSERT_TRUE(store.insert(entry_at(1, kBase)));
  // Both values would be unusable in an AI answer. The kind decides which columns are read, so
  // here they must not matter.
  sql("UPDATE history_entries SET ai_alternatives_json = 'not json', ai_answer = 42");
  EXPECT_EQ(ids(store), std::vector<std::uint64_t>{1});
}

TEST_F(HistoryStoreTest, DeleteTellsWhetherARowExisted) {
  auto store = open();
  ASSERT_TRUE(store.insert(entry_at(1, kBase)));
  ASSERT_TRUE(store.insert(entry_at(2, kBase + seconds(1))));
  // An id without a row is a normal outcome, success with deleted set to false, so repeating a
  // delete does no harm.
  auto missing = store.delete_entry(99);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->deleted);
  EXPECT_EQ(image_files(root), images_of({1, 2}));
  auto first = store.delete_entry(1);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->deleted);
  EXPECT_EQ(image_files(root), images_of({2}));
  auto second = store.delete_entry(1);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->deleted);
  // An id past the signed range is an error and not merely absent: converted to a signed number,
  // 2^63 would turn negative.
  auto out_of_range = store.delete_entry(std::uint64_t(1) << 63);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().display(), "invalid history entry: history id exceeds SQLite INTEGER range");
}

TEST_F(HistoryStoreTest, ClearEmptiesRowsAndFoldersEvenWithAFolderGone) {
  auto store = open();
  ASSERT_TRUE(store.insert(entry_at(1, kBase)));
  ASSERT_TRUE(store.insert(entry_at(2, kBase + seconds(1))));
  // The folder vanishes behind the store's back; clear has to cope with that and make it again, or
  // later inserts would have nowhere to write.
  fs::remove_all(root / "thumbnails");
  auto cleared = store.clear();
  ASSERT_TRUE(cleared) << cleared.error().display();
  EXPECT_TRUE(ids(store).empty());
  EXPECT_TRUE(fs::is_directory(root / "thumbnails"));
  EXPECT_TRUE(image_files(root).empty());
}

TEST_F(HistoryStoreTest, OrphanFilesAreRemovedAndNamedOnesKept) {
  auto store = open();
  ASSERT_TRUE(store.insert(entry_at(1, kBase)));
  write_file(root / "capture" / "lookup-9.webp", "orphan");
  // It begins with the name of a stored image, so the sweep must compare whole names and not
  // prefixes.
  write_file(root / "thumbnails" / "lookup-1.webp.123.abcdef.tmp", "left by a killed write");
  fs::create_directory(root / "capture" / "a-folder");
  auto swept = store.remove_orphan_files();
  ASSERT_TRUE(swept) << swept.error().display();
  // The two stray files. The subfolder is neither removed nor counted.
  EXPECT_EQ(swept->files_removed, 2u);
  std::set<std::string> expected = images_of({1});
  expected.insert("capture/a-folder");
  EXPECT_EQ(image_files(root), expected);
}

// A child process inserts and is killed (SIGKILL) at one step of the insert; the database must
// pass its integrity check, and after the orphan sweep every image file belongs to a row.
TEST_F(HistoryStoreTest, AProcessKilledMidInsertLeavesAConsistentStore) {
  const struct {
    const char* description;
    InsertStep step;
    bool row_kept;
  } cases[] = {
      {"after the screenshot", InsertStep::CaptureWritten, false},
      {"after both images", InsertStep::ThumbnailWritten, false},
      {"after the row, before the commit", InsertStep::RowInserted, false},
      {"after the commit, before the pruned files went", InsertStep::Committed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(root);
    {
      auto store = open(2);
      ASSERT_TRUE(store.insert(entry_at(1, kBase)));
      ASSERT_TRUE(store.insert(entry_at(2, kBase + seconds(1))));
    }
    // The child writes one byte when it reaches the step, so the parent knows when to kill it
    // without sleeping or guessing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      auto store = HistoryStore::open(root, 2);
      // The child leaves by _exit, which skips destructors and exit handlers inherited from the
      // test runner. The codes 2, 3 and 4 tell the failures apart.
      if (!store) _exit(2);
      const InsertStep stop_at = c.step;
      store->set_insert_probe([&](InsertStep step) {
        if (step != stop_at) return;
        const char byte = 'k';
        if (write(ready[1], &byte, 1) != 1) _exit(3);
        // Holds the insert at this step, with any transaction still open, until the kill arrives.
        // The loop is needed because pause returns after a handled signal.
        for (;;) pause();
      });
      (void)store->insert(entry_at(3, kBase + seconds(2)));
      _exit(4);  // the probe never returned: reaching here means the step was never met
    }
    // The parent has to drop its own write end: while it is open, read would wait for ever on a
    // child that exited without writing.
    close(ready[1]);
    char byte = 0;
    const auto got = read(ready[0], &byte, 1);
    close(ready[0]);
    // SIGKILL cannot be caught, so the child gets no chance to roll back or tidy up.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, and its file locks with it, before the store is opened
    // again.
    waitpid(child, &status, 0);
    // The status is printed in its raw form, so _exit(4) shows up as 1024.
    ASSERT_EQ(got, 1) << "the child never reached the step (exit status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status));

    auto store = open(2);
    EXPECT_EQ(single_text("PRAGMA integrity_check"), "ok");
    // Before this sweep, images may lie about without a row: those of entry 3 if it was not
    // committed, those of the pruned entry 1 if it was.
    ASSERT_TRUE(store.remove_orphan_files());
    const auto kept = ids(store);
    if (c.row_kept) {
      // The commit settles it: entry 3 is kept and entry 1 stays pruned, although the process died
      // before removing its files.
      EXPECT_EQ(kept, (std::vector<std::uint64_t>{3, 2}));
      EXPECT_EQ(image_files(root), images_of({2, 3}));
    } else {
      // Nothing was committed, so even the inserted row is gone and the history is as it was
      // before the child started.
      EXPECT_EQ(kept, (std::vector<std::uint64_t>{2, 1}));
      EXPECT_EQ(image_files(root), images_of({1, 2}));
    }
  }
}

}  // namespace
}  // namespace qm::history
