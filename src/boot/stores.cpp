/*
 * Builds the store handles in dependency order, then wires the steps that wait for start-up to
 * end. `build` first clears leftover temporaries, then makes the settings, the service client and
 * the stores that take them, and last the lookup flow and its hotkey. A settings or theme failure
 * travels as text into the startup store, while a service client that cannot be made ends the
 * process. The two later methods share one pattern: act at once if the startup stage is already
 * reached, else return a subscription that acts when it is.
 */
#include "boot/stores.h"

#include <cstdio>
#include <cstdlib>

#include "account/account_services.h"
#include "dictionary/runtime.h"
#include "history/history_lifecycle.h"
#include "log/log.h"
#include "platform/permissions.h"
#include "platform/recognition_languages.h"
#include "qm/atomic_file.h"

namespace qm::boot {
namespace {
constexpr const char* kStoresLog = "quimbral_desktop_vexa::boot";

// `std::exit` runs static destructors but does not unwind the stack, so a half-built `Stores` in
// the caller is not destroyed. The flush comes first so the error gets up to 500 ms to reach the
// log.
[[noreturn]] void stop_process(const std::string& message) {
  qm::log::error(kStoresLog, "Stopping", {{"operation", "startup"}, {"error", message}});
  qm::log::flush(std::chrono::milliseconds(500));
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// A writer killed mid-save (kill -9, a power cut) leaves its temporary behind for ever, some of
// them megabytes. This runs after the single-instance guard, so no other instance of this data
// folder is writing the fixed-name ones.
void sweep_leftover_temporaries(const BootEnv& boot) {
  std::vector<std::filesystem::path> removed;
  // A bare file name such as "settings.json" has an empty parent path; no folder is swept then.
  if (const auto settings_folder = boot.settings_path.parent_path(); !settings_folder.empty()) {
    removed = qm::fs::sweep_orphan_temporaries(settings_folder);
  }
  if (!boot.packs_dir.empty()) {
    for (auto& path : dictionary::sweep_leftover_pack_temporaries(boot.packs_dir)) removed.push_back(std::move(path));
  }
  for (const auto& path : removed) {
    qm::log::info(kStoresLog, "Removed a leftover temporary file",
                  {{"operation", "startup_temporary_sweep"}, {"path", path.string()}});
  }
}
}  // namespace

std::optional<std::string> start_up_error(const std::optional<std::string>& settings_load_error,
                                          const settings::AppSettings& settings, ThemeApplier* theme) {
  // The settings error wins: returning here means `apply_theme` is not called, so at most one of
  // the two errors is reported.
  if (settings_load_error) return "Settings could not be loaded: " + *settings_load_error;
  if (theme) {
    if (auto applied = theme->apply_theme(settings); !applied)
      return "Theme could not be applied: " + applied.error().message();
  }
  return std::nullopt;
}

Stores Stores::build(const BootEnv& boot, core::Executor& main, core::Executor& background,
                     std::shared_ptr<platform::PermissionProvider> permissions,
                     std::shared_ptr<platform::UrlOpener> url_opener, const LookupDesktop& lookup_desktop,
                     ThemeApplier* theme, std::shared_ptr<server::ServiceBackend> service_backend,
                     std::future<settings::SettingsFileLoad> settings_file) {
  Stores stores;
  const std::filesystem::path settings_path = boot.settings_path;
  // Goes before the stores are made, so a save by one of them cannot have its temporary swept away
  // mid-write.
  sweep_leftover_temporaries(boot);
  // A default-constructed future is not valid, and `get` on it would be undefined. On a valid one
  // `get` blocks until the load is done and rethrows what the load threw.
  stores.settings = settings_file.valid()
                        ? std::make_shared<settings::SettingsStore>(main, settings_path, settings_file.get())
                        : std::make_shared<settings::SettingsStore>(main, settings_path);
  stores.settings->set_recognition_model_check(
      [](const std::string& code) { return platform::missing_recognition_model(code); });

  // The runtime is made by the first call and shut down after five minutes without one, so a
  // session that never calls the service has none of its threads.
  server::ClientOptions client_options;
  // The module's calls keep a copy of these options, bare pointer included, so `background` must
  // outlive the client.
  client_options.idle_timer = &background;
  // Made even when `service_backend` is given, since `load_modules` uses it without a null check.
  // Constructing it starts no thread; the load begins with `start` or `wait`.
  stores.service_module = std::make_shared<SharedModule>(module_path(kServiceModuleFile), server::kServiceModuleEntry);
  if (!service_backend) service_backend = module_service_backend(stores.service_module);
  auto client = server::ServerClient::create_on(std::move(service_backend), boot.server_endpoint, client_options);
  // A module file that cannot be loaded does not show up here: the module backend makes its calls
  // without loading anything, and that failure comes out of the first call or of `load_modules`.
  if (!client) stop_process("Failed to create desktop_vexa server runtime: " + client.error().structural_dump());
  stores.server = std::make_shared<server::ServerStore>(main, std::move(client.value()));
  stores.dictionary =
      std::make_shared<dictionary::DictionaryStore>(main, boot.packs_dir, stores.settings, boot.catalog_source, &background);
  // With a history folder the store is opened right here, on the calling thread, and the result
  // handed in; otherwise the service gets the settings path instead.
  stores.history =
      boot.history_dir
          ? std::make_shared<history::HistoryService>(
                main, background,
                history::HistoryState::from_open(history::open_history_store_at(*boot.history_dir, boot.sample_history_fixture)))
          : std::make_shared<history::HistoryService>(main, background, settings_path, boot.sample_history_fixture);
  stores.account = std::make_shared<account::AccountStore>(
      main, background, stores.server, boot.session_store_kind, account::make_account_services(boot.site_origin),
      std::move(url_opener), boot.site_origin);

  qm::log::info(kStoresLog, "Account state initialized",
                {{"operation", "auth_state_init"},
                 {"auth_state", stores.account->sign_in_state_label()},
                 {"account_status", stores.account->account_status_label()},
                 {"server_endpoint", stores.server->endpoint().url},
                 {"server_endpoint_source", server::label(stores.server->endpoint().source)}});

  // Worked out before the startup store is made, which takes the text as a constructor argument.
  const auto error = start_up_error(stores.settings->load_error(), stores.settings->settings(), theme);

  stores.feedback = std::make_shared<feedback::FeedbackStore>(main, background, stores.server, stores.account);
  stores.startup = std::make_shared<startup::Startup>(main, stores.settings, stores.dictionary, error,
                                                      boot.mock_permissions_granted, boot.lang,
                                                      std::move(permissions));
  // The flow gets the stores dereferenced, not as shared handles, so it keeps none of them alive.
  // `Stores` declares it after them, and members are destroyed in reverse order, so the flow's
  // handle is released first.
  stores.lookup_flow = std::make_shared<lookup::LookupFlow>(lookup::LookupFlowDeps{
      .main = main,
      .background = background,
      .capture_worker = lookup_desktop.capture_worker,
      .settings = *stores.settings,
      .dictionary = *stores.dictionary,
      .startup = *stores.startup,
      .capture = lookup_desktop.capture,
      .ai = *stores.server->ai_lookup_service(),
      .session = *stores.account,
      .history = *stores.history,
      .overlay = lookup_desktop.overlay,
      .clipboard = lookup_desktop.clipboard,
      .pointer = lookup_desktop.pointer,
      .run_posted_main_jobs = lookup_desktop.run_posted_main_jobs,
  });
  // The binding is declared after the flow in Stores, so it goes first and never calls a flow
  // that is gone.
  stores.hotkey = std::make_shared<lookup::HotkeyBinding>(
      main,
      lookup::HotkeyBinding::Sources{
          .settings = *stores.settings,
          .hotkey = [settings = stores.settings.get()] { return settings->settings().hotkey; },
          .startup = *stores.startup,
          .stage = [startup = stores.startup.get()] { return startup->stage().kind(); },
          .target = *stores.lookup_flow,
      },
      lookup::HotkeyServices{lookup_desktop.hotkey_listeners, &lookup_desktop.pointer});
  return stores;
}

core::Subscription Stores::load_modules(core::Executor& main, std::function<void(const std::string&)> stop,
                                       std::shared_ptr<SharedModule> first) const {
  auto load_service = [&main, stop = std::move(stop), service = service_module] {
    // Runs on the loading thread, or on the caller's if the load is already over, hence the post
    // to `main`. The message is built before posting because `loaded` is only a reference for the
    // duration of this call.
    service->start([&main, stop](const ModuleLoadResult& loaded) {
      if (loaded) return;
      main.post([stop, message = "Failed to create desktop_vexa server runtime: " + loaded.error().message()] { stop(message); });
    });
  };
  // Started without a listener: a failure stays in the module and is returned by `wait` to whoever
  // needs the recognizer.
  if (first) first->start();
  const auto started_up = [startup = startup.get()] {
    const startup::StartupStageKind stage = startup->stage().kind();
    return stage == startup::StartupStageKind::Ready || stage == startup::StartupStageKind::InitFailed;
  };
  // Checked before observing, because a stage already reached might bring no further notification.
  if (started_up()) {
    load_service();
    return {};
  }
  // Can fire many times. `SharedModule::start` keeps only the first listener it is given, so
  // `stop` is posted at most once, even when an early service call began the load through `wait`.
  return startup->observe([started_up, load_service] {
    if (started_up()) load_service();  // later calls start nothing
  });
}

core::Subscription Stores::prune_history_after_ready() const {
  // Unlike `load_modules`, a failed start-up does not count here, so nothing is pruned after
  // InitFailed.
  const auto ready = [startup = startup.get()] { return startup->stage().kind() == startup::StartupStageKind::Ready; };
  if (ready()) {
    history->prune_after_start();
    return {};
  }
  // The observer holds a shared handle to the history, which therefore lives as long as the
  // observer does; the startup store is held by bare pointer, so the observer does not own what it
  // watches.
  return startup->observe([ready, history = history] {
    if (ready()) history->prune_after_start();  // later calls queue nothing
  });
}

}  // namespace qm::boot
