#include "history/history_state.h"

#include <algorithm>

#include "history/history_lifecycle.h"

namespace qm::history {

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
  over_limit_at_open = false;
  if (!store || unavailable_message) return std::nullopt;
  return store->root();
}

std::string HistoryState::mark_unavailable() {
  unavailable_message = std::string(kHistoryUnavailable);
  return *unavailable_message;
}

HistoryRecordBegin HistoryState::begin_record(std::uint64_t snapshot_id) {
  if (finished_record_ids.contains(snapshot_id) || pending_record_ids.contains(snapshot_id)) {
    return {HistoryRecordBegin::Kind::AlreadyRecorded, {}, {}};
  }
  if (!store) return {HistoryRecordBegin::Kind::Unavailable, {}, mark_unavailable()};
  pending_record_ids.insert(snapshot_id);
  return {HistoryRecordBegin::Kind::Start, store->root(), {}};
}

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
    if (saved.entries) entries = std::move(*saved.entries);  // else the next reload shows the new entry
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
  entries = std::move(*read);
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
    std::erase_if(entries, [entry_id](const HistoryEntry& e) { return e.id == entry_id; });
    unavailable_message.reset();
    return outcome;
  }
  // Already gone from the store: the list is read again to show what it holds now.
  if (auto reloaded = reload(); !reloaded) return Err{std::move(reloaded).error()};
  outcome.already_removed = true;
  return outcome;
}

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
  unavailable_message.reset();
  return std::move(*cleared);
}

HistoryExportBegin HistoryState::begin_export() {
  if (!store) return {HistoryExportBegin::Kind::Unavailable, {}, mark_unavailable()};
  return {HistoryExportBegin::Kind::Start, store->root(), {}};
}

HistoryExportResult HistoryState::finish_export(HistoryExportResult result) { return result; }

}  // namespace qm::history
