#include <gtest/gtest.h>

#include <QChar>
#include <QCryptographicHash>
#include <QString>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

#include "files.h"
#include "page_cache.h"
#include "pack_writer.h"
#include "temp_dir.h"
#include "qm/dictionary_pack.h"
#include "qm/dictionary_pack_probe.h"
#include "qm/sqlite.h"
#include "qm/text.h"

namespace fs = std::filesystem;
using qm::dictionary::DictionaryPack;
using qm::dictionary::normalize_lookup_term;

namespace {

using qm::testing::read_file;
using qm::testing::write_file;
using qm::testing::TempDir;

fs::path write_core(const fs::path& dir, const std::string& name = "core.quimbraldict") {
  const auto path = dir / name;
  EXPECT_EQ(qm::packwriter::write_pack(path, qm::packwriter::core_pack_contents()), std::nullopt);
  return path;
}

std::string open_error(const fs::path& path) {
  auto pack = DictionaryPack::open(path);
  return pack ? "" : pack.error().message();
}

std::string unrecorded_error(const fs::path& path) {
  auto pack = DictionaryPack::open_unrecorded(path);
  return pack ? "" : pack.error().message();
}

std::string trusted_error(const fs::path& path) {
  auto pack = DictionaryPack::open_trusted(path);
  return pack ? "" : pack.error().message();
}

}  // namespace

TEST(DictionaryPack, BrokenPacksGiveTheirExactMessages) {
  const struct {
    const char* description;
    const char* damage;
    const char* open_message;
    bool trusted_fails;
  } cases[] = {
      {"two meta rows", "INSERT INTO meta SELECT * FROM meta;",
       "dictionary pack metadata must contain exactly one row, found 2", true},
      {"empty meta", "DELETE FROM meta;", "dictionary pack metadata must contain exactly one row, found 0", true},
      {"format version 2 before any other field", "UPDATE meta SET format_version = 2, id = '   ';",
       "unsupported dictionary pack format version 2; supported version is 1", true},
      {"blank id", "UPDATE meta SET id = '   ';", "invalid dictionary pack metadata field meta.id: must not be empty", true},
      {"id with a space only after the other texts passed", "UPDATE meta SET id = 'two words';",
       "invalid dictionary pack metadata field meta.id: must contain only ASCII letters, numbers, '-' or '_'", true},
      {"blank title beats the id characters", "UPDATE meta SET id = 'two words', title = char(9);",
       "invalid dictionary pack metadata field meta.title: must not be empty", true},
      {"blank target language", "UPDATE meta SET target_language = '';",
       "invalid dictionary pack metadata field meta.target_language: must not be empty", true},
      {"negative entry count", "UPDATE meta SET entry_count = -1;",
       "invalid dictionary pack metadata field meta.entry_count: must not be negative", true},
      {"entry count off by one", "UPDATE meta SET entry_count = 8;",
       "invalid dictionary pack metadata field meta.entry_count: must match entries row count", false},
      {"missing index", "DROP INDEX idx_senses_entry_order;",
       "missing dictionary pack schema index idx_senses_entry_order", true},
      {"missing column", "ALTER TABLE senses DROP COLUMN part_of_speech;",
       "missing dictionary pack schema column senses.part_of_speech", true},
      {"table in the wrong case", "ALTER TABLE meta RENAME TO Meta2; ",
       "missing dictionary pack schema table meta", true},
      {"form without entry", "INSERT INTO forms VALUES ('ghost', 99, 0);",
       "invalid dictionary pack reference forms.entry_id: 99 has no entries.id", false},
      {"sense without entry", "INSERT INTO senses VALUES (42, 1, 'x', NULL);",
       "invalid dictionary pack reference senses.entry_id: 42 has no entries.id", false},
      {"entry without form", "DELETE FROM forms WHERE entry_id = 7;",
       "invalid dictionary pack reference entries.id: 7 has no forms.entry_id", false},
      {"entry without sense", "DELETE FROM senses WHERE entry_id = 3;",
       "invalid dictionary pack reference entries.id: 3 has no senses.entry_id", false},
      {"blank headword of spaces", "UPDATE entries SET headword = '   ' WHERE id = 2;",
       "invalid dictionary pack data field entries.headword: must not be empty", false},
      {"blank form", "UPDATE forms SET normalized_form = '' WHERE rowid = 1;",
       "invalid dictionary pack data field forms.normalized_form: must not be empty", false},
      {"blank sense", "UPDATE senses SET text = ' ' WHERE rowid = 1;",
       "invalid dictionary pack data field senses.text: must not be empty", false},
      {"a tab headword is blank: every kind of white space counts", "UPDATE entries SET headword = char(9) WHERE id = 2;",
       "invalid dictionary pack data field entries.headword: must not be empty", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    const auto path = write_core(dir.path());
    ASSERT_EQ(qm::packwriter::run_sql(path, c.damage), std::nullopt);
    EXPECT_EQ(open_error(path), c.open_message);
    EXPECT_EQ(unrecorded_error(path), c.open_message) << "the install's check of a decoded pack";
    EXPECT_EQ(!trusted_error(path).empty(), c.trusted_fails) << trusted_error(path);
  }
}

TEST(DictionaryPack, WrongStorageClassesAndMissingFilesAreSqliteErrors) {
  TempDir dir;
  EXPECT_EQ(open_error(dir.path() / "absent.quimbraldict").rfind("SQLite dictionary error: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "absent.quimbraldict"));  // never created

  const auto text_version = write_core(dir.path(), "a.quimbraldict");
  ASSERT_EQ(qm::packwriter::run_sql(text_version, "UPDATE meta SET format_version = 'one';"), std::nullopt);
  EXPECT_EQ(open_error(text_version).rfind("SQLite dictionary error: invalid column type Text", 0), 0u);

  const auto null_reference = write_core(dir.path(), "b.quimbraldict");
  ASSERT_EQ(qm::packwriter::run_sql(null_reference,
                                    "CREATE TABLE f2 AS SELECT * FROM forms; DROP TABLE forms;"
                                    "CREATE TABLE forms (normalized_form TEXT, entry_id INTEGER, priority INTEGER);"
                                    "INSERT INTO forms SELECT * FROM f2; INSERT INTO forms VALUES ('x', NULL, 0);"
                                    "CREATE INDEX idx_forms_lookup ON forms (normalized_form, priority, entry_id);"),
            std::nullopt);
  EXPECT_EQ(open_error(null_reference).rfind("SQLite dictionary error: invalid column type Null", 0), 0u);

  const auto not_a_database = dir.path() / "c.quimbraldict";
  { std::ofstream(not_a_database) << "hello, not sqlite at all, but long enough to be a header of a file....."; }
  EXPECT_EQ(open_error(not_a_database).rfind("SQLite dictionary error: ", 0), 0u);
}

TEST(DictionaryPack, ConnectionIsReadOnly) {
  TempDir dir;
  const auto path = write_core(dir.path());
  const auto before = qm::packwriter::read_file_bytes(path);
  {
    auto pack = DictionaryPack::open(path);
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->monolingual());
    ASSERT_TRUE(pack->lookup("book"));
  }
  EXPECT_EQ(qm::packwriter::read_file_bytes(path), before);
}

TEST(DictionaryPack, LookupNormalisesAndOrdersEntries) {
  TempDir dir;
  auto contents = qm::packwriter::core_pack_contents();
  // Two entries sharing a form with equal priority, and an entry reached by two of its forms.
  contents.entries.push_back({8, "Lead", {{"lead", 0}, {"shared", 10}}, {{1, "A metal.", "noun"}}});
  contents.entries.push_back({9, "lead", {{"lead", 0}, {"shared", 10}, {"shared", 5}}, {{2, "Second.", std::nullopt}, {1, "First.", "verb"}}});
  contents.source_language = "en";
  contents.target_language = "ru";
  const auto path = dir.path() / "p.quimbraldict";
  ASSERT_EQ(qm::packwriter::write_pack(path, contents), std::nullopt);
  auto pack = DictionaryPack::open(path);
  ASSERT_TRUE(pack) << pack.error().message();
  EXPECT_FALSE(pack->monolingual());

  auto booking = pack->lookup("  Booking \t");
  ASSERT_TRUE(booking);
  ASSERT_TRUE(booking->has_value());
  EXPECT_EQ((*booking)->term, "  Booking \t");
  EXPECT_EQ((*booking)->normalized_term, "booking");
  ASSERT_EQ((*booking)->entries.size(), 1u);
  EXPECT_EQ((*booking)->entries[0].headword, "book");
  ASSERT_EQ((*booking)->entries[0].senses.size(), 2u);
  EXPECT_EQ((*booking)->entries[0].senses[1].text, "To reserve a place, service, or time in advance.");
  EXPECT_FALSE((*booking)->entries[0].senses[0].monolingual);

  auto shared = pack->lookup("SHARED");
  ASSERT_TRUE(shared && shared->has_value());
  ASSERT_EQ((*shared)->entries.size(), 2u);
  EXPECT_EQ((*shared)->entries[0].id, 9);  // its priority-5 form comes first
  EXPECT_EQ((*shared)->entries[1].id, 8);
  EXPECT_EQ((*shared)->entries[0].senses[0].text, "First.");
  EXPECT_EQ((*shared)->entries[0].senses[1].part_of_speech, std::nullopt);

  auto lead = pack->lookup("lead");
  ASSERT_TRUE(lead && lead->has_value());
  EXPECT_EQ((*lead)->entries[0].id, 8);  // equal priority: ascending entry id

  auto missing = pack->lookup("xyz");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto blank = pack->lookup(" \u3000 ");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->has_value());
}

// A pack described in JSON (the pack writer's `json` command) keeps its headwords as written and
// stores its forms as the reader looks them up.
TEST(DictionaryPack, APackDescribedInJsonIsFoundByItsWrittenWords) {
  TempDir dir;
  std::string error;
  const auto contents = qm::packwriter::pack_spec_from_json(
      R"({"id":"de-en","title":"German","source_language":"de","target_language":"en",
          "entries":[{"headword":"Straße","senses":[{"text":"street"}]},
                     {"headword":"führen","forms":["Führt"],"senses":[{"text":"to lead","pos":"verb"}]}]})",
      error);
  ASSERT_TRUE(contents) << error;
  const auto path = dir.path() / "de.quimbraldict";
  ASSERT_EQ(qm::packwriter::write_pack(path, *contents), std::nullopt);
  auto pack = DictionaryPack::open(path);
  ASSERT_TRUE(pack) << pack.error().message();
  const struct {
    const char* term;
    const char* headword;
  } cases[] = {{"Straße", "Straße"}, {"straße", "Straße"}, {"führt", "führen"}, {"Führen", "führen"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    auto found = pack->lookup(c.term);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->entries.at(0).headword, c.headword);
  }
}

// A lookup reads a pack opened by its header alone (a pack whose whole-table checks have not run
// yet): the rows it reads are held to the same rules, so a broken word gives its error rather
// than an empty card, while a fault in another entry does not touch the word.
TEST(DictionaryPack, ALookupChecksTheRowsItReads) {
  const struct {
    const char* description;
    const char* damage;
    const char* lookup_message;  // empty: "book" is found
  } cases[] = {
      {"a sense of the word is white space", "UPDATE senses SET text = char(160, 9) WHERE entry_id = 2 AND sense_order = 2;",
       "invalid dictionary pack data field senses.text: must not be empty"},
      {"the word's headword is white space", "UPDATE entries SET headword = char(12288) WHERE id = 2;",
       "invalid dictionary pack data field entries.headword: must not be empty"},
      {"the word's entry has no senses", "DELETE FROM senses WHERE entry_id = 2;",
       "invalid dictionary pack reference entries.id: 2 has no senses.entry_id"},
      {"the word's form leads to no entry", "DELETE FROM entries WHERE id = 2;",
       "invalid dictionary pack reference forms.entry_id: 2 has no entries.id"},
      {"another entry has no senses", "DELETE FROM senses WHERE entry_id = 3;", ""},
      {"no damage", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    const auto path = write_core(dir.path());
    if (*c.damage) ASSERT_EQ(qm::packwriter::run_sql(path, c.damage), std::nullopt);
    auto pack = DictionaryPack::open_trusted(path);
    ASSERT_TRUE(pack) << pack.error().message();
    auto found = pack->lookup("Booking");
    if (*c.lookup_message) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message(), c.lookup_message);
    } else {
      ASSERT_TRUE(found) << found.error().message();
      ASSERT_TRUE(found->has_value());
      EXPECT_EQ((*found)->entries.at(0).headword, "book");
    }
  }
}

TEST(DictionaryPack, KnownFormsAnswersAWholeCandidateSetAtOnce) {
  TempDir dir;
  const auto path = dir.path() / "ja.quimbraldict";
  ASSERT_EQ(qm::packwriter::write_pack(path, qm::packwriter::japanese_sample_pack_contents()), std::nullopt);
  auto pack = DictionaryPack::open_trusted(path);
  ASSERT_TRUE(pack) << pack.error().message();
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };

  const struct {
    const char* description;
    std::vector<std::string> asked;
    std::vector<std::string> known;
  } cases[] = {
      {"headwords inside one another and overlapping ones", {"図書館", "図書", "書館", "館", "東京都", "京都", "都"},
       {"京都", "図書", "図書館", "東京都", "館"}},
      {"an inflected form counts like its headword", {"行った", "行っ"}, {"行った"}},
      {"repeats and empty texts are asked once or not at all", {"館", "館", "", ""}, {"館"}},
      {"nothing known", {"新聞", "zzz"}, {}},
      {"an empty set", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto known = pack->known_forms(c.asked);
    ASSERT_TRUE(known) << known.error().message();
    EXPECT_EQ(sorted(*known), c.known);
  }

  // More candidates than one statement may bind: the set is asked in slices, none is lost.
  std::vector<std::string> many;
  for (int i = 0; i < 2500; ++i) many.push_back("x" + std::to_string(i));
  many[1800] = "図書館";
  many[2499] = "東京";
  auto known = pack->known_forms(many);
  ASSERT_TRUE(known) << known.error().message();
  EXPECT_EQ(sorted(*known), (std::vector<std::string>{"図書館", "東京"}));

  // The same question of a file, opened for it alone: a file that is no pack is an error, not
  // an empty answer, and nothing is ever written to it.
  auto at_path = qm::dictionary::known_forms_at(path, {"図書館", "新聞"});
  ASSERT_TRUE(at_path) << at_path.error().message();
  EXPECT_EQ(*at_path, std::vector<std::string>{"図書館"});
  write_file(dir.path() / "text.quimbraldict", "not a database");
  const struct { const char* description; fs::path path; } broken[] = {
      {"a missing file", dir.path() / "missing.quimbraldict"},
      {"a file that is not a database", dir.path() / "text.quimbraldict"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.description);
    auto answer = qm::dictionary::known_forms_at(b.path, {"図書館"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, qm::dictionary::DictionaryPackError::Kind::Sqlite);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing.quimbraldict"));
}

TEST(DictionaryPack, ValidationRecordFollowsTheFile) {
  TempDir dir;
  qm::dictionary::clear_validation_cache();
  const auto path = write_core(dir.path());
  ASSERT_EQ(open_error(path), "");
  ASSERT_EQ(open_error(path), "");  // remembered
  // Replacing the file by a broken one is noticed: a new file identity is validated afresh.
  const auto broken = write_core(dir.path(), "broken.tmp");
  ASSERT_EQ(qm::packwriter::run_sql(broken, "DELETE FROM senses WHERE entry_id = 3;"), std::nullopt);
  fs::rename(broken, path);
  EXPECT_EQ(open_error(path), "invalid dictionary pack reference entries.id: 3 has no senses.entry_id");
  // So is a rewrite in place.
  const auto good = write_core(dir.path(), "good.quimbraldict");
  ASSERT_EQ(open_error(good), "");
  ASSERT_EQ(qm::packwriter::run_sql(good, "UPDATE meta SET entry_count = 3;"), std::nullopt);
  EXPECT_EQ(open_error(good), "invalid dictionary pack metadata field meta.entry_count: must match entries row count");
}

namespace {

// The record line of a file as it stands: the identity the record keys a pack by.
std::string record_line(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
         std::to_string(info.st_mtim.tv_sec) + " " + std::to_string(info.st_mtim.tv_nsec) + " " +
         std::to_string(info.st_ctim.tv_sec) + " " + std::to_string(info.st_ctim.tv_nsec) + "\t" + path.string();
}

// A new start of the program: nothing remembered in the process, the record file read again.
void restart_with_record(const fs::path& record) {
  qm::dictionary::clear_validation_cache();
  qm::dictionary::keep_validation_record_in(record);
}

constexpr const char* kBrokenReference = "invalid dictionary pack reference entries.id: 3 has no senses.entry_id";

}  // namespace

// A pack whose whole-table checks would fail stands in for "not validated again": it opens only
// when the record lets it skip them.
TEST(DictionaryPack, ValidationRecordOnDiskSurvivesARestartAndFollowsTheFile) {
  TempDir dir;
  const fs::path record = dir.path() / "dictionary-validation.txt";
  restart_with_record(record);
  const auto good = write_core(dir.path(), "good.quimbraldict");
  ASSERT_EQ(open_error(good), "");
  const std::string written = read_file(record);
  EXPECT_EQ(written, "quimbral-pack-validation 1\n" + record_line(good) + "\n") << "one entry for the validated pack";

  const auto broken = write_core(dir.path(), "broken.quimbraldict");
  ASSERT_EQ(qm::packwriter::run_sql(broken, "DELETE FROM senses WHERE entry_id = 3;"), std::nullopt);
  ASSERT_EQ(open_error(broken), kBrokenReference);

  const struct {
    const char* description;
    std::function<std::string()> record_text;  // written before the restart
    std::function<void()> change;              // done to the pack after the restart
    const char* open_message;
  } cases[] = {
      {"unchanged pack in the record: not validated again",
       [&] { return "quimbral-pack-validation 1\n" + record_line(broken) + "\n"; }, [] {}, ""},
      {"modification time changed: validated again",
       [&] { return "quimbral-pack-validation 1\n" + record_line(broken) + "\n"; },
       [&] { fs::last_write_time(broken, fs::last_write_time(broken) + std::chrono::seconds(5)); }, kBrokenReference},
      {"replaced by a copy (new inode and change time): validated again",
       [&] { return "quimbral-pack-validation 1\n" + record_line(broken) + "\n"; },
       [&] {
         fs::copy_file(broken, dir.path() / "copy.tmp", fs::copy_options::overwrite_existing);
         fs::rename(dir.path() / "copy.tmp", broken);
       },
       kBrokenReference},
      {"record of another format: validated again",
       [&] { return "quimbral-pack-validation 2\n" + record_line(broken) + "\n"; }, [] {}, kBrokenReference},
      {"malformed line: validated again",
       [&] { return "quimbral-pack-validation 1\n1 2 x\t" + broken.string() + "\n"; }, [] {}, kBrokenReference},
      {"torn last line: validated again",
       [&] { return "quimbral-pack-validation 1\n" + record_line(broken); }, [] {}, kBrokenReference},
      {"no record file: validated again", [] { return std::string(); }, [] {}, kBrokenReference},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string text = c.record_text();
    if (text.empty()) fs::remove(record); else write_file(record, text);
    restart_with_record(record);
    c.change();
    EXPECT_EQ(open_error(broken), c.open_message);
  }

  // Entries whose file changed are dropped when the record is next written.
  write_file(record, "quimbral-pack-validation 1\n" + record_line(good) + "\n");
  restart_with_record(record);
  fs::last_write_time(good, fs::last_write_time(good) + std::chrono::seconds(5));
  ASSERT_EQ(open_error(good), "");
  EXPECT_EQ(read_file(record), "quimbral-pack-validation 1\n" + record_line(good) + "\n");
  qm::dictionary::clear_validation_cache();
  qm::dictionary::keep_validation_record_in({});
}

// The install's check of a decoded pack, just before its rename: every check of an open, whatever
// the record says, and nothing written to the record.
TEST(DictionaryPack, AnUnrecordedOpenChecksEveryTableAndWritesNoRecord) {
  TempDir dir;
  const fs::path record = dir.path() / "dictionary-validation.txt";
  restart_with_record(record);
  const auto good = write_core(dir.path(), "good.quimbraldict");
  ASSERT_EQ(unrecorded_error(good), "");
  EXPECT_FALSE(fs::exists(record));
  ASSERT_EQ(open_error(good), "") << "and an ordinary open afterwards still earns its entry";
  EXPECT_EQ(read_file(record), "quimbral-pack-validation 1\n" + record_line(good) + "\n");

  // A broken pack that the record claims was validated: an open skips the table checks, the
  // unrecorded one does not, and the record is left as it was.
  const auto broken = write_core(dir.path(), "broken.quimbraldict");
  ASSERT_EQ(qm::packwriter::run_sql(broken, "DELETE FROM senses WHERE entry_id = 3;"), std::nullopt);
  const std::string claimed = "quimbral-pack-validation 1\n" + record_line(broken) + "\n";
  write_file(record, claimed);
  restart_with_record(record);
  EXPECT_EQ(open_error(broken), "");
  EXPECT_EQ(unrecorded_error(broken), kBrokenReference);
  EXPECT_EQ(read_file(record), claimed);
  qm::dictionary::clear_validation_cache();
  qm::dictionary::keep_validation_record_in({});
}

// An installed pack whose bytes changed inside a definition: every table check still passes, so
// only its digest, recorded beside it at install, shows it. The check runs whenever the file is
// not the one last validated (its size, times or identity differ), and the pack is refused.
TEST(DictionaryPack, ChangedBytesOfAnInstalledPackAreRefusedByItsDigest) {
  TempDir dir;
  restart_with_record(dir.path() / "dictionary-validation.txt");
  auto contents = qm::packwriter::core_pack_contents();
  const std::string definition(160, 'd');
  contents.entries.push_back({8, "long", {{"long", 0}}, {{1, definition, "adjective"}}});
  const fs::path pack = dir.path() / "core.quimbraldict";
  ASSERT_EQ(qm::packwriter::write_pack(pack, contents), std::nullopt);
  const auto digest_of = [](const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
  };
  const std::string installed = read_file(pack);
  const std::string recorded = digest_of(installed);
  write_file(qm::dictionary::pack_digest_path(pack), recorded + "\n");
  EXPECT_EQ(qm::dictionary::pack_digest_path(pack), dir.path() / "core.quimbraldict.sha256");
  ASSERT_EQ(open_error(pack), "") << "the pack as installed";

  // 64 bytes flipped in the middle of the definition, in place: same size, same inode.
  std::string changed = installed;
  const std::size_t at = changed.find(definition);
  ASSERT_NE(at, std::string::npos);
  for (std::size_t i = at + 48; i < at + 112; ++i) changed[i] = 'e';
  {
    std::fstream file(pack, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file.write(changed.data(), static_cast<std::streamsize>(changed.size()));
  }
  const std::string expected = "dictionary pack file changed since it was installed: its SHA-256 is " +
                               digest_of(changed) + ", recorded " + recorded;
  restart_with_record(dir.path() / "dictionary-validation.txt");
  EXPECT_EQ(open_error(pack), expected) << "the next start";
  qm::dictionary::clear_validation_cache();
  EXPECT_EQ(open_error(pack), expected) << "not remembered as validated";

  // Without a recorded digest (a pack of an earlier version) only the table checks apply.
  fs::remove(qm::dictionary::pack_digest_path(pack));
  EXPECT_EQ(open_error(pack), "");
  qm::dictionary::clear_validation_cache();
  qm::dictionary::keep_validation_record_in({});
}

TEST(PackIdRule, AcceptsOnlyAsciiIdCharacters) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"quimbral-core-en-en", true}, {"A_b-9", true}, {"", false}, {" a", false},
               {"a b", false},                {"a/b", false},  {"é", false}, {"a.b", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qm::dictionary::is_valid_pack_id(c.text), c.valid);
  }
}

TEST(NormalizeLookupTerm, CollapsesUnicodeSpaceAndLowerCasesFully) {
  const struct {
    const char* description;
    const char* term;
    const char* normal;
  } cases[] = {
      {"ascii", "  Hello   World ", "hello world"},
      {"no-break and ideographic spaces", "\u00a0Big\u3000\u2028Apple\u0085", "big apple"},
      {"full mapping of dotted capital I", "\u0130stanbul", "i\u0307stanbul"},
      {"greek capitals", "\u0391\u0392\u0393", "\u03b1\u03b2\u03b3"},
      {"only white space", " \t\n ", ""},
      {"zero width space is not white space", "a\u200bb", "a\u200bb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(normalize_lookup_term(c.term), c.normal);
  }
}

// The white-space set and the case mapping are checked against Qt's Unicode tables (generated
// from the Unicode Character Database) over every code point, not against a hand-made list.
TEST(NormalizeLookupTerm, WhiteSpaceAndCaseAgreeWithTheUnicodeDatabase) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(qm::text::is_unicode_whitespace(c), QChar::isSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c = 0x41; c <= 0x1FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || QChar::isSpace(c)) continue;
    std::string utf8;
    qm::text::append_utf8(utf8, c);
    const QString expected = QString::fromUcs4(&c, 1).toLower();
    ASSERT_EQ(normalize_lookup_term(utf8), expected.toStdString()) << std::hex << static_cast<unsigned>(c);
  }
}

namespace {

// The root pages of the trees a lookup walks, and the file's page size, read with SQLite.
struct LookupTrees {
  std::vector<std::int64_t> roots;
  std::int64_t page_size = 0;
  std::int64_t page_count = 0;
};

LookupTrees lookup_trees_of(const fs::path& path) {
  LookupTrees trees;
  auto db = qm::sqlite::Connection::open(path, qm::sqlite::OpenMode::ReadOnly);
  EXPECT_TRUE(db);
  if (!db) return trees;
  const auto integer = [&](const char* sql) -> std::int64_t {
    auto statement = db->prepare(sql);
    if (!statement || !statement->step()) return 0;
    auto value = statement->column_int64(0);
    return value ? *value : 0;
  };
  trees.page_size = integer("PRAGMA page_size");
  trees.page_count = integer("PRAGMA page_count");
  auto statement = db->prepare(
      "SELECT rootpage FROM sqlite_schema WHERE name IN "
      "('idx_forms_lookup', 'entries', 'idx_senses_entry_order', 'senses')");
  EXPECT_TRUE(statement);
  while (statement) {
    auto step = statement->step();
    if (!step || *step == qm::sqlite::Step::Done) break;
    auto root = statement->column_int64(0);
    if (root) trees.roots.push_back(*root);
  }
  return trees;
}

// Whether the page of the pack numbered `number` (from 1) is in the page cache.
bool pack_page_resident(const std::vector<bool>& resident, const LookupTrees& trees, std::int64_t number) {
  const auto system_page = std::int64_t(::sysconf(_SC_PAGESIZE));
  const auto index = std::size_t((number - 1) * trees.page_size / system_page);
  return index < resident.size() && resident[index];
}

}  // namespace

// A pack with three levels to its forms index (40,000 forms), dropped from the page cache: the
// tree read brings in every tree's root and the pages below it down to the leaves, and of the
// leaves no more than the first of each tree; the pack still answers afterwards.
TEST(DictionaryPack, TheLookupTreesAreReadDownToTheLeavesAndNoFurther) {
  TempDir dir;
  const auto path = dir.path() / "large.quimbraldict";
  ASSERT_EQ(qm::packwriter::write_pack(path, qm::packwriter::synthetic_pack_contents("large-en-en", 20000)),
            std::nullopt);
  auto pack = DictionaryPack::open_trusted(path);
  ASSERT_TRUE(pack) << pack.error().message();
  const LookupTrees trees = lookup_trees_of(path);
  ASSERT_EQ(trees.roots.size(), 4u);
  if (!qm::testing::drop_from_page_cache(path)) GTEST_SKIP() << "this file system keeps the pack in memory";

  auto read = pack->read_lookup_tree_pages();
  ASSERT_TRUE(read) << read.error().message();
  const auto resident = qm::testing::resident_pages(path);
  ASSERT_TRUE(resident);
  for (const std::int64_t root : trees.roots) EXPECT_TRUE(pack_page_resident(*resident, trees, root)) << root;
  const auto in_cache = std::size_t(std::count(resident->begin(), resident->end(), true));
  // Beside the pages read: the file's first pages, which SQLite reads again at each statement's
  // start (with the kernel's readahead after them).
  EXPECT_LE(in_cache, *read + 4) << "each page read alone, without the pages around it";
  EXPECT_GT(*read, 2 * trees.roots.size()) << "the forms index has a level between its root and its leaves";
  EXPECT_LT(*read, std::size_t(trees.page_count / 20)) << "the leaves, nearly all of the file, are left unread";

  auto found = pack->lookup("word123");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->has_value());
}

// A pause that answers true ends the tree read with an Interrupted error.
TEST(DictionaryPack, APausedTreeReadEndsInterrupted) {
  TempDir dir;
  const auto path = write_core(dir.path());
  auto pack = DictionaryPack::open_trusted(path);
  ASSERT_TRUE(pack) << pack.error().message();
  auto read = pack->read_lookup_tree_pages([] { return true; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, qm::dictionary::DictionaryPackError::Kind::Interrupted);
}
