/*
 * Opens SQLite dictionary packs, checks them and answers word lookups from them. Each way of
 * opening goes through open_pack_with_metadata; open and open_unrecorded then scan the tables with
 * validate_tables, and open alone consults the set of validated files and the digest beside the
 * pack. That set is shared by the whole process under validated_mutex and can be mirrored in a
 * record file. A lookup goes from the normalised term to entry ids, then to each entry and its
 * senses. In the validate functions an empty optional means that the check passed.
 */
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "qm/dictionary_pack.h"
#include "qm/dictionary_pack_probe.h"
#include "qm/atomic_file.h"
#include "qm/read_file.h"
#include "qm/sqlite.h"
#include "qm/text.h"

namespace qm::dictionary {

namespace {

using PackResult = Result<DictionaryPack, DictionaryPackError>;

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Step;

// --- errors -----------------------------------------------------------------------------------

DictionaryPackError db_error(sqlite::Error error) { return DictionaryPackError::sqlite(std::move(error.message)); }

// Moves a failed SQLite result's error into the pack's error type.
template <class T>
Err<DictionaryPackError> failed(sqlite::SqlResult<T>&& result) {
  // Only the error is moved out, so this serves a result of any value type. Call it only once the
  // result is known to have failed.
  return Err{db_error(std::move(result).error())};
}

// --- statements -------------------------------------------------------------------------------

// Runs a statement that yields one integer in its first row (COUNT or EXISTS).
Result<std::int64_t, DictionaryPackError> query_single_integer(Connection& db, const char* sql,
                                                               std::initializer_list<std::string_view> params = {}) {
  auto statement = db.prepare(sql);
  if (!statement) return failed(std::move(statement));
  // SQLite numbers host parameters from 1, so the first item of the list is bound to ?1.
  int index = 1;
  for (const auto param : params) {
    if (auto bound = statement->bind_text(index++, param); !bound) return failed(std::move(bound));
  }
  auto step = statement->step();
  if (!step) return failed(std::move(step));
  // COUNT and EXISTS yield a row even over an empty table, so a missing row is an error here and
  // is not read as zero.
  if (*step == Step::Done) return Err{DictionaryPackError::sqlite("query returned no rows")};
  auto value = statement->column_int64(0);
  if (!value) return failed(std::move(value));
  return *value;
}

// Runs a statement that yields at most one id; none means the check passed.
Result<std::optional<std::int64_t>, DictionaryPackError> query_optional_id(Connection& db, const char* sql) {
  auto statement = db.prepare(sql);
  if (!statement) return failed(std::move(statement));
  auto step = statement->step();
  if (!step) return failed(std::move(step));
  // Unlike in query_single_integer, no row is a good answer here: the query searches for an
  // offender and found none.
  if (*step == Step::Done) return std::optional<std::int64_t>{};
  auto id = statement->column_int64(0);
  if (!id) return failed(std::move(id));
  return std::optional<std::int64_t>(*id);
}

// Type and name must both match, so a view called "entries" does not stand in for the table.
std::optional<DictionaryPackError> validate_schema_object(Connection& db, std::string_view kind, std::string_view name) {
  auto exists = query_single_integer(db,
                                     "SELECT EXISTS (\n"
                                     "SELECT 1\n"
                                     "FROM sqlite_master\n"
                                     "WHERE type = ?1 AND name = ?2\n"
                                     ")",
                                     {kind, name});
  if (!exists) return std::move(exists).error();
  if (*exists == 0) return DictionaryPackError::missing_schema_object(std::string(kind), std::string(name));
  return std::nullopt;
}

std::optional<DictionaryPackError> validate_table_columns(Connection& db, std::string_view table,
                                                          std::initializer_list<std::string_view> required) {
  auto statement = db.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!statement) return db_error(std::move(statement).error());
  if (auto bound = statement->bind_text(1, table); !bound) return db_error(std::move(bound).error());
  // The transparent comparison lets find take a string_view without building a string for each
  // lookup.
  std::set<std::string, std::less<>> names;
  for (;;) {
    auto step = statement->step();
    if (!step) return db_error(std::move(step).error());
    if (*step == Step::Done) break;
    auto name = statement->column_text(0);
    if (!name) return db_error(std::move(name).error());
    names.insert(std::move(*name));
  }
  // Only missing columns are errors; a pack may carry further columns, which are ignored.
  for (const auto column : required) {
    if (names.find(column) == names.end()) {
      return DictionaryPackError::missing_schema_object("column", std::string(table) + "." + std::string(column));
    }
  }
  return std::nullopt;
}

// Plain ASCII ranges keep the answer independent of the locale, and each byte of a multi-byte
// UTF-8 character fails them.
bool is_ascii_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A connection whose schema and meta row have been checked but whose table contents have not. The
// callers move both parts into a DictionaryPack.
struct OpenedPack {
  Connection connection;
  DictionaryPackMeta meta;
};

Result<DictionaryPackMeta, DictionaryPackError> read_meta_row(Connection& db) {
  // The rows are counted first because the query below has LIMIT 1, which would hide a second row.
  auto rows = query_single_integer(db, "SELECT COUNT(*) FROM meta");
  if (!rows) return Err{std::move(rows).error()};
  if (*rows != 1) return Err{DictionaryPackError::meta_row_count(*rows)};

  auto row = db.prepare(
      "SELECT format_version, id, title, source_language, target_language,\n"
      "entry_count\n"
      "FROM meta\n"
      "LIMIT 1");
  if (!row) return failed(std::move(row));
  auto step = row->step();
  if (!step) return failed(std::move(step));
  if (*step == Step::Done) return Err{DictionaryPackError::sqlite("query returned no rows")};
  DictionaryPackMeta meta;
  auto format_version = row->column_int64(0);
  if (!format_version) return failed(std::move(format_version));
  meta.format_version = *format_version;
  // The order must stay that of columns 1 to 4 in the SELECT above. Reordering one without the
  // other would put a value in the wrong field without an error.
  std::string* texts[] = {&meta.id, &meta.title, &meta.source_language, &meta.target_language};
  for (int i = 0; i < 4; ++i) {
    auto text = row->column_text(i + 1);
    if (!text) return failed(std::move(text));
    *texts[i] = std::move(*text);
  }
  auto entry_count = row->column_int64(5);
  if (!entry_count) return failed(std::move(entry_count));
  meta.entry_count = *entry_count;
  return meta;
}

std::optional<DictionaryPackError> validate_meta(const DictionaryPackMeta& meta) {
  // The version is tested before the other fields, so a pack of another format is reported as that
  // and not by whichever field happens to differ.
  if (meta.format_version != kSupportedPackFormatVersion) {
    return DictionaryPackError::unsupported_format_version(meta.format_version);
  }
  const std::pair<const char*, const std::string*> required[] = {
      {"meta.id", &meta.id},
      {"meta.title", &meta.title},
      {"meta.source_language", &meta.source_language},
      {"meta.target_language", &meta.target_language},
  };
  // A value of white space alone counts as blank. The first failing field in the order of the list
  // is the one reported.
  for (const auto& [field, value] : required) {
    if (qm::text::is_blank(*value)) {
      return DictionaryPackError::invalid_metadata_field(field, std::string(kReasonMustNotBeEmpty));
    }
  }
  for (const char c : meta.id) {
    if (!is_ascii_id_char(c)) return DictionaryPackError::invalid_metadata_field("meta.id", std::string(kReasonAsciiId));
  }
  // Zero passes, and validate_entry_count later accepts it for an empty entries table.
  if (meta.entry_count < 0) {
    return DictionaryPackError::invalid_metadata_field("meta.entry_count", std::string(kReasonNotNegative));
  }
  return std::nullopt;
}

Result<OpenedPack, DictionaryPackError> open_pack_with_metadata(const std::filesystem::path& path) {
  // Read-only: the file is never created, and names are plain paths, never URIs.
  auto connection = Connection::open(path, sqlite::OpenMode::ReadOnly, sqlite::Names::Plain);
  if (!connection) return failed(std::move(connection));
  OpenedPack opened{std::move(*connection), {}};
  Connection& db = opened.connection;
  // A second barrier besides the read-only mode: SQLite itself now refuses statements on this
  // connection that would change the database.
  if (auto pragma = db.exec("PRAGMA query_only = ON;"); !pragma) return failed(std::move(pragma));
  // Objects come before columns, and columns before the meta row, so that a missing table is
  // reported as a MissingSchemaObject and not as SQLite's text from a failed query. The indexes
  // are required too: read_lookup_index names idx_forms_lookup with INDEXED BY, which fails when
  // there is no such index.
  const std::pair<const char*, const char*> objects[] = {
      {"table", "meta"},    {"table", "entries"},          {"table", "forms"},
      {"table", "senses"},  {"index", "idx_forms_lookup"}, {"index", "idx_senses_entry_order"},
  };
  for (const auto& [kind, name] : objects) {
    if (auto error = validate_schema_object(db, kind, name)) return Err{std::move(*error)};
  }
  if (auto e = validate_table_columns(
          db, "meta", {"format_version", "id", "title", "source_language", "target_language", "entry_count"})) {
    return Err{std::move(*e)};
  }
  if (auto e = validate_table_columns(db, "entries", {"id", "headword"})) return Err{std::move(*e)};
  if (auto e = validate_table_columns(db, "forms", {"normalized_form", "entry_id", "priority"})) {
    return Err{std::move(*e)};
  }
  if (auto e = validate_table_columns(db, "senses", {"entry_id", "sense_order", "text", "part_of_speech"})) {
    return Err{std::move(*e)};
  }
  auto meta = read_meta_row(db);
  if (!meta) return Err{std::move(meta).error()};
  if (auto error = validate_meta(*meta)) return Err{std::move(*error)};
  opened.meta = std::move(*meta);
  return opened;
}

std::optional<DictionaryPackError> validate_entry_count(Connection& db, const DictionaryPackMeta& meta) {
  auto rows = query_single_integer(db, "SELECT COUNT(*) FROM entries");
  if (!rows) return std::move(rows).error();
  // The match must be exact: a pack that declares 10 entries and holds 9 is rejected, as is one
  // that holds 11.
  if (*rows != meta.entry_count) {
    return DictionaryPackError::invalid_metadata_field("meta.entry_count", std::string(kReasonMatchEntryCount));
  }
  return std::nullopt;
}

std::optional<DictionaryPackError> validate_no_missing_entry_reference(Connection& db, const char* field, const char* sql) {
  // The result has two layers: a failed result means the query could not run, an empty optional
  // inside means no offender, and a value is the id of the dangling reference.
  auto id = query_optional_id(db, sql);
  if (!id) return std::move(id).error();
  if (*id) return DictionaryPackError::invalid_reference(field, **id, "entries.id");
  return std::nullopt;
}

std::optional<DictionaryPackError> validate_entry_has_reference(Connection& db, const char* target, const char* sql) {
  auto id = query_optional_id(db, sql);
  if (!id) return std::move(id).error();
  // The roles are turned round here: the entry is the offender and the target names what it lacks.
  // Entry 7 without a form is reported as "entries.id: 7 has no forms.entry_id".
  if (*id) return DictionaryPackError::invalid_reference("entries.id", **id, target);
  return std::nullopt;
}

// Four searches for rows without a partner: a LEFT JOIN fills the right side with NULL where
// nothing matches, and the WHERE keeps just those rows. The first two find forms and senses that
// point at no entry, the last two find entries that no form or no sense points at. LIMIT 1 ends
// each search at the first offender, so one id is reported however many there are.
std::optional<DictionaryPackError> validate_entry_references(Connection& db) {
  if (auto e = validate_no_missing_entry_reference(db, "forms.entry_id",
                                                   "SELECT forms.entry_id\n"
                                                   "FROM forms\n"
                                                   "LEFT JOIN entries ON entries.id = forms.entry_id\n"
                                                   "WHERE entries.id IS NULL\n"
                                                   "LIMIT 1")) {
    return e;
  }
  if (auto e = validate_no_missing_entry_reference(db, "senses.entry_id",
                                                   "SELECT senses.entry_id\n"
                                                   "FROM senses\n"
                                                   "LEFT JOIN entries ON entries.id = senses.entry_id\n"
                                                   "WHERE entries.id IS NULL\n"
                                                   "LIMIT 1")) {
    return e;
  }
  if (auto e = validate_entry_has_reference(db, "forms.entry_id",
                                            "SELECT entries.id\n"
                                            "FROM entries\n"
                                            "LEFT JOIN forms ON forms.entry_id = entries.id\n"
                                            "WHERE forms.entry_id IS NULL\n"
                                            "LIMIT 1")) {
    return e;
  }
  return validate_entry_has_reference(db, "senses.entry_id",
                                      "SELECT entries.id\n"
                                      "FROM entries\n"
                                      "LEFT JOIN senses ON senses.entry_id = entries.id\n"
                                      "WHERE senses.entry_id IS NULL\n"
                                      "LIMIT 1");
}

// Every White_Space character, as the set of characters for SQL trim(X, Y). SQL trim() alone
// strips only U+0020, so a text of tabs, line breaks, no-break or ideographic spaces would pass
// as a headword or definition and show as an empty card.
const std::string& white_space_characters() {
  // Built on the first call and shared afterwards; the initialisation of a local static is
  // thread-safe in C++.
  static const std::string characters = [] {
    std::string out;
    // U+3000, the ideographic space, is the highest White_Space character, so the scan can end
    // there.
    for (char32_t c = 0; c <= 0x3000; ++c) {
      if (qm::text::is_unicode_whitespace(c)) qm::text::append_utf8(out, c);
    }
    return out;
  }();
  return characters;
}

std::optional<DictionaryPackError> validate_required_text_values(Connection& db) {
  // Each query takes the white space set as ?1 and trims both ends with it, so a value made of
  // nothing else has length 0. EXISTS stops at the first such row.
  const std::pair<const char*, const char*> checks[] = {
      {"entries.headword",
       "SELECT EXISTS (\nSELECT 1 FROM entries WHERE length(trim(headword, ?1)) = 0\n)"},
      {"forms.normalized_form",
       "SELECT EXISTS (\nSELECT 1 FROM forms WHERE length(trim(normalized_form, ?1)) = 0\n)"},
      {"senses.text", "SELECT EXISTS (\nSELECT 1 FROM senses WHERE length(trim(text, ?1)) = 0\n)"},
  };
  for (const auto& [field, sql] : checks) {
    auto blank = query_single_integer(db, sql, {white_space_characters()});
    if (!blank) return std::move(blank).error();
    if (*blank != 0) return DictionaryPackError::invalid_data_field(field, std::string(kReasonMustNotBeEmpty));
  }
  return std::nullopt;
}

// How often a whole-table check asks its pause: a few milliseconds of work apart.
constexpr int kPauseSteps = 20000;

// The whole-table checks that follow the schema and metadata checks of every open. With a
// `pause`, it is asked between steps of each check; a pause that answers true ends the check
// with an Interrupted error.
std::optional<DictionaryPackError> validate_tables(Connection& db, const DictionaryPackMeta& meta,
                                                   const std::function<bool()>& pause = {}) {
  // Remembers that the pause asked for an end. SQLite reports a statement stopped by its progress
  // handler as an ordinary failure, and this flag is what tells the two apart.
  bool interrupted = false;
  // The interval counts SQLite virtual machine instructions, not rows. Once the pause has answered
  // true, the short-circuit keeps the answer true without asking it again.
  if (pause) db.set_progress_handler(kPauseSteps, [&] { return interrupted = interrupted || pause(); });
  // The lambda is called on the spot: its early returns leave the sequence of checks but still
  // reach the removal of the handler below.
  const auto checked = [&]() -> std::optional<DictionaryPackError> {
    if (auto e = validate_entry_count(db, meta)) return e;
    if (auto e = validate_entry_references(db)) return e;
    return validate_required_text_values(db);
  }();
  // The handler refers to locals of this function while the connection lives on in the pack, so it
  // has to be removed before returning.
  if (pause) db.set_progress_handler(0, {});
  // Tested before the checks' own result, which in this case holds the SQLite error of the stopped
  // statement and would hide the real reason.
  if (interrupted) return DictionaryPackError::interrupted();
  return checked;
}

// --- the validation record ----------------------------------------------------------------------

// A pack file that passed the full validation, identified so that any replacement (a rename
// gives a new inode) or rewrite (size or modification time) makes it a different file.
struct FileIdentity {
  // The path is part of the identity, so the same file reached through another spelling or a hard
  // link is validated separately.
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  // The change time also moves when a rewrite keeps the size and puts the old modification time
  // back, so such a file still counts as a different one.
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  // Both operators compare through this one tuple of references, so they cannot disagree. A new
  // field has to be added here, or the set will treat files that differ in it as the same.
  auto key() const {
    return std::tie(path, device, inode, size, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec);
  }
  bool operator<(const FileIdentity& o) const { return key() < o.key(); }
  bool operator==(const FileIdentity& o) const { return key() == o.key(); }
};

std::optional<FileIdentity> identify(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so the numbers describe the target while the path stays as given.
  // A missing file or one that is not regular has no identity, and so can never be found in the
  // record.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  FileIdentity id;
  id.path = path.string();
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = info.st_size;
  id.mtime_sec = info.st_mtim.tv_sec;
  id.mtime_nsec = info.st_mtim.tv_nsec;
  id.ctime_sec = info.st_ctim.tv_sec;
  id.ctime_nsec = info.st_ctim.tv_nsec;
  return id;
}

// Guards both validated_files() and record_file(). Hold it for any access to either.
std::mutex validated_mutex;
std::set<FileIdentity>& validated_files() {
  static std::set<FileIdentity> files;
  return files;
}
// Where the record is kept across runs; empty: in this process only.
std::filesystem::path& record_file() {
  static std::filesystem::path file;
  return file;
}

// parse_record compares the first line with this exactly, so changing the text makes existing
// record files yield no entries and their packs are validated again.
constexpr std::string_view kRecordHeader = "quimbral-pack-validation 1";
// About 200 bytes a pack: far more than any library of packs needs.
constexpr std::size_t kMaxRecordBytes = 4 * 1024 * 1024;

// One line per file: device, inode, size, mtime and ctime (seconds and nanoseconds) as decimal
// numbers, then a tab and the path to the end of the line. A path holding a line feed is not
// written (it would read back as two lines) and is simply validated again next time.
std::string record_text(const std::set<FileIdentity>& files) {
  std::string out(kRecordHeader);
  out += '\n';
  for (const auto& f : files) {
    if (f.path.find('\n') != std::string::npos) continue;
    out += std::to_string(f.device) + ' ' + std::to_string(f.inode) + ' ' + std::to_string(f.size) + ' ' +
           std::to_string(f.mtime_sec) + ' ' + std::to_string(f.mtime_nsec) + ' ' + std::to_string(f.ctime_sec) + ' ' +
           std::to_string(f.ctime_nsec) + '\t' + f.path + '\n';
  }
  return out;
}

// The entries of a record file; a file of another shape, and any malformed line, gives nothing
// for that line (the pack is validated again).
std::vector<FileIdentity> parse_record(const std::string& text) {
  std::vector<FileIdentity> out;
  std::size_t at = text.find('\n');
  // Without a complete, matching first line none of the file is interpreted.
  if (at == std::string::npos || std::string_view(text).substr(0, at) != kRecordHeader) return out;
  ++at;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a torn last line
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    // The first tab is the separator, since the numbers before it hold none; later tabs belong to
    // the path. A line with nothing after the tab has no path and is skipped.
    if (tab == std::string::npos || tab + 1 >= line.size()) continue;
    FileIdentity f;
    // The widths are those of the %llu and %lld conversions below, whatever types the fixed-width
    // integers stand for on this platform.
    unsigned long long device = 0, inode = 0;
    long long size = 0, ms = 0, mn = 0, cs = 0, cn = 0;
    char extra = 0;
    const std::string numbers = line.substr(0, tab);
    // Exactly 7 conversions are wanted. Fewer means a number is missing, and the final %c makes
    // the count 8 when anything but white space follows the seventh, so "1 2 3 4 5 6 7 x" is
    // skipped as well.
    if (std::sscanf(numbers.c_str(), "%llu %llu %lld %lld %lld %lld %lld %c", &device, &inode, &size, &ms, &mn, &cs, &cn,
                    &extra) != 7)
      continue;
    f.device = device, f.inode = inode, f.size = size;
    f.mtime_sec = ms, f.mtime_nsec = mn, f.ctime_sec = cs, f.ctime_nsec = cn;
    f.path = line.substr(tab + 1);
    out.push_back(std::move(f));
  }
  return out;
}

// Rewrites the record file with the entries that still describe their file. Best effort: a
// record that cannot be written only costs a validation at the next start. Under the mutex.
void write_record_locked() {
  const std::filesystem::path& file = record_file();
  // Until keep_validation_record_in has named a file, the record lives in memory only.
  if (file.empty()) return;
  // Each remembered file is identified afresh, which costs one stat per entry. Entries that no
  // longer match are left out of the file but stay in memory, where they do no harm because a
  // changed file has a different identity.
  std::set<FileIdentity> current;
  for (const auto& f : validated_files())
    if (const auto now = identify(f.path); now && *now == f) current.insert(f);
  (void)fs::write_file_atomically(file, record_text(current));
}

bool was_validated(const FileIdentity& id) {
  std::lock_guard lock(validated_mutex);
  return validated_files().count(id) != 0;
}

void remember_validated(const FileIdentity& id) {
  std::lock_guard lock(validated_mutex);
  // Only a new entry causes a write, so remembering a known file again does not touch the disk.
  // The lock is held during the write, so two threads cannot write the record at once.
  if (validated_files().insert(id).second) write_record_locked();
}

constexpr std::string_view kInterruptedText = "interrupted";

// A digest file holds 64 hexadecimal digits and a line break; nothing real comes near this.
constexpr std::size_t kMaxDigestFileBytes = 4096;

// The digest recorded beside the pack at install, in lower case, or nothing.
std::optional<std::string> recorded_digest(const std::filesystem::path& pack) {
  auto read = fs::read_regular_file(pack_digest_path(pack), kMaxDigestFileBytes);
  if (!read) return std::nullopt;
  // Trimming removes the line break that ends the file, so the length test sees the digits alone.
  std::string digest(text::trim(*read));
  if (digest.size() != 64) return std::nullopt;
  // Folded to lower case because file_digest produces lower case and the two digests are compared
  // as plain strings.
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return digest;
}

// Why a file's digest could not be taken.
struct FileDigestError {
  enum class Kind : std::uint8_t {
    Unreadable,    // the file could not be opened or read: the system's text for `error_number`
    NoSha256,      // "SHA-256 is not available"
    DigestFailed,  // "SHA-256 failed"
    Interrupted,   // the caller's pause asked the read to end
  };
  Kind kind = Kind::Unreadable;
  int error_number = 0;  // Unreadable only
  [[nodiscard]] std::string message() const {
    switch (kind) {
      // The number is turned into text only when a message is wanted, so the error itself stays a
      // small value.
      case Kind::Unreadable: return std::strerror(error_number);
      case Kind::NoSha256: return "SHA-256 is not available";
      case Kind::DigestFailed: return "SHA-256 failed";
      case Kind::Interrupted: return std::string(kInterruptedText);
    }
    return "SHA-256 failed";
  }
};

// The SHA-256 of the file's bytes in lower-case hexadecimal, or why it cannot be taken. `pause`,
// when given, is asked before each chunk and ends the read with Interrupted when it answers true.
Result<std::string, FileDigestError> file_digest(const std::filesystem::path& path, const std::function<bool()>& pause) {
  // O_CLOEXEC keeps the descriptor from passing to a program that the process may start meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{FileDigestError{FileDigestError::Kind::Unreadable, errno}};
  // The context is freed on each return by its owner, but the descriptor has none: every way out
  // after this point must close it by hand.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return Err{FileDigestError{FileDigestError::Kind::NoSha256}};
  }
  // One mebibyte (1,048,576 bytes), on the heap. It also sets how often the pause is asked: once
  // for each chunk of this size at most.
  std::vector<unsigned char> chunk(1 << 20);
  for (;;) {
    if (pause && pause()) {
      ::close(fd);
      return Err{FileDigestError{FileDigestError::Kind::Interrupted}};
    }
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    // A signal interrupted the read before it delivered anything. Going round again repeats it and
    // asks the pause once more.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before the close, which may itself change errno.
      const int error = errno;
      ::close(fd);
      return Err{FileDigestError{FileDigestError::Kind::Unreadable, error}};
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    return Err{FileDigestError{FileDigestError::Kind::DigestFailed}};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two digits, high half first: 0xa7 gives 10, the digit 'a', then 7. The 32
  // bytes of a SHA-256 thus become 64 characters, the length that recorded_digest demands.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Nothing when the pack has no recorded digest or matches it.
std::optional<DictionaryPackError> check_recorded_digest(const std::filesystem::path& pack,
                                                         const std::function<bool()>& pause = {}) {
  const std::optional<std::string> recorded = recorded_digest(pack);
  // Decided before the pack is read, so a pack without a usable digest costs nothing here.
  if (!recorded) return std::nullopt;
  auto found = file_digest(pack, pause);
  // An interruption keeps its own kind, so that a caller can tell a check that was stopped from a
  // pack that failed. Other read failures travel as Sqlite errors, although the text does not come
  // from the database.
  if (!found && found.error().kind == FileDigestError::Kind::Interrupted) return DictionaryPackError::interrupted();
  if (!found) return DictionaryPackError::sqlite("could not read the pack to check its digest: " + found.error().message());
  if (*found != *recorded) return DictionaryPackError::digest_mismatch(*recorded, *found);
  return std::nullopt;
}

// The steady clock does not jump when the system time is set, so a duration cannot come out
// negative.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// --- DictionaryPackError ------------------------------------------------------------------------

DictionaryPackError DictionaryPackError::sqlite(std::string text) {
  // The factories fill just the members that message() reads for their kind; the others keep their
  // defaults. A new kind needs both a factory and a case in message().
  DictionaryPackError e;
  e.kind = Kind::Sqlite;
  e.sqlite_message = std::move(text);
  return e;
}
DictionaryPackError DictionaryPackError::interrupted() {
  DictionaryPackError e;
  e.kind = Kind::Interrupted;
  return e;
}
DictionaryPackError DictionaryPackError::meta_row_count(std::int64_t rows) {
  DictionaryPackError e;
  e.kind = Kind::MetaRowCount;
  e.count = rows;
  return e;
}
DictionaryPackError DictionaryPackError::unsupported_format_version(std::int64_t found) {
  DictionaryPackError e;
  e.kind = Kind::UnsupportedFormatVersion;
  e.count = found;
  return e;
}
namespace {
// Shared by the kinds that carry two texts. What field and detail mean depends on the kind, so
// read them only after looking at it.
DictionaryPackError field_error(DictionaryPackError::Kind kind, std::string field, std::string detail) {
  DictionaryPackError e;
  e.kind = kind;
  e.field = std::move(field);
  e.detail = std::move(detail);
  return e;
}
}  // namespace
DictionaryPackError DictionaryPackError::invalid_metadata_field(std::string field, std::string reason) {
  return field_error(Kind::InvalidMetadataField, std::move(field), std::move(reason));
}
DictionaryPackError DictionaryPackError::invalid_data_field(std::string field, std::string reason) {
  return field_error(Kind::InvalidDataField, std::move(field), std::move(reason));
}
DictionaryPackError DictionaryPackError::missing_schema_object(std::string kind, std::string name) {
  // The kind of object goes into field and its name into detail. A missing column reads "missing
  // dictionary pack schema column forms.priority".
  return field_error(Kind::MissingSchemaObject, std::move(kind), std::move(name));
}
DictionaryPackError DictionaryPackError::digest_mismatch(std::string recorded, std::string found) {
  // The recorded digest is kept in field and the present one in detail; message() relies on this
  // and prints them in the opposite order.
  return field_error(Kind::DigestMismatch, std::move(recorded), std::move(found));
}
DictionaryPackError DictionaryPackError::invalid_reference(std::string field, std::int64_t id, std::string target) {
  DictionaryPackError e;
  e.kind = Kind::InvalidReference;
  e.field = std::move(field);
  // The offending id travels in count, the only number an error has.
  e.count = id;
  e.detail = std::move(target);
  return e;
}

std::string DictionaryPackError::message() const {
  switch (kind) {
    case Kind::Sqlite: return "SQLite dictionary error: " + sqlite_message;
    case Kind::MetaRowCount:
      return "dictionary pack metadata must contain exactly one row, found " + std::to_string(count);
    case Kind::UnsupportedFormatVersion:
      return "unsupported dictionary pack format version " + std::to_string(count) + "; supported version is " +
             std::to_string(kSupportedPackFormatVersion);
    case Kind::InvalidMetadataField: return "invalid dictionary pack metadata field " + field + ": " + detail;
    case Kind::InvalidDataField: return "invalid dictionary pack data field " + field + ": " + detail;
    case Kind::MissingSchemaObject: return "missing dictionary pack schema " + field + " " + detail;
    case Kind::InvalidReference:
      return "invalid dictionary pack reference " + field + ": " + std::to_string(count) + " has no " + detail;
    case Kind::DigestMismatch:
      return "dictionary pack file changed since it was installed: its SHA-256 is " + detail + ", recorded " + field;
    case Kind::Interrupted: return "dictionary pack check interrupted before it finished";
  }
  return {};
}

// --- DictionaryPack -----------------------------------------------------------------------------

DictionaryPack::DictionaryPack(std::filesystem::path path, DictionaryPackMeta meta, sqlite::Connection db)
    : path_(std::move(path)), meta_(std::move(meta)), db_(std::move(db)) {
  // Compares the members, since the parameter has been moved from by now. The comparison is exact,
  // so "en" and "EN" count as two languages.
  monolingual_ = meta_.source_language == meta_.target_language;
}

PackResult DictionaryPack::open_unrecorded(const std::filesystem::path& path) {
  auto opened = open_pack_with_metadata(path);
  if (!opened) return Err{std::move(opened).error()};
  // No pause is passed, so these checks run to their end on the calling thread.
  if (auto e = validate_tables(opened->connection, opened->meta)) return Err{std::move(*e)};
  return DictionaryPack(path, std::move(opened->meta), std::move(opened->connection));
}

PackResult DictionaryPack::open_trusted(const std::filesystem::path& path) {
  auto opened = open_pack_with_metadata(path);
  if (!opened) return Err{std::move(opened).error()};
  return DictionaryPack(path, std::move(opened->meta), std::move(opened->connection));
}

PackResult DictionaryPack::open(const std::filesystem::path& path, const std::function<bool()>& pause) {
  // SQLite opens the file by its path, so a pack renamed into place meanwhile could leave the
  // connection on one file and the identity on another. Taking the identity on both sides of the
  // open and requiring them to be equal rules out such a mix.
  const auto before = identify(path);
  auto opened = open_pack_with_metadata(path);
  if (!opened) return Err{std::move(opened).error()};
  const auto after = identify(path);
  // Only a file that stayed the same file across the open may use or earn the record.
  const bool stable = before && after && *before == *after;
  // The schema and metadata checks have already run even for a recorded file; the record spares it
  // the digest and the table scans only.
  if (stable && was_validated(*after)) {
    return DictionaryPack(path, std::move(opened->meta), std::move(opened->connection));
  }
  // The digest comes first, so a pack whose bytes differ from those installed fails with
  // DigestMismatch before any table is scanned.
  if (auto e = check_recorded_digest(path, pause)) return Err{std::move(*e)};
  if (auto e = validate_tables(opened->connection, opened->meta, pause)) return Err{std::move(*e)};
  if (stable) {
    // The checks can take long, above all when the pause blocks, so the file is identified a third
    // time and recorded only if it is still the same. A file that changed can still be opened; it
    // just earns no entry.
    if (const auto now = identify(path); now && *now == *after) remember_validated(*now);
  }
  return DictionaryPack(path, std::move(opened->meta), std::move(opened->connection));
}

Result<void, DictionaryPackError> DictionaryPack::read_lookup_index(const std::function<bool()>& pause) {
  bool interrupted = false;
  // The same arrangement as in validate_tables: the flag marks an interruption, and the handler is
  // removed before the locals it refers to go away.
  if (pause) db_.set_progress_handler(kPauseSteps, [&] { return interrupted = interrupted || pause(); });
  // Counting the index's entries visits every page of it.
  auto counted = query_single_integer(db_, "SELECT COUNT(*) FROM forms INDEXED BY idx_forms_lookup");
  if (pause) db_.set_progress_handler(0, {});
  // Tested before the count, which has failed with SQLite's own error when the pause stopped it.
  if (interrupted) return Err{DictionaryPackError::interrupted()};
  if (!counted) return Err{std::move(counted).error()};
  return {};
}

namespace {

// B-tree page kinds of the SQLite file format (the first byte of a page's header).
constexpr unsigned char kInteriorIndexPage = 0x02;
constexpr unsigned char kInteriorTablePage = 0x05;
constexpr unsigned char kLeafIndexPage = 0x0a;
constexpr unsigned char kLeafTablePage = 0x0d;
// A tree deeper than this is no pack's; the walk stops there.
constexpr int kMaxTreeLevels = 8;

// Reads the most significant byte first, as SQLite stores its numbers: the bytes 0x01 0x02 give 1
// * 256 + 2 = 258. The count must be at most 4, or the first bytes are shifted out.
std::uint32_t big_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// One page of the file, numbered from 1, on `fd`; its tree kind and, for an interior page, the
// children it points to (each within the file's `page_count`).
struct TreePage {
  unsigned char kind = 0;
  // From left to right with the right-most child last. Empty for a page that is not an interior
  // one.
  std::vector<std::uint32_t> children;
};

std::optional<TreePage> read_tree_page(int fd, std::uint32_t number, std::vector<unsigned char>& buffer,
                                       std::uint32_t page_count) {
  // The buffer's length is the page size. Each call overwrites it, which is why the child numbers
  // are copied out into the result.
  const std::size_t size = buffer.size();
  // Pages count from 1, so with 4096-byte pages page 3 begins at 8192. Both factors are widened to
  // off_t first, so that the product does not overflow 32 bits in a large file.
  const off_t at = off_t(number - 1) * off_t(size);
  std::size_t got = 0;
  // pread may deliver less than it was asked for, so the rest is requested until the page is full.
  // Reaching the end of the file first means that there is no such page.
  while (got < size) {
    const ssize_t n = ::pread(fd, buffer.data() + got, size - got, at + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += std::size_t(n);
  }
  const std::size_t header = number == 1 ? 100 : 0;  // page 1 begins with the file's header
  TreePage page;
  page.kind = buffer[header];
  // A leaf, or a page of unknown kind, is returned without children, and its kind tells the caller
  // which it is.
  if (page.kind != kInteriorIndexPage && page.kind != kInteriorTablePage) return page;
  // An interior page's header is 12 bytes: the kind at 0, the cell count at 3 and the right-most
  // child at 8. The array of two-byte cell offsets starts right after it.
  if (header + 12 > size) return std::nullopt;
  const std::uint32_t cells = big_endian(&buffer[header + 3], 2);
  // Checked before the loop, since the count comes from the file and would otherwise lead reads
  // past the buffer. A 4096-byte page other than the first can hold 2042 offsets at most: 12 + 2 *
  // 2042 = 4096.
  if (header + 12 + 2 * std::size_t(cells) > size) return std::nullopt;
  const auto add = [&](std::uint32_t child) {
    // A number outside the file is dropped, so the walk never asks for a page that cannot exist.
    if (child >= 1 && child <= page_count) page.children.push_back(child);
  };
  for (std::uint32_t cell = 0; cell < cells; ++cell) {
    const std::size_t offset = big_endian(&buffer[header + 12 + 2 * cell], 2);
    // Cells of both interior kinds begin with the four-byte number of the child page. An offset
    // that leaves no room for those four bytes is passed over, and the other cells still count.
    if (offset + 4 <= size) add(big_endian(&buffer[offset], 4));
  }
  add(big_endian(&buffer[header + 8], 4));  // the right-most child
  return page;
}

}  // namespace

Result<std::size_t, DictionaryPackError> DictionaryPack::read_lookup_tree_pages(const std::function<bool()>& pause) {
  auto page_size = query_single_integer(db_, "PRAGMA page_size");
  if (!page_size) return Err{std::move(page_size).error()};
  auto page_count = query_single_integer(db_, "PRAGMA page_count");
  if (!page_count) return Err{std::move(page_count).error()};
  // SQLite page sizes lie between 512 and 65536, and page numbers must fit 32 bits here. As this
  // is only a hint, other values end it with zero pages read and not with an error.
  if (*page_size < 512 || *page_size > 65536 || *page_count < 1 || *page_count > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
    return std::size_t(0);
  std::vector<std::uint32_t> roots;
  {
    // The enclosing block destroys the statement before the walk starts, so that its read of the
    // database does not stay open while a pause blocks.
    auto statement = db_.prepare(
        "SELECT rootpage FROM sqlite_schema\n"
        "WHERE name IN ('idx_forms_lookup', 'entries', 'idx_senses_entry_order', 'senses')");
    if (!statement) return failed(std::move(statement));
    for (;;) {
      auto step = statement->step();
      if (!step) return failed(std::move(step));
      if (*step == Step::Done) break;
      auto root = statement->column_int64(0);
      if (!root) return failed(std::move(root));
      // A root outside the file is left out, and the remaining trees are still walked.
      if (*root >= 1 && *root <= *page_count) roots.push_back(std::uint32_t(*root));
    }
  }
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{DictionaryPackError::sqlite("could not open the pack to read its trees: " +
                                                     std::string(std::strerror(errno)))};
  // Each read is of its page alone: readahead would bring in the leaves around it. The pages of a
  // level above the leaves are asked for together once its first page shows it is not the leaves'.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(*page_size));
  const auto pages = static_cast<std::uint32_t>(*page_count);
  std::size_t read = 0;
  bool interrupted = false;
  // Each tree is walked level by level: level holds the pages of one depth and below gathers their
  // children. With a root over three leaves, the root is read, then the first leaf, whose kind
  // empties below and ends the tree after two pages. A root that is itself a leaf costs one.
  for (const std::uint32_t root : roots) {
    std::vector<std::uint32_t> level{root};
    // The limit also ends the walk in a damaged file whose pages point back at each other.
    for (int depth = 0; depth < kMaxTreeLevels && !level.empty() && !interrupted; ++depth) {
      std::vector<std::uint32_t> below;
      for (std::size_t at = 0; at < level.size(); ++at) {
        if (pause && pause()) {
          interrupted = true;
          break;
        }
        const std::optional<TreePage> page = read_tree_page(fd, level[at], buffer, pages);
        ++read;
        // Nothing is added for this page, so its branch ends here while its siblings go on.
        if (!page) continue;
        // The leaves of a B-tree all lie at the same depth, so one leaf is enough to know that the
        // rest of this level need not be read.
        if (page->kind == kLeafIndexPage || page->kind == kLeafTablePage) {
          below.clear();  // this level holds the leaves: the first one read shows it
          break;
        }
        if (at == 0) {
          // A level above the leaves: the rest of it asked for at once, so that the disk reads
          // the pages side by side (a few times faster than one read after the other).
          for (std::size_t next = 1; next < level.size(); ++next)
            (void)::posix_fadvise(fd, off_t(level[next] - 1) * off_t(buffer.size()), off_t(buffer.size()),
                                  POSIX_FADV_WILLNEED);
        }
        below.insert(below.end(), page->children.begin(), page->children.end());
      }
      level = std::move(below);
    }
    if (interrupted) break;
  }
  ::close(fd);
  // Returned only after the descriptor is closed. The pages read so far stay useful in the page
  // cache, but their number is not reported.
  if (interrupted) return Err{DictionaryPackError::interrupted()};
  return read;
}

bool DictionaryPack::fully_validated(const std::filesystem::path& path) {
  const auto now = identify(path);
  // The file is identified as it is at this moment, so one that was changed, replaced or removed
  // since its validation gives false.
  return now && was_validated(*now);
}

namespace {

// The statement in `slot`, compiled on first use and kept. Each use holds a reset guard, so the
// next one starts clean.
Result<Statement*, DictionaryPackError> cached_statement(Connection& db, std::optional<Statement>& slot,
                                                         const char* sql) {
  // The SQL text is used only while the slot is empty, so a slot must be given the same text at
  // each call; a different one would silently run the old statement.
  if (!slot) {
    auto prepared = db.prepare(sql, Connection::Reuse::Persistent);
    if (!prepared) return failed(std::move(prepared));
    slot.emplace(std::move(*prepared));
  }
  // The pointer leads into the pack's own member, so use it at once and do not keep it past a move
  // or the end of the pack.
  return &*slot;
}

// The ids of the entries with a form equal to the term: by the forms' priority, each once.
Result<std::vector<std::int64_t>, DictionaryPackError> matching_entry_ids(Statement& statement,
                                                                         const std::string& normalized_term) {
  std::vector<std::int64_t> ids;
  // Resets the statement on each way out, errors included. Without it the next lookup would find
  // the statement half run, with the old term still bound.
  auto guard = statement.reset_guard();
  if (auto bound = statement.bind_text(1, normalized_term); !bound) return failed(std::move(bound));
  for (;;) {
    auto step = statement.step();
    if (!step) return failed(std::move(step));
    if (*step == Step::Done) break;
    auto id = statement.column_int64(0);
    if (!id) return failed(std::move(id));
    // The first occurrence sets the place, so the rows 5, 3, 5 give 5, 3 and the priority order
    // survives. The search is linear over the ids of a single term.
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  return ids;
}

// The entry's id and headword, without its senses.
Result<DictionaryEntry, DictionaryPackError> read_entry(Statement& statement, std::int64_t id) {
  auto guard = statement.reset_guard();
  if (auto bound = statement.bind_int64(1, id); !bound) return failed(std::move(bound));
  auto step = statement.step();
  if (!step) return failed(std::move(step));
  // A form led to an entry that does not exist. The error equals that of the whole-table check,
  // which a pack from open_trusted has not been through.
  if (*step == Step::Done) return Err{DictionaryPackError::invalid_reference("forms.entry_id", id, "entries.id")};
  auto entry_id = statement.column_int64(0);
  if (!entry_id) return failed(std::move(entry_id));
  auto headword = statement.column_text(1);
  if (!headword) return failed(std::move(headword));
  if (text::is_blank(*headword))
    return Err{DictionaryPackError::invalid_data_field("entries.headword", std::string(kReasonMustNotBeEmpty))};
  DictionaryEntry entry;
  entry.id = *entry_id;
  entry.headword = std::move(*headword);
  return entry;
}

// The entry's senses in their order, appended to it.
Result<void, DictionaryPackError> read_senses(Statement& statement, bool monolingual, DictionaryEntry& entry) {
  auto guard = statement.reset_guard();
  if (auto bound = statement.bind_int64(1, entry.id); !bound) return failed(std::move(bound));
  for (;;) {
    auto step = statement.step();
    if (!step) return failed(std::move(step));
    if (*step == Step::Done) break;
    DictionarySense sense;
    auto order = statement.column_int64(0);
    if (!order) return failed(std::move(order));
    auto text = statement.column_text(1);
    if (!text) return failed(std::move(text));
    // A NULL part of speech is allowed and leaves the member absent, whereas the order and the
    // text are read as required values.
    auto part = statement.column_optional_text(2);
    if (!part) return failed(std::move(part));
    if (text::is_blank(*text))
      return Err{DictionaryPackError::invalid_data_field("senses.text", std::string(kReasonMustNotBeEmpty))};
    sense.sense_order = *order;
    sense.text = std::move(*text);
    sense.part_of_speech = std::move(*part);
    sense.monolingual = monolingual;
    entry.senses.push_back(std::move(sense));
  }
  // Found only after the loop: an entry without senses would show as an empty card, so the lookup
  // fails with the same error as validate_entry_has_reference.
  if (entry.senses.empty()) return Err{DictionaryPackError::invalid_reference("entries.id", entry.id, "senses.entry_id")};
  return {};
}

}  // namespace

Result<std::optional<DictionaryLookup>, DictionaryPackError> DictionaryPack::lookup(std::string_view term) {
  using Out = Result<std::optional<DictionaryLookup>, DictionaryPackError>;
  DictionaryLookup result;
  result.term = std::string(term);
  auto clock = std::chrono::steady_clock::now();
  result.normalized_term = normalize_lookup_term(term);
  result.normalize_ms = elapsed_ms(clock);
  // A blank term is a successful lookup without a match, and it is settled before any statement is
  // compiled.
  if (result.normalized_term.empty()) return Out(std::optional<DictionaryLookup>{});

  clock = std::chrono::steady_clock::now();
  // The entry id as second sort key gives forms of equal priority a fixed order, so repeated
  // lookups list the entries alike.
  auto forms = cached_statement(db_, forms_statement_,
                                "SELECT entry_id\n"
                                "FROM forms\n"
                                "WHERE normalized_form = ?1\n"
                                "ORDER BY priority, entry_id");
  if (!forms) return Err{std::move(forms).error()};
  auto ids = matching_entry_ids(**forms, result.normalized_term);
  if (!ids) return Err{std::move(ids).error()};
  result.forms_ms = elapsed_ms(clock);
  if (ids->empty()) return Out(std::optional<DictionaryLookup>{});

  // Two queries for each entry, with their times added up separately. One bad entry fails the
  // whole lookup, and the entries already read are dropped with it.
  for (const std::int64_t id : *ids) {
    clock = std::chrono::steady_clock::now();
    auto entry_statement = cached_statement(db_, entry_statement_,
                                            "SELECT id, headword\n"
                                            "FROM entries\n"
                                            "WHERE id = ?1");
    if (!entry_statement) return Err{std::move(entry_statement).error()};
    auto entry = read_entry(**entry_statement, id);
    if (!entry) return Err{std::move(entry).error()};
    result.entries_ms += elapsed_ms(clock);

    // Restarted here, so that the time spent on the entry row is not counted again among the
    // senses.
    clock = std::chrono::steady_clock::now();
    auto senses = cached_statement(db_, senses_statement_,
                                   "SELECT sense_order, text, part_of_speech\n"
                                   "FROM senses\n"
                                   "WHERE entry_id = ?1\n"
                                   "ORDER BY sense_order");
    if (!senses) return Err{std::move(senses).error()};
    if (auto read = read_senses(**senses, monolingual_, *entry); !read) return Err{std::move(read).error()};
    result.senses_ms += elapsed_ms(clock);
    result.entries.push_back(std::move(*entry));
  }
  return Out(std::optional<DictionaryLookup>(std::move(result)));
}

void keep_validation_record_in(const std::filesystem::path& file) {
  // Any failure to read it (missing, not a regular file, absurdly large) only means that every
  // pack is validated again.
  auto read = fs::read_regular_file(file, kMaxRecordBytes);
  const std::string text = read ? std::move(*read) : std::string();
  // The file has been read before the lock is taken, so a slow disk does not hold up other
  // threads. Under the lock the new path and the loaded entries take effect together.
  std::lock_guard lock(validated_mutex);
  record_file() = file;
  // Loaded entries join those earned so far. They are not checked against their files here: an
  // outdated one matches no present identity and so has no effect.
  for (auto& f : parse_record(text)) validated_files().insert(std::move(f));
}

void clear_validation_cache() {
  std::lock_guard lock(validated_mutex);
  // Empties only the memory: the record file and its path stay. The next pack to be remembered
  // rewrites that file from the entries held then.
  validated_files().clear();
}

std::filesystem::path pack_digest_path(const std::filesystem::path& pack) {
  auto digest = pack;
  // Only the last extension is replaced, and the dot is supplied by the call: "en.quimbraldict"
  // becomes "en.quimbraldict.sha256" in the same directory.
  digest.replace_extension("quimbraldict.sha256");
  return digest;
}

}  // namespace qm::dictionary
