#pragma once
// The history database: root/store.db (SQLite, write-ahead log, 5000 ms busy wait, schema
// version 1) and the entries' two lossless WebP images, root/capture/{name} and
// root/thumbnails/{name}, kept to the newest `max_entries` entries.
//
// Rows and files move together: an insert takes the write lock (BEGIN IMMEDIATE) before it
// checks the id and the file name, writes both images through unique temporary files, inserts
// the row and prunes the oldest rows in the same transaction. A failed insert removes the images
// it wrote. Files of pruned or deleted rows are removed after the commit, where a failure is only
// a warning: the rows are already right. A process killed part-way leaves at most image files no
// row names (or their temporaries), which remove_orphan_files takes away.
//
// Each store owns one connection behind a mutex, so a store may be used from any one thread at a
// time; two stores on one root are ordered by SQLite's locks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/history_entry.h"

namespace qm::history {

// What went wrong after the rows were already right: file removals that failed or were refused.
struct HistoryCleanup {
  std::vector<std::string> warnings;
  std::size_t files_removed = 0;
};

struct HistoryInsertReport {
  std::vector<std::uint64_t> pruned_ids;  // oldest first
  HistoryCleanup cleanup;
};

struct HistoryDeleteReport {
  bool deleted = false;  // false: no row had that id, and no file was touched
  HistoryCleanup cleanup;
};

// A listing that leaves out the rows that do not read.
struct HistoryListing {
  std::vector<HistoryEntry> entries;      // newest first
  std::vector<HistoryError> unreadable;   // one per row left out, in list order; each names its row's id
};

// The steps of an insert, for a test that stops a process at one of them.
enum class InsertStep { CaptureWritten, ThumbnailWritten, RowInserted, Committed };

class HistoryStore {
 public:
  static constexpr std::int64_t kSchemaVersion = 1;

  // Creates root, root/capture and root/thumbnails (with parents), opens or creates store.db,
  // checks it whole (PRAGMA integrity_check: a damaged file is refused, "SQLite error: the history
  // store is damaged: {SQLite's first finding}"), sets the pragmas and creates the schema on
  // version 0. Another version is refused. A refused file is left untouched, its write-ahead log
  // included.
  [[nodiscard]] static HistoryResultOf<HistoryStore> open(const std::filesystem::path& root, std::size_t max_entries);

  HistoryStore(HistoryStore&&) noexcept;
  HistoryStore& operator=(HistoryStore&&) noexcept;
  ~HistoryStore();

  [[nodiscard]] const std::filesystem::path& root() const;
  [[nodiscard]] std::size_t max_entries() const;
  // root/capture/name and root/thumbnails/name; no check and no file access.
  [[nodiscard]] std::filesystem::path capture_path(std::string_view name) const;
  [[nodiscard]] std::filesystem::path thumbnail_path(std::string_view name) const;

  // Checks the entry (file name, monitor name, languages, both images, id range), then stores it
  // with its images and prunes to the newest max_entries (oldest captured_at first, the smaller
  // id first on a tie; the new entry takes part). An id or file name that is already stored is
  // refused before any file is written.
  [[nodiscard]] HistoryResultOf<HistoryInsertReport> insert(const NewHistoryEntry& entry);
  // Newest first (captured_at, then id, descending). One row that does not read fails the whole
  // listing; the error names that row's id.
  [[nodiscard]] HistoryResultOf<std::vector<HistoryEntry>> list_newest_first() const;
  // The newest `limit` entries only, in the same order: what a store over its limit shows once
  // it is pruned, read without parsing the rows that go.
  [[nodiscard]] HistoryResultOf<std::vector<HistoryEntry>> list_newest_first(std::size_t limit) const;
  [[nodiscard]] HistoryResultOf<std::uint64_t> count_entries() const;
  // The retention of an insert without the insert: the rows beyond max_entries go in one
  // transaction, then their files (a file that will not go is a warning). A store within its
  // limit is left as it is.
  [[nodiscard]] HistoryResultOf<HistoryInsertReport> prune_over_limit();
  // The same order, but a row that does not read is left out and reported instead of failing the
  // listing. Only a query that cannot run fails the call.
  [[nodiscard]] HistoryResultOf<HistoryListing> list_readable_newest_first() const;
  [[nodiscard]] HistoryResultOf<std::vector<HistoryExportEntry>> export_newest_first() const;
  // Deletes the row and then its two files. A stored file name that fails check_stored_filename
  // removes no file (a warning says so).
  [[nodiscard]] HistoryResultOf<HistoryDeleteReport> delete_entry(std::uint64_t id);
  // Deletes every row, then empties both image folders (each removed and made again).
  [[nodiscard]] HistoryResultOf<HistoryCleanup> clear();
  // Removes files in the two image folders that no row names (the leftovers of an interrupted
  // insert or clean-up), under the write lock so that no insert is between its steps.
  [[nodiscard]] HistoryResultOf<HistoryCleanup> remove_orphan_files();

  // Tests only: called on the inserting thread after each step of every insert.
  void set_insert_probe(std::function<void(InsertStep)> probe);

 private:
  struct Impl;
  enum class BadRow { FailsTheListing, IsLeftOut };
  explicit HistoryStore(std::unique_ptr<Impl> impl);
  [[nodiscard]] HistoryResultOf<HistoryListing> list_rows(BadRow bad_row,
                                                          std::optional<std::size_t> limit = std::nullopt) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::history
