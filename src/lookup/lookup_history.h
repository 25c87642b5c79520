#pragma once
// Hands finished lookup runs to the history service: the run becomes the plain recording the
// service takes (the crop's pixels are read later, on the recording's thread). Main thread only.
#include <memory>
#include <string>

#include "history/history_recording.h"
#include "history/history_service.h"
#include "lookup/lookup_ports.h"
#include "lookup/lookup_run.h"

namespace qm::lookup {

// What the history reads of a run. `monitor_name` is the capture backend's name for its crops.
[[nodiscard]] history::HistoryLookupRecording history_recording_of(const LookupRun& run, std::string monitor_name);

class LookupHistoryAdapter final : public LookupHistoryRecorder {
 public:
  explicit LookupHistoryAdapter(std::shared_ptr<history::HistoryService> history) : history_(std::move(history)) {}
  // The capture backend's name for its crops (ScreenGrabber::monitor_name), set with the
  // capture services. Until then recordings fail on the blank monitor name.
  void set_monitor_name(std::string name) { monitor_name_ = std::move(name); }
  void record_lookup(LookupRun run) override;

 private:
  std::shared_ptr<history::HistoryService> history_;
  std::string monitor_name_;
};

}  // namespace qm::lookup
