#pragma once
// The settings entity: loads the file when created, runs every change through `apply`, feeds
// the save worker's results back and notifies its observers when something visible changed.
// Main thread only; no Qt Widgets.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/channel.h"
#include "core/observable.h"
#include "core/task.h"
#include "settings/save_worker.h"
#include "settings/settings_commands.h"
#include "settings/settings_file.h"
#include "settings/settings_snapshot.h"
#include "settings/settings_state.h"

namespace qm::settings {

// The settings file as a start finds it: the settings read (normalised), or on a first start the
// defaults just written to it; with `error`, the defaults and why the file could not be read or
// written.
struct SettingsFileLoad {
  AppSettings settings;
  std::optional<SettingsStoreError> error;
};

// The store's disk work: reads the file at `path` and, when there is none, writes the defaults to
// it at once. Any thread; start-up runs it beside the display's set-up and hands the result to
// the store.
[[nodiscard]] SettingsFileLoad load_settings_file(const std::filesystem::path& path);

// The parts of the save worker held from construction until activation.
struct PendingSaveWorker {
  core::Receiver<SettingsSaveRequest> request_receiver;
  core::Sender<SettingsSaveResult> result_sender;
  core::Receiver<SettingsSaveResult> result_receiver;
  AppSettingsStore file_store;
};

// Called after a saved change of the appearance or of a theme name, with the new settings. The
// theme catalog installs it to apply the theme; the store itself knows no themes.
using ThemeApplyHook = std::function<void(const AppSettings&)>;
// Whether the text recognition model of a source language is installed: the sentence for the
// user when it is not, none when it is. A cheap file check, run on the main thread.
using RecognitionModelCheck = std::function<std::optional<std::string>(const std::string& source_language)>;

class SettingsStore final : public core::Observable, public SettingsCommands {
 public:
  using Command = std::function<SettingsCommandOutcome(SettingsState&)>;

  // Reads the file (writing the defaults when there is none). A file that cannot be read or
  // parsed leaves the defaults in memory, `load_error` set and the file untouched; saves are
  // then refused so that the user's file stays as it was. Blocks for the read.
  SettingsStore(core::Executor& main, std::filesystem::path path);
  // The same with the file already loaded from `path` (`load_settings_file`); logs the load as
  // the constructor above does.
  SettingsStore(core::Executor& main, std::filesystem::path path, SettingsFileLoad loaded);
  // Closes the request channel and waits for the worker to finish a write in progress.
  ~SettingsStore() override;

  [[nodiscard]] const SettingsState& state() const { return state_; }
  [[nodiscard]] const AppSettings& settings() const { return state_.settings; }
  [[nodiscard]] const std::optional<std::string>& load_error() const { return load_error_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] SettingsSnapshot snapshot() const {
    SettingsSnapshot snapshot = SettingsSnapshot::from_state(state_);
    snapshot.missing_recognition_model = missing_recognition_model_;
    return snapshot;
  }
  [[nodiscard]] bool is_activated() const { return !pending_worker_.has_value(); }

  // Runs the command (one setter call) and acts on its outcome; true only for Saved.
  bool apply(const Command& command);
  // Applies one worker result; stale results are logged and dropped.
  void finish_save(const SettingsSaveResult& result);
  // Starts the save worker thread and the save-result task. A second call does nothing.
  void activate();
  // For Quit: waits at most `limit` until the newest enqueued save has been written (or has
  // failed). Before activation it writes that save itself. True when nothing is left pending.
  bool drain_pending_save(std::chrono::milliseconds limit);

  // Shows a failure that is not a save's (a theme that could not be applied) as the last
  // error, until the next save clears it. Notifies only when the text differs from the error
  // held.
  void record_error(const std::string& error);

  void set_theme_apply_hook(ThemeApplyHook hook) { theme_apply_hook_ = std::move(hook); }
  // Installs the model check and runs it for the saved source language; from then on it runs at
  // every saved change of the source language. The answer reaches pages in the lookup snapshot;
  // observers are notified when it differs from the one held. Without a check nothing is missing.
  void set_recognition_model_check(RecognitionModelCheck check);

  // The pages' verbs: each is one `apply`.
  bool set_lookup_language(LookupLanguageSide side, const std::string& code) override;
  bool set_ai_context_enabled(bool enabled) override;
  void choose_theme(ThemeMode mode, const std::string& name) override;
  void set_hotkey(const LookupHotkey& hotkey) override;
  void set_appearance(AppearancePreference appearance) override;
  void record_theme_error(const std::string& error) override { record_error(error); }

 private:
  struct Channels {
    std::pair<core::Sender<SettingsSaveRequest>, core::Receiver<SettingsSaveRequest>> requests =
        core::make_channel<SettingsSaveRequest>();
    std::pair<core::Sender<SettingsSaveResult>, core::Receiver<SettingsSaveResult>> results =
        core::make_channel<SettingsSaveResult>();
  };
  SettingsStore(core::Executor& main, std::filesystem::path path, SettingsFileLoad loaded, Channels channels);

  SettingsState state_;
  std::optional<PendingSaveWorker> pending_worker_;
  std::optional<std::string> load_error_;
  std::filesystem::path path_;
  std::shared_ptr<SaveProgress> progress_ = std::make_shared<SaveProgress>();
  std::thread worker_;
  core::Task save_result_task_;
  ThemeApplyHook theme_apply_hook_;
  RecognitionModelCheck recognition_model_check_;
  std::optional<std::string> missing_recognition_model_;
  // Runs the model check for the saved source language; true when its answer changed.
  bool check_recognition_model();
};

}  // namespace qm::settings
