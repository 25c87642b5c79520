#pragma once
// The startup store: the stage every lookup waits on. A start-up error found while the stores
// were built puts it in InitFailed for good. Permission polling and the starter dictionaries
// come with the startup lifecycle.
#include <memory>
#include <optional>
#include <string>

#include "core/observable.h"
#include "core/task.h"
#include "dictionary/dictionary_store.h"
#include "settings/settings_store.h"

namespace qm::startup {

enum class StartupStageKind { PermissionCheck, PreparingAssets, Initializing, InitFailed, Ready };

struct StartupStage {
  StartupStageKind kind = StartupStageKind::PermissionCheck;
  std::string message;
};

class Startup final : public core::Observable {
 public:
  Startup(core::Executor& main, std::shared_ptr<settings::SettingsStore> settings,
          std::shared_ptr<dictionary::DictionaryStore> dictionary, std::optional<std::string> start_error,
          bool mock_permissions_granted, std::optional<std::string> lang)
      : Observable(main),
        settings_(std::move(settings)),
        dictionary_(std::move(dictionary)),
        mock_permissions_granted_(mock_permissions_granted),
        lang_(std::move(lang)) {
    if (start_error) stage_ = {StartupStageKind::InitFailed, *start_error};
  }
  [[nodiscard]] const StartupStage& stage() const { return stage_; }
  [[nodiscard]] bool is_ready() const { return stage_.kind == StartupStageKind::Ready; }
  core::Task lifecycle_task;

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<dictionary::DictionaryStore> dictionary_;
  StartupStage stage_;
  bool mock_permissions_granted_;
  std::optional<std::string> lang_;
};

}  // namespace qm::startup
