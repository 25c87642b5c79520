#pragma once
// The settings save worker: a thread that takes the newest waiting save request, writes the
// file and reports the outcome. However many requests arrive during a write, the next pass
// writes only the newest.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/channel.h"
#include "settings/settings_file.h"
#include "settings/settings_state.h"

namespace qm::settings {

// The newest generation the worker has finished (written or failed), for a bounded wait at
// Quit. Shared between the worker thread and the main thread.
class SaveProgress {
 public:
  void finished(std::uint64_t generation);
  // True once a generation >= `generation` has finished, false when `limit` passed first.
  [[nodiscard]] bool wait_for(std::uint64_t generation, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::uint64_t> finished_;
};

// One pass: starting from `first`, drops every request already waiting in favour of the newer
// one, writes the newest and logs the write. Returns the result to report.
[[nodiscard]] SettingsSaveResult write_newest_settings_request(SettingsSaveRequest first,
                                                              core::Receiver<SettingsSaveRequest>& requests,
                                                              const AppSettingsStore& writer);

// The worker's loop; returns when the request channel closes or a result cannot be delivered.
void run_settings_save_worker(core::Receiver<SettingsSaveRequest> requests, core::Sender<SettingsSaveResult> results,
                              AppSettingsStore writer, std::shared_ptr<SaveProgress> progress);

}  // namespace qm::settings
