/*
 * Runs the history operations asked for on the main thread. Reloading and deleting one entry act
 * on state_ at once; recording, clearing, exporting and pruning become jobs in queue_. The work of
 * a job gets a root path and its other inputs by value, never `this`, so state_ is touched only by
 * the calls made here and by the completions that come back through the main executor. A
 * completion frees the worker slot, deals with the answer, then starts the next job. Pictures go
 * round the queue, each with a task of its own.
 */
#include "history/history_service.h"

#include "history/history_lifecycle.h"
#include "log/log.h"

namespace qm::history {

namespace {
constexpr std::string_view kTarget = "quimbral_desktop_vexa::history";

// A file that could not be cleaned up does not fail its operation: deleting, clearing and pruning
// call this and still log their success. Each warning gets its own line, and no warnings means no
// line.
void log_cleanup(const std::vector<std::string>& warnings, std::string_view operation) {
  for (const auto& warning : warnings) {
    log::warn(kTarget, "History file clean-up failed", {{"operation", operation}, {"error", warning}});
  }
}
}  // namespace

// The store is opened before any member exists, because the constructor delegated to takes a
// finished state.
HistoryService::HistoryService(core::Executor& main, core::Executor& background,
                               const std::filesystem::path& settings_path, bool sample_fixture)
    : HistoryService(main, background, HistoryState::from_open(open_history_store(settings_path, sample_fixture))) {}

// background_ is kept as a reference and used by each later spawn, so the executor must outlive
// the service.
HistoryService::HistoryService(core::Executor& main, core::Executor& background, HistoryState state)
    : core::Observable(main), background_(background), state_(std::move(state)) {}

void HistoryService::record_lookup(HistoryLookupRecording run) {
  // This test comes before begin_record, so a run dropped here never has its snapshot id seen by
  // the state.
  if (run.trigger != HistoryTrigger::Hotkey || !run.crop) return;
  // The state is asked before anything is queued. A snapshot id it already knows ends the call
  // with no log line and no notification; a new one yields the root that the job will work in.
  const HistoryRecordBegin begin = state_.begin_record(run.snapshot_id);
  switch (begin.kind) {
    case HistoryRecordBegin::Kind::AlreadyRecorded:
      return;
    case HistoryRecordBegin::Kind::Unavailable:
      log::error(kTarget, "History record rejected",
                 {{"operation", "history_record"},
                  {"snapshot_id", run.snapshot_id},
                  {"reason", begin.message},
                  {"user_event", "Completed lookup was not saved because history is unavailable."}});
      // No job follows a refusal, so this is the only notification observers get for this lookup.
      notify();
      return;
    case HistoryRecordBegin::Kind::Start: {
      log::info(kTarget, "History record requested",
                {{"operation", "history_record"},
                 {"snapshot_id", run.snapshot_id},
                 {"trigger", history_trigger_text(run.trigger)},
                 {"term", run.log_term()},
                 {"source_language", run.source_language},
                 {"target_language", run.target_language},
                 {"user_event", "Saving '" + run.log_term() + "' to durable history."}});
      // Both languages are copied before the run is moved. Braced initialisers are evaluated left
      // to right, so `std::move(run)` would already have emptied these strings by the time the
      // last two members of QueuedRecord were set.
      std::string source = run.source_language;
      std::string target = run.target_language;
      enqueue(QueuedRecord{std::move(run), begin.root, std::move(source), std::move(target)});
      // Notifying after the job is queued lets an observer that reads busy() see it counted.
      notify();
      return;
    }
  }
}

// Applies a worker's answer to the state first and logs from the report the state gives back, so
// the entry count in the log is the one after the answer was applied. Whatever the outcome,
// observers are notified once, at the end.
void HistoryService::finish_record(std::uint64_t snapshot_id, HistoryRecordAnswer answer) {
  const HistoryRecordReport report = state_.finish_record(snapshot_id, std::move(answer));
  switch (report.kind) {
    case HistoryRecordReport::Kind::Skipped:
      log::debug(kTarget, "History record skipped", {{"operation", "history_record"}, {"snapshot_id", snapshot_id}});
      break;
    case HistoryRecordReport::Kind::Failed:
      log::error(kTarget, "History record failed",
                 {{"operation", "history_record"},
                  {"snapshot_id", snapshot_id},
                  {"error", report.message},
                  {"user_event", "Failed to save lookup history: " + report.message}});
      break;
    case HistoryRecordReport::Kind::Saved:
      log::info(kTarget, "History record finished",
                {{"operation", "history_record"},
                 {"snapshot_id", report.snapshot_id},
                 {"term", report.term},
                 {"entry_count", report.entry_count},
                 {"user_event", "Saved '" + report.term + "' to durable history."}});
      break;
  }
  notify();
}

// Runs directly on the calling thread and does not wait for queued jobs. A failure is logged and
// still notifies.
void HistoryService::reload() {
  auto count = state_.reload();
  if (count) {
    log::info(kTarget, "History entries reloaded",
              {{"operation", "history_reload"},
               {"count", *count},
               {"user_event", "Loaded " + std::to_string(*count) + " durable history entries."}});
  } else {
    log::error(kTarget, "History reload failed",
               {{"operation", "history_reload"},
                {"error", count.error().message()},
                {"user_event", "Failed to load history: " + count.error().message()}});
  }
  notify();
}

// Like reload(), this skips the queue and has finished when it returns.
void HistoryService::delete_entry(std::uint64_t entry_id) {
  auto deleted = state_.delete_entry(entry_id);
  const std::string id = std::to_string(entry_id);
  if (!deleted) {
    log::error(kTarget, "History delete failed",
               {{"operation", "history_delete"},
                {"entry_id", entry_id},
                {"error", deleted.error().message()},
                {"user_event", "Failed to delete history entry " + id + ": " + deleted.error().message()}});
  } else {
    // Warnings are logged before the two successes part, so an entry that was already removed
    // still reports files that would not go. That case counts as a success, since the entry is
    // gone either way.
    log_cleanup(deleted->cleanup_warnings, "history_delete");
    if (deleted->already_removed) {
      log::info(kTarget, "History entry was already removed",
                {{"operation", "history_delete"},
                 {"entry_id", entry_id},
                 {"user_event", "History entry " + id + " was already removed."}});
    } else {
      log::info(kTarget, "History entry deleted",
                {{"operation", "history_delete"},
                 {"entry_id", entry_id},
                 {"user_event", "Deleted history entry " + id + "."}});
    }
  }
  notify();
}

void HistoryService::clear() {
  const HistoryClearBegin begin = state_.begin_clear();
  switch (begin.kind) {
    case HistoryClearBegin::Kind::Unavailable:
      // The refusal is wrapped as a failed outcome, so it is logged and notified exactly as a
      // clear that failed in the background.
      report_clear(Err{HistoryStoreFailure::unavailable(begin.message)});
      return;
    case HistoryClearBegin::Kind::Start:
      enqueue(QueuedClear{begin.root});
      return;
  }
}

void HistoryService::report_clear(Result<HistoryCleanup, HistoryStoreFailure> outcome) {
  if (outcome) {
    log_cleanup(outcome->warnings, "history_clear");
    log::info(kTarget, "History cleared", {{"operation", "history_clear"}, {"user_event", "Cleared durable history."}});
  } else {
    log::error(kTarget, "History clear failed",
               {{"operation", "history_clear"},
                {"error", outcome.error().message()},
                {"user_event", "Failed to clear history: " + outcome.error().message()}});
  }
  notify();
}

// When the history is unavailable, `finished` is called before this function returns; otherwise it
// is called later, from the job's completion. A caller must be ready for both.
void HistoryService::export_to(HistoryExportFormat format, std::filesystem::path destination,
                               ExportFinished finished) {
  const HistoryExportBegin begin = state_.begin_export();
  switch (begin.kind) {
    case HistoryExportBegin::Kind::Unavailable:
      report_export(format, Err{HistoryExportError::unavailable(begin.message)}, finished);
      return;
    case HistoryExportBegin::Kind::Start:
      enqueue(QueuedExport{begin.root, format, std::move(destination), std::move(finished)});
      notify();
      return;
  }
}

// The running export comes first because it is older than anything queued. Behind a running
// recording, a queue of clear, CSV export, prune gives Csv.
std::optional<HistoryExportFormat> HistoryService::running_export() const {
  if (running_export_) return running_export_;
  for (const auto& job : queue_) {
    if (const auto* queued = std::get_if<QueuedExport>(&job)) return queued->format;
  }
  return std::nullopt;
}

void HistoryService::report_export(HistoryExportFormat format, HistoryExportResult result,
                                   const ExportFinished& finished) {
  // Every export result passes through the state here, including one refused before it was queued,
  // and it is the state's version that gets logged and handed on.
  const HistoryExportResult reported = state_.finish_export(std::move(result));
  const std::string label(history_export_label(format));
  if (reported) {
    const std::string path = reported->path.string();
    log::info(kTarget, "History exported",
              {{"operation", "history_export"},
               {"format", label},
               {"entry_count", reported->entry_count},
               {"path", path},
               {"user_event", "Exported " + std::to_string(reported->entry_count) + " history entries to " + path + "."}});
  } else {
    log::error(kTarget, "History export failed",
               {{"operation", "history_export"},
                {"format", label},
                {"error", reported.error().message()},
                {"user_event", "Failed to export history: " + reported.error().message()}});
  }
  notify();
  // Called last, after the log line and the notification. The overload without a callback passes
  // an empty function, which must not be called.
  if (finished) finished(reported);
}

void HistoryService::prune_after_start() {
  std::optional<std::filesystem::path> root = state_.begin_prune_after_start();
  // No root means there is nothing to prune, so no job is queued.
  if (!root) return;
  enqueue(QueuedPrune{std::move(*root)});
}

// Each task is kept in image_tasks_ under its own number, so several pictures can load at once and
// destroying the service drops them all. The completion must not run before emplace has stored the
// handle, or it would find nothing to take out and the handle would stay in the map.
void HistoryService::load_image(HistoryImageRequest request, HistoryImageLoaded loaded) {
  const std::uint64_t task = next_image_task_++;
  image_tasks_.emplace(
      task, core::spawn(
                background_, main_executor(),
                [request = std::move(request)](std::stop_token) mutable { return read_history_image(std::move(request)); },
                [this, task, loaded = std::move(loaded)](HistoryImage image) {
                  // This runs inside the very task whose handle it removes, so the handle is
                  // detached, not destroyed, as destroying it would cancel. It leaves the map
                  // before `loaded` runs, which may then ask for another picture.
                  if (auto done = image_tasks_.extract(task)) done.mapped().detach();
                  loaded(std::move(image));
                }));
}

// An empty worker_task_ means the slot is free. Otherwise the job just waits, and the running
// job's completion gets to it through start_next().
void HistoryService::enqueue(Job job) {
  queue_.push_back(std::move(job));
  if (worker_task_.is_empty()) start_next();
}

void HistoryService::start_next() {
  if (queue_.empty()) return;
  Job job = std::move(queue_.front());
  queue_.pop_front();
  if (auto* record = std::get_if<QueuedRecord>(&job)) {
    // Copied out because the record is moved into the worker's lambda, while the completion still
    // needs the id to report under.
    const std::uint64_t snapshot_id = record->run.snapshot_id;
    worker_task_ = core::spawn(
        background_, main_executor(),
        [record = std::move(*record)](std::stop_token) {
          return record_lookup_history_on_worker(record.run, record.root, record.source_language,
                                                 record.target_language);
        },
        [this, snapshot_id](HistoryRecordAnswer answer) {
          // The slot is freed before the answer is reported, so observers notified by
          // finish_record() read busy() as false when nothing else waits.
          job_finished();
          finish_record(snapshot_id, std::move(answer));
          start_next();
        });
    return;
  }
  if (auto* prune = std::get_if<QueuedPrune>(&job)) {
    worker_task_ = core::spawn(
        background_, main_executor(),
        [root = std::move(prune->root)](std::stop_token) -> PruneAnswer {
          auto store = HistoryStore::open(root, kHistoryMaxEntries);
          // A store that does not open fails both halves with the same error, so the completion
          // needs no third case.
          if (!store) return {Err{store.error()}, Err{store.error()}};
          auto pruned = store->prune_over_limit();
          // The sweep the open left out; under the write lock, so a recording is never between steps.
          return {std::move(pruned), store->remove_orphan_files()};
        },
        [this](PruneAnswer answer) {
          job_finished();
          auto& pruned = answer.pruned;
          log_orphan_sweep(answer.swept, "history_retention");
          if (pruned) {
            log_cleanup(pruned->cleanup.warnings, "history_retention");
            log::info(kTarget, "History pruned after start",
                      {{"operation", "history_retention"}, {"pruned_count", pruned->pruned_ids.size()}});
          } else {
            // The rows stay; the next recording prunes with the same rule.
            log::warn(kTarget, "History prune after start failed",
                      {{"operation", "history_retention"}, {"error", pruned.error().display()}});
          }
          start_next();
        });
    return;
  }
  if (auto* queued = std::get_if<QueuedExport>(&job)) {
    // The job has left queue_ by now, so without this running_export() would not find it while it
    // runs.
    running_export_ = queued->format;
    struct ExportAnswer {
      HistoryExportResult result;
      std::vector<HistoryExportWarning> warnings;
    };
    worker_task_ = core::spawn(
        background_, main_executor(),
        [root = queued->root, format = queued->format, destination = queued->destination](std::stop_token) {
          std::vector<HistoryExportWarning> warnings;
          auto store = HistoryStore::open(root, kHistoryMaxEntries);
          if (!store) return ExportAnswer{Err{HistoryExportError::store(store.error())}, {}};
          auto result = export_history(*store, format, destination, warnings);
          return ExportAnswer{std::move(result), std::move(warnings)};
        },
        [this, format = queued->format, finished = std::move(queued->finished)](ExportAnswer answer) {
          job_finished();
          // Reset before the report, so the notification no longer shows this export; if another
          // is queued, running_export() names that one instead.
          running_export_.reset();
          // An unreadable capture is only a warning beside the result, logged whether the export
          // succeeded or failed.
          for (const auto& warning : answer.warnings) {
            log::warn(kTarget, "History capture unreadable for Anki export",
                      {{"operation", "history_export"}, {"path", warning.path.string()}, {"error", warning.error}});
          }
          report_export(format, std::move(answer.result), finished);
          start_next();
        });
    return;
  }
  // QueuedClear is the one alternative left after the three tests above. A new kind of Job needs
  // its own branch before this point, or std::get would throw.
  worker_task_ = core::spawn(
      background_, main_executor(),
      [root = std::get<QueuedClear>(job).root](std::stop_token) -> HistoryResultOf<HistoryCleanup> {
        auto store = HistoryStore::open(root, kHistoryMaxEntries);
        if (!store) return Err{std::move(store).error()};
        return store->clear();
      },
      [this](HistoryResultOf<HistoryCleanup> cleared) {
        job_finished();
        report_clear(state_.finish_clear(std::move(cleared)));
        start_next();
      });
}

// The finished job's handle is done with; the slot is free for the next.
void HistoryService::job_finished() { worker_task_.detach(); }

}  // namespace qm::history
