#pragma once
// The history store entity: owns the history state and the queue of its background jobs (each
// recording, and clearing), and is the only way the rest of the program changes the history.
// Every operation logs its outcome and notifies. Main thread only.
//
// Background jobs run one at a time, in the order they were asked for, and each one's result is
// applied before the next starts: a recording is never cancelled by a newer one, so every
// pending snapshot id is cleared, and a clear never overtakes a recording asked for before it.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <variant>

#include "core/observable.h"
#include "core/task.h"
#include "history/history_commands.h"
#include "history/history_export.h"
#include "history/history_images.h"
#include "history/history_recording.h"
#include "history/history_state.h"
#include "history/lookup_recorder.h"

namespace qm::history {

class HistoryService final : public core::Observable, public HistoryCommands, public LookupRecorder {
 public:
  // Opens the store at start (blocking, main thread); see open_history_store.
  HistoryService(core::Executor& main, core::Executor& background, const std::filesystem::path& settings_path,
                 bool sample_fixture);
  HistoryService(core::Executor& main, core::Executor& background, HistoryState state);

  [[nodiscard]] const HistoryState& state() const { return state_; }
  [[nodiscard]] bool available() const { return state_.store.has_value(); }
  // True while a background job is queued or running.
  [[nodiscard]] bool busy() const { return !worker_task_.is_empty() || !queue_.empty(); }

  // A finished lookup; recorded at most once per snapshot id. Runs that are not hotkey lookups
  // with a real crop are dropped without an event.
  void record_lookup(HistoryLookupRecording run) override;
  void finish_record(std::uint64_t snapshot_id, HistoryRecordAnswer answer);
  void reload() override;
  void delete_entry(std::uint64_t entry_id) override;
  // Runs on the background executor; the entries empty when it has finished.
  void clear() override;

  // `finished` is called on the main thread once an export has been logged and the service has
  // notified.
  // Queued like the other background jobs and run on the background executor with a store of its
  // own, so a large history never blocks the window. Logs "History exported" or "History export
  // failed", notifies, then calls `finished` with the outcome or the error text. The service
  // notifies when the export is queued too, so a page can show that it is running.
  void export_to(HistoryExportFormat format, std::filesystem::path destination, ExportFinished finished) override;
  void export_to(HistoryExportFormat format, std::filesystem::path destination) {
    export_to(format, std::move(destination), ExportFinished{});
  }
  // A store that held more entries than it keeps when it was opened is pruned to its newest 500
  // by a background job, with the rule of a recording (the rows in one transaction, then their
  // files), queued behind any job already waiting. Once per process; nothing otherwise. Called
  // once start-up is Ready, so that the pruning does not compete with it.
  void prune_after_start();
  // Reads and decodes a stored picture on the background executor, beside the queued jobs (a
  // picture never waits for a recording or an export), and calls `loaded` with it on the main
  // thread, never inside this call. Destroying the service drops the pictures still on their way.
  void load_image(HistoryImageRequest request, HistoryImageLoaded loaded);
  // The format of the oldest export queued or running; nullopt when none is.
  [[nodiscard]] std::optional<HistoryExportFormat> running_export() const;

 private:
  struct QueuedRecord {
    HistoryLookupRecording run;
    std::filesystem::path root;
    std::string source_language;
    std::string target_language;
  };
  struct QueuedClear {
    std::filesystem::path root;
  };
  struct QueuedPrune {
    std::filesystem::path root;
  };
  struct QueuedExport {
    std::filesystem::path root;
    HistoryExportFormat format = HistoryExportFormat::Csv;
    std::filesystem::path destination;
    ExportFinished finished;
  };
  struct PruneAnswer {
    HistoryResultOf<HistoryInsertReport> pruned;
    HistoryResultOf<HistoryCleanup> swept;
  };
  using Job = std::variant<QueuedRecord, QueuedClear, QueuedExport, QueuedPrune>;

  void enqueue(Job job);
  void start_next();
  void job_finished();
  void report_clear(Result<HistoryCleanup, HistoryStoreFailure> outcome);
  void report_export(HistoryExportFormat format, HistoryExportResult result, const ExportFinished& finished);

  core::Executor& background_;
  HistoryState state_;
  std::deque<Job> queue_;
  core::Task worker_task_;  // the running job; destroying the service cancels it
  std::optional<HistoryExportFormat> running_export_;  // the running job, when it is an export
  std::unordered_map<std::uint64_t, core::Task> image_tasks_;  // the pictures on their way
  std::uint64_t next_image_task_ = 0;
};

}  // namespace qm::history
