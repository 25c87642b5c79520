/*
 * Builds dictionary packs, which are SQLite files with one meta row and tables of entries, lookup
 * forms and senses, and supplies the contents to put in them. Contents come from built-in word
 * lists, a generated series of words or a JSON spec, all filling the same structure before
 * write_pack turns it into a file. Writing and SQL errors travel as an optional message in which
 * nullopt means success. Separate helpers read a file's bytes, compress them and hash them.
 */
#include "pack_writer.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <variant>

#include "qm/dictionary_pack.h"
#include "qm/sqlite.h"
#include "qm/text.h"

namespace qm::packwriter {

namespace {

// The forms index begins with the text looked up, then priority and entry id, so a lookup by form
// can read its matches in that order without a sort: priority 0 before 10, and the lower entry id
// first on a tie. The senses index does the same for one entry's senses by sense_order. As
// entries.id is the primary key, a repeated id makes the insert fail.
constexpr const char* kSchema =
    "CREATE TABLE meta (\n"
    "  format_version INTEGER NOT NULL,\n"
    "  id TEXT NOT NULL,\n"
    "  title TEXT NOT NULL,\n"
    "  source_language TEXT NOT NULL,\n"
    "  target_language TEXT NOT NULL,\n"
    "  entry_count INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE entries (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  headword TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE forms (\n"
    "  normalized_form TEXT NOT NULL,\n"
    "  entry_id INTEGER NOT NULL,\n"
    "  priority INTEGER NOT NULL,\n"
    "  FOREIGN KEY (entry_id) REFERENCES entries(id)\n"
    ");\n"
    "CREATE TABLE senses (\n"
    "  entry_id INTEGER NOT NULL,\n"
    "  sense_order INTEGER NOT NULL,\n"
    "  text TEXT NOT NULL,\n"
    "  part_of_speech TEXT,\n"
    "  FOREIGN KEY (entry_id) REFERENCES entries(id)\n"
    ");\n"
    "CREATE INDEX idx_forms_lookup ON forms (normalized_form, priority, entry_id);\n"
    "CREATE INDEX idx_senses_entry_order ON senses (entry_id, sense_order);\n";

using sqlite::Connection;
using sqlite::OpenMode;
using sqlite::Statement;

// Turns a result around: success becomes nullopt and failure becomes the message, so a caller can
// write `if (auto e = error_text(x)) return e;` and carry on only when there was no error.
template <class T>
std::optional<std::string> error_text(const sqlite::SqlResult<T>& result) {
  if (result) return std::nullopt;
  return result.error().message;
}

// Binds each value in order from ?1 (a string, an integer or nullopt for NULL), runs the insert
// to its end and leaves the statement ready for the next row.
using Value = std::variant<std::int64_t, std::string_view, std::nullopt_t>;
// Text values are views, so the strings behind them must stay alive until this returns. The number
// of values has to match the placeholders of the prepared statement.
std::optional<std::string> insert(Statement& statement, std::initializer_list<Value> values) {
  // The guard acts on every way out, early error returns included, so one prepared statement can
  // serve row after row.
  auto guard = statement.reset_guard();
  int index = 1;
  for (const Value& value : values) {
    sqlite::SqlResult<void> bound;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      bound = statement.bind_int64(index, *number);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      bound = statement.bind_text(index, *text);
    } else {
      bound = statement.bind_null(index);
    }
    if (auto e = error_text(bound)) return e;
    ++index;
  }
  auto step = statement.step();
  if (auto e = error_text(step)) return e;
  // An INSERT without a RETURNING clause yields no rows, so anything but Done means the wrong kind
  // of statement was passed in.
  if (*step != sqlite::Step::Done) return std::string("insert returned a row");
  return std::nullopt;
}

}  // namespace

// Runs SQL against a pack outside write_pack, with no transaction of its own: in a script of
// several statements, those before a failing one stay applied unless the script has its own BEGIN
// and COMMIT. The text is passed as a C string, so it ends at the first NUL byte.
std::optional<std::string> run_sql(const std::filesystem::path& path, const std::string& sql) {
  auto db = Connection::open(path, OpenMode::ReadWrite);
  if (auto e = error_text(db)) return e;
  return error_text(db->exec(sql.c_str()));
}

// Replaces whatever is at `path`. All rows go in under one transaction, so an early return leaves
// them uncommitted, though a file may remain at the path. The statements are declared after the
// connection and are therefore destroyed before it.
std::optional<std::string> write_pack(const std::filesystem::path& path, const PackContents& contents) {
  std::error_code ignored;
  // The schema has plain CREATE TABLE statements, which fail if the tables exist, so the old file
  // has to go first. A failed removal is not reported here; a pack still in place makes a later
  // step fail instead.
  std::filesystem::remove(path, ignored);
  auto opened = Connection::open(path, OpenMode::ReadWriteCreate);
  if (auto e = error_text(opened)) return e;
  Connection& db = *opened;
  // Both settings must come before BEGIN and the first table: SQLite does not change the journal
  // mode inside a transaction, and the page size is fixed once the database has content.
  if (auto e = error_text(db.exec("PRAGMA journal_mode = DELETE; PRAGMA page_size = 4096;"))) return e;
  if (auto e = error_text(db.exec("BEGIN"))) return e;
  if (auto e = error_text(db.exec(kSchema))) return e;

  auto meta = db.prepare(
      "INSERT INTO meta (format_version, id, title, source_language, target_language, entry_count) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (auto e = error_text(meta)) return e;
  auto entry = db.prepare("INSERT INTO entries (id, headword) VALUES (?1, ?2)");
  if (auto e = error_text(entry)) return e;
  auto form = db.prepare("INSERT INTO forms (normalized_form, entry_id, priority) VALUES (?1, ?2, ?3)");
  if (auto e = error_text(form)) return e;
  auto sense = db.prepare("INSERT INTO senses (entry_id, sense_order, text, part_of_speech) VALUES (?1, ?2, ?3, ?4)");
  if (auto e = error_text(sense)) return e;

  // The stored count is the number of entries unless entry_count is set, in which case that value
  // is written even if it differs from the rows. With 7 entries and no entry_count, the row says
  // 7.
  if (auto e = insert(*meta, {contents.format_version, contents.id, contents.title, contents.source_language,
                              contents.target_language,
                              contents.entry_count.value_or(static_cast<std::int64_t>(contents.entries.size()))})) {
    return e;
  }
  // Entries go in before forms and senses because both of those tables refer to entries(id).
  for (const auto& e : contents.entries) {
    if (auto error = insert(*entry, {e.id, e.headword})) return error;
  }
  for (const auto& e : contents.entries) {
    for (const auto& f : e.forms) {
      if (auto error = insert(*form, {f.normalized_form, e.id, f.priority})) return error;
    }
  }
  for (const auto& e : contents.entries) {
    for (const auto& s : e.senses) {
      // A missing part of speech is stored as NULL, which differs from an empty string. The view
      // points into `s`, which outlives the insert.
      const Value part = s.part_of_speech ? Value(std::string_view(*s.part_of_speech)) : Value(std::nullopt);
      if (auto error = insert(*sense, {e.id, s.sense_order, s.text, part})) return error;
    }
  }
  return error_text(db.exec("COMMIT"));
}

namespace {
// `forms` holds only the extra forms; sample_pack adds the headword itself, so listing it here
// would store it twice.
struct SampleRow {
  const char* headword;
  std::vector<const char*> forms;
  const char* sense;
};
// Numbers entries from 1 in row order and gives each a single sense with no part of speech. The
// headword becomes a form of priority 0 and the others get 10: 行く, the seventh Japanese row, gets
// id 7 with 行く at 0 and 行った at 10. Forms are stored as written, without normalize_lookup_term, so
// the literals must already be in lookup form.
PackContents sample_pack(const char* id, const char* title, const char* source, const std::vector<SampleRow>& rows) {
  PackContents contents;
  contents.id = id;
  contents.title = title;
  contents.source_language = source;
  contents.target_language = "en";
  std::int64_t entry_id = 1;
  for (const auto& row : rows) {
    PackEntry entry;
    entry.id = entry_id++;
    entry.headword = row.headword;
    entry.forms.push_back({row.headword, 0});
    for (const char* form : row.forms) entry.forms.push_back({form, 10});
    entry.senses.push_back({1, row.sense, std::nullopt});
    contents.entries.push_back(std::move(entry));
  }
  return contents;
}
}  // namespace

PackContents japanese_sample_pack_contents() {
  return sample_pack("quimbral-sample-ja-en", "Quimbral Sample Japanese", "ja",
                     {{"図書", {}, "books"},
                      {"図書館", {}, "library"},
                      {"館", {}, "hall; building"},
                      {"東京", {}, "Tokyo"},
                      {"東京都", {}, "Tokyo Metropolis"},
                      {"京都", {}, "Kyoto"},
                      {"行く", {"行った"}, "to go"}});
}

PackContents chinese_sample_pack_contents() {
  return sample_pack("quimbral-sample-zh-hans-en", "Quimbral Sample Chinese", "zh-Hans",
                     {{"图书", {}, "books"},
                      {"图书馆", {}, "library"},
                      {"馆", {}, "hall; building"},
                      {"北京", {}, "Beijing"},
                      {"京都", {}, "Kyoto"}});
}

// Makes predictable packs of a chosen size: entry 3 has headword "word3", forms "word3" at 0 and
// "word3s" at 10, and two senses, the second without a part of speech. `entries` must not be
// negative, since the cast for reserve would turn it into a huge size; zero gives an empty pack.
PackContents synthetic_pack_contents(const std::string& id, std::int64_t entries) {
  PackContents contents;
  contents.id = id;
  contents.title = id;
  contents.source_language = "en";
  contents.target_language = "en";
  contents.entries.reserve(static_cast<std::size_t>(entries));
  for (std::int64_t i = 1; i <= entries; ++i) {
    const std::string word = "word" + std::to_string(i);
    contents.entries.push_back({i, word, {{word, 0}, {word + "s", 10}},
                                {{1, "The first sense of " + word + ".", "noun"}, {2, "Another sense.", std::nullopt}}});
  }
  return contents;
}

PackContents core_pack_contents() {
  struct Row {
    const char* headword;
    std::vector<const char*> forms;
    std::vector<std::pair<const char*, const char*>> senses;
  };
  const Row rows[] = {
      {"account",
       {"accounts"},
       {{"A record of money received, spent, or owed.", "noun"},
        {"A profile or identity used to access a service.", "noun"}}},
      {"book",
       {"books", "booked", "booking"},
       {{"A written or printed work made of pages.", "noun"},
        {"To reserve a place, service, or time in advance.", "verb"}}},
      {"context",
       {"contexts"},
       {{"The words, facts, or situation around something that help explain its meaning.", "noun"}}},
      {"run",
       {"runs", "ran", "running"},
       {{"To move quickly on foot.", "verb"}, {"To operate or cause a program, machine, or system to operate.", "verb"}}},
      {"setting",
       {"settings"},
       {{"The place, time, or situation in which something happens.", "noun"},
        {"An option that changes how a device, program, or service behaves.", "noun"}}},
      {"word", {"words"}, {{"A unit of language that carries meaning and can be spoken or written.", "noun"}}},
      {"serendipity",
       {},
       {{"The occurrence of a valuable discovery by chance.", "noun"},
        {"A happy accident that reveals something useful or delightful.", "noun"}}},
  };
  PackContents contents;
  contents.id = "quimbral-core-en-en";
  contents.title = "Quimbral Core English";
  contents.source_language = "en";
  contents.target_language = "en";
  std::int64_t id = 1;
  for (const auto& row : rows) {
    PackEntry entry;
    entry.id = id++;
    entry.headword = row.headword;
    entry.forms.push_back({row.headword, 0});
    for (const char* form : row.forms) entry.forms.push_back({form, 10});
    // Sense order restarts at 1 for each entry, so "run" (id 4) has senses 1 and 2, both verbs.
    std::int64_t order = 1;
    for (const auto& [text, pos] : row.senses) entry.senses.push_back({order++, text, std::string(pos)});
    contents.entries.push_back(std::move(entry));
  }
  return contents;
}

// Entry ids and sense orders come from positions in the JSON arrays, so reordering the spec
// renumbers them. Keys read with at() are required; "forms" and "pos" are optional. Bad JSON, a
// missing key or a wrong type throws, and the catch turns that into nullopt with the reason in
// `error`, which is left untouched on success.
std::optional<PackContents> pack_spec_from_json(const std::string& text, std::string& error) {
  try {
    const auto doc = nlohmann::json::parse(text);
    PackContents contents;
    contents.id = doc.at("id").get<std::string>();
    contents.title = doc.at("title").get<std::string>();
    contents.source_language = doc.at("source_language").get<std::string>();
    contents.target_language = doc.at("target_language").get<std::string>();
    std::int64_t id = 1;
    for (const auto& item : doc.at("entries")) {
      PackEntry entry;
      entry.id = id++;
      entry.headword = item.at("headword").get<std::string>();
      // The reader looks forms up in the form normalize_lookup_term gives ("Straße" as "straße"),
      // so they are stored in it.
      entry.forms.push_back({qm::dictionary::normalize_lookup_term(entry.headword), 0});
      if (item.contains("forms")) {
        for (const auto& form : item.at("forms")) {
          // Forms are not checked for duplicates: one that normalizes to the same text as the
          // headword adds a second row at priority 10.
          entry.forms.push_back({qm::dictionary::normalize_lookup_term(form.get<std::string>()), 10});
        }
      }
      std::int64_t order = 1;
      for (const auto& s : item.at("senses")) {
        PackSense sense;
        sense.sense_order = order++;
        sense.text = s.at("text").get<std::string>();
        if (s.contains("pos")) sense.part_of_speech = s.at("pos").get<std::string>();
        entry.senses.push_back(std::move(sense));
      }
      contents.entries.push_back(std::move(entry));
    }
    return contents;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers that
// need to tell them apart must check first. The stream buffer iterators take each byte as it is,
// without skipping whitespace.
std::vector<unsigned char> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::vector<unsigned char>> zstd_compress(const std::vector<unsigned char>& bytes, int level) {
  // ZSTD_compressBound gives the largest size the output can reach, so one call is enough; the
  // buffer is then cut to the bytes written.
  std::vector<unsigned char> out(ZSTD_compressBound(bytes.size()));
  const std::size_t written = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  // The return value is either a size or an error code in the same type, so it must be tested
  // before it is used as a length.
  if (ZSTD_isError(written)) return std::nullopt;
  out.resize(written);
  return out;
}

// SHA-256 gives 32 bytes, which fill `digest` exactly and come out as 64 hex digits.
std::string sha256_hex(const std::vector<unsigned char>& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return qm::text::to_hex({digest, length});
}

}  // namespace qm::packwriter
