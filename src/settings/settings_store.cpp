/*
 * Owns the settings state and links it to the settings file through a worker thread. Construction
 * takes in the loaded file and parks the worker's channel ends until activate() hands them to the
 * thread; requests sent before that wait in the channel. Each change goes through apply(), which
 * runs one setter, logs its outcome, runs the theme hook and the model check where needed, and
 * then notifies. Worker results return to finish_save() on the main executor. Shutdown must cancel
 * the result task, close the request channel and join, in that order.
 */
#include "settings/settings_store.h"

#include "log/log.h"

namespace qm::settings {

namespace {

constexpr std::string_view kSettingsStoreLog = "quimbral_desktop_vexa::settings";

struct Loaded {
  AppSettings settings;
  std::optional<std::string> error;
};

// Logs the load's outcome; on an error the store keeps fresh defaults and the error's text.
Loaded settle_load(const std::filesystem::path& file_path, SettingsFileLoad loaded) {
  const std::string path = display_path(file_path);
  if (loaded.error) {
    const std::string message = loaded.error->message();
    log::error(kSettingsStoreLog, "Settings load failed; blocking startup with safe render defaults",
               {{"operation", "settings_load"}, {"path", path}, {"error", message}});
    return {AppSettings{}, message};
  }
  const AppSettings& settings = loaded.settings;
  log::info(kSettingsStoreLog, "Settings loaded",
            {{"operation", "settings_load"},
             {"path", path},
             {"hotkey", settings.hotkey.label()},
             {"appearance", appearance_name(settings.appearance)},
             {"source_language", settings.source_language},
             {"target_language", settings.target_language},
             {"dictionary_card_count", settings.dictionary_card_order.size()}});
  // The log fields above read the settings through a reference into `loaded`, so the move has to
  // come after them.
  return {std::move(loaded.settings), std::nullopt};
}

// The log of one save request; `settings` are the state's settings after it.
void log_save(const SettingsSaveOutcome& save, const AppSettings& settings) {
  switch (save.kind) {
    case SettingsSaveOutcome::Kind::Enqueued:
      log::debug(kSettingsStoreLog, "Settings save enqueued",
                 {{"operation", "settings_save"},
                  {"generation", std::to_string(save.generation)},
                  {"hotkey", settings.hotkey.label()},
                  {"appearance", appearance_name(settings.appearance)},
                  {"source_language", settings.source_language},
                  {"target_language", settings.target_language},
                  {"dictionary_card_count", settings.dictionary_card_order.size()}});
      return;
    case SettingsSaveOutcome::Kind::Refused:
      log::error(kSettingsStoreLog, "Settings save refused", {{"operation", "settings_save"}, {"error", save.error}});
      return;
    case SettingsSaveOutcome::Kind::WorkerUnavailable:
      log::error(kSettingsStoreLog, "Settings save enqueue failed",
                 {{"operation", "settings_save"}, {"generation", std::to_string(save.generation)}, {"error", save.error}});
      return;
  }
}

// Both theme names count, whichever is in use: a new dark theme is a change even while the light
// one is shown.
bool theme_changed(const AppSettings& before, const AppSettings& after) {
  return before.appearance != after.appearance || before.light_theme != after.light_theme ||
         before.dark_theme != after.dark_theme;
}

}  // namespace

SettingsFileLoad load_settings_file(const std::filesystem::path& path) {
  const AppSettingsStore file(path);
  auto read = file.load();
  if (!read) return {AppSettings{}, std::move(read).error()};
  // Normalising affects only the copy in memory; the file is not rewritten here. A read without an
  // error and without settings means that there is no file yet.
  if (read->settings) return {read->settings->normalized(), std::nullopt};
  // First start: the defaults become the file at once.
  AppSettings defaults;
  // Failing to write the defaults is reported like a failed read, so the store then blocks saves
  // in the same way.
  if (auto written = file.save_defaults(defaults); !written) return {AppSettings{}, std::move(written).error()};
  return {std::move(defaults), std::nullopt};
}

// `path` is copied, not moved, because load_settings_file(path) reads it in the same argument list
// and C++ leaves the order of evaluation open.
SettingsStore::SettingsStore(core::Executor& main, std::filesystem::path path)
    : SettingsStore(main, path, load_settings_file(path)) {}

// Channels are built first so that the state and the pending worker can each take their end.
SettingsStore::SettingsStore(core::Executor& main, std::filesystem::path path, SettingsFileLoad loaded)
    : SettingsStore(main, std::move(path), std::move(loaded), Channels{}) {}

SettingsStore::SettingsStore(core::Executor& main, std::filesystem::path path, SettingsFileLoad file_load,
                             Channels channels)
    : core::Observable(main),
      state_(AppSettings{}, std::move(channels.requests.first)),
      path_(std::move(path)) {
  // The parameter was moved into path_ above, so from here on only the member holds the path.
  AppSettingsStore file(path_);
  Loaded loaded = settle_load(path_, std::move(file_load));
  state_.settings = std::move(loaded.settings);
  load_error_ = std::move(loaded.error);
  // The defaults stay usable in memory, but a setter that tries to change them gets a refused
  // save, and the settings remain as they are.
  if (load_error_) {
    state_.block_saves("settings are not saved while the settings file cannot be loaded (" + *load_error_ +
                       "); repair or remove the file and restart");
  }
  pending_worker_.emplace(PendingSaveWorker{std::move(channels.requests.second), std::move(channels.results.first),
                                            std::move(channels.results.second), std::move(file)});
}

SettingsStore::~SettingsStore() {
  // Cancelling first keeps later results from calling into a store that is being destroyed. The
  // channel must be closed before the join: the worker blocks in its receive while a sender
  // exists, and the join would never return. A store that was never activated has no thread to
  // join.
  save_result_task_.cancel();
  state_.close_save_channel();
  if (worker_.joinable()) worker_.join();
}

bool SettingsStore::apply(const Command& command) {
  // A full copy, because the command changes state_.settings in place and the checks below need
  // the old theme names, appearance and source language.
  const AppSettings before = state_.settings;
  const SettingsCommandOutcome outcome = command(state_);
  // Unchanged and Recorded outcomes carry no save, so they log nothing here; a failed save is
  // logged as well as an enqueued one.
  if (outcome.save) log_save(*outcome.save, state_.settings);
  switch (outcome.kind) {
    case SettingsCommandOutcome::Kind::Saved:
      log::info(kSettingsStoreLog, "Settings command applied",
                {{"operation", "settings_apply"}, {"result", "saved"}, {"user_event", outcome.text}});
      // The hook and the model check run before notify(), so observers woken by it already find
      // the theme applied and the model sentence renewed. The check's answer is dropped because
      // notify() follows in either case.
      if (theme_apply_hook_ && theme_changed(before, state_.settings)) theme_apply_hook_(state_.settings);
      if (before.source_language != state_.settings.source_language) (void)check_recognition_model();
      notify();
      return true;
    case SettingsCommandOutcome::Kind::Recorded:
      log::info(kSettingsStoreLog, "Settings command recorded without save",
                {{"operation", "settings_apply"}, {"result", "recorded"}, {"user_event", outcome.text}});
      return false;
    case SettingsCommandOutcome::Kind::Unchanged:
      return false;
    case SettingsCommandOutcome::Kind::Failed:
      log::error(kSettingsStoreLog, "Settings command failed",
                 {{"operation", "settings_apply"},
                  {"error", outcome.text},
                  {"user_event", "Failed to save settings: " + outcome.text}});
      // The settings did not change, but the failed save set last_save_error, which the snapshots
      // show.
      notify();
      return false;
  }
  return false;
}

void SettingsStore::set_recognition_model_check(RecognitionModelCheck check) {
  recognition_model_check_ = std::move(check);
  // Passing an empty function clears a sentence held from an earlier check, and observers hear of
  // that too.
  if (check_recognition_model()) notify();
}

bool SettingsStore::check_recognition_model() {
  std::optional<std::string> missing;
  if (recognition_model_check_) missing = recognition_model_check_(state_.settings.source_language);
  // The whole sentence is compared, so the same answer twice neither logs a second warning nor
  // notifies, while another language's differing sentence counts as a change.
  if (missing == missing_recognition_model_) return false;
  if (missing)
    log::warn(kSettingsStoreLog, "Text recognition model missing",
              {{"operation", "recognition_model_check"},
               {"source_language", state_.settings.source_language},
               {"user_event", *missing}});
  missing_recognition_model_ = std::move(missing);
  return true;
}

void SettingsStore::record_error(const std::string& error) {
  if (state_.last_save_error == error) return;
  state_.last_save_error = error;
  notify();
}

void SettingsStore::finish_save(const SettingsSaveResult& result) {
  const SettingsSaveFinish finish = state_.finish_save(result);
  switch (finish.kind) {
    case SettingsSaveFinish::Kind::Confirmed:
      log::debug(kSettingsStoreLog, "Settings save confirmed", {{"operation", "settings_save"}, {"generation", finish.generation}});
      // Observers are told because the confirmation also cleared last_save_error. A stale result
      // leaves the state alone and so notifies no one.
      notify();
      return;
    case SettingsSaveFinish::Kind::Stale:
      log::debug(kSettingsStoreLog, "Ignored stale settings save result",
                 {{"operation", "settings_save"},
                  {"generation", finish.generation},
                  {"current_generation",
                   finish.current_generation ? std::to_string(*finish.current_generation) : std::string("none")}});
      return;
    case SettingsSaveFinish::Kind::Failed:
      log::error(kSettingsStoreLog, "Settings save failed",
                 {{"operation", "settings_save"},
                  {"generation", finish.generation},
                  {"error", finish.error},
                  {"user_event", "Failed to save settings: " + finish.error}});
      notify();
      return;
  }
}

void SettingsStore::activate() {
  if (!pending_worker_) return;
  PendingSaveWorker parts = std::move(*pending_worker_);
  // Moving out of an optional leaves it engaged, so without this reset is_activated() would stay
  // false and a second call would start again with emptied parts.
  pending_worker_.reset();
  log::info(kSettingsStoreLog, "Settings save worker starting",
            {{"operation", "settings_save_worker"}, {"path", display_path(parts.file_store.path())}});
  // A thread of its own: the worker blocks in its receive between saves for the life of the
  // process, which must not hold a pool thread that short jobs need.
  worker_ = std::thread(run_settings_save_worker, std::move(parts.request_receiver), std::move(parts.result_sender),
                        std::move(parts.file_store), progress_);
  // Results are handled on the main executor, which keeps the state on one thread. The callback
  // holds a bare `this`, which is why the destructor cancels this task before anything else.
  save_result_task_ = core::listen(
      main_executor(), std::move(parts.result_receiver),
      [this](SettingsSaveResult result) { finish_save(result); }, [] {});
}

bool SettingsStore::drain_pending_save(std::chrono::milliseconds limit) {
  const auto generation = state_.pending_save_generation;
  if (!generation) return true;
  if (pending_worker_) {
    // No worker runs yet, so nothing else can write: write the newest queued save here.
    auto first = pending_worker_->request_receiver.try_recv();
    if (first.status != core::ReceiveStatus::Message) return true;
    // With generations 1, 2 and 3 queued, 3 is the one awaited, so only the newest needs writing.
    // The result goes straight to finish_save() because no result task is listening before
    // activation.
    const SettingsSaveResult result =
        write_newest_settings_request(std::move(*first.message), pending_worker_->request_receiver,
                                      pending_worker_->file_store);
    finish_save(result);
    return true;
  }
  // Waits on the progress object shared with the worker, not on the result channel: this call
  // blocks the main thread, so a result could not be delivered there meanwhile.
  if (progress_->wait_for(*generation, limit)) return true;
  log::warn(kSettingsStoreLog, "Settings save still pending at quit",
            {{"operation", "settings_save"},
             {"generation", *generation},
             {"limit_ms", static_cast<std::uint64_t>(limit.count())}});
  return false;
}

bool SettingsStore::set_lookup_language(LookupLanguageSide side, const std::string& code) {
  // Capturing `code` by reference works because apply() runs the command before it returns and
  // keeps no copy of it. The setters below rely on the same.
  return apply([side, &code](SettingsState& state) { return state.set_lookup_language(side, code); });
}

bool SettingsStore::set_ai_context_enabled(bool enabled) {
  return apply([enabled](SettingsState& state) { return state.set_ai_context_enabled(enabled); });
}

void SettingsStore::choose_theme(ThemeMode mode, const std::string& name) {
  (void)apply([mode, &name](SettingsState& state) { return state.set_theme(mode, name); });
}

void SettingsStore::set_hotkey(const LookupHotkey& hotkey) {
  (void)apply([&hotkey](SettingsState& state) { return state.set_hotkey(hotkey); });
}

void SettingsStore::set_appearance(AppearancePreference appearance) {
  (void)apply([appearance](SettingsState& state) { return state.set_appearance(appearance); });
}

}  // namespace qm::settings
