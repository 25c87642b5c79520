#include "settings/save_worker.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "log/log.h"

namespace qm::settings {

namespace {
constexpr std::string_view kTarget = "quimbral_desktop_vexa::settings";
}

void SaveProgress::finished(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (!finished_ || *finished_ < generation) finished_ = generation;
  }
  changed_.notify_all();
}

bool SaveProgress::wait_for(std::uint64_t generation, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return finished_ && *finished_ >= generation; });
}

SettingsSaveResult write_newest_settings_request(SettingsSaveRequest first,
                                                 core::Receiver<SettingsSaveRequest>& requests,
                                                 const AppSettingsStore& writer) {
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t coalesced_requests = 0;
  SettingsSaveRequest request = std::move(first);
  for (;;) {
    auto newer = requests.try_recv();
    if (newer.status != core::ReceiveStatus::Message) break;
    request = std::move(*newer.message);
    ++coalesced_requests;
  }

  const auto result = writer.save(request.settings);

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto elapsed_ms = static_cast<std::uint64_t>(
      std::max<std::chrono::milliseconds::rep>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  const std::string path = display_path(writer.path());
  if (result) {
    log::debug(kTarget, "Settings write finished",
               {{"operation", "settings_save_worker"},
                {"path", path},
                {"generation", request.generation},
                {"elapsed_ms", elapsed_ms},
                {"coalesced_requests", coalesced_requests}});
    return {request.generation, std::nullopt};
  }
  std::string error = result.error().message();
  log::error(kTarget, "Settings write failed",
             {{"operation", "settings_save_worker"},
              {"path", path},
              {"generation", request.generation},
              {"elapsed_ms", elapsed_ms},
              {"coalesced_requests", coalesced_requests},
              {"error", error}});
  return {request.generation, std::move(error)};
}

void run_settings_save_worker(core::Receiver<SettingsSaveRequest> requests, core::Sender<SettingsSaveResult> results,
                              AppSettingsStore writer, std::shared_ptr<SaveProgress> progress) {
  for (;;) {
    auto request = requests.recv();
    if (!request) break;
    SettingsSaveResult result = write_newest_settings_request(std::move(*request), requests, writer);
    if (progress) progress->finished(result.generation);
    if (!results.send(std::move(result))) {
      log::warn(kTarget, "Settings save result receiver disconnected", {{"operation", "settings_save_worker"}});
      break;
    }
  }
  log::info(kTarget, "Settings save worker stopped",
            {{"operation", "settings_save_worker"}, {"path", display_path(writer.path())}});
}

}  // namespace qm::settings
