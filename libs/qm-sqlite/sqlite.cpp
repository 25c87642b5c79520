#include "qm/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <mutex>
#include <utility>

namespace qm::sqlite {

namespace {

Error error_of(sqlite3* db) {
  if (!db) return Error{SQLITE_NOMEM, "out of memory"};
  return Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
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

int open_flags(OpenMode mode, Names names) {
  int flags = 0;
  switch (mode) {
    case OpenMode::ReadOnly: flags = SQLITE_OPEN_READONLY; break;
    case OpenMode::ReadWrite: flags = SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadWriteCreate: flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  if (names == Names::Uri) flags |= SQLITE_OPEN_URI;
  return flags;
}

// SQLite's own open() of a database, journal or WAL file, with O_NONBLOCK added: a FIFO put in a
// database's place (or swapped in after the check in Connection::open) then opens at once and
// fails as "not a database" instead of waiting for a writer for ever. On regular files and
// folders, the only things SQLite should open, O_NONBLOCK changes nothing.
int open_without_waiting(const char* path, int flags, int mode) {
  return ::open(path, flags | O_NONBLOCK, static_cast<mode_t>(mode));
}

void install_open_without_waiting() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall) {
      (void)vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open_without_waiting));
    }
  });
}

// A name that exists must be a regular file (or a link to one): a folder, FIFO, socket or
// device is refused before SQLite opens it.
std::optional<Error> refuse_special_file(const std::string& native) {
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) return std::nullopt;  // missing: the open decides
  if (S_ISREG(info.st_mode)) return std::nullopt;
  return Error{SQLITE_CANTOPEN, S_ISDIR(info.st_mode) ? "unable to open database file: is a folder"
                                                      : "unable to open database file: not a regular file"};
}

// With Links::Refuse: the name and the files SQLite keeps beside it must not be links (lstat,
// so a linked folder on the way still counts as the folder).
std::optional<Error> refuse_links(const std::string& native) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    struct stat info {};
    if (::lstat((native + suffix).c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    return Error{SQLITE_CANTOPEN, std::string("unable to open database file: ") +
                                      (*suffix ? std::string("its ") + (suffix + 1) + " file is" : std::string("is")) +
                                      " a symbolic link"};
  }
  return std::nullopt;
}

}  // namespace

// --- Connection -------------------------------------------------------------------------------

SqlResult<Connection> Connection::open(const std::filesystem::path& name, OpenMode mode, Names names, Links links) {
  const std::string native = name.string();
  if (native.find('\0') != std::string::npos) return Err{Error{SQLITE_CANTOPEN, "path contains a NUL byte"}};
  install_open_without_waiting();
  if (names == Names::Plain) {
    if (links == Links::Refuse) {
      if (auto refused = refuse_links(native)) return Err{std::move(*refused)};
    }
    if (auto refused = refuse_special_file(native)) return Err{std::move(*refused)};
  }
  sqlite3* db = nullptr;
  // Even a failed open allocates a handle (for the error text); the Connection closes it.
  const int rc = sqlite3_open_v2(native.c_str(), &db, open_flags(mode, names), nullptr);
  Connection connection(db);
  if (rc != SQLITE_OK) return Err{error_of(db)};
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

SqlResult<Connection> Connection::open_in_memory() {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY, nullptr);
  Connection connection(db);
  if (rc != SQLITE_OK) return Err{error_of(db)};
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

SqlResult<void> Connection::keep_log_on_close() {
  int set = 0;
  if (sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &set) != SQLITE_OK || set != 1) return Err{error_of(db_)};
  return {};
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), progress_(std::move(other.progress_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    progress_ = std::move(other.progress_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // A statement still alive keeps the handle past this point: it must not call a freed handler.
  if (db_ && progress_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
  progress_.reset();
}

void Connection::set_progress_handler(int steps, std::function<bool()> pause) {
  if (!db_) return;
  if (steps < 1 || !pause) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    progress_.reset();
    return;
  }
  auto handler = std::make_unique<std::function<bool()>>(std::move(pause));
  sqlite3_progress_handler(
      db_, steps, [](void* context) { return (*static_cast<std::function<bool()>*>(context))() ? 1 : 0; },
      handler.get());
  progress_ = std::move(handler);  // the old one is freed only once SQLite holds the new one
}

SqlResult<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) return Err{last_error()};
  return {};
}

SqlResult<void> Connection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Error error = last_error();
    if (message) error.message = message;
    sqlite3_free(message);
    return Err{std::move(error)};
  }
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql, Reuse reuse) {
  sqlite3_stmt* statement = nullptr;
  const unsigned flags = reuse == Reuse::Persistent ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &statement, nullptr) != SQLITE_OK) {
    return Err{last_error()};
  }
  // Text with no statement in it (blank, or comments only) compiles to nothing.
  if (!statement) return Err{Error{SQLITE_MISUSE, "no SQL statement in the text"}};
  return Statement(statement);
}

SqlResult<std::vector<std::uint8_t>> Connection::serialize() const {
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db_, "main", &size, 0);
  if (!bytes) {
    // An empty database has no pages to give; anything else is a failure to allocate the copy.
    if (size == 0) return std::vector<std::uint8_t>{};
    return Err{Error{SQLITE_NOMEM, "could not serialize the database"}};
  }
  std::vector<std::uint8_t> copy(bytes, bytes + size);
  sqlite3_free(bytes);
  return copy;
}

Error Connection::last_error() const { return error_of(db_); }

// --- Statement --------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement::ResetGuard::~ResetGuard() { statement_->reset(); }

void Statement::reset() {
  // The result repeats the last step's failure, which that step already reported.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Error Statement::error() const { return error_of(sqlite3_db_handle(statement_)); }

SqlResult<void> Statement::checked(int rc) const {
  if (rc != SQLITE_OK) return Err{error()};
  return {};
}

SqlResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return checked(sqlite3_bind_int64(statement_, index, value));
}

SqlResult<void> Statement::bind_double(int index, double value) {
  return checked(sqlite3_bind_double(statement_, index, value));
}

SqlResult<void> Statement::bind_text(int index, std::string_view text) {
  return checked(
      sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A null pointer would bind NULL, so an empty blob points at a byte of its own.
  static const std::uint8_t empty = 0;
  const void* data = bytes.empty() ? &empty : bytes.data();
  return checked(sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

SqlResult<void> Statement::bind_null(int index) { return checked(sqlite3_bind_null(statement_, index)); }

SqlResult<Step> Statement::step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW: return Step::Row;
    case SQLITE_DONE: return Step::Done;
    default: return Err{error()};
  }
}

std::optional<Error> Statement::type_error(int index, int wanted) const {
  const int type = sqlite3_column_type(statement_, index);
  if (type == wanted) return std::nullopt;
  const char* name = sqlite3_column_name(statement_, index);
  return Error{SQLITE_MISMATCH, std::string("invalid column type ") + storage_class_name(type) + " at index " +
                                    std::to_string(index) + ", name " + (name ? name : "?") + " (expected " +
                                    storage_class_name(wanted) + ")"};
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(statement_, index) == SQLITE_NULL; }

SqlResult<std::int64_t> Statement::column_int64(int index) const {
  if (auto e = type_error(index, SQLITE_INTEGER)) return Err{std::move(*e)};
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
}

SqlResult<double> Statement::column_double(int index) const {
  if (auto e = type_error(index, SQLITE_FLOAT)) return Err{std::move(*e)};
  return sqlite3_column_double(statement_, index);
}

SqlResult<std::string> Statement::column_text(int index) const {
  if (auto e = type_error(index, SQLITE_TEXT)) return Err{std::move(*e)};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

SqlResult<std::vector<std::uint8_t>> Statement::column_blob(int index) const {
  if (auto e = type_error(index, SQLITE_BLOB)) return Err{std::move(*e)};
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
  if (!bytes) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

SqlResult<std::optional<std::string>> Statement::column_optional_text(int index) const {
  if (column_is_null(index)) return std::optional<std::string>{};
  auto text = column_text(index);
  if (!text) return Err{std::move(text).error()};
  return std::optional<std::string>(std::move(*text));
}

}  // namespace qm::sqlite
