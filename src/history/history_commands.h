#pragma once
// The History page's verbs, beside its snapshot; the history service implements them. Each
// queues its work in the background and returns at once; the service's notification brings the
// outcome back. Main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "history/history_export.h"

namespace qm::history {

class HistoryCommands {
 public:
  virtual ~HistoryCommands() = default;
  using ExportFinished = std::function<void(const HistoryExportResult&)>;
  virtual void reload() = 0;
  virtual void delete_entry(std::uint64_t entry_id) = 0;
  virtual void clear() = 0;
  // `finished` runs on the main thread with the outcome, after the service has notified.
  virtual void export_to(HistoryExportFormat format, std::filesystem::path destination, ExportFinished finished) = 0;
};

}  // namespace qm::history
