// Pack files as a hostile catalog, a broken download or a tampering hand would leave them: every
// case must end in a definite answer (an error or a pack), never a hang, a crash or a write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "files.h"
#include "pack_writer.h"
#include "qm/dictionary_pack.h"
#include "qm/dictionary_pack_probe.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using qm::dictionary::DictionaryPack;

namespace {

using qm::testing::read_file;
using qm::testing::write_file;
using qm::testing::TempDir;

// The star at the end is no part of the message; it tells expect_message to compare only the text
// before it, since SQLite's own wording follows.
constexpr const char* kAnySqliteError = "SQLite dictionary error: *";

// "" for a pack that opened; an expectation ending in '*' matches by its start.
void expect_message(const std::string& actual, const std::string& expected) {
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with the expected text less its star. An empty expectation has no last
  // character to read and goes to the exact comparison.
  if (!expected.empty() && expected.back() == '*') {
    EXPECT_EQ(actual.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << actual;
  } else {
    EXPECT_EQ(actual, expected);
  }
}

// Success is turned into an empty string, so one column of text in the case tables can expect
// either a good pack or a certain error.
std::string open_message(const fs::path& path) {
  auto pack = DictionaryPack::open(path);
  return pack ? "" : pack.error().message();
}

// The same through open_trusted, which accepts some packs that open refuses: an entry count that
// does not match the rows, for example, or a blank headword.
std::string trusted_message(const fs::path& path) {
  auto pack = DictionaryPack::open_trusted(path);
  return pack ? "" : pack.error().message();
}

// The core pack at `path`, then `sql` run on it.
std::function<void(const fs::path&)> damaged(std::string sql) {
  // The returned function owns its SQL, so it can be stored in a table and run later on whatever
  // path the test picks. A failed ASSERT leaves only this inner function; the caller goes on
  // unless it looks for the failure itself.
  return [sql = std::move(sql)](const fs::path& path) {
    ASSERT_EQ(qm::packwriter::write_pack(path, qm::packwriter::core_pack_contents()), std::nullopt);
    if (!sql.empty()) { ASSERT_EQ(qm::packwriter::run_sql(path, sql), std::nullopt); }
  };
}

// The core pack at `path`, cut to `keep` bytes (negative: that many bytes fewer).
std::function<void(const fs::path&)> truncated(std::int64_t keep) {
  return [keep](const fs::path& path) {
    ASSERT_EQ(qm::packwriter::write_pack(path, qm::packwriter::core_pack_contents()), std::nullopt);
    // The size is made signed before a negative count is added to it. With a pack of 40960 bytes,
    // -1 keeps 40959 and -4096 keeps 36864, while a positive 100 keeps just the first 100 bytes.
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    fs::resize_file(path, static_cast<std::uintmax_t>(keep < 0 ? size + keep : keep));
  };
}

// Takes a std::string because the contents may hold NUL bytes; callers with such bytes give the
// length, as a plain literal would end at the first one.
std::function<void(const fs::path&)> raw(std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& path) { write_file(path, bytes); };
}

// The core pack beside the case's name, and a link to it at the name.
void link_to_a_good_pack(const fs::path& path) {
  // The target lies in the same folder as the link, so the folder listing at the end of the test
  // has to accept this second name.
  const fs::path target = path.parent_path() / "elsewhere.quimbraldict";
  ASSERT_EQ(qm::packwriter::write_pack(target, qm::packwriter::core_pack_contents()), std::nullopt);
  fs::create_symlink(target, path);
}

// The packs' own White_Space characters, as SQL text.
constexpr const char* kNoBreakSpace = "char(160)";
// These are SQL expressions, not characters: they are pasted into statements, where SQLite's
// char() turns a code point into text. 12288 is U+3000.
constexpr const char* kIdeographicSpace = "char(12288)";

}  // namespace

// Each case makes one file system object, opens it in both ways and compares the messages, then
// checks that neither the file nor its folder has changed.
TEST(HostilePackFiles, EveryFileEndsInADefiniteAnswer) {
  // These three faults lie in the rows themselves. The full open reads the rows and reports them,
  // while the trusted open passes the same files, so the messages stand beside an empty trusted
  // expectation.
  const std::string blank_headword = "invalid dictionary pack data field entries.headword: must not be empty";
  const std::string blank_form = "invalid dictionary pack data field forms.normalized_form: must not be empty";
  const std::string blank_sense = "invalid dictionary pack data field senses.text: must not be empty";
  // Where the two expectations are equal, the fault shows in the file, the schema or the meta row,
  // which both ways of opening check. The entry count shows the difference: a negative one is
  // wrong by itself and both refuse it, but the largest one is wrong only against the number of
  // rows, which the trusted open does not compare. The case with a repeated id sets the count to 8
  // because the core pack has 7 entries and one is added; copying the table first drops its
  // primary key, which would refuse the repeat.
  const struct {
    const char* description;
    std::function<void(const fs::path&)> make;
    std::string open_message;
    std::string trusted_message;
  } cases[] = {
      // Not a pack at all.
      {"a zero-length file (SQLite reads it as an empty database)", raw(""),
       "missing dictionary pack schema table meta", "missing dictionary pack schema table meta"},
      {"a text file", raw(std::string(200, 'x')), kAnySqliteError, kAnySqliteError},
      {"the SQLite magic followed by garbage",
       raw(std::string("SQLite format 3\0", 16) + std::string(4096, '\xa5')), kAnySqliteError, kAnySqliteError},
      {"a zstd frame where the decoded pack belongs", raw(std::string("\x28\xb5\x2f\xfd", 4) + std::string(100, '\0')),
       kAnySqliteError, kAnySqliteError},
      {"the first 100 bytes (the header) only", truncated(100), kAnySqliteError, kAnySqliteError},
      {"the first page only", truncated(4096), kAnySqliteError, kAnySqliteError},
      {"the last byte cut: SQLite reads whole pages only, and the rest still validates", truncated(-1), "", ""},
      {"the last page cut", truncated(-4096), "SQLite dictionary error: database disk image is malformed",
       "SQLite dictionary error: database disk image is malformed"},
      // Not a regular file: refused before SQLite opens it, so nothing waits on a FIFO.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "SQLite dictionary error: unable to open database file: not a regular file",
       "SQLite dictionary error: unable to open database file: not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       "SQLite dictionary error: unable to open database file: is a folder",
       "SQLite dictionary error: unable to open database file: is a folder"},
      {"a link to a device that never ends", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "SQLite dictionary error: unable to open database file: not a regular file",
       "SQLite dictionary error: unable to open database file: not a regular file"},
      {"a link to a good pack is read through", link_to_a_good_pack, "", ""},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }, kAnySqliteError,
       kAnySqliteError},
      {"a link to itself", [](const fs::path& p) { fs::create_symlink(p, p); }, kAnySqliteError, kAnySqliteError},
      // Schema.
      {"no entries table", damaged("DROP TABLE entries;"), "missing dictionary pack schema table entries",
       "missing dictionary pack schema table entries"},
      {"meta is a view, not a table",
       damaged("CREATE TABLE m2 AS SELECT * FROM meta; DROP TABLE meta; CREATE VIEW meta AS SELECT * FROM m2;"),
       "missing dictionary pack schema table meta", "missing dictionary pack schema table meta"},
      {"the lookup index is a table", damaged("DROP INDEX idx_forms_lookup; CREATE TABLE idx_forms_lookup (x);"),
       "missing dictionary pack schema index idx_forms_lookup", "missing dictionary pack schema index idx_forms_lookup"},
      {"no headword column", damaged("ALTER TABLE entries DROP COLUMN headword;"),
       "missing dictionary pack schema column entries.headword", "missing dictionary pack schema column entries.headword"},
      {"a column in the wrong case",
       damaged("ALTER TABLE meta RENAME COLUMN title TO Title;"), "missing dictionary pack schema column meta.title",
       "missing dictionary pack schema column meta.title"},
      {"extra tables and columns are ignored",
       damaged("CREATE TABLE notes (x); ALTER TABLE entries ADD COLUMN extra TEXT;"), "", ""},
      // Wrong storage classes.
      {"entry count as text", damaged("UPDATE meta SET entry_count = 'seven';"),
       "SQLite dictionary error: invalid column type Text*", "SQLite dictionary error: invalid column type Text*"},
      {"format version as a real number", damaged("UPDATE meta SET format_version = 1.5;"),
       "SQLite dictionary error: invalid column type Real*", "SQLite dictionary error: invalid column type Real*"},
      {"a NULL title",
       damaged("CREATE TABLE m2 AS SELECT * FROM meta; DROP TABLE meta; CREATE TABLE meta AS SELECT * FROM m2;"
               "UPDATE meta SET title = NULL;"),
       "SQLite dictionary error: invalid column type Null*", "SQLite dictionary error: invalid column type Null*"},
      {"the id as a blob", damaged("UPDATE meta SET id = x'636f7265';"),
       "SQLite dictionary error: invalid column type Blob*", "SQLite dictionary error: invalid column type Blob*"},
      // Absurd numbers.
      {"the largest format version", damaged("UPDATE meta SET format_version = 9223372036854775807;"),
       "unsupported dictionary pack format version 9223372036854775807; supported version is 1",
       "unsupported dictionary pack format version 9223372036854775807; supported version is 1"},
      {"format version 0", damaged("UPDATE meta SET format_version = 0;"),
       "unsupported dictionary pack format version 0; supported version is 1",
       "unsupported dictionary pack format version 0; supported version is 1"},
      {"the largest entry count", damaged("UPDATE meta SET entry_count = 9223372036854775807;"),
       "invalid dictionary pack metadata field meta.entry_count: must match entries row count", ""},
      {"the smallest entry count", damaged("UPDATE meta SET entry_count = -9223372036854775808;"),
       "invalid dictionary pack metadata field meta.entry_count: must not be negative",
       "invalid dictionary pack metadata field meta.entry_count: must not be negative"},
      // Identity.
      {"an id with a path in it", damaged("UPDATE meta SET id = '../core';"),
       "invalid dictionary pack metadata field meta.id: must contain only ASCII letters, numbers, '-' or '_'",
       "invalid dictionary pack metadata field meta.id: must contain only ASCII letters, numbers, '-' or '_'"},
      {"an id with a NUL in it", damaged("UPDATE meta SET id = 'co' || char(0) || 're';"),
       "invalid dictionary pack metadata field meta.id: must contain only ASCII letters, numbers, '-' or '_'",
       "invalid dictionary pack metadata field meta.id: must contain only ASCII letters, numbers, '-' or '_'"},
      {"an id of no-break spaces", damaged(std::string("UPDATE meta SET id = ") + kNoBreakSpace + ";"),
       "invalid dictionary pack metadata field meta.id: must not be empty",
       "invalid dictionary pack metadata field meta.id: must not be empty"},
      {"a title of line breaks", damaged("UPDATE meta SET title = char(10, 13, 10);"),
       "invalid dictionary pack metadata field meta.title: must not be empty",
       "invalid dictionary pack metadata field meta.title: must not be empty"},
      // Blank texts: white space of every kind counts, not only U+0020.
      {"a headword of one tab", damaged("UPDATE entries SET headword = char(9) WHERE id = 2;"), blank_headword, ""},
      {"a headword of line breaks", damaged("UPDATE entries SET headword = char(10, 13, 10) WHERE id = 2;"),
       blank_headword, ""},
      {"a headword of ideographic spaces",
       damaged(std::string("UPDATE entries SET headword = ") + kIdeographicSpace + " WHERE id = 2;"), blank_headword, ""},
      {"a form of a line separator", damaged("UPDATE forms SET normalized_form = char(8232) WHERE rowid = 1;"),
       blank_form, ""},
      {"a definition of no-break spaces",
       damaged(std::string("UPDATE senses SET text = ") + kNoBreakSpace + " || " + kNoBreakSpace + " WHERE rowid = 1;"),
       blank_sense, ""},
      {"a definition of mixed white space",
       damaged("UPDATE senses SET text = ' ' || char(9, 12288, 160, 8233, 133, 5760, 8239, 8287, 11) WHERE rowid = 1;"),
       blank_sense, ""},
      {"a definition of a NUL byte", damaged("UPDATE senses SET text = char(0) WHERE rowid = 1;"), blank_sense, ""},
      {"white space around a word is not blank",
       damaged(std::string("UPDATE senses SET text = ") + kIdeographicSpace + " || 'x' || char(9) WHERE rowid = 1;"), "",
       ""},
      {"a zero-width space is not white space", damaged("UPDATE senses SET text = char(8203) WHERE rowid = 1;"), "", ""},
      // Texts the reader passes on as they are.
      {"invalid UTF-8 in a headword", damaged("UPDATE entries SET headword = CAST(x'ff626f6f6b' AS TEXT) WHERE id = 1;"),
       "", ""},
      {"a NUL inside a definition", damaged("UPDATE senses SET text = 'a' || char(0) || 'b' WHERE rowid = 1;"), "", ""},
      {"a huge definition", damaged("UPDATE senses SET text = replace(hex(zeroblob(4194304)), '0', 'd') WHERE rowid = 1;"), "", ""},
      // Duplicates.
      {"every form twice", damaged("INSERT INTO forms SELECT * FROM forms;"), "", ""},
      {"two meta rows that agree", damaged("INSERT INTO meta SELECT * FROM meta;"),
       "dictionary pack metadata must contain exactly one row, found 2",
       "dictionary pack metadata must contain exactly one row, found 2"},
      {"an entry id used twice (a table without its primary key)",
       damaged("CREATE TABLE e2 AS SELECT * FROM entries; DROP TABLE entries; ALTER TABLE e2 RENAME TO entries;"
               "INSERT INTO entries VALUES (1, 'twin'); UPDATE meta SET entry_count = 8;"),
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A new folder for each case, so that the listing below shows only what this case and its two
    // opens left behind.
    TempDir dir;
    const fs::path path = dir.path() / "core.quimbraldict";
    c.make(path);
    // A fatal failure inside make ends only make. Without this check the opens would run on a file
    // that was not prepared, and report errors that have nothing to do with the case.
    if (::testing::Test::HasFatalFailure()) return;
    std::error_code kind_error;
    // Only regular files are read: a FIFO without a writer would block the test, and /dev/zero
    // would never end. The check follows links, so a linked pack is compared through its link. The
    // form with an error code is needed because the link to itself cannot be resolved, and the
    // other form would throw.
    const auto before = fs::is_regular_file(path, kind_error) ? read_file(path) : std::string();
    expect_message(open_message(path), c.open_message);
    expect_message(trusted_message(path), c.trusted_message);
    // Read-only: no file is written, and nothing is made beside it (no journal, no -shm).
    std::error_code ignored;
    // The kind is looked up again after the opens. If a regular file now stood where there was
    // none, its contents would be compared with the empty string taken before.
    if (fs::is_regular_file(path, ignored)) { EXPECT_EQ(read_file(path), before); }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the failures come out in the same order on
    // every run.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // Any other name fails, which covers SQLite's journal, -wal and -shm files. It also covers
      // the target of the dangling link: an open that creates missing files would leave one called
      // "gone" here.
      EXPECT_TRUE(name == "core.quimbraldict" || name == "elsewhere.quimbraldict") << name;
    }
  }
}

// What a pack that passed the validation can still hold, as a lookup of "book" gives it back.
TEST(HostilePackFiles, LookupsGiveStoredTextsBackOrAnError) {
  // A subquery instead of a fixed number, so the cases do not depend on the id the core pack gives
  // this entry. It must run while the headword is still "book".
  constexpr const char* kBook = "(SELECT id FROM entries WHERE headword = 'book')";
  // Every damage here leaves a pack that the full open accepts, so what is wrong can show only in
  // the lookup. Numbers written to a TEXT column are converted, so 42 reads back as "42"; blobs
  // are stored as they are and fail when they are read as text.
  const struct {
    const char* description;
    std::string damage;
    bool fails;                // a Sqlite error about a column's type
    std::string headword;      // of the first entry
    std::string sense_text;    // some sense of that entry holds it; empty: not checked
  } cases[] = {
      {"invalid UTF-8 comes back byte for byte",
       "UPDATE entries SET headword = CAST(x'ff626f6f6b' AS TEXT) WHERE headword = 'book';", false, "\xff" "book", ""},
      {"a NUL inside a definition is kept",
       std::string("UPDATE senses SET text = 'a' || char(0) || 'b' WHERE entry_id = ") + kBook + ";", false, "book",
       std::string("a\0b", 3)},
      {"an entry id used twice gives its first row, once",
       "CREATE TABLE e2 AS SELECT * FROM entries; DROP TABLE entries; ALTER TABLE e2 RENAME TO entries;"
       "INSERT INTO entries SELECT id, 'twin' FROM entries WHERE headword = 'book'; UPDATE meta SET entry_count = 8;",
       false, "book", ""},
      // TEXT columns turn numbers into text; blobs stay blobs.
      {"a headword stored as a blob", "UPDATE entries SET headword = x'6869' WHERE headword = 'book';", true, "", ""},
      {"a definition stored as a blob", std::string("UPDATE senses SET text = x'6869' WHERE entry_id = ") + kBook + ";",
       true, "", ""},
      {"a part of speech stored as a blob",
       std::string("UPDATE senses SET part_of_speech = x'6e' WHERE entry_id = ") + kBook + ";", true, "", ""},
      {"a headword stored as a number reads as its text",
       "UPDATE entries SET headword = 42 WHERE headword = 'book';", false, "42", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    const fs::path path = dir.path() / "core.quimbraldict";
    damaged(c.damage)(path);
    auto pack = DictionaryPack::open(path);
    // The damage has to pass validation, or the case would say nothing about lookups.
    ASSERT_TRUE(pack) << pack.error().message();
    // The word is still found after its headword has been changed to 42 or to invalid UTF-8, so
    // the match does not go through the headword column.
    auto found = pack->lookup("book");
    if (c.fails) {
      // One column of the wrong type fails the whole lookup; the caller gets no partly filled
      // entry.
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message().rfind("SQLite dictionary error: invalid column type", 0), 0u)
          << found.error().message();
      continue;
    }
    ASSERT_TRUE(found) << found.error().message();
    // There are two layers: the outer one says whether the lookup ran, the inner one whether the
    // word was found. Both must hold before the entries are read.
    ASSERT_TRUE(found->has_value());
    // With the repeated id two rows match, "book" and "twin", yet one entry comes back and its
    // headword is the first row's.
    ASSERT_EQ((*found)->entries.size(), 1u);
    EXPECT_EQ((*found)->entries[0].headword, c.headword);
    if (c.sense_text.empty()) continue;
    bool held = false;
    // One matching sense is enough here, as the order of the senses is not what is tested. The
    // comparison covers the full length, so a text cut at its NUL, "a" instead of the three bytes,
    // would not match.
    for (const auto& sense : (*found)->entries[0].senses) held = held || sense.text == c.sense_text;
    EXPECT_TRUE(held);
  }
}

TEST(HostilePackFiles, AHugeDefinitionComesBackWhole) {
  TempDir dir;
  const fs::path path = dir.path() / "core.quimbraldict";
  // hex() writes two digits for each byte, so 4194304 zero bytes become 8388608 characters "0",
  // each then replaced by "d". This builds 8 MiB of text inside SQLite without a long statement.
  damaged("UPDATE senses SET text = replace(hex(zeroblob(4194304)), '0', 'd') WHERE entry_id = "
          "(SELECT id FROM entries WHERE headword = 'book');")(path);
  auto pack = DictionaryPack::open(path);
  ASSERT_TRUE(pack) << pack.error().message();
  auto found = pack->lookup("book");
  ASSERT_TRUE(found && found->has_value());
  // The update had no row filter beyond the entry, so every sense of "book" holds the long text
  // and each is compared in full.
  for (const auto& sense : (*found)->entries[0].senses) EXPECT_EQ(sense.text, std::string(8388608, 'd'));
}

// The validation record lives in the data folder and is read at start: whatever stands at its
// name, the start goes on and every pack is simply validated again.
TEST(HostilePackFiles, AnUnreadableValidationRecordCostsOnlyAValidation) {
  // The first two would keep a plain read waiting or reading without end, the folder cannot be
  // read as a file, and the last one is a regular file with no usable text.
  const struct {
    const char* description;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a device that never ends", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"binary garbage", raw(std::string(5000, '\0'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    const fs::path record = dir.path() / "dictionary-validation.txt";
    c.make(record);
    // Validation results are kept for the whole process, so those left by earlier tests are
    // dropped before the record at the new path is set.
    qm::dictionary::clear_validation_cache();
    qm::dictionary::keep_validation_record_in(record);
    const fs::path broken = dir.path() / "broken.quimbraldict";
    // Removing the senses of entry 3 leaves a fault between two tables that only a real validation
    // finds. Had the unreadable record been taken as proof that the pack was already checked, the
    // open would succeed and the message would be empty.
    damaged("DELETE FROM senses WHERE entry_id = 3;")(broken);
    EXPECT_EQ(open_message(broken), "invalid dictionary pack reference entries.id: 3 has no senses.entry_id");
    // The cache and the record's path outlive this case. Both are reset while the folder still
    // exists, so that later cases and tests start without them.
    qm::dictionary::clear_validation_cache();
    qm::dictionary::keep_validation_record_in({});
  }
}
