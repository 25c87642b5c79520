#pragma once
// The startup store: the single record of readiness that every lookup waits on. The lifecycle
// and the permission request buttons drive it; views read its stage and statuses. A start-up
// error found while the stores were built puts it in InitFailed for good. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/observable.h"
#include "core/task.h"
#include "dictionary/dictionary_store.h"
#include "platform/permissions.h"
#include "settings/settings_store.h"
#include "startup/startup_commands.h"
#include "startup/startup_model.h"
#include "startup/startup_snapshot.h"

namespace qm::startup {

// The preflight read. With the mock flag both are Granted and the provider is not asked.
[[nodiscard]] PermissionStatuses current_permission_statuses(bool mock_permissions_granted,
                                                             platform::PermissionProvider& provider);

// The stage log: "Startup stage changed" (info) when the stage name changes, else
// "Startup stage state refreshed" (debug).
void log_startup_stage_update(const StartupStage& previous, const StartupStage& next, std::string_view reason,
                              const std::string& message);

// What the starter-dictionary worker needs of the stores, gathered on the main thread.
struct StartupDictionaryContext {
  dictionary::DictionaryCatalogSource catalog_source;
  std::filesystem::path packs_dir;
  std::string source_language;
  std::string target_language;
};

class Startup final : public core::Observable, public StartupCommands {
 public:
  // Reads the permissions at once (also with a start-up error) and logs the first stage.
  // `permissions` must not be null.
  Startup(core::Executor& main, std::shared_ptr<settings::SettingsStore> settings,
          std::shared_ptr<dictionary::DictionaryStore> dictionary, std::optional<std::string> startup_error,
          bool mock_permissions_granted, std::optional<std::string> lang,
          std::shared_ptr<platform::PermissionProvider> permissions);

  [[nodiscard]] const StartupStage& stage() const { return stage_; }
  [[nodiscard]] const std::string& status_message() const { return status_message_; }
  [[nodiscard]] PermissionStatus screen_recording() const { return screen_recording_; }
  [[nodiscard]] PermissionStatus accessibility() const { return accessibility_; }
  [[nodiscard]] bool mock_permissions_granted() const { return mock_permissions_granted_; }
  [[nodiscard]] const std::optional<std::string>& lang() const { return lang_; }
  [[nodiscard]] bool is_ready() const { return stage_.kind() == StartupStageKind::Ready; }
  // As the provider names it now (it reads the environment once, when it is made).
  [[nodiscard]] platform::DisplaySession session() const { return permissions_->display_session(); }
  [[nodiscard]] bool outside_clicks() const { return outside_clicks_; }
  [[nodiscard]] bool outside_clicks_waived() const { return outside_clicks_waived_; }
  [[nodiscard]] StartupSnapshot snapshot() const;
  // Whether start-up may go past the permissions with `statuses`: both granted, and RECORD there
  // or gone without by the user's choice.
  [[nodiscard]] bool lets_start(const PermissionStatuses& statuses) const {
    return statuses.all_granted() && (statuses.outside_clicks || outside_clicks_waived_);
  }
  // Whether the failure page offers Retry: the stage is InitFailed at a step that can be mended
  // while the program runs, and a lifecycle was started that can be started again.
  [[nodiscard]] bool retry_offered() const;
  [[nodiscard]] platform::PermissionProvider& permissions() const { return *permissions_; }
  [[nodiscard]] const std::shared_ptr<settings::SettingsStore>& settings_store() const { return settings_; }
  [[nodiscard]] const std::shared_ptr<dictionary::DictionaryStore>& dictionary_store() const { return dictionary_; }

  // The only way the stage changes with a log entry. The same stage with the same message does
  // nothing at all; anything else logs, replaces the stage and the message, and notifies.
  void set_stage(StartupStage next, std::string_view reason, std::string message);

  // One permission poll's result. The first reading without RECORD is logged (once per process).
  void apply_permission_status(PermissionStatuses statuses);
  void apply_permission_status(PermissionStatus screen_recording, PermissionStatus accessibility,
                               std::string accessibility_hint = {}) {
    apply_permission_status(PermissionStatuses{screen_recording, accessibility, std::move(accessibility_hint), true});
  }
  // A status line / an install step of the starter-dictionary worker. Both only act while the
  // stage is PreparingAssets: a late worker message must not undo InitFailed or Ready.
  void apply_dictionary_status(std::string status);
  void apply_dictionary_progress(const dictionary::DictionaryStartupProgress& progress);
  // After a permission request button: re-reads both permissions. In Ready only logs.
  void refresh_permission_status(std::string message);
  // The Grant buttons (permission_requests.cpp): request, then re-read both.
  void request_screen_recording() override;
  void request_accessibility() override;
  // The user goes on without RECORD: remembered for the rest of the process, and with both
  // permissions granted the stage moves on at once (the lifecycle's next poll starts the work).
  void continue_without_outside_clicks() override;
  // The failure page's Retry: when offered, moves out of InitFailed and starts the lifecycle again
  // from its first permission read; otherwise only logs.
  void retry_startup() override;
  // How start_startup_lifecycle_if_due starts the lifecycle again for a retry.
  void set_restart(std::function<void()> restart) { restart_ = std::move(restart); }

  [[nodiscard]] StartupDictionaryContext startup_dictionary_context() const;
  // Applies the worker's Finished payload: hands the runtime to the dictionary store, seeds an
  // empty card order (`DictionaryState::seed_order_if_empty`) and saves it. True when the
  // dictionaries are ready; false after moving to InitFailed.
  bool finish_dictionary_preparation(DictionaryPreparationResult result);

  // The running lifecycle; empty until the start-up sequence starts it.
  core::Task lifecycle_task;

 private:
  [[nodiscard]] bool seed_dictionary_order_if_empty();
  void store_statuses(const PermissionStatuses& statuses);

  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<dictionary::DictionaryStore> dictionary_;
  std::shared_ptr<platform::PermissionProvider> permissions_;
  StartupStage stage_;
  std::string status_message_;
  PermissionStatus screen_recording_ = PermissionStatus::NotGranted;
  PermissionStatus accessibility_ = PermissionStatus::NotGranted;
  bool outside_clicks_ = true;
  bool outside_clicks_waived_ = false;
  bool outside_clicks_logged_ = false;
  std::function<void()> restart_;  // empty until the lifecycle starts
  bool mock_permissions_granted_;
  std::optional<std::string> lang_;
};

}  // namespace qm::startup
