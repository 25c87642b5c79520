/*
 * Keeps the in-memory entry list in step with the durable store and numbers each change to it, so
 * a reader that remembers a revision can fetch just the rows that differ. Work done elsewhere
 * comes in two halves: a begin method checks for a store and hands out its root, and the matching
 * finish method takes the answer back. A successful reload, save, delete or clear also drops the
 * failure message that an earlier attempt left behind.
 */
#include "history/history_state.h"

#include <algorithm>
#include <unordered_set>

#include "history/history_lifecycle.h"

namespace qm::history {

// Removals of the later change are applied before its insertions, because an id in both of its
// lists was removed and then stored again. With 7 inserted here and 7 in both later lists, the
// first loop takes it out and the second puts it back; the other order would lose the row.
void HistoryChange::merge(const HistoryChange& later) {
  // A reset absorbs whatever follows it, since the reader has to read the whole list anyway.
  if (kind == Kind::Reset) return;
  if (later.kind == Kind::Reset) {
    *this = reset();
    return;
  }
  for (const std::uint64_t id : later.removed) {
    // Inserted in this change and removed in the later one: it never reached the reader.
    if (const auto found = std::find(inserted.begin(), inserted.end(), id); found != inserted.end()) {
      // Only the insertion is cancelled. If the id is also in `removed`, it stays there, because
      // the reader still shows the row from before that removal.
      inserted.erase(found);
      continue;
    }
    if (std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(id);
  }
  for (const std::uint64_t id : later.inserted) {
    if (std::find(inserted.begin(), inserted.end(), id) == inserted.end()) inserted.push_back(id);
  }
}

// Compares ids alone, through two hash sets, so the cost grows with the sum of both sizes and not
// their product. Inserted ids keep the order of `after`, removed ids that of `before`.
HistoryChange history_change_between(const std::vector<HistoryEntry>& before, const std::vector<HistoryEntry>& after) {
  std::unordered_set<std::uint64_t> old_ids;
  old_ids.reserve(before.size());
  for (const auto& entry : before) old_ids.insert(entry.id);
  std::unordered_set<std::uint64_t> new_ids;
  new_ids.reserve(after.size());
  HistoryChange change;
  for (const auto& entry : after) {
    new_ids.insert(entry.id);
    if (!old_ids.contains(entry.id)) change.inserted.push_back(entry.id);
  }
  for (const auto& entry : before) {
    if (!new_ids.contains(entry.id)) change.removed.push_back(entry.id);
  }
  return change;
}

HistoryChange HistoryState::changes_since(std::uint64_t since) const {
  // Tested before the empty log, so a reader at revision 0 of a fresh state gets no change instead
  // of a reset.
  if (since == revision) return {};
  // The oldest kept change must be the one right after `since`, or there is a gap. With 10 to 73
  // kept, a reader at 9 can still be served (10 > 10 is false), but one at 8 gets a reset.
  if (since > revision || changes.empty() || changes.front().first > since + 1) return HistoryChange::reset();
  HistoryChange merged;
  for (const auto& [at, change] : changes) {
    if (at > since) merged.merge(change);
  }
  return merged;
}

void HistoryState::note_change(HistoryChange change) {
  // An empty change takes no revision, so a reload that finds the same ids leaves readers up to
  // date.
  if (change.empty()) return;
  // Each change is stored under the revision it leads to, the first one under 1. The numbers stay
  // consecutive, which the gap test in changes_since relies on.
  changes.emplace_back(++revision, std::move(change));
  while (changes.size() > kHistoryChangesKept) changes.pop_front();
}

void HistoryState::replace_entries(std::vector<HistoryEntry> next) {
  // Has to run before the move below, while the old list is still there to compare.
  HistoryChange change = history_change_between(entries, next);
  entries = std::move(next);
  note_change(std::move(change));
}

HistoryState HistoryState::from_open(HistoryOpenResult open) {
  HistoryState state;
  state.entries = std::move(open.entries);
  state.store = std::move(open.store);
  state.unavailable_message = std::move(open.unavailable_message);
  state.over_limit_at_open = open.over_limit;
  return state;
}

std::optional<std::filesystem::path> HistoryState::begin_prune_after_start() {
  if (!over_limit_at_open) return std::nullopt;
  // Cleared before the store is checked, so an unavailable store uses up the single chance too.
  over_limit_at_open = false;
  if (!store || unavailable_message) return std::nullopt;
  return store->root();
}

std::string HistoryState::mark_unavailable() {
  unavailable_message = std::string(kHistoryUnavailable);
  return *unavailable_message;
}

HistoryRecordBegin HistoryState::begin_record(std::uint64_t snapshot_id) {
  // Checked ahead of the store, so a known id answers AlreadyRecorded and leaves the failure
  // message alone even when there is no store.
  if (finished_record_ids.contains(snapshot_id) || pending_record_ids.contains(snapshot_id)) {
    return {HistoryRecordBegin::Kind::AlreadyRecorded, {}, {}};
  }
  if (!store) return {HistoryRecordBegin::Kind::Unavailable, {}, mark_unavailable()};
  pending_record_ids.insert(snapshot_id);
  return {HistoryRecordBegin::Kind::Start, store->root(), {}};
}

// Skipped and failed ids leave the pending set without entering the finished one, so the same
// lookup may be started again; a saved id is refused from then on.
HistoryRecordReport HistoryState::finish_record(std::uint64_t snapshot_id, HistoryRecordAnswer answer) {
  pending_record_ids.erase(snapshot_id);
  HistoryRecordReport report;
  report.snapshot_id = snapshot_id;
  if (std::holds_alternative<HistoryRecordSkipped>(answer)) {
    report.kind = HistoryRecordReport::Kind::Skipped;
  } else if (auto* failed = std::get_if<HistoryRecordFailed>(&answer)) {
    report.kind = HistoryRecordReport::Kind::Failed;
    report.message = failed->message;
    unavailable_message = failed->message;
  } else {
    auto& saved = std::get<HistoryRecordOutcome>(answer);
    finished_record_ids.insert(saved.snapshot_id);
    if (saved.entries) replace_entries(std::move(*saved.entries));  // else the next reload shows the new entry
    unavailable_message.reset();
    report.kind = HistoryRecordReport::Kind::Saved;
    report.term = std::move(saved.term);
    report.snapshot_id = saved.snapshot_id;
    report.entry_count = entries.size();
  }
  return report;
}

Result<std::size_t, HistoryStoreFailure> HistoryState::reload() {
  if (!store) return Err{HistoryStoreFailure::unavailable(mark_unavailable())};
  auto read = reload_history_entries(*store);
  if (!read) {
    unavailable_message = read.error().message();
    return Err{std::move(read).error()};
  }
  replace_entries(std::move(*read));
  unavailable_message.reset();
  return entries.size();
}

Result<HistoryDeleteOutcome, HistoryStoreFailure> HistoryState::delete_entry(std::uint64_t entry_id) {
  if (!store) return Err{HistoryStoreFailure::unavailable(mark_unavailable())};
  auto deleted = store->delete_entry(entry_id);
  if (!deleted) {
    HistoryStoreFailure failure = HistoryStoreFailure::store(deleted.error());
    unavailable_message = failure.message();
    return Err{std::move(failure)};
  }
  HistoryDeleteOutcome outcome;
  outcome.cleanup_warnings = std::move(deleted->cleanup.warnings);
  if (deleted->deleted) {
    // The store may hold a row this list has not read yet, so a change is noted only when a row
    // really left the list.
    if (std::erase_if(entries, [entry_id](const HistoryEntry& e) { return e.id == entry_id; }) > 0) {
      note_change({HistoryChange::Kind::Rows, {}, {entry_id}});
    }
    unavailable_message.reset();
    return outcome;
  }
  // Already gone from the store: the list is read again to show what it holds now.
  if (auto reloaded = reload(); !reloaded) return Err{std::move(reloaded).error()};
  outcome.already_removed = true;
  return outcome;
}

// The entries stay in the list until finish_clear reports success.
HistoryClearBegin HistoryState::begin_clear() {
  if (!store) return {HistoryClearBegin::Kind::Unavailable, {}, mark_unavailable()};
  return {HistoryClearBegin::Kind::Start, store->root(), {}};
}

Result<HistoryCleanup, HistoryStoreFailure> HistoryState::finish_clear(HistoryResultOf<HistoryCleanup> cleared) {
  if (!cleared) {
    HistoryStoreFailure failure = HistoryStoreFailure::store(cleared.error());
    unavailable_message = failure.message();
    return Err{std::move(failure)};
  }
  entries.clear();
  // A reset never counts as empty, so the revision advances even if the list held nothing.
  note_change(HistoryChange::reset());
  unavailable_message.reset();
  return std::move(*cleared);
}

HistoryExportBegin HistoryState::begin_export() {
  if (!store) return {HistoryExportBegin::Kind::Unavailable, {}, mark_unavailable()};
  return {HistoryExportBegin::Kind::Start, store->root(), {}};
}

HistoryExportResult HistoryState::finish_export(HistoryExportResult result) { return result; }

}  // namespace qm::history
