#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "qm/dictionary_pack.h"
#include "qm/text.h"

namespace qm::dictionary {

namespace {

using PackResult = Result<DictionaryPack, DictionaryPackError>;

// --- errors -----------------------------------------------------------------------------------

DictionaryPackError sqlite_error(sqlite3* db) {
  return DictionaryPackError::sqlite(db ? sqlite3_errmsg(db) : "out of memory");
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

DictionaryPackError column_type_error(sqlite3_stmt* statement, int index, const char* wanted) {
  const char* name = sqlite3_column_name(statement, index);
  return DictionaryPackError::sqlite(std::string("invalid column type ") +
                                     storage_class_name(sqlite3_column_type(statement, index)) + " at index " +
                                     std::to_string(index) + ", name " + (name ? name : "?") + " (expected " +
                                     wanted + ")");
}

// --- statements -------------------------------------------------------------------------------

// Owns one prepared statement; every value reaches SQL through a bound parameter.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }

  [[nodiscard]] bool prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) == SQLITE_OK;
  }
  [[nodiscard]] bool bind_text(int index, std::string_view text) {
    return sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

Result<std::int64_t, DictionaryPackError> column_integer(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_INTEGER) return Err{column_type_error(statement, index, "Integer")};
  return static_cast<std::int64_t>(sqlite3_column_int64(statement, index));
}

Result<std::string, DictionaryPackError> column_text(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_TEXT) return Err{column_type_error(statement, index, "Text")};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

Result<std::optional<std::string>, DictionaryPackError> column_optional_text(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::optional<std::string>{};
  auto text = column_text(statement, index);
  if (!text) return Err{std::move(text).error()};
  return std::optional<std::string>(std::move(*text));
}

// Runs a statement that yields one integer in its first row (COUNT or EXISTS).
Result<std::int64_t, DictionaryPackError> query_single_integer(sqlite3* db, const char* sql,
                                                               std::initializer_list<std::string_view> params = {}) {
  Statement statement;
  if (!statement.prepare(db, sql)) return Err{sqlite_error(db)};
  int index = 1;
  for (const auto param : params) {
    if (!statement.bind_text(index++, param)) return Err{sqlite_error(db)};
  }
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_DONE) return Err{DictionaryPackError::sqlite("query returned no rows")};
  if (step != SQLITE_ROW) return Err{sqlite_error(db)};
  return column_integer(statement.get(), 0);
}

// Runs a statement that yields at most one id; none means the check passed.
Result<std::optional<std::int64_t>, DictionaryPackError> query_optional_id(sqlite3* db, const char* sql) {
  Statement statement;
  if (!statement.prepare(db, sql)) return Err{sqlite_error(db)};
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_DONE) return std::optional<std::int64_t>{};
  if (step != SQLITE_ROW) return Err{sqlite_error(db)};
  auto id = column_integer(statement.get(), 0);
  if (!id) return Err{std::move(id).error()};
  return std::optional<std::int64_t>(*id);
}

// --- the connection ---------------------------------------------------------------------------

struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(Connection&& other) noexcept : db(std::exchange(other.db, nullptr)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(db); }
  sqlite3* release() {
    sqlite3* out = db;
    db = nullptr;
    return out;
  }
};

std::optional<DictionaryPackError> validate_schema_object(sqlite3* db, std::string_view kind, std::string_view name) {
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

std::optional<DictionaryPackError> validate_table_columns(sqlite3* db, std::string_view table,
                                                          std::initializer_list<std::string_view> required) {
  Statement statement;
  if (!statement.prepare(db, "SELECT name FROM pragma_table_info(?1)")) return sqlite_error(db);
  if (!statement.bind_text(1, table)) return sqlite_error(db);
  std::set<std::string, std::less<>> names;
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return sqlite_error(db);
    auto name = column_text(statement.get(), 0);
    if (!name) return std::move(name).error();
    names.insert(std::move(*name));
  }
  for (const auto column : required) {
    if (names.find(column) == names.end()) {
      return DictionaryPackError::missing_schema_object("column", std::string(table) + "." + std::string(column));
    }
  }
  return std::nullopt;
}

bool is_ascii_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

struct OpenedPack {
  Connection connection;
  DictionaryPackMeta meta;
};

Result<DictionaryPackMeta, DictionaryPackError> read_meta_row(sqlite3* db) {
  auto rows = query_single_integer(db, "SELECT COUNT(*) FROM meta");
  if (!rows) return Err{std::move(rows).error()};
  if (*rows != 1) return Err{DictionaryPackError::meta_row_count(*rows)};

  Statement statement;
  if (!statement.prepare(db,
                         "SELECT format_version, id, title, source_language, target_language,\n"
                         "entry_count\n"
                         "FROM meta\n"
                         "LIMIT 1")) {
    return Err{sqlite_error(db)};
  }
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_DONE) return Err{DictionaryPackError::sqlite("query returned no rows")};
  if (step != SQLITE_ROW) return Err{sqlite_error(db)};
  sqlite3_stmt* row = statement.get();
  DictionaryPackMeta meta;
  auto format_version = column_integer(row, 0);
  if (!format_version) return Err{std::move(format_version).error()};
  meta.format_version = *format_version;
  std::string* texts[] = {&meta.id, &meta.title, &meta.source_language, &meta.target_language};
  for (int i = 0; i < 4; ++i) {
    auto text = column_text(row, i + 1);
    if (!text) return Err{std::move(text).error()};
    *texts[i] = std::move(*text);
  }
  auto entry_count = column_integer(row, 5);
  if (!entry_count) return Err{std::move(entry_count).error()};
  meta.entry_count = *entry_count;
  return meta;
}

std::optional<DictionaryPackError> validate_meta(const DictionaryPackMeta& meta) {
  if (meta.format_version != kSupportedPackFormatVersion) {
    return DictionaryPackError::unsupported_format_version(meta.format_version);
  }
  const std::pair<const char*, const std::string*> required[] = {
      {"meta.id", &meta.id},
      {"meta.title", &meta.title},
      {"meta.source_language", &meta.source_language},
      {"meta.target_language", &meta.target_language},
  };
  for (const auto& [field, value] : required) {
    if (qm::text::is_blank(*value)) {
      return DictionaryPackError::invalid_metadata_field(field, std::string(kReasonMustNotBeEmpty));
    }
  }
  for (const char c : meta.id) {
    if (!is_ascii_id_char(c)) return DictionaryPackError::invalid_metadata_field("meta.id", std::string(kReasonAsciiId));
  }
  if (meta.entry_count < 0) {
    return DictionaryPackError::invalid_metadata_field("meta.entry_count", std::string(kReasonNotNegative));
  }
  return std::nullopt;
}

Result<OpenedPack, DictionaryPackError> open_pack_with_metadata(const std::filesystem::path& path) {
  OpenedPack opened;
  // Read-only alone: the file is never created, and without SQLITE_OPEN_URI names are plain paths.
  const std::string native = path.string();
  if (native.find('\0') != std::string::npos) {
    return Err{DictionaryPackError::sqlite("path contains a NUL byte")};
  }
  const int rc = sqlite3_open_v2(native.c_str(), &opened.connection.db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) return Err{sqlite_error(opened.connection.db)};
  sqlite3* db = opened.connection.db;
  if (sqlite3_exec(db, "PRAGMA query_only = ON;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Err{sqlite_error(db)};
  }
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
  return std::move(opened);
}

std::optional<DictionaryPackError> validate_entry_count(sqlite3* db, const DictionaryPackMeta& meta) {
  auto rows = query_single_integer(db, "SELECT COUNT(*) FROM entries");
  if (!rows) return std::move(rows).error();
  if (*rows != meta.entry_count) {
    return DictionaryPackError::invalid_metadata_field("meta.entry_count", std::string(kReasonMatchEntryCount));
  }
  return std::nullopt;
}

std::optional<DictionaryPackError> validate_no_missing_entry_reference(sqlite3* db, const char* field, const char* sql) {
  auto id = query_optional_id(db, sql);
  if (!id) return std::move(id).error();
  if (*id) return DictionaryPackError::invalid_reference(field, **id, "entries.id");
  return std::nullopt;
}

std::optional<DictionaryPackError> validate_entry_has_reference(sqlite3* db, const char* target, const char* sql) {
  auto id = query_optional_id(db, sql);
  if (!id) return std::move(id).error();
  if (*id) return DictionaryPackError::invalid_reference("entries.id", **id, target);
  return std::nullopt;
}

std::optional<DictionaryPackError> validate_entry_references(sqlite3* db) {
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

std::optional<DictionaryPackError> validate_required_text_values(sqlite3* db) {
  const std::pair<const char*, const char*> checks[] = {
      {"entries.headword",
       "SELECT EXISTS (\nSELECT 1 FROM entries WHERE length(trim(headword)) = 0\n)"},
      {"forms.normalized_form",
       "SELECT EXISTS (\nSELECT 1 FROM forms WHERE length(trim(normalized_form)) = 0\n)"},
      {"senses.text", "SELECT EXISTS (\nSELECT 1 FROM senses WHERE length(trim(text)) = 0\n)"},
  };
  for (const auto& [field, sql] : checks) {
    auto blank = query_single_integer(db, sql);
    if (!blank) return std::move(blank).error();
    if (*blank != 0) return DictionaryPackError::invalid_data_field(field, std::string(kReasonMustNotBeEmpty));
  }
  return std::nullopt;
}

// --- the validation record ----------------------------------------------------------------------

// A pack file that passed the full validation, identified so that any replacement (a rename
// gives a new inode) or rewrite (size or modification time) makes it a different file.
struct FileIdentity {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  auto key() const {
    return std::tie(path, device, inode, size, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec);
  }
  bool operator<(const FileIdentity& o) const { return key() < o.key(); }
  bool operator==(const FileIdentity& o) const { return key() == o.key(); }
};

std::optional<FileIdentity> identify(const std::filesystem::path& path) {
  struct stat info {};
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

std::mutex validated_mutex;
std::set<FileIdentity>& validated_files() {
  static std::set<FileIdentity> files;
  return files;
}

bool was_validated(const FileIdentity& id) {
  std::lock_guard lock(validated_mutex);
  return validated_files().count(id) != 0;
}

void remember_validated(const FileIdentity& id) {
  std::lock_guard lock(validated_mutex);
  validated_files().insert(id);
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// --- DictionaryPackError ------------------------------------------------------------------------

DictionaryPackError DictionaryPackError::sqlite(std::string text) {
  DictionaryPackError e;
  e.kind = Kind::Sqlite;
  e.sqlite_message = std::move(text);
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
DictionaryPackError DictionaryPackError::invalid_metadata_field(std::string field, std::string reason) {
  DictionaryPackError e;
  e.kind = Kind::InvalidMetadataField;
  e.field = std::move(field);
  e.detail = std::move(reason);
  return e;
}
DictionaryPackError DictionaryPackError::invalid_data_field(std::string field, std::string reason) {
  DictionaryPackError e;
  e.kind = Kind::InvalidDataField;
  e.field = std::move(field);
  e.detail = std::move(reason);
  return e;
}
DictionaryPackError DictionaryPackError::missing_schema_object(std::string kind, std::string name) {
  DictionaryPackError e;
  e.kind = Kind::MissingSchemaObject;
  e.field = std::move(kind);
  e.detail = std::move(name);
  return e;
}
DictionaryPackError DictionaryPackError::invalid_reference(std::string field, std::int64_t id, std::string target) {
  DictionaryPackError e;
  e.kind = Kind::InvalidReference;
  e.field = std::move(field);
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
  }
  return {};
}

// --- DictionaryPack -----------------------------------------------------------------------------

DictionaryPack::DictionaryPack(std::filesystem::path path, DictionaryPackMeta meta, sqlite3* db)
    : path_(std::move(path)), meta_(std::move(meta)), db_(db) {
  monolingual_ = meta_.source_language == meta_.target_language;
}

DictionaryPack::DictionaryPack(DictionaryPack&& other) noexcept
    : path_(std::move(other.path_)),
      meta_(std::move(other.meta_)),
      db_(std::exchange(other.db_, nullptr)),
      monolingual_(other.monolingual_),
      forms_statement_(std::exchange(other.forms_statement_, nullptr)),
      entry_statement_(std::exchange(other.entry_statement_, nullptr)),
      senses_statement_(std::exchange(other.senses_statement_, nullptr)) {}

DictionaryPack& DictionaryPack::operator=(DictionaryPack&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    meta_ = std::move(other.meta_);
    db_ = std::exchange(other.db_, nullptr);
    monolingual_ = other.monolingual_;
    forms_statement_ = std::exchange(other.forms_statement_, nullptr);
    entry_statement_ = std::exchange(other.entry_statement_, nullptr);
    senses_statement_ = std::exchange(other.senses_statement_, nullptr);
  }
  return *this;
}

DictionaryPack::~DictionaryPack() { close(); }

void DictionaryPack::close() {
  sqlite3_finalize(forms_statement_);
  sqlite3_finalize(entry_statement_);
  sqlite3_finalize(senses_statement_);
  forms_statement_ = entry_statement_ = senses_statement_ = nullptr;
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

PackResult DictionaryPack::open_trusted(const std::filesystem::path& path) {
  auto opened = open_pack_with_metadata(path);
  if (!opened) return Err{std::move(opened).error()};
  return DictionaryPack(path, std::move(opened->meta), opened->connection.release());
}

PackResult DictionaryPack::open(const std::filesystem::path& path) {
  const auto before = identify(path);
  auto opened = open_pack_with_metadata(path);
  if (!opened) return Err{std::move(opened).error()};
  const auto after = identify(path);
  // Only a file that stayed the same file across the open may use or earn the record.
  const bool stable = before && after && *before == *after;
  if (stable && was_validated(*after)) {
    return DictionaryPack(path, std::move(opened->meta), opened->connection.release());
  }
  sqlite3* db = opened->connection.db;
  if (auto e = validate_entry_count(db, opened->meta)) return Err{std::move(*e)};
  if (auto e = validate_entry_references(db)) return Err{std::move(*e)};
  if (auto e = validate_required_text_values(db)) return Err{std::move(*e)};
  if (stable) {
    if (const auto now = identify(path); now && *now == *after) remember_validated(*now);
  }
  return DictionaryPack(path, std::move(opened->meta), opened->connection.release());
}

Result<std::optional<DictionaryLookup>, DictionaryPackError> DictionaryPack::lookup(std::string_view term) {
  using Out = Result<std::optional<DictionaryLookup>, DictionaryPackError>;
  DictionaryLookup result;
  result.term = std::string(term);
  auto clock = std::chrono::steady_clock::now();
  result.normalized_term = normalize_lookup_term(term);
  result.normalize_ms = elapsed_ms(clock);
  if (result.normalized_term.empty()) return Out(std::optional<DictionaryLookup>{});

  const auto prepare_cached = [this](sqlite3_stmt*& slot, const char* sql) {
    if (slot) {
      sqlite3_reset(slot);
      sqlite3_clear_bindings(slot);
      return true;
    }
    return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) == SQLITE_OK;
  };

  clock = std::chrono::steady_clock::now();
  if (!prepare_cached(forms_statement_,
                      "SELECT entry_id\n"
                      "FROM forms\n"
                      "WHERE normalized_form = ?1\n"
                      "ORDER BY priority, entry_id")) {
    return Err{sqlite_error(db_)};
  }
  const std::string& normalized = result.normalized_term;
  if (sqlite3_bind_text(forms_statement_, 1, normalized.data(), static_cast<int>(normalized.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return Err{sqlite_error(db_)};
  }
  std::vector<std::int64_t> ids;
  for (;;) {
    const int step = sqlite3_step(forms_statement_);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      auto error = sqlite_error(db_);
      sqlite3_reset(forms_statement_);
      return Err{std::move(error)};
    }
    auto id = column_integer(forms_statement_, 0);
    if (!id) {
      sqlite3_reset(forms_statement_);
      return Err{std::move(id).error()};
    }
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  sqlite3_reset(forms_statement_);
  result.forms_ms = elapsed_ms(clock);
  if (ids.empty()) return Out(std::optional<DictionaryLookup>{});

  for (const std::int64_t id : ids) {
    clock = std::chrono::steady_clock::now();
    if (!prepare_cached(entry_statement_,
                        "SELECT id, headword\n"
                        "FROM entries\n"
                        "WHERE id = ?1")) {
      return Err{sqlite_error(db_)};
    }
    sqlite3_bind_int64(entry_statement_, 1, id);
    const int step = sqlite3_step(entry_statement_);
    if (step != SQLITE_ROW) {
      auto error = step == SQLITE_DONE ? DictionaryPackError::sqlite("query returned no rows") : sqlite_error(db_);
      sqlite3_reset(entry_statement_);
      return Err{std::move(error)};
    }
    DictionaryEntry entry;
    auto entry_id = column_integer(entry_statement_, 0);
    auto headword = entry_id ? column_text(entry_statement_, 1) : Result<std::string, DictionaryPackError>(std::string());
    sqlite3_reset(entry_statement_);
    if (!entry_id) return Err{std::move(entry_id).error()};
    if (!headword) return Err{std::move(headword).error()};
    entry.id = *entry_id;
    entry.headword = std::move(*headword);
    result.entries_ms += elapsed_ms(clock);

    clock = std::chrono::steady_clock::now();
    if (!prepare_cached(senses_statement_,
                        "SELECT sense_order, text, part_of_speech\n"
                        "FROM senses\n"
                        "WHERE entry_id = ?1\n"
                        "ORDER BY sense_order")) {
      return Err{sqlite_error(db_)};
    }
    sqlite3_bind_int64(senses_statement_, 1, id);
    for (;;) {
      const int sense_step = sqlite3_step(senses_statement_);
      if (sense_step == SQLITE_DONE) break;
      if (sense_step != SQLITE_ROW) {
        auto error = sqlite_error(db_);
        sqlite3_reset(senses_statement_);
        return Err{std::move(error)};
      }
      DictionarySense sense;
      auto order = column_integer(senses_statement_, 0);
      if (!order) {
        sqlite3_reset(senses_statement_);
        return Err{std::move(order).error()};
      }
      auto text = column_text(senses_statement_, 1);
      if (!text) {
        sqlite3_reset(senses_statement_);
        return Err{std::move(text).error()};
      }
      auto part = column_optional_text(senses_statement_, 2);
      if (!part) {
        sqlite3_reset(senses_statement_);
        return Err{std::move(part).error()};
      }
      sense.sense_order = *order;
      sense.text = std::move(*text);
      sense.part_of_speech = std::move(*part);
      sense.monolingual = monolingual_;
      entry.senses.push_back(std::move(sense));
    }
    sqlite3_reset(senses_statement_);
    result.senses_ms += elapsed_ms(clock);
    result.entries.push_back(std::move(entry));
  }
  return Out(std::optional<DictionaryLookup>(std::move(result)));
}

void clear_validation_cache_for_testing() {
  std::lock_guard lock(validated_mutex);
  validated_files().clear();
}

}  // namespace qm::dictionary
