/*
 * Exercises the SQLite wrapper against real files, plus one in-memory database: opening, binding,
 * stepping, typed column reads, statement reuse and error reporting. The fixture creates a
 * database with a single cells table and closes it, after which the tests open their own
 * connections in the mode they need. Values travel through write_cell and select_cell, which bind
 * the row id as parameter 1. Failures are checked by SQLite result code and often by message, so
 * the wording of some wrapper errors is part of what is tested. Lock tests use two connections to
 * one file, and the order of their calls matters.
 */
#include "qm/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace qm::sqlite {
namespace {

using qm::testing::TempDir;

// A real database file, created read-write and closed again, so that each test opens it fresh.
class SqliteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "test.sqlite";
    auto db = Connection::open(path_, OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db) << db.error().message;
    // The value column has no declared type, so SQLite applies no affinity conversion and keeps
    // the storage class that was bound. The type tests depend on this: '42' has to stay text.
    auto created = db->exec("CREATE TABLE cells (id INTEGER PRIMARY KEY, value);");
    ASSERT_TRUE(created) << created.error().message;
  }

  // A gtest ASSERT needs a function returning void, so a failed open is recorded with EXPECT and
  // the caller gets a default-constructed Connection.
  Connection open(OpenMode mode) {
    auto db = Connection::open(path_, mode);
    EXPECT_TRUE(db) << db.error().message;
    return db ? std::move(*db) : Connection();
  }

  TempDir dir_;
  std::filesystem::path path_;
};

// Writes one value with `bind` into row `id`, then reads it back through a fresh connection.
template <class Bind>
void write_cell(Connection& db, std::int64_t id, Bind bind) {
  // The ASSERTs below leave only this helper, not the calling test, which goes on to its next
  // statement after a failure. The bind callback must fill parameter 2.
  auto insert = db.prepare("INSERT INTO cells (id, value) VALUES (?1, ?2)");
  ASSERT_TRUE(insert) << insert.error().message;
  ASSERT_TRUE(insert->bind_int64(1, id));
  auto bound = bind(*insert);
  ASSERT_TRUE(bound) << bound.error().message;
  auto step = insert->step();
  ASSERT_TRUE(step) << step.error().message;
  EXPECT_EQ(*step, Step::Done);
}

// Returns the statement already standing on its row, so the caller can read column 0 without
// stepping. Bind parameters count from 1, result columns from 0.
Statement select_cell(Connection& db, std::int64_t id) {
  auto select = db.prepare("SELECT value FROM cells WHERE id = ?1");
  EXPECT_TRUE(select) << select.error().message;
  EXPECT_TRUE(select->bind_int64(1, id));
  auto step = select->step();
  EXPECT_TRUE(step && *step == Step::Row);
  return std::move(*select);
}

TEST_F(SqliteFileTest, EachColumnTypeRoundTripsThroughTheFile) {
  // The length is given because a constructor taking only the pointer would stop at the NUL and
  // keep "na". The 8 bytes are n, a, NUL, m, e, a space and the two UTF-8 bytes of é.
  const std::string text_with_nul("na\0me \xc3\xa9", 8);
  const std::vector<std::uint8_t> blob = {0x00, 0xff, 0x10, 0x00};
  // The smallest 64-bit value would be damaged by any step through a 32-bit integer; likewise
  // -2.5e-300 below would underflow to zero as a float.
  const std::int64_t big = std::numeric_limits<std::int64_t>::min();
  {
    Connection db = open(OpenMode::ReadWrite);
    write_cell(db, 1, [&](Statement& s) { return s.bind_int64(2, big); });
    write_cell(db, 2, [&](Statement& s) { return s.bind_double(2, -2.5e-300); });
    write_cell(db, 3, [&](Statement& s) { return s.bind_text(2, text_with_nul); });
    write_cell(db, 4, [&](Statement& s) { return s.bind_blob(2, blob); });
    write_cell(db, 5, [&](Statement& s) { return s.bind_null(2); });
    // An empty blob stays a blob, not NULL.
    write_cell(db, 6, [&](Statement& s) { return s.bind_blob(2, std::span<const std::uint8_t>{}); });
  }
  // Reading through a second connection, after the writing one has gone out of scope, shows that
  // the values reached the file.
  Connection db = open(OpenMode::ReadOnly);
  {
    auto s = select_cell(db, 1);
    auto v = s.column_int64(0);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, big);
  }
  {
    auto s = select_cell(db, 2);
    auto v = s.column_double(0);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, -2.5e-300);
  }
  {
    auto s = select_cell(db, 3);
    auto v = s.column_text(0);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, text_with_nul);
    auto optional = s.column_optional_text(0);
    ASSERT_TRUE(optional);
    EXPECT_EQ(optional->value_or(""), text_with_nul);
  }
  {
    auto s = select_cell(db, 4);
    auto v = s.column_blob(0);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, blob);
  }
  {
    auto s = select_cell(db, 5);
    // NULL is a valid answer for the optional reader and comes back as an empty optional inside a
    // successful result, so the two levels are checked separately.
    EXPECT_TRUE(s.column_is_null(0));
    auto optional = s.column_optional_text(0);
    ASSERT_TRUE(optional);
    EXPECT_FALSE(optional->has_value());
  }
  {
    auto s = select_cell(db, 6);
    auto v = s.column_blob(0);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_TRUE(v->empty());
  }
}

// SQLite's own column functions convert silently: NULL reads as 0, 1.5 as the integer 1, and 42 as
// the text "42". These cases require the wrapper to report a mismatch instead.
TEST_F(SqliteFileTest, WrongColumnTypeIsAnErrorNotAConvertedValue) {
  {
    Connection db = open(OpenMode::ReadWrite);
    ASSERT_TRUE(db.exec("INSERT INTO cells VALUES (1, 42), (2, '42'), (3, NULL), (4, 1.5), (5, x'01');"));
  }
  Connection db = open(OpenMode::ReadOnly);
  struct Case {
    const char* description;
    std::int64_t id;
    const char* wanted;  // which read is attempted
    const char* message;
  };
  const Case cases[] = {
      {"integer read as text", 1, "text", "invalid column type Integer at index 0, name value (expected Text)"},
      {"text of digits read as integer", 2, "int64", "invalid column type Text at index 0, name value (expected Integer)"},
      {"NULL read as integer (not 0)", 3, "int64", "invalid column type Null at index 0, name value (expected Integer)"},
      {"NULL read as text (not empty)", 3, "text", "invalid column type Null at index 0, name value (expected Text)"},
      {"real read as integer (no truncation)", 4, "int64",
       "invalid column type Real at index 0, name value (expected Integer)"},
      {"integer read as real", 1, "double", "invalid column type Integer at index 0, name value (expected Real)"},
      {"blob read as optional text", 5, "optional_text",
       "invalid column type Blob at index 0, name value (expected Text)"},
      {"text read as blob", 2, "blob", "invalid column type Text at index 0, name value (expected Blob)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto s = select_cell(db, c.id);
    const std::string wanted = c.wanted;
    // The readers return different result types, so the error is copied into one common variable.
    // It stays empty if a read wrongly succeeds, and the ASSERT after the branches catches that.
    std::optional<Error> error;
    if (wanted == "text") {
      if (auto r = s.column_text(0); !r) error = r.error();
    } else if (wanted == "int64") {
      if (auto r = s.column_int64(0); !r) error = r.error();
    } else if (wanted == "double") {
      if (auto r = s.column_double(0); !r) error = r.error();
    } else if (wanted == "blob") {
      if (auto r = s.column_blob(0); !r) error = r.error();
    } else {
      // The optional reader lets NULL through, but a blob must still be refused.
      if (auto r = s.column_optional_text(0); !r) error = r.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, SQLITE_MISMATCH);
    EXPECT_EQ(error->message, c.message);
  }
}

TEST_F(SqliteFileTest, ResetGuardLetsOneStatementServeEveryUse) {
  Connection db = open(OpenMode::ReadWrite);
  ASSERT_TRUE(db.exec("INSERT INTO cells VALUES (1, 'one'), (2, 'two');"));
  auto select = db.prepare("SELECT value FROM cells WHERE id = ?1", Connection::Reuse::Persistent);
  ASSERT_TRUE(select) << select.error().message;

  // Returns after the first row, leaving the statement mid-result: only the guard makes the next
  // use start from the top.
  const auto value_of = [&](std::int64_t id) -> std::string {
    // The guard acts when it leaves scope, on every return path. The returned string is built
    // before that, while the row is still current.
    auto guard = select->reset_guard();
    if (!select->bind_int64(1, id)) return "bind failed";
    auto step = select->step();
    if (!step) return step.error().message;
    if (*step == Step::Done) return "no row";
    auto text = select->column_text(0);
    return text ? *text : text.error().message;
  };
  EXPECT_EQ(value_of(1), "one");
  EXPECT_EQ(value_of(2), "two");
  EXPECT_EQ(value_of(1), "one");

  // The guard also cleared the binding: an unbound parameter is NULL and matches nothing.
  {
    auto guard = select->reset_guard();
    // The parameter is deliberately left unbound here. If the 1 from the last value_of call had
    // survived, this step would give a row instead of Done.
    auto step = select->step();
    ASSERT_TRUE(step) << step.error().message;
    EXPECT_EQ(*step, Step::Done);
  }

  // A statement left mid-result holds a read transaction; after the guard the file is writable by
  // another connection's exclusive transaction.
  {
    auto guard = select->reset_guard();
    ASSERT_TRUE(select->bind_int64(1, 1));
    ASSERT_TRUE(select->step());
  }
  Connection other = open(OpenMode::ReadWrite);
  // The COMMIT in the same call gives up the exclusive lock, so the reused statement can read
  // again and must see the new value.
  auto exclusive = other.exec("BEGIN EXCLUSIVE; UPDATE cells SET value = 'uno' WHERE id = 1; COMMIT;");
  EXPECT_TRUE(exclusive) << exclusive.error().message;
  EXPECT_EQ(value_of(1), "uno");
}

TEST_F(SqliteFileTest, ReadOnlyConnectionRefusesWritesWithATypedError) {
  Connection db = open(OpenMode::ReadOnly);
  auto exec = db.exec("INSERT INTO cells VALUES (1, 'x');");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().primary_code(), SQLITE_READONLY);
  EXPECT_FALSE(exec.error().message.empty());

  // Preparing a write succeeds on a read-only connection; SQLite refuses it only when the
  // statement is stepped, so the error is expected there.
  auto insert = db.prepare("INSERT INTO cells VALUES (?1, ?2)");
  ASSERT_TRUE(insert) << insert.error().message;
  ASSERT_TRUE(insert->bind_int64(1, 2));
  ASSERT_TRUE(insert->bind_text(2, "y"));
  auto step = insert->step();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().primary_code(), SQLITE_READONLY);
  // SQLite keeps the error of the most recent call per connection, so this has to be read before
  // the next prepare replaces it.
  EXPECT_EQ(db.last_error().primary_code(), SQLITE_READONLY);

  auto count = db.prepare("SELECT COUNT(*) FROM cells");
  ASSERT_TRUE(count);
  ASSERT_TRUE(count->step());
  // Zero rows confirms that neither refused insert left anything behind.
  EXPECT_EQ(count->column_int64(0).value(), 0);
}

TEST(SqliteOpen, NamesThatCannotBeOpenedFailWithoutCreatingAnything) {
  TempDir dir;
  const auto missing = dir.path() / "missing.sqlite";
  struct Case {
    const char* description;
    std::filesystem::path name;
    OpenMode mode;
    Names names;
  };
  // In the NUL case the name is assembled from std::string pieces so that the NUL survives. Cut
  // short, it would name the file "a", and the create mode would make that file.
  const Case cases[] = {
      {"read-only never creates", missing, OpenMode::ReadOnly, Names::Plain},
      {"read-write needs the file", missing, OpenMode::ReadWrite, Names::Plain},
      {"a NUL byte is refused before SQLite cuts the name short",
       std::filesystem::path(std::string((dir.path() / "a").string() + std::string(1, '\0') + "b")),
       OpenMode::ReadWriteCreate, Names::Plain},
      {"a URI name asking for read-only does not create", "file:" + missing.string() + "?mode=ro",
       OpenMode::ReadWriteCreate, Names::Uri},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto db = Connection::open(c.name, c.mode, c.names);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().primary_code(), SQLITE_CANTOPEN);
    EXPECT_FALSE(db.error().message.empty());
  }
  // The cases share one folder, so this single check covers them together. It must come before the
  // plain name below creates its file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // Without URI names the same text is a plain file name, created as it is written.
  const std::string literal = "file:x?mode=ro";
  auto plain = Connection::open(dir.path() / literal, OpenMode::ReadWriteCreate, Names::Plain);
  ASSERT_TRUE(plain) << plain.error().message;
  ASSERT_TRUE(plain->exec("CREATE TABLE t (x);"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / literal));
}

// Links::Refuse looks at the name itself and the files SQLite keeps beside it; a linked folder on
// the way is followed, so a data folder kept as a link still opens.
TEST_F(SqliteFileTest, RefusingLinksRefusesTheLastComponentOnly) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = dir_.path() / "elsewhere.sqlite";
  fs::copy_file(path_, elsewhere);
  // The link points back at the folder that contains it, so linked/elsewhere.sqlite reaches the
  // real copy with only a parent component being a link.
  const fs::path linked_folder = dir_.path() / "linked";
  fs::create_directory_symlink(dir_.path(), linked_folder);
  const struct {
    const char* description;
    // A function, so that each link is made just before its own case opens the name. The second
    // case opens the fixture's real file, and only the link beside it causes the refusal.
    std::function<fs::path()> make;  // the name to open
    const char* refusal;             // part of the error, or "" when it opens
  } cases[] = {
      {"a link to a database", [&] { fs::create_symlink(elsewhere, dir_.path() / "a.sqlite"); return dir_.path() / "a.sqlite"; },
       "is a symbolic link"},
      {"a link at the write-ahead log's name",
       [&] { fs::create_symlink(dir_.path() / "planted", path_.string() + "-wal"); return path_; },
       "its wal file is a symbolic link"},
      {"a dangling link", [&] { fs::create_symlink(dir_.path() / "none", dir_.path() / "b.sqlite"); return dir_.path() / "b.sqlite"; },
       "is a symbolic link"},
      {"the file itself under a linked folder", [&] { return linked_folder / "elsewhere.sqlite"; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const fs::path name = c.make();
    auto refused = Connection::open(name, OpenMode::ReadWriteCreate, Names::Plain, Links::Refuse);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(refused) << refused.error().message;
    } else {
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().primary_code(), SQLITE_CANTOPEN);
      EXPECT_NE(refused.error().message.find(c.refusal), std::string::npos) << refused.error().message;
    }
    // Only the second case creates this link. Removing it after each pass keeps it from outliving
    // its case, and the error_code overload reports failure without throwing.
    std::error_code ignored;
    fs::remove(path_.string() + "-wal", ignored);
  }
  // This is the target of the link at the log's name; opening the log for creation through that
  // link would have made the file.
  EXPECT_FALSE(fs::exists(dir_.path() / "planted")) << "nothing was created through the refused link";
  // The link from the first case is still in place, since the loop removes only the one at the
  // log's name. Leaving out the Links argument tests the default.
  auto followed = Connection::open(dir_.path() / "a.sqlite", OpenMode::ReadWrite);
  EXPECT_TRUE(followed) << "the default follows a link, for the callers that open files the user picked";
}

TEST(SqliteConnection, MovedConnectionKeepsWorkingAndBusyTimeoutApplies) {
  TempDir dir;
  auto opened = Connection::open(dir.path() / "m.sqlite", OpenMode::ReadWriteCreate);
  ASSERT_TRUE(opened);
  Connection db = std::move(*opened);
  // After the move exactly one of the two objects reports an open connection.
  EXPECT_FALSE(opened->is_open());
  ASSERT_TRUE(db.is_open());
  // The timeout is set on the connection that will be blocked; it bounds how long the insert
  // further down waits for the lock.
  ASSERT_TRUE(db.set_busy_timeout(std::chrono::milliseconds(50)));
  ASSERT_TRUE(db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));

  // Another connection's exclusive lock makes a write wait the timeout, then fail as busy.
  auto other = Connection::open(dir.path() / "m.sqlite", OpenMode::ReadWrite);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE;"));
  auto blocked = db.exec("INSERT INTO t VALUES (2);");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().primary_code(), SQLITE_BUSY);
  ASSERT_TRUE(other->exec("COMMIT;"));
  // The same insert now goes through, so a busy failure leaves the connection usable once the lock
  // is gone.
  EXPECT_TRUE(db.exec("INSERT INTO t VALUES (2);"));

  // SQLite itself reports success with no statement for text holding only white space and
  // comments. The wrapper must turn that into an error rather than hand out an empty Statement.
  auto empty = db.prepare("  -- nothing here\n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, SQLITE_MISUSE);
}

// A long statement asks its pause as it runs, on a connection moved after the pause was set; a
// pause that answers true interrupts it with a typed error, and a removed pause is asked no more.
TEST(SqliteConnection, AProgressHandlerPausesAndInterruptsLongStatements) {
  auto opened = Connection::open_in_memory();
  ASSERT_TRUE(opened);
  int asked = 0;
  int interrupt_at = 0;  // 0: never
  // The handler runs about once per 1000 virtual machine instructions and captures both counters
  // by reference, so they must outlive the connection. As asked is incremented before the
  // comparison, it is at least 1 and never equals an interrupt_at of 0.
  opened->set_progress_handler(1000, [&] { return ++asked == interrupt_at; });
  Connection db = std::move(*opened);
  constexpr const char* kLong =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) SELECT count(*) FROM n;";
  // One step is enough to do the whole work, because count(*) has to consume the 200000 rows
  // before it can give its single row. Preparing afresh keeps an interrupted statement from
  // affecting the next run.
  const auto run = [&] {
    auto statement = db.prepare(kLong);
    EXPECT_TRUE(statement);
    return statement->step();
  };

  const struct {
    const char* description;
    int interrupt_at;
    bool finishes;
  } cases[] = {
      {"a pause that never answers true: the statement finishes", 0, true},
      {"a pause that answers true the third time: interrupted", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Both counters are reset before the run because the handler installed earlier still refers to
    // them.
    asked = 0;
    interrupt_at = c.interrupt_at;
    auto stepped = run();
    EXPECT_EQ(bool(stepped), c.finishes);
    if (!stepped) EXPECT_EQ(stepped.error().primary_code(), SQLITE_INTERRUPT);
    // At one instruction or more per generated row, a full run passes 200000 instructions, or some
    // 200 calls, so 10 is a loose lower bound that does not depend on the exact query plan.
    EXPECT_GE(asked, c.finishes ? 10 : 3);
    if (!c.finishes) EXPECT_EQ(asked, 3) << "not asked again once it answered true";
  }

  // An interval of 0 with an empty callback removes the handler; the count staying at 0 through
  // another full run proves it.
  db.set_progress_handler(0, {});
  asked = 0;
  EXPECT_TRUE(run());
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace qm::sqlite
