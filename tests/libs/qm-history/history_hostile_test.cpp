// A history folder as a hostile hand, another program or a broken copy may leave it: every case
// ends in a definite answer (an error naming the row, or the entries), never a hang or a crash,
// and nothing outside the history folder is ever read or deleted.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "qm/history_image.h"
#include "qm/history_store.h"
#include "qm/sqlite.h"
#include "created_files.h"
#include "damaged_history.h"
#include "store_test_entries.h"
#include "temp_dir.h"

namespace qm::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using namespace store_test;

// Another connection, as a person with the sqlite3 tool would tamper with the file.
void run_sql(const fs::path& db_path, const std::string& sql) {
  auto db = sqlite::Connection::open(db_path, sqlite::OpenMode::ReadWrite);
  // A failed ASSERT leaves only this helper, not the test that called it; the failure is recorded
  // and the test goes on.
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->exec(sql.c_str())) << db->last_error().message;
}

// A database file made by another hand: `sql` run on a fresh one.
std::function<void(const fs::path& root)> made_with(std::string sql) {
  // The returned function owns its copy of the SQL, since it runs later, when the case's folder
  // exists. The connection closes as the function ends, so the file is complete before the store
  // opens it.
  return [sql = std::move(sql)](const fs::path& root) {
    auto db = sqlite::Connection::open(root / "store.db", sqlite::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->exec(sql.c_str())) << db->last_error().message;
  };
}

// Depth 3 gives "[[[]]]": valid JSON whose only feature is its nesting, so a refusal can come only
// from the depth.
std::string deep_json(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(HostileHistoryDatabase, AStoreFileOfAnyKindOpensOrFailsAtOnce) {
  // Each case prepares a bare history folder before the store's first open. A case with an
  // open_error ends there, so its list_error is not looked at; a case with both empty must open
  // and list nothing.
  const struct {
    const char* description;
    std::function<void(const fs::path& root)> make;
    const char* open_error;   // part of the open's error; empty: it opens
    const char* list_error;   // part of the listing's error, when it opens; empty: it lists nothing
  } cases[] = {
      {"a text file", [](const fs::path& r) { write_file(r / "store.db", std::string(300, 't')); },
       "file is not a database", ""},
      {"the SQLite magic and garbage",
       [](const fs::path& r) { write_file(r / "store.db", std::string("SQLite format 3\0", 16) + std::string(5000, 'g')); },
       "SQLite error: ", ""},
      {"a zero-length file is an empty database", [](const fs::path& r) { write_file(r / "store.db", ""); }, "", ""},
      {"a FIFO", [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "store.db").c_str(), 0600), 0); },
       "not a regular file", ""},
      {"a folder", [](const fs::path& r) { fs::create_directory(r / "store.db"); }, "is a folder", ""},
      {"a link to a device", [](const fs::path& r) { fs::create_symlink("/dev/zero", r / "store.db"); },
       "is a symbolic link", ""},
      {"a link to a database elsewhere",
       [](const fs::path& r) {
         // A genuine store is made first, so the link leads to a valid database and the refusal
         // can only be about the link. The store is a temporary that is closed again before the
         // link is made.
         ASSERT_TRUE(HistoryStore::open(r / "elsewhere", 500));
         fs::create_symlink(r / "elsewhere" / "store.db", r / "store.db");
       },
       "is a symbolic link", ""},
      {"a link planted at the write-ahead log's name",
       [](const fs::path& r) { fs::create_symlink(r / "planted", r / "store.db-wal"); }, "symbolic link", ""},
      {"a newer schema version", made_with("PRAGMA user_version = 2;"),
       "unsupported history schema version 2, expected 1", ""},
      {"a negative schema version", made_with("PRAGMA user_version = -1;"),
       "unsupported history schema version -1, expected 1", ""},
      {"the current version without its table", made_with("PRAGMA user_version = 1;"), "", "no such table"},
      {"no version, and a table of another shape: making the schema fails",
       made_with("CREATE TABLE history_entries (id INTEGER PRIMARY KEY, word TEXT);"), "no such column: captured_at", ""},
      {"the current version and a table of another shape",
       made_with("CREATE TABLE history_entries (id INTEGER PRIMARY KEY, word TEXT); PRAGMA user_version = 1;"), "",
       "no such column"},
      {"another program's tables beside ours are ignored", made_with("CREATE TABLE notes (x);"), "", ""},
      {"a page torn by a full disk or a crash: refused before anything is written",
       [](const fs::path& r) {
         // The recursive query counts from 1 to 400 and inserts 100 random bytes for each, about
         // 40000 bytes in all. The table therefore spreads over many pages, and the last one can
         // be ruined while the first stays whole.
         made_with("CREATE TABLE notes (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                   " INSERT INTO notes SELECT randomblob(100) FROM n;")(r);
         const auto size = fs::file_size(r / "store.db");
         std::fstream file(r / "store.db", std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites the last 4096 bytes, one page at SQLite's usual page size. Opening for both
         // in and out keeps the rest of the file, so it still begins as a valid database and the
         // damage shows only when the pages are checked.
         file.seekp(static_cast<std::streamoff>(size - 4096));
         const std::string torn(4096, '\xff');
         file.write(torn.data(), static_cast<std::streamsize>(torn.size()));
       },
       "SQLite error: the history store is damaged: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    testing::TempDir dir;
    const fs::path root = dir.path() / "history";
    fs::create_directories(root);
    c.make(root);
    // An ASSERT inside make leaves only that function. Without this check the store would be
    // opened on a half-made case and report a misleading second failure.
    if (::testing::Test::HasFatalFailure()) return;
    auto store = HistoryStore::open(root, 500);
    if (*c.open_error != '\0') {
      ASSERT_FALSE(store);
      // Only part of the text is compared, because the rest may hold the temporary path or
      // SQLite's own wording.
      EXPECT_NE(store.error().display().find(c.open_error), std::string::npos) << store.error().display();
      continue;
    }
    ASSERT_TRUE(store) << store.error().display();
    auto listed = store->list_newest_first();
    if (*c.list_error != '\0') {
      ASSERT_FALSE(listed);
      EXPECT_NE(listed.error().display().find(c.list_error), std::string::npos) << listed.error().display();
      // An insert fails as plainly, and leaves no image behind.
      EXPECT_FALSE(store->insert(entry_at(1, kBase)));
      // is_empty throws for a path that does not exist, so this also relies on the open having
      // made both folders, although the table was unusable.
      EXPECT_TRUE(fs::is_empty(root / "capture"));
      EXPECT_TRUE(fs::is_empty(root / "thumbnails"));
    } else {
      ASSERT_TRUE(listed) << listed.error().display();
      // Reached by the empty file, which gets its schema on opening, and by the database that
      // holds only another program's table.
      EXPECT_TRUE(listed->empty());
    }
  }
}

// Bits flipped in an index page: every row still lists and the quick check finds nothing, but the
// index has lost rows, and writing on would spread the damage. The open refuses the store and
// leaves the file as it was, with the write-ahead log a killed run left beside it.
TEST(HostileHistoryDatabase, AnIndexThatLostRowsIsRefusedAndLeftAsItWas) {
  const struct {
    const char* description;
    bool killed_run_log;
  } cases[] = {
      {"a store closed cleanly", false},
      {"with the write-ahead log of a run that was killed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    testing::TempDir dir;
    const fs::path root = dir.path() / "history";
    const fs::path db_path = root / "store.db";
    {
      auto store = HistoryStore::open(root, 500);
      ASSERT_TRUE(store) << store.error().display();
      // The times are one second apart, so each of the three rows has its own place in the time
      // index. The store closes at the end of the block, before the file is altered beneath it.
      for (std::uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(store->insert(entry_at(id, kBase + seconds(id))));
    }
    ASSERT_TRUE(qm::testing::flip_a_bit_in_the_time_index(db_path));
    // Confirms the set-up. SQLite's quick_check does not compare an index's entries with the
    // table, so a store that relied on it would open this file and write on.
    ASSERT_EQ(qm::testing::history_check_verdict(db_path, "quick_check"), "ok") << "the quick check sees nothing";
    if (c.killed_run_log) {
      auto db = sqlite::Connection::open(db_path, sqlite::OpenMode::ReadWrite);
      ASSERT_TRUE(db);
      // With automatic checkpoints off, and the one at closing prevented below, the new table and
      // its row stay in the log and are not copied into the database file. That is the state a
      // killed process leaves.
      ASSERT_TRUE(db->exec("PRAGMA wal_autocheckpoint = 0; CREATE TABLE notes (x); INSERT INTO notes VALUES (1);"));
      ASSERT_TRUE(db->keep_log_on_close());  // as a process killed before its last close
    }
    const std::string db_before = read_file(db_path);
    const std::string log_before = read_file(root / "store.db-wal");
    // Makes sure the two cases really differ: a log with content must lie beside the database in
    // the second and not in the first.
    ASSERT_EQ(log_before.empty(), !c.killed_run_log);

    auto store = HistoryStore::open(root, 500);
    ASSERT_FALSE(store);
    // Three rows went in and row 3 is the one whose index entry is gone. The message is compared
    // whole, so a change in its wording has to be made here too.
    EXPECT_EQ(store.error().display(),
              "SQLite error: the history store is damaged: row 3 missing from index idx_history_entries_captured_at");
    // Closing the last connection to a database normally copies the log into the file and deletes
    // it. Comparing both files byte for byte shows that the refused open did neither, so nothing
    // is lost for a later repair.
    EXPECT_EQ(read_file(db_path), db_before);
    EXPECT_EQ(read_file(root / "store.db-wal"), log_before);
  }
}

TEST(HostileHistoryDatabase, AnAbsurdRowFailsTheListingAndNamesItself) {
  // Each case spoils one column of row 7. Some values are chosen for size: 1099511627776 is 2 to
  // the power 40, well past 32 bits, and hex(zeroblob(524288)) gives 1048576 characters, two for
  // each byte, which replace turns into a megabyte of nines.
  const struct {
    const char* description;
    std::string tamper;   // on row 7 of two good rows
    const char* message;  // part of the listing's error
  } cases[] = {
      {"a negative id", "UPDATE history_entries SET id = -7 WHERE id = 7", "negative history id"},
      {"a file name climbing out of the folder", "UPDATE history_entries SET filename = '../../etc/passwd' WHERE id = 7",
       "unsafe history image filename \"../../etc/passwd\""},
      {"an absolute file name", "UPDATE history_entries SET filename = '/etc/passwd.webp' WHERE id = 7",
       "unsafe history image filename \"/etc/passwd.webp\""},
      {"a file name with a backslash", "UPDATE history_entries SET filename = '..\\x.webp' WHERE id = 7",
       "unsafe history image filename"},
      {"a file name that is the parent folder", "UPDATE history_entries SET filename = '..' WHERE id = 7",
       "names a folder"},
      {"a file name with a NUL", "UPDATE history_entries SET filename = 'a' || char(0) || '.webp' WHERE id = 7",
       "contains a NUL byte"},
      {"a file name with padding", "UPDATE history_entries SET filename = ' lookup-7.webp' WHERE id = 7",
       "is not in its stored form"},
      {"a file name stored as a number", "UPDATE history_entries SET filename = 7 WHERE id = 7", "history entry 7"},
      {"a negative width", "UPDATE history_entries SET width = -1 WHERE id = 7", "width out of range"},
      {"a height past 32 bits", "UPDATE history_entries SET height = 1099511627776 WHERE id = 7", "height out of range"},
      {"a pointer position as text", "UPDATE history_entries SET cursor_x = 'left' WHERE id = 7", "history entry 7"},
      {"an empty time", "UPDATE history_entries SET captured_at = '' WHERE id = 7", "history entry 7"},
      {"a time in year 10000", "UPDATE history_entries SET captured_at = '10000-01-01T00:00:00Z' WHERE id = 7",
       "history entry 7"},
      {"a time of a megabyte", "UPDATE history_entries SET captured_at = replace(hex(zeroblob(524288)), '0', '9') WHERE id = 7",
       "history entry 7"},
      {"a result kind stored as a blob", "UPDATE history_entries SET result_kind = x'6469' WHERE id = 7", "history entry 7"},
      {"dictionary JSON that is not JSON", "UPDATE history_entries SET dictionary_json = '{\"cards\":' WHERE id = 7",
       "dictionary_json"},
      {"dictionary JSON nested 200000 levels deep",
       "UPDATE history_entries SET dictionary_json = '" + deep_json(200000) + "' WHERE id = 7",
       "dictionary_json: nested deeper than 64 levels"},
      {"AI alternatives nested 200000 levels deep",
       "UPDATE history_entries SET result_kind = 'ai_answer', ai_answer = 'x', ai_alternatives_json = '" +
           deep_json(200000) + "' WHERE id = 7",
       "ai_alternatives_json"},
      {"AI alternatives that are not texts",
       "UPDATE history_entries SET result_kind = 'ai_answer', ai_answer = 'x', ai_alternatives_json = '[1, {}]' WHERE id = 7",
       "ai_alternatives_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    testing::TempDir dir;
    const fs::path root = dir.path() / "history";
    auto store = HistoryStore::open(root, 500);
    ASSERT_TRUE(store) << store.error().display();
    // Entry 6 stays good in each case. It shows that one bad row fails the strict listing but does
    // not cost the readable listing its other rows.
    ASSERT_TRUE(store->insert(entry_at(6, kBase)));
    ASSERT_TRUE(store->insert(entry_at(7, kBase + seconds(1))));
    // The store stays open while another connection changes the row, so the checks have to happen
    // when rows are read; having checked at open or at insert would not help.
    run_sql(root / "store.db", c.tamper);
    auto listed = store->list_newest_first();
    ASSERT_FALSE(listed);
    // The strict listing is all or nothing: one bad row gives an error and no entries, so a caller
    // cannot mistake a partial list for the whole history.
    EXPECT_NE(listed.error().display().find(c.message), std::string::npos) << listed.error().display();
    // The readable listing leaves that row out, names it, and keeps the good one.
    auto readable = store->list_readable_newest_first();
    ASSERT_TRUE(readable) << readable.error().display();
    ASSERT_EQ(readable->entries.size(), 1u);
    EXPECT_EQ(readable->entries[0].id, 6u);
    ASSERT_EQ(readable->unreadable.size(), 1u);
    // The same text is expected from both listings, so a row left out is explained as exactly as
    // one that fails the call.
    EXPECT_NE(readable->unreadable[0].display().find(c.message), std::string::npos);
  }
}

TEST(HostileHistoryDatabase, ShallowJsonAndOddTextsListAsStored) {
  // The counterpart of the refusals above: odd values that must survive. Sixty-four levels is the
  // deepest nesting kept. In the bracket case the real depth is 1, but counting the 1000 brackets
  // in the string would give 1001, and missing the escaped quote would end the string too early.
  // The updates need no WHERE, as the store holds a single row.
  const struct {
    const char* description;
    std::string tamper;
    std::function<void(const HistoryEntry&)> check;
  } cases[] = {
      {"dictionary JSON exactly 64 levels deep is kept",
       "UPDATE history_entries SET dictionary_json = '" + deep_json(64) + "'",
       [](const HistoryEntry& e) { EXPECT_TRUE(e.result.dictionary_json().has_value()); }},
      {"brackets inside JSON strings do not count as depth",
       "UPDATE history_entries SET dictionary_json = '[\"" + std::string(1000, '[') + "\\\"\"]'",
       [](const HistoryEntry& e) { EXPECT_TRUE(e.result.dictionary_json().has_value()); }},
      {"a word of invalid UTF-8 is kept byte for byte",
       "UPDATE history_entries SET word = CAST(x'ff776f7264' AS TEXT)",
       [](const HistoryEntry& e) { EXPECT_EQ(e.result.word(), "\xff" "word"); }},
      {"a pointer far off any screen is kept", "UPDATE history_entries SET cursor_x = -1e308, cursor_y = 1e308",
       [](const HistoryEntry& e) { EXPECT_EQ(e.cursor_x, -1e308); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    testing::TempDir dir;
    const fs::path root = dir.path() / "history";
    auto store = HistoryStore::open(root, 500);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert(entry_at(1, kBase)));
    run_sql(root / "store.db", c.tamper);
    auto listed = store->list_newest_first();
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);
    // The check sees the entry as it was read back through the store, after the other connection's
    // change.
    c.check(listed->front());
  }
}

TEST(HostileHistoryDatabase, ALockedDatabaseFailsTheInsertAndLeavesNoImage) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "history";
  auto store = HistoryStore::open(root, 500);
  ASSERT_TRUE(store);
  auto other = sqlite::Connection::open(root / "store.db", sqlite::OpenMode::ReadWrite);
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock until its first
  // statement, and the insert below would go through.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE;"));
  // The insert waits out the busy time-out, then gives up with the database's own error.
  auto inserted = store->insert(entry_at(1, kBase));
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().display().find("locked"), std::string::npos) << inserted.error().display();
  // Images and row must stand or fall together: a file left here would belong to no entry. Both
  // folders are looked at, as an insert puts an image in each.
  EXPECT_TRUE(fs::is_empty(root / "capture"));
  EXPECT_TRUE(fs::is_empty(root / "thumbnails"));
  ASSERT_TRUE(other->exec("ROLLBACK;"));
  // The same id goes in once the lock is released, which shows that the failed attempt left
  // neither a row nor a state that blocks the store.
  EXPECT_TRUE(store->insert(entry_at(1, kBase)));
}

// The image files are outside data too: a link or a special file at an image's name.
TEST(HostileHistoryImages, OnlyTheFileItselfIsEverRead) {
  testing::TempDir dir;
  const fs::path outside = dir.path() / "secret";
  write_file(outside, "private key");
  // The error numbers tell the cases apart. ELOOP is what an open that refuses links gives when
  // the last name is one. /dev/zero has no end, so following that link would read without
  // stopping, and a plain read-only open of a FIFO waits until a writer appears; both must
  // therefore be turned away before any reading.
  const struct {
    const char* description;
    std::function<void(const fs::path&)> make;
    int error;  // 0: read
  } cases[] = {
      {"a regular file", [](const fs::path& p) { write_file(p, "webp"); }, 0},
      {"exactly at the size cap (a sparse file: no disk used)",
       [](const fs::path& p) {
         write_file(p, "");
         fs::resize_file(p, kMaxStoredImageBytes);
       },
       0},
      {"one byte past the size cap", [](const fs::path& p) {
         write_file(p, "");
         // Together with the case before it this pins the limit as inclusive: a file of exactly
         // kMaxStoredImageBytes is read, one byte more is refused.
         fs::resize_file(p, kMaxStoredImageBytes + 1);
       },
       EFBIG},
      {"missing", [](const fs::path&) {}, ENOENT},
      {"a link to a file outside the folder", [&](const fs::path& p) { fs::create_symlink(outside, p); }, ELOOP},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ELOOP},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EINVAL},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, EISDIR},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Each case gets its own name, image-0.webp, image-1.webp and so on, because the links,
    // folders and files of earlier cases are still there.
    const fs::path path = dir.path() / ("image-" + std::to_string(index++) + ".webp");
    c.make(path);
    auto read = read_stored_image(path);
    if (c.error == 0) {
      ASSERT_TRUE(read) << read.error();
      // For the case at the cap this means that the whole length was read, not just that the call
      // succeeded.
      EXPECT_EQ(read->size(), fs::file_size(path));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
  EXPECT_EQ(read_file(outside), "private key");
}

TEST(HostileHistoryImages, DeletingAnEntryWhoseImagesAreLinksRemovesTheLinksOnly) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "history";
  auto store = HistoryStore::open(root, 500);
  ASSERT_TRUE(store);
  // The insert puts lookup-1.webp in both folders; the loop below swaps each for a link of the
  // same name, so the entry's row still points at them.
  ASSERT_TRUE(store->insert(entry_at(1, kBase)));
  const fs::path outside = dir.path() / "precious.webp";
  write_file(outside, "precious");
  for (const char* folder : {"capture", "thumbnails"}) {
    fs::remove(root / folder / "lookup-1.webp");
    fs::create_symlink(outside, root / folder / "lookup-1.webp");
  }
  auto deleted = store->delete_entry(1);
  ASSERT_TRUE(deleted) << deleted.error().display();
  // The result carries a flag of its own, so a call that succeeded without deleting the entry
  // would be told apart here.
  EXPECT_TRUE(deleted->deleted);
  // The listing shows links as entries in their own right, so an empty one proves that the links
  // are gone, whatever they led to.
  EXPECT_TRUE(names_in(root / "capture").empty());
  EXPECT_TRUE(names_in(root / "thumbnails").empty());
  // Removing a name takes away the link alone. A deletion that first resolved the path, or emptied
  // the file before removing it, would have destroyed this content.
  EXPECT_EQ(read_file(outside), "precious");
}

// An insert writes each image under an exclusive temporary name and renames it into place; a
// link planted at an image's final name is replaced, never written through.
TEST(HostileHistoryImages, AnInsertMakesOnlyExclusiveTemporariesAndReplacesAPlantedLink) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "history";
  auto store = HistoryStore::open(root, 500);
  ASSERT_TRUE(store);
  const fs::path outside = dir.path() / "precious";
  write_file(outside, "precious");
  // Planted after the open, which makes the capture folder, and before the insert, which will want
  // this very name for entry 1.
  fs::create_symlink(outside, root / "capture" / "lookup-1.webp");
  // Both are set up after the link is planted and before the insert, so the names checked below
  // are those the insert itself brings about.
  testing::CreatedFiles capture(root / "capture");
  testing::CreatedFiles thumbnails(root / "thumbnails");
  ASSERT_TRUE(store->insert(entry_at(1, kBase)));
  for (auto* created : {&capture, &thumbnails}) {
    for (const auto& name : created->names()) {
      // Only the final name or an exclusive temporary is allowed. A fixed temporary name could be
      // guessed and occupied by a link beforehand, just as the final name is here.
      EXPECT_TRUE(name == "lookup-1.webp" || testing::is_exclusive_temporary_name(name)) << name;
    }
  }
  // A rename onto a link replaces the link itself, so a regular file must now stand at the name.
  // Opening the name for writing would have kept the link and put the image into the file outside.
  EXPECT_FALSE(fs::is_symlink(root / "capture" / "lookup-1.webp"));
  // The four bytes are the capture image of the test entry, so the name now holds the insert's own
  // data.
  EXPECT_EQ(read_file(root / "capture" / "lookup-1.webp"), std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(read_file(outside), "precious");
}

}  // namespace qm::history
