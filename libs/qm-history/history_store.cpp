/*
 * Keeps the history in a SQLite database, with a capture and a thumbnail for each entry as files
 * of the same name in two folders. One mutex serialises use of the connection, and changes that
 * span several statements also hold SQLite's write lock. An insert writes the images first and the
 * row after them, while a deletion commits the row's removal before it touches the files; an
 * interruption therefore tends to leave stray files, which the orphan sweep collects, and not rows
 * without images. Rows are checked again when they are read, since the database may hold values
 * this code would not write.
 */
#include "qm/history_store.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "qm/atomic_file.h"
#include "qm/sqlite.h"

namespace qm::history {

namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::Statement;
using sqlite::Step;

namespace {

// Ids are unsigned in the interface but SQLite integers are signed 64-bit, so a larger id would
// turn negative in the cast.
constexpr std::uint64_t kMaxId = std::uint64_t(std::numeric_limits<std::int64_t>::max());

// For a database that already has pages. WAL mode is remembered in the file, but the synchronous
// level belongs to the connection and has to be set on each open.
constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;";

// A new, empty database (a first start) is made without flushes: its switch to WAL and its
// schema would otherwise wait on the disk five times, on the main thread. Nothing of the user's
// is in it yet, and a power cut before the system writes it out leaves an empty file or a
// database without the tables, which the next open makes again (torn WAL frames fail their
// checksums and are dropped). The entries themselves are written at the usual level.
constexpr const char* kNewDatabasePragmas =
    "PRAGMA synchronous = OFF;"
    "PRAGMA journal_mode = WAL;";

// The version is stamped last: if creation stops halfway, user_version is still 0 and the next
// open runs the whole text again, which IF NOT EXISTS permits. The number must agree with
// kSchemaVersion, or initialize() would refuse a store it had made itself. The unique filename
// matters because one name stands for a file in both image folders, and two rows sharing it would
// share their images.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS history_entries ("
    " id INTEGER PRIMARY KEY,"
    " filename TEXT NOT NULL UNIQUE,"
    " width INTEGER NOT NULL,"
    " height INTEGER NOT NULL,"
    " cursor_x REAL NOT NULL,"
    " cursor_y REAL NOT NULL,"
    " captured_at TEXT NOT NULL,"
    " monitor_name TEXT NOT NULL,"
    " result_kind TEXT NOT NULL,"
    " word TEXT NOT NULL,"
    " definition_preview TEXT,"
    " dictionary_json TEXT,"
    " ai_answer TEXT,"
    " ai_alternatives_json TEXT NOT NULL,"
    " ai_explanation TEXT,"
    " source_app_name TEXT,"
    " source_app_id TEXT,"
    " source_window_title TEXT,"
    " ocr_context TEXT,"
    " source_language TEXT NOT NULL,"
    " target_language TEXT NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_history_entries_captured_at ON history_entries(captured_at DESC);"
    "PRAGMA user_version = 1;";

// entry_from_row reads these columns by position, counting from 0, so a change of order here needs
// the same change there.
constexpr std::string_view kSelectColumns =
    "SELECT id, filename, width, height, cursor_x, cursor_y, captured_at, monitor_name, result_kind, word,"
    " definition_preview, dictionary_json, ai_answer, ai_alternatives_json, ai_explanation, source_app_name,"
    " source_app_id, source_window_title, ocr_context, source_language, target_language FROM history_entries";

HistoryError sql_error(const sqlite::Error& error) { return HistoryError::sqlite(error.message); }

// The dictionary JSON this program writes nests a few levels deep. A stored text nested far
// deeper is refused before it is parsed: copying or writing out such a value recurses once per
// level, and a few hundred thousand levels (well under a megabyte of text) overflow the stack.
constexpr std::size_t kMaxStoredJsonDepth = 64;

// Scans the text once without parsing it and keeps only a depth counter. Brackets inside strings
// do not count: {"a":["]["]} reaches depth 2, so it passes a limit of 2 and fails a limit of 1.
// Malformed text is not reported here; that is left to the parser.
bool nested_deeper_than(std::string_view json, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
      if (escaped) {
        // The character after a backslash is skipped whatever it is, so an escaped quote does not
        // end the string and a following bracket is not counted by mistake.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The limit itself is allowed: with 64, the 65th open bracket is the first to be refused.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only with a depth above 0, so a stray closing bracket cannot wrap the unsigned
      // counter.
      --depth;
    }
  }
  return false;
}

std::string io_text(const std::string& what, const fs::path& path, const std::error_code& code) {
  return what + " " + path.string() + ": " + code.message();
}

// Holds SQLite's write lock from BEGIN IMMEDIATE until commit; rolls back when left uncommitted.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& db) : db_(db) {}
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction() {
    // A destructor has no way to report a failed rollback, so the result is dropped. A transaction
    // that did not begin, or that was committed, has open_ false and is left alone.
    if (open_) (void)db_.exec("ROLLBACK");
  }
  [[nodiscard]] HistoryResultOf<void> begin() {
    // IMMEDIATE takes the write lock at once. A plain BEGIN would take it at the first write, and
    // what was read before that could already be out of date or the upgrade could fail.
    if (auto begun = db_.exec("BEGIN IMMEDIATE"); !begun) return Err{sql_error(begun.error())};
    open_ = true;
    return {};
  }
  [[nodiscard]] HistoryResultOf<void> commit() {
    auto committed = db_.exec("COMMIT");
    // open_ stays true when COMMIT fails, because SQLite may keep the transaction active; the
    // destructor then rolls it back.
    if (!committed) return Err{sql_error(committed.error())};
    open_ = false;
    return {};
  }

 private:
  // Only a reference, so the connection has to outlive the transaction.
  Connection& db_;
  bool open_ = false;
};

// Runs one statement to its end after binding; no rows wanted.
template <class Bind>
HistoryResultOf<void> run(Connection& db, std::string_view sql, Bind bind) {
  auto statement = db.prepare(sql);
  if (!statement) return Err{sql_error(statement.error())};
  if (auto bound = bind(*statement); !bound) return Err{sql_error(bound.error())};
  // One step is enough for a statement that returns no rows: SQLite carries an INSERT or DELETE
  // through to the end in that call.
  auto stepped = statement->step();
  if (!stepped) return Err{sql_error(stepped.error())};
  return {};
}

// Missing is fine; any other failure is the warning text.
void remove_file(const fs::path& path, HistoryCleanup& cleanup) {
  std::error_code code;
  // fs::remove returns false without an error when the file is missing, so the count covers only
  // files that really went.
  if (fs::remove(path, code)) ++cleanup.files_removed;
  if (code) cleanup.warnings.push_back(io_text("could not remove", path, code));
}

HistoryResultOf<void> write_image(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto written = qm::fs::write_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) {
    const auto& e = written.error();
    return Err{HistoryError::io("could not write " + e.path.string() + ": " + e.system_text())};
  }
  return {};
}

// Removes the folder with all its contents and makes it again empty, since later inserts write
// into it and do not create it themselves.
HistoryResultOf<void> reset_dir(const fs::path& dir, HistoryCleanup& cleanup) {
  std::error_code code;
  const auto removed = fs::remove_all(dir, code);
  if (code) return Err{HistoryError::io(io_text("could not remove", dir, code))};
  // remove_all counts the folder too: three files in it give 4, and 3 are added. A missing folder
  // gives 0, which must not have 1 taken from it, and the largest value is the library's error
  // mark.
  if (removed != static_cast<std::uintmax_t>(-1) && removed > 0) cleanup.files_removed += removed - 1;
  fs::create_directories(dir, code);
  if (code) return Err{HistoryError::io(io_text("could not create", dir, code))};
  return {};
}

// SQLite's words for a database it cannot open or write ("unable to open database file") do not
// say why. A history folder the process may not write to (a read-only disk, a folder without
// write permission) is the usual reason, and is named.
HistoryError with_folder_cause(HistoryError error, const fs::path& root) {
  // Errors of other kinds already name their path and pass unchanged. When access() fails it sets
  // errno, which the next line turns into the reason.
  if (error.kind != HistoryError::Kind::Sqlite || ::access(root.c_str(), W_OK) == 0) return error;
  error.detail += " (history folder " + root.string() + ": " + std::generic_category().message(errno) + ")";
  return error;
}

// An unreadable or missing file gives no size instead of an error, so an entry whose image is lost
// can still be listed.
std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code code;
  const auto size = fs::file_size(path, code);
  if (code) return std::nullopt;
  return std::uint64_t(size);
}

}  // namespace

// The mutex guards db and is not recursive. The store's methods take it, as does initialize();
// entry_from_row and delete_rows_over_limit expect the caller to hold it already. remove_images
// uses no database and runs after the lock is released. Root and limit do not change once open()
// has set them, so they are read without the lock.
struct HistoryStore::Impl {
  fs::path root;
  std::size_t max_entries = 0;
  mutable std::mutex mutex;
  Connection db;
  // Called by insert() between its steps with the mutex held, so a probe that calls back into a
  // locking method of the same store would deadlock.
  std::function<void(InsertStep)> probe;

  void reached(InsertStep step) const {
    if (probe) probe(step);
  }
  HistoryResultOf<void> initialize();
  HistoryResultOf<HistoryEntry> entry_from_row(const Statement& row) const;
  void remove_images(std::uint64_t id, std::string_view name, HistoryCleanup& cleanup) const;
  HistoryResultOf<void> delete_rows_over_limit(std::vector<std::pair<std::uint64_t, std::string>>& pruned);
};

// Brings the connection into use in a fixed order: wait time, damage check, then the choice
// between a new and an existing database. No pages means new, and the schema is created. Otherwise
// user_version decides: the current version is ready, 0 gets the schema, and any other number is
// refused, since its tables may have a layout this code does not know.
HistoryResultOf<void> HistoryStore::Impl::initialize() {
  std::lock_guard lock(mutex);
  // Set first so that the statements after it wait up to five seconds for another connection's
  // lock instead of failing at once.
  if (auto set = db.exec("PRAGMA busy_timeout = 5000;"); !set) return Err{sql_error(set.error())};
  // Before anything is written: a damaged store (a torn write, a full disk, a bad sector) is
  // reported as unavailable rather than written into, which could spread the damage. The full
  // check, not the quick one: only it compares each index with its table, and flipped bits in an
  // index page pass the quick check while rows go missing from the index. The store keeps at
  // most a few thousand rows, so the check costs about a millisecond.
  {
    // The argument stops the check at the first problem, which is enough to refuse the store. A
    // sound database answers with the single row "ok".
    auto check = db.prepare("PRAGMA integrity_check(1)");
    if (!check) return Err{sql_error(check.error())};
    auto stepped = check->step();
    if (!stepped) return Err{sql_error(stepped.error())};
    auto verdict = check->column_text(0);
    if (!verdict) return Err{sql_error(verdict.error())};
    if (*verdict != "ok") return Err{HistoryError::sqlite("the history store is damaged: " + *verdict)};
  }
  std::int64_t page_count = 0;
  {
    auto pages = db.prepare("PRAGMA page_count");
    if (!pages) return Err{sql_error(pages.error())};
    if (auto stepped = pages->step(); !stepped) return Err{sql_error(stepped.error())};
    auto count = pages->column_int64(0);
    if (!count) return Err{sql_error(count.error())};
    page_count = *count;
  }
  // SQLite writes nothing to a new file until the first change, so a count of 0 marks a database
  // with nothing in it.
  if (page_count == 0) {
    if (auto set = db.exec(kNewDatabasePragmas); !set) return Err{sql_error(set.error())};
    if (auto created = db.exec(kSchema); !created) return Err{sql_error(created.error())};
    // Back to the usual level before any entry is written; without this line the connection would
    // keep running without flushes after a first start.
    if (auto set = db.exec("PRAGMA synchronous = NORMAL;"); !set) return Err{sql_error(set.error())};
    return {};
  }
  if (auto set = db.exec(kPragmas); !set) return Err{sql_error(set.error())};
  auto statement = db.prepare("PRAGMA user_version");
  if (!statement) return Err{sql_error(statement.error())};
  auto stepped = statement->step();
  if (!stepped) return Err{sql_error(stepped.error())};
  auto version = statement->column_int64(0);
  if (!version) return Err{sql_error(version.error())};
  if (*version == kSchemaVersion) return {};
  if (*version != 0) return Err{HistoryError::unsupported_schema(*version, kSchemaVersion)};
  // Pages but version 0 is what an interrupted creation can leave; running the schema again adds
  // what is missing and stamps the version.
  if (auto created = db.exec(kSchema); !created) return Err{sql_error(created.error())};
  return {};
}

// The name comes from the database, so it is checked before it becomes part of a path to delete. A
// refused name costs only a warning: the row is already gone by then, and the files are kept. Both
// folders are tried even if the first removal fails.
void HistoryStore::Impl::remove_images(std::uint64_t id, std::string_view name, HistoryCleanup& cleanup) const {
  if (auto safe = check_stored_filename(name); !safe) {
    cleanup.warnings.push_back("kept the files of history entry " + std::to_string(id) + ": " +
                               safe.error().message());
    return;
  }
  remove_file(root / "capture" / name, cleanup);
  remove_file(root / "thumbnails" / name, cleanup);
}

// Selects the rows beyond max_entries once (oldest captured_at first, the smaller id first on a
// tie) and deletes them by id; the caller holds the write transaction and removes their files
// after the commit. Pairs of a name that is not text carry a NUL, which no path accepts.
HistoryResultOf<void> HistoryStore::Impl::delete_rows_over_limit(std::vector<std::pair<std::uint64_t, std::string>>& pruned) {
  // Counted inside the caller's transaction, so in insert() the new row is included. If its
  // captured_at is the oldest of a full store, the new row is itself the one removed, and a limit
  // of 0 removes every row.
  auto count = db.prepare("SELECT COUNT(*) FROM history_entries");
  if (!count) return Err{sql_error(count.error())};
  if (auto row = count->step(); !row) return Err{sql_error(row.error())};
  auto rows = count->column_int64(0);
  if (!rows) return Err{sql_error(rows.error())};
  if (*rows < 0) return Err{HistoryError::invalid_entry(reason::kCountRange)};
  const auto limit = std::uint64_t(max_entries);
  if (std::uint64_t(*rows) > limit) {
    // With 1003 rows and a limit of 1000 this is 3, the number of oldest rows to take. The
    // subtraction is done only after the comparison, so it cannot wrap.
    const std::int64_t excess = std::int64_t(std::uint64_t(*rows) - limit);
    auto oldest = db.prepare("SELECT id, filename FROM history_entries ORDER BY captured_at ASC, id ASC LIMIT ?1");
    if (!oldest) return Err{sql_error(oldest.error())};
    if (auto b = oldest->bind_int64(1, excess); !b) return Err{sql_error(b.error())};
    for (;;) {
      auto row = oldest->step();
      if (!row) return Err{sql_error(row.error())};
      if (*row == Step::Done) break;
      auto old_id = oldest->column_int64(0);
      if (!old_id) return Err{sql_error(old_id.error())};
      // A name that is not text is kept out of every path: its files stay (with a warning).
      auto old_name = oldest->column_text(1);
      // The pairs are collected in full before the first DELETE, so the query is not walking the
      // table while rows vanish from it. The caller also needs the names afterwards, when the rows
      // can no longer supply them.
      pruned.emplace_back(std::uint64_t(*old_id), old_name ? std::move(*old_name) : std::string("\0", 1));
    }
    auto deleted = db.prepare("DELETE FROM history_entries WHERE id = ?1");
    if (!deleted) return Err{sql_error(deleted.error())};
    for (const auto& [old_id, old_name] : pruned) {
      // The same prepared statement serves every id; SQLite accepts new bindings only after a
      // stepped statement has been reset.
      auto guard = deleted->reset_guard();
      if (auto b = deleted->bind_int64(1, std::int64_t(old_id)); !b) return Err{sql_error(b.error())};
      if (auto step = deleted->step(); !step) return Err{sql_error(step.error())};
    }
  }
  return {};
}

// Makes the folders, opens the database and initialises it, and hands out a store only if all
// three succeed. The limit is only recorded here: a store that already holds more rows keeps them
// until the next insert or prune_over_limit().
HistoryResultOf<HistoryStore> HistoryStore::open(const fs::path& root, std::size_t max_entries) {
  // SQLite can create the database file but not the folder it lies in, so the folders come first.
  // Folders that exist already are no error.
  for (const fs::path& dir : {root, root / "capture", root / "thumbnails"}) {
    std::error_code code;
    fs::create_directories(dir, code);
    if (code) return Err{HistoryError::io(io_text("could not create", dir, code))};
  }
  auto db = Connection::open(root / "store.db", sqlite::OpenMode::ReadWriteCreate, sqlite::Names::Plain,
                             sqlite::Links::Refuse);  // like every other file it keeps, never through a link
  if (!db) return Err{with_folder_cause(sql_error(db.error()), root)};
  // On the heap because a mutex cannot be moved: moving the store passes on the pointer and leaves
  // the mutex and connection where they are.
  auto impl = std::make_unique<Impl>();
  impl->root = root;
  impl->max_entries = max_entries;
  impl->db = std::move(*db);
  if (auto initialized = impl->initialize(); !initialized) {
    // A store that does not open (damaged, of another version, not a database) is left exactly
    // as it was found: the write-ahead log of an earlier run is not copied into it on close.
    (void)impl->db.keep_log_on_close();
    return Err{with_folder_cause(initialized.error(), root)};
  }
  return HistoryStore(std::move(impl));
}

HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is complete, as unique_ptr needs in
// order to destroy it. A store that was moved from holds no Impl, and its accessors must not be
// called.
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

const fs::path& HistoryStore::root() const { return impl_->root; }
std::size_t HistoryStore::max_entries() const { return impl_->max_entries; }
// The name is joined as given, and an absolute one would replace the root altogether, so pass a
// name that has been normalised or checked, as insert() does.
fs::path HistoryStore::capture_path(std::string_view name) const { return impl_->root / "capture" / name; }
fs::path HistoryStore::thumbnail_path(std::string_view name) const { return impl_->root / "thumbnails" / name; }
// Assigned without the mutex, so set it before other threads insert.
void HistoryStore::set_insert_probe(std::function<void(InsertStep)> probe) { impl_->probe = std::move(probe); }

namespace {

// An entry's texts as they are stored: normalised and checked, the JSON columns formed.
struct StoredColumns {
  std::int64_t id = 0;
  std::string name;
  std::string monitor;
  std::string source_language;
  std::string target_language;
  std::optional<std::string> dictionary_json;
  std::string alternatives_json;
  std::string captured_at;
  std::optional<std::string> ocr_context;
};

// Does every check that needs no database, so a bad entry is refused before insert() takes a lock
// or writes a file. The first failing check decides which reason is returned.
HistoryResultOf<StoredColumns> stored_columns(const NewHistoryEntry& entry) {
  StoredColumns columns;
  auto name = normalize_filename(entry.filename);
  if (!name) return Err{name.error()};
  auto monitor = normalize_required(entry.monitor_name, reason::kMonitorName);
  if (!monitor) return Err{monitor.error()};
  auto source_language = normalize_required(entry.source_language, reason::kSourceLanguage);
  if (!source_language) return Err{source_language.error()};
  auto target_language = normalize_required(entry.target_language, reason::kTargetLanguage);
  if (!target_language) return Err{target_language.error()};
  if (entry.capture_webp.empty()) return Err{HistoryError::invalid_entry(reason::kScreenshotEmpty)};
  if (entry.thumbnail_webp.empty()) return Err{HistoryError::invalid_entry(reason::kThumbnailEmpty)};
  // Checked ahead of the cast to a signed id further down.
  if (entry.id > kMaxId) return Err{HistoryError::invalid_entry(reason::kIdRange)};
  try {
    // dump() throws on text that is not valid UTF-8; the handler below turns that into an ordinary
    // error, so the exception does not leave insert().
    if (const auto& value = entry.result.dictionary_json()) columns.dictionary_json = value->dump();
    Json alternatives = Json::array();
    if (const auto* answer = std::get_if<AiAnswer>(&entry.result.value)) {
      for (const auto& a : answer->alternatives) alternatives.push_back(a);
    }
    // A dictionary hit has no alternatives and stores "[]", because the column may not be null.
    columns.alternatives_json = alternatives.dump();
  } catch (const nlohmann::json::exception& e) {
    return Err{HistoryError::json(e.what())};
  }
  columns.id = std::int64_t(entry.id);
  columns.name = std::move(*name);
  columns.monitor = std::move(*monitor);
  columns.source_language = std::move(*source_language);
  columns.target_language = std::move(*target_language);
  columns.captured_at = format_captured_at(entry.captured_at);
  columns.ocr_context = normalize_optional(entry.ocr_context);
  return columns;
}

// Refuses an id or a file name another entry holds. The caller holds the write transaction, so
// nobody can take either between this check and the row.
HistoryResultOf<void> refuse_taken(Connection& db, const StoredColumns& columns) {
  // This has to run before any image is written. Writing under a name already in use would replace
  // the other entry's files, and the clean-up after the failed insert would then delete them. The
  // table's own constraints would refuse the row too, but only after that damage.
  auto taken = db.prepare("SELECT id FROM history_entries WHERE id = ?1 OR filename = ?2 LIMIT 1");
  if (!taken) return Err{sql_error(taken.error())};
  if (auto b = taken->bind_int64(1, columns.id); !b) return Err{sql_error(b.error())};
  if (auto b = taken->bind_text(2, columns.name); !b) return Err{sql_error(b.error())};
  auto row = taken->step();
  if (!row) return Err{sql_error(row.error())};
  if (*row == Step::Row) {
    auto holder = taken->column_int64(0);
    // The query matches on either value, so the id found tells which one clashed. If the id cannot
    // be read, the file name is given as the reason.
    const bool same_id = holder && *holder == columns.id;
    return Err{HistoryError::invalid_entry(same_id ? reason::kIdTaken : reason::kFilenameTaken)};
  }
  return {};
}

// Parameters count from 1 and follow the column list, whereas entry_from_row counts from 0:
// parameter 12, the dictionary JSON, is read back as column 11.
HistoryResultOf<void> insert_row(Connection& db, const NewHistoryEntry& entry, const StoredColumns& columns) {
  return run(db,
             "INSERT INTO history_entries (id, filename, width, height, cursor_x, cursor_y, captured_at,"
             " monitor_name, result_kind, word, definition_preview, dictionary_json, ai_answer,"
             " ai_alternatives_json, ai_explanation, source_app_name, source_app_id,"
             " source_window_title, ocr_context, source_language, target_language)"
             " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,"
             " ?19, ?20, ?21)",
             [&](Statement& s) -> sqlite::SqlResult<void> {
               const auto text_or_null = [&s](int index, const std::optional<std::string>& text) {
                 return text ? s.bind_text(index, *text) : s.bind_null(index);
               };
               // At most one of the two pointers is set. The columns that belong to the other kind
               // of result are bound as null.
               const auto* hit = std::get_if<DictionaryHit>(&entry.result.value);
               const auto* answer = std::get_if<AiAnswer>(&entry.result.value);
               const auto& context = entry.source_context;
               // Braces evaluate the binds from left to right, and all of them run before the loop
               // looks at the first result; the earliest failure is the one returned.
               for (auto bound : {s.bind_int64(1, columns.id), s.bind_text(2, columns.name),
                                  s.bind_int64(3, entry.width), s.bind_int64(4, entry.height),
                                  s.bind_double(5, entry.cursor_x), s.bind_double(6, entry.cursor_y),
                                  s.bind_text(7, columns.captured_at), s.bind_text(8, columns.monitor),
                                  s.bind_text(9, result_kind_text(entry.result.kind())),
                                  s.bind_text(10, entry.result.word()),
                                  hit ? text_or_null(11, hit->definition_preview) : s.bind_null(11),
                                  text_or_null(12, columns.dictionary_json),
                                  answer ? s.bind_text(13, answer->answer) : s.bind_null(13),
                                  s.bind_text(14, columns.alternatives_json),
                                  answer ? text_or_null(15, answer->explanation) : s.bind_null(15),
                                  context ? s.bind_text(16, context->app_name) : s.bind_null(16),
                                  context ? text_or_null(17, context->app_id) : s.bind_null(17),
                                  context ? text_or_null(18, context->window_title) : s.bind_null(18),
                                  text_or_null(19, columns.ocr_context), s.bind_text(20, columns.source_language),
                                  s.bind_text(21, columns.target_language)}) {
                 if (!bound) return bound;
               }
               return {};
             });
}

}  // namespace

// Checks the entry, then under the lock takes the write transaction, refuses a taken id or name,
// writes both images, inserts the row, applies the limit and commits. Files of pruned entries go
// only after the commit, because a rollback can bring back rows but not files. Success means the
// commit went through; files that could not be removed appear as warnings in the report.
HistoryResultOf<HistoryInsertReport> HistoryStore::insert(const NewHistoryEntry& entry) {
  auto columns = stored_columns(entry);
  if (!columns) return Err{std::move(columns).error()};
  const fs::path capture = capture_path(columns->name);
  const fs::path thumbnail = thumbnail_path(columns->name);

  HistoryInsertReport report;
  std::vector<std::pair<std::uint64_t, std::string>> pruned;
  {
    std::lock_guard lock(impl_->mutex);
    Connection& db = impl_->db;
    // Declared after the lock guard and so destroyed before it: a rollback still runs with the
    // mutex held.
    WriteTransaction transaction(db);
    if (auto begun = transaction.begin(); !begun) return Err{begun.error()};
    if (auto untaken = refuse_taken(db, *columns); !untaken) return Err{std::move(untaken).error()};

    // Returns directly and not through fail, which is only defined once the first image is in
    // place.
    if (auto written = write_image(capture, entry.capture_webp); !written) return Err{written.error()};
    impl_->reached(InsertStep::CaptureWritten);
    // From here on a failure leaves no row, so the images just written go too.
    HistoryCleanup ignored;
    // Runs while the write transaction is still open, so no other insert through the database can
    // have claimed the name whose files are being removed. What the removal itself reports is
    // dropped, and the caller gets the error that caused it.
    const auto fail = [&](HistoryError error) -> HistoryResultOf<HistoryInsertReport> {
      remove_file(capture, ignored);
      remove_file(thumbnail, ignored);
      return Err{std::move(error)};
    };
    if (auto written = write_image(thumbnail, entry.thumbnail_webp); !written) return fail(written.error());
    impl_->reached(InsertStep::ThumbnailWritten);

    if (auto inserted = insert_row(db, entry, *columns); !inserted) return fail(inserted.error());
    impl_->reached(InsertStep::RowInserted);

    // Retention, in the same transaction.
    if (auto kept = impl_->delete_rows_over_limit(pruned); !kept) return fail(kept.error());

    if (auto committed = transaction.commit(); !committed) return fail(committed.error());
    impl_->reached(InsertStep::Committed);
  }

  // The rows are right from here on; a file that will not go is only reported.
  for (const auto& [old_id, old_name] : pruned) {
    report.pruned_ids.push_back(old_id);
    impl_->remove_images(old_id, old_name, report.cleanup);
  }
  return report;
}

// Rebuilds an entry from a row of kSelectColumns and checks what could be out of range or
// malformed. Any failure gives up this row only and leaves the statement usable, so list_rows can
// go on to the next one.
HistoryResultOf<HistoryEntry> HistoryStore::Impl::entry_from_row(const Statement& row) const {
  std::optional<std::int64_t> row_id;
  // Captures row_id by reference: messages made after the id has been read name the entry, earlier
  // ones say that it is unknown.
  const auto fail = [&row_id](std::string message) {
    HistoryError error = HistoryError::sqlite(row_id ? "history entry " + std::to_string(*row_id) + ": " + message
                                                     : "history entry of unknown id: " + message);
    error.entry_id = row_id;
    return Err{std::move(error)};
  };
// Declares the variable in the surrounding scope and returns from the function on failure. It
// expands to two statements, so it must not be the body of an if without braces.
#define QM_READ(var, expr)                              \
  auto var = (expr);                                    \
  if (!var) return fail(std::move(var).error().message)

  QM_READ(id, row.column_int64(0));
  row_id = *id;
  if (*id < 0) return fail("negative history id");
  HistoryEntry entry;
  entry.id = std::uint64_t(*id);
  QM_READ(filename, row.column_text(1));
  // The name is checked before it is used to build the two image paths below.
  if (auto safe = check_stored_filename(*filename); !safe) return fail(safe.error().message());
  entry.filename = std::move(*filename);
  QM_READ(kind_text, row.column_text(8));
  auto kind = result_kind_from_text(*kind_text);
  if (!kind) return fail(kind.error().message());
  QM_READ(dictionary_text, row.column_optional_text(11));
  std::optional<Json> dictionary_json;
  if (*dictionary_text) {
    // Must come before the parse, as the depth is a danger to whatever later copies or writes the
    // parsed value.
    if (nested_deeper_than(**dictionary_text, kMaxStoredJsonDepth)) {
      return fail("dictionary_json: nested deeper than " + std::to_string(kMaxStoredJsonDepth) + " levels");
    }
    try {
      dictionary_json = Json::parse(**dictionary_text);
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string("dictionary_json: ") + e.what());
    }
  }
  QM_READ(word, row.column_text(9));
  if (*kind == ResultKind::AiAnswer) {
    QM_READ(answer, row.column_text(12));
    QM_READ(alternatives_text, row.column_text(13));
    std::vector<std::string> alternatives;
    try {
      // get throws as well when the JSON is valid but is not an array of strings, so both cases
      // end in the same message.
      alternatives = Json::parse(*alternatives_text).get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string("ai_alternatives_json: ") + e.what());
    }
    QM_READ(explanation, row.column_optional_text(14));
    entry.result.value = AiAnswer{std::move(*word), std::move(*answer), std::move(alternatives),
                                  std::move(*explanation), std::move(dictionary_json)};
  } else {
    QM_READ(preview, row.column_optional_text(10));
    entry.result.value = DictionaryHit{std::move(*word), std::move(*preview), std::move(dictionary_json)};
  }
  entry.capture_path = root / "capture" / entry.filename;
  entry.thumbnail_path = root / "thumbnails" / entry.filename;
  const auto capture_size = size_of(entry.capture_path);
  const auto thumbnail_size = size_of(entry.thumbnail_path);
  // The total is set only if both sizes are known and their sum fits in 64 bits; otherwise
  // image_bytes keeps its default. The comparison avoids the addition that would wrap.
  if (capture_size && thumbnail_size && *capture_size <= std::numeric_limits<std::uint64_t>::max() - *thumbnail_size) {
    entry.image_bytes = *capture_size + *thumbnail_size;
  }
  QM_READ(width, row.column_int64(2));
  QM_READ(height, row.column_int64(3));
  constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
  // Range first, cast after: 4294967296 would otherwise silently become a width of 0.
  if (*width < 0 || *width > kMaxU32) return fail("width out of range");
  if (*height < 0 || *height > kMaxU32) return fail("height out of range");
  entry.width = std::uint32_t(*width);
  entry.height = std::uint32_t(*height);
  QM_READ(cursor_x, row.column_double(4));
  QM_READ(cursor_y, row.column_double(5));
  entry.cursor_x = *cursor_x;
  entry.cursor_y = *cursor_y;
  QM_READ(captured_text, row.column_text(6));
  auto captured = parse_captured_at(*captured_text);
  if (!captured) return fail(captured.error().message());
  entry.captured_at = *captured;
  QM_READ(monitor, row.column_text(7));
  entry.monitor_name = std::move(*monitor);
  QM_READ(app_name, row.column_optional_text(15));
  QM_READ(app_id, row.column_optional_text(16));
  QM_READ(window_title, row.column_optional_text(17));
  entry.source_context = parse_source_context(std::move(*app_name), std::move(*app_id), std::move(*window_title));
  QM_READ(ocr, row.column_optional_text(18));
  entry.ocr_context = std::move(*ocr);
  QM_READ(source_language, row.column_text(19));
  QM_READ(target_language, row.column_text(20));
  entry.source_language = std::move(*source_language);
  entry.target_language = std::move(*target_language);
#undef QM_READ
  return entry;
}

// Strict: the first row that cannot be read fails the whole call, and no partial list is returned.
HistoryResultOf<std::vector<HistoryEntry>> HistoryStore::list_newest_first() const {
  auto listed = list_rows(BadRow::FailsTheListing);
  if (!listed) return Err{std::move(listed).error()};
  return std::move(listed->entries);
}

// Tolerant: unreadable rows are set aside as errors next to the good entries, so one bad row does
// not hide the rest.
HistoryResultOf<HistoryListing> HistoryStore::list_readable_newest_first() const {
  return list_rows(BadRow::IsLeftOut);
}

// Strict like the form without a limit, but only within the newest rows asked for; a bad row
// beyond them goes unnoticed.
HistoryResultOf<std::vector<HistoryEntry>> HistoryStore::list_newest_first(std::size_t limit) const {
  auto listed = list_rows(BadRow::FailsTheListing, limit);
  if (!listed) return Err{std::move(listed).error()};
  return std::move(listed->entries);
}

// Counts rows without reading them, so entries that a tolerant listing would leave out are
// included.
HistoryResultOf<std::uint64_t> HistoryStore::count_entries() const {
  std::lock_guard lock(impl_->mutex);
  auto count = impl_->db.prepare("SELECT COUNT(*) FROM history_entries");
  if (!count) return Err{sql_error(count.error())};
  if (auto row = count->step(); !row) return Err{sql_error(row.error())};
  auto rows = count->column_int64(0);
  if (!rows) return Err{sql_error(rows.error())};
  if (*rows < 0) return Err{HistoryError::invalid_entry(reason::kCountRange)};
  return std::uint64_t(*rows);
}

// Applies the limit without adding an entry, for instance after a store was opened with a smaller
// one. It works as the end of insert() does: rows go in one transaction, their files after the
// commit and outside the lock.
HistoryResultOf<HistoryInsertReport> HistoryStore::prune_over_limit() {
  HistoryInsertReport report;
  std::vector<std::pair<std::uint64_t, std::string>> pruned;
  {
    std::lock_guard lock(impl_->mutex);
    WriteTransaction transaction(impl_->db);
    if (auto begun = transaction.begin(); !begun) return Err{begun.error()};
    if (auto kept = impl_->delete_rows_over_limit(pruned); !kept) return Err{kept.error()};
    if (auto committed = transaction.commit(); !committed) return Err{committed.error()};
  }
  for (const auto& [old_id, old_name] : pruned) {
    report.pruned_ids.push_back(old_id);
    impl_->remove_images(old_id, old_name, report.cleanup);
  }
  return report;
}

HistoryResultOf<HistoryListing> HistoryStore::list_rows(BadRow bad_row, std::optional<std::size_t> limit) const {
  std::lock_guard lock(impl_->mutex);
  // With a limit, the newest ids are chosen from the sort keys alone, so the rows beyond it cost
  // a key each and are never read whole. SQLite reads a negative LIMIT as none.
  const std::int64_t rows =
      limit && *limit <= std::size_t(std::numeric_limits<std::int64_t>::max()) ? std::int64_t(*limit) : -1;
  // The outer ORDER BY is needed although the inner one sorts too: IN only tests membership and
  // gives no order. The id settles equal times, in exact reverse of the order used for pruning, so
  // the entries listed last are the first to be dropped.
  const std::string sql =
      limit ? std::string(kSelectColumns) +
                  " WHERE id IN (SELECT id FROM history_entries ORDER BY captured_at DESC, id DESC LIMIT ?1)"
                  " ORDER BY captured_at DESC, id DESC"
            : std::string(kSelectColumns) + " ORDER BY captured_at DESC, id DESC";
  auto statement = impl_->db.prepare(sql);
  if (!statement) return Err{sql_error(statement.error())};
  // Without a limit the statement has no ?1, and binding one would be an error.
  if (limit) {
    if (auto b = statement->bind_int64(1, rows); !b) return Err{sql_error(b.error())};
  }
  HistoryListing listing;
  for (;;) {
    auto row = statement->step();
    // A failing step ends the listing in both modes; BadRow governs only rows that were fetched
    // but could not be turned into an entry.
    if (!row) return Err{sql_error(row.error())};
    if (*row == Step::Done) break;
    auto entry = impl_->entry_from_row(*statement);
    if (entry) {
      listing.entries.push_back(std::move(*entry));
    } else if (bad_row == BadRow::FailsTheListing) {
      return Err{std::move(entry).error()};
    } else {
      listing.unreadable.push_back(std::move(entry).error());
    }
  }
  return listing;
}

HistoryResultOf<std::vector<HistoryExportEntry>> HistoryStore::export_newest_first() const {
  // Built on the strict listing, so an export is either complete or an error and does not leave
  // entries out silently.
  auto entries = list_newest_first();
  if (!entries) return Err{std::move(entries).error()};
  std::vector<HistoryExportEntry> exported;
  exported.reserve(entries->size());
  for (auto& e : *entries) exported.push_back(HistoryExportEntry::from_entry(std::move(e)));
  return exported;
}

// Looks up the file name, deletes the row and commits, then removes the images. A crash after the
// commit leaves only stray files.
HistoryResultOf<HistoryDeleteReport> HistoryStore::delete_entry(std::uint64_t id) {
  if (id > kMaxId) return Err{HistoryError::invalid_entry(reason::kIdRange)};
  HistoryDeleteReport report;
  std::string name;
  {
    std::lock_guard lock(impl_->mutex);
    Connection& db = impl_->db;
    WriteTransaction transaction(db);
    if (auto begun = transaction.begin(); !begun) return Err{begun.error()};
    auto select = db.prepare("SELECT filename FROM history_entries WHERE id = ?1");
    if (!select) return Err{sql_error(select.error())};
    if (auto b = select->bind_int64(1, std::int64_t(id)); !b) return Err{sql_error(b.error())};
    auto row = select->step();
    if (!row) return Err{sql_error(row.error())};
    // An unknown id is not an error: the report goes back as it was created, and the transaction,
    // which changed nothing, is rolled back.
    if (*row == Step::Done) return report;
    auto stored = select->column_text(0);
    name = stored ? std::move(*stored) : std::string("\0", 1);
    // Ends the read on the table before the DELETE and the commit that follow.
    select->reset();
    if (auto deleted = run(db, "DELETE FROM history_entries WHERE id = ?1",
                           [id](Statement& s) { return s.bind_int64(1, std::int64_t(id)); });
        !deleted) {
      return Err{deleted.error()};
    }
    if (auto committed = transaction.commit(); !committed) return Err{committed.error()};
  }
  // Set only once the commit has succeeded; a file that stays behind adds a warning and does not
  // change it.
  report.deleted = true;
  impl_->remove_images(id, name, report.cleanup);
  return report;
}

// Empties the table first, then both folders. If a folder cannot be reset the call returns an
// error although the rows are already gone, and a failure on the first folder leaves the second
// untouched.
HistoryResultOf<HistoryCleanup> HistoryStore::clear() {
  {
    std::lock_guard lock(impl_->mutex);
    if (auto deleted = impl_->db.exec("DELETE FROM history_entries"); !deleted) return Err{sql_error(deleted.error())};
  }
  HistoryCleanup cleanup;
  if (auto reset = reset_dir(impl_->root / "capture", cleanup); !reset) return Err{reset.error()};
  if (auto reset = reset_dir(impl_->root / "thumbnails", cleanup); !reset) return Err{reset.error()};
  return cleanup;
}

// Removes files in the two image folders that no row names. Subfolders are skipped, and files that
// cannot be removed become warnings.
HistoryResultOf<HistoryCleanup> HistoryStore::remove_orphan_files() {
  std::lock_guard lock(impl_->mutex);
  Connection& db = impl_->db;
  // No row is changed, but the write lock is needed: insert() writes its images before its row is
  // committed, and without the lock an insert by another process would have its new files taken
  // for strays. It is held until the sweep ends, and the rollback then releases it.
  WriteTransaction transaction(db);
  if (auto begun = transaction.begin(); !begun) return Err{begun.error()};
  std::set<std::string, std::less<>> named;
  auto select = db.prepare("SELECT filename FROM history_entries");
  if (!select) return Err{sql_error(select.error())};
  for (;;) {
    auto row = select->step();
    // Stopping here is essential: with an incomplete set of names, files still in use would look
    // like strays.
    if (!row) return Err{sql_error(row.error())};
    if (*row == Step::Done) break;
    if (auto name = select->column_text(0)) named.insert(std::move(*name));
  }
  HistoryCleanup cleanup;
  for (const char* folder : {"capture", "thumbnails"}) {
    const fs::path dir = impl_->root / folder;
    std::error_code code;
    // An error in opening or advancing the folder ends the loop for that folder and becomes one
    // warning; the other folder is still swept.
    for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
      // Kept apart from the loop's own code, so a file whose type cannot be read does not stop the
      // sweep.
      std::error_code type_code;
      if (it->is_directory(type_code)) continue;
      if (named.contains(it->path().filename().string())) continue;
      remove_file(it->path(), cleanup);
    }
    if (code) cleanup.warnings.push_back(io_text("could not read", dir, code));
  }
  return cleanup;
}

}  // namespace qm::history
