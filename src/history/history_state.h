#pragma once
// The main thread's model of the durable history: the entries as last read (newest first), the
// main thread's store, the last failure text, and the snapshot ids whose recording is pending or
// saved (so each lookup is recorded at most once). Transitions return plain outcomes; the service
// logs and notifies. Main thread only.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/history_errors.h"
#include "history/history_export.h"
#include "history/history_recording.h"
#include "qm/history_store.h"

namespace qm::history {

inline constexpr std::string_view kHistoryUnavailable = "History storage is unavailable.";

// What changed in the entries, by id. A stored entry never changes, so its id stands for its
// contents: a list that shows the entries inserts and removes those rows instead of reading the
// whole list again. A reset says nothing of what changed (the entries were cleared, or the changes
// asked for are older than the state keeps): the list is read whole.
struct HistoryChange {
  enum class Kind { Rows, Reset };
  Kind kind = Kind::Rows;
  std::vector<std::uint64_t> inserted;
  std::vector<std::uint64_t> removed;  // an id removed and stored again is in both

  [[nodiscard]] static HistoryChange reset() { return {Kind::Reset, {}, {}}; }
  [[nodiscard]] bool empty() const { return kind == Kind::Rows && inserted.empty() && removed.empty(); }
  // This change followed by `later`: an id inserted then removed is gone from both lists.
  void merge(const HistoryChange& later);
  bool operator==(const HistoryChange&) const = default;
};
// The ids in `after` that `before` does not hold, and the other way round.
[[nodiscard]] HistoryChange history_change_between(const std::vector<HistoryEntry>& before,
                                                   const std::vector<HistoryEntry>& after);
// How many changes the state keeps for readers that are behind; an older revision gets a reset.
inline constexpr std::size_t kHistoryChangesKept = 64;

struct HistoryOpenResult {
  std::vector<HistoryEntry> entries;
  std::optional<HistoryStore> store;
  std::optional<std::string> unavailable_message;
  // The store held more rows than it keeps (an older install, a copied folder): only the newest
  // were read, and the rest wait for prune_after_start.
  bool over_limit = false;
};

struct HistoryRecordBegin {
  enum class Kind { Start, AlreadyRecorded, Unavailable };
  Kind kind = Kind::AlreadyRecorded;
  std::filesystem::path root;  // Start: where the recording opens its own store
  std::string message;         // Unavailable
};

struct HistoryRecordReport {
  enum class Kind { Skipped, Failed, Saved };
  Kind kind = Kind::Skipped;
  std::string message;  // Failed
  std::string term;     // Saved
  std::uint64_t snapshot_id = 0;
  std::size_t entry_count = 0;
};

struct HistoryDeleteOutcome {
  bool already_removed = false;
  std::vector<std::string> cleanup_warnings;
};

struct HistoryClearBegin {
  enum class Kind { Start, Unavailable };
  Kind kind = Kind::Unavailable;
  std::filesystem::path root;
  std::string message;
};

struct HistoryExportBegin {
  enum class Kind { Start, Unavailable };
  Kind kind = Kind::Unavailable;
  std::filesystem::path root;
  std::string message;
};

struct HistoryState {
  std::vector<HistoryEntry> entries;
  std::optional<HistoryStore> store;
  std::optional<std::string> unavailable_message;
  std::set<std::uint64_t> pending_record_ids;
  std::set<std::uint64_t> finished_record_ids;  // saved ones; never pruned, not even by a clear
  bool over_limit_at_open = false;  // until the prune after start is queued
  // Counts the changes of `entries`; each transition that changes them adds one, with what it
  // changed, to `changes` (the newest kHistoryChangesKept).
  std::uint64_t revision = 0;
  std::deque<std::pair<std::uint64_t, HistoryChange>> changes;

  [[nodiscard]] static HistoryState from_open(HistoryOpenResult open);

  // Everything that changed after `since` (a revision read earlier) up to `revision`, merged;
  // a reset when a change in between is no longer kept or was itself a reset.
  [[nodiscard]] HistoryChange changes_since(std::uint64_t since) const;
  // Replaces the entries with `next` and notes what changed.
  void replace_entries(std::vector<HistoryEntry> next);
  void note_change(HistoryChange change);

  [[nodiscard]] HistoryRecordBegin begin_record(std::uint64_t snapshot_id);
  // Clears the pending id whatever the answer.
  [[nodiscard]] HistoryRecordReport finish_record(std::uint64_t snapshot_id, HistoryRecordAnswer answer);
  // Sets and returns "History storage is unavailable.".
  std::string mark_unavailable();
  // The count read, or the failure (the entries stay).
  [[nodiscard]] Result<std::size_t, HistoryStoreFailure> reload();
  // A missing row re-reads the whole list and answers already_removed.
  [[nodiscard]] Result<HistoryDeleteOutcome, HistoryStoreFailure> delete_entry(std::uint64_t entry_id);
  // Clearing touches every image file, so it runs on a background thread with a store of its
  // own: begin_clear gives the root, finish_clear takes the store's answer.
  [[nodiscard]] HistoryClearBegin begin_clear();
  [[nodiscard]] Result<HistoryCleanup, HistoryStoreFailure> finish_clear(HistoryResultOf<HistoryCleanup> cleared);
  // An export reads every entry and writes a whole file, so it too runs on a background thread
  // with a store of its own. Its outcome is the caller's to show where the user asked for it:
  // the store's message is about the store, so an export never sets or clears it; the entries
  // never change.
  [[nodiscard]] HistoryExportBegin begin_export();
  // The root to prune, once, when the store was over its limit at open and is still available.
  [[nodiscard]] std::optional<std::filesystem::path> begin_prune_after_start();
  [[nodiscard]] HistoryExportResult finish_export(HistoryExportResult result);
};

}  // namespace qm::history
