#pragma once
// One SQLite connection and its prepared statements, with errors as values. Every value reaches
// SQL through a bound parameter. A connection and its statements belong to one thread at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qm::sqlite {

struct Error {
  // SQLite's extended result code (SQLITE_READONLY_…, SQLITE_MISMATCH for a column read of the
  // wrong type, SQLITE_CANTOPEN for a name that cannot be opened at all).
  int code = 0;
  std::string message;

  // The primary result code, e.g. SQLITE_READONLY for every SQLITE_READONLY_… variant.
  [[nodiscard]] int primary_code() const { return code & 0xff; }
};

template <class T>
using SqlResult = Result<T, Error>;

enum class OpenMode {
  ReadOnly,         // never writes and never creates the file
  ReadWrite,        // the file must exist
  ReadWriteCreate,  // created when missing
};

enum class Names {
  Plain,  // the name is a file path, whatever it contains
  Uri,    // "file:…?mode=…&immutable=1" names are read as SQLite URIs
};

enum class Links {
  Follow,  // a symbolic link at the name is opened through
  // A symbolic link at the name, or at its journal, WAL or shared-memory file, is refused. Only
  // the last component counts: a linked folder on the way (a linked home or data folder) is
  // fine, as everywhere else in the program.
  Refuse,
};

enum class Step { Row, Done };

class Statement;

class Connection {
 public:
  // A name holding a NUL byte fails before SQLite sees it (SQLite would stop reading at the NUL).
  [[nodiscard]] static SqlResult<Connection> open(const std::filesystem::path& name, OpenMode mode,
                                                  Names names = Names::Plain, Links links = Links::Follow);

  // A database that lives in this connection's memory only and is gone when it closes: no file
  // is ever created for it, so nothing is left behind when the process is killed.
  [[nodiscard]] static SqlResult<Connection> open_in_memory();

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes; statements still alive keep the handle until they are finalised.
  ~Connection();

  [[nodiscard]] bool is_open() const { return db_ != nullptr; }

  // How long a statement waits for another connection's lock before failing with SQLITE_BUSY.
  [[nodiscard]] SqlResult<void> set_busy_timeout(std::chrono::milliseconds timeout);
  // Calls `pause` every `steps` steps of SQLite's machine while a statement of this connection
  // runs, on the thread that runs it. It may block (the statement waits with it) and returns true
  // to interrupt the statement, which then fails with SQLITE_INTERRUPT. An empty function, or
  // steps below 1, removes it. For long reads that must give way to other work.
  void set_progress_handler(int steps, std::function<bool()> pause);
  // Runs one or more statements of plain SQL with no parameters and no rows wanted.
  [[nodiscard]] SqlResult<void> exec(const char* sql);
  // Persistent: for a statement kept and reused for the connection's whole life.
  enum class Reuse { Once, Persistent };
  [[nodiscard]] SqlResult<Statement> prepare(std::string_view sql, Reuse reuse = Reuse::Once);

  // Closing leaves the write-ahead log as it is, where SQLite would otherwise copy it into the
  // database file when the last connection closes: for a database found damaged, which nothing
  // may write into, not even the log of an earlier run.
  [[nodiscard]] SqlResult<void> keep_log_on_close();

  // The main database as the bytes of a database file (a copy; SQLite's own serialisation).
  [[nodiscard]] SqlResult<std::vector<std::uint8_t>> serialize() const;

  // The code and text of the most recent failure on this connection.
  [[nodiscard]] Error last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
  // On the heap, so that SQLite's pointer to it survives a move of the connection.
  std::unique_ptr<std::function<bool()>> progress_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Resets the statement and clears its bindings when it leaves scope, on every path out, so the
  // next use starts clean and no read lock outlives the use.
  class [[nodiscard]] ResetGuard {
   public:
    explicit ResetGuard(Statement& statement) : statement_(&statement) {}
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;
    ~ResetGuard();

   private:
    Statement* statement_;
  };
  [[nodiscard]] ResetGuard reset_guard() { return ResetGuard(*this); }
  void reset();

  // Parameters count from 1. Text and blobs are copied.
  [[nodiscard]] SqlResult<void> bind_int64(int index, std::int64_t value);
  [[nodiscard]] SqlResult<void> bind_double(int index, double value);
  [[nodiscard]] SqlResult<void> bind_text(int index, std::string_view text);
  [[nodiscard]] SqlResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  [[nodiscard]] SqlResult<void> bind_null(int index);

  [[nodiscard]] SqlResult<Step> step();

  // Columns count from 0 and are read only in their stored type: another storage class is an
  // SQLITE_MISMATCH error naming the column, never a converted value. NULL is its own type.
  [[nodiscard]] bool column_is_null(int index) const;
  [[nodiscard]] SqlResult<std::int64_t> column_int64(int index) const;
  [[nodiscard]] SqlResult<double> column_double(int index) const;
  [[nodiscard]] SqlResult<std::string> column_text(int index) const;
  [[nodiscard]] SqlResult<std::vector<std::uint8_t>> column_blob(int index) const;
  // NULL gives nullopt; any other type than text is an error.
  [[nodiscard]] SqlResult<std::optional<std::string>> column_optional_text(int index) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  [[nodiscard]] Error error() const;
  [[nodiscard]] SqlResult<void> checked(int rc) const;
  [[nodiscard]] std::optional<Error> type_error(int index, int wanted) const;

  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace qm::sqlite
