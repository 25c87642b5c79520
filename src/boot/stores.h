#pragma once
// The eight store handles, created once at start in a fixed order (later stores receive
// handles of earlier ones), and the hotkey binding wired to the last of them, the lookup flow.
// Copying copies the handles, not the stores.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "account/account_store.h"
#include "boot/boot_env.h"
#include "boot/shared_module.h"
#include "boot/theme_applier.h"
#include "platform/permissions.h"
#include "platform/url_opener.h"
#include "dictionary/dictionary_store.h"
#include "feedback/feedback_store.h"
#include "history/history_service.h"
#include "lookup/hotkey_binding.h"
#include "lookup/lookup_flow.h"
#include "server/server_store.h"
#include "settings/settings_store.h"
#include "startup/startup_store.h"

namespace qm::boot {

// The desktop side of the lookup flow, which the stores do not make: the capture worker, the
// capture and recognition services, the overlay host, the clipboard, the pointer and the hotkey's
// listeners (none: no hotkey listener runs). Each one outlives the stores.
struct LookupDesktop {
  core::Executor& capture_worker;
  platform::LookupServices& capture;
  lookup::LookupOverlayHost& overlay;
  platform::Clipboard& clipboard;
  platform::PointerPosition& pointer;
  platform::GlobalHotkeyListenerFactory hotkey_listeners;
  // The lookup flow's LookupFlowDeps::run_posted_main_jobs (empty: none).
  std::function<void()> run_posted_main_jobs = {};
};

struct Stores {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<server::ServerStore> server;
  std::shared_ptr<dictionary::DictionaryStore> dictionary;
  std::shared_ptr<history::HistoryService> history;
  std::shared_ptr<account::AccountStore> account;
  std::shared_ptr<feedback::FeedbackStore> feedback;
  std::shared_ptr<startup::Startup> startup;
  std::shared_ptr<lookup::LookupFlow> lookup_flow;
  // The global hotkey wired to the flow's hotkey lookup; activated after the flow.
  std::shared_ptr<lookup::HotkeyBinding> hotkey;
  // The service client's gRPC code, loaded by `load_modules`; the client's calls wait for it.
  std::shared_ptr<SharedModule> service_module;

  // Stops the process with "Failed to create desktop_vexa server runtime" when the service
  // client cannot be made; every other failure is carried into the startup store.
  // `url_opener` opens the site's pages in the browser. `lookup_desktop` is what the lookup flow
  // captures, recognises and opens its overlay with. `theme` applies the saved theme (null: no
  // theme is applied, as in the tests that draw nothing).
  // The service client's calls go to the service module, or to `service_backend` when one is
  // given (a test that links the protocol itself cannot load a second copy of it). The settings
  // store takes the file's load from `settings_file` when it holds one, else it loads the file.
  [[nodiscard]] static Stores build(const BootEnv& boot, core::Executor& main, core::Executor& background,
                                    std::shared_ptr<platform::PermissionProvider> permissions,
                                    std::shared_ptr<platform::UrlOpener> url_opener,
                                    const LookupDesktop& lookup_desktop, ThemeApplier* theme,
                                    std::shared_ptr<server::ServiceBackend> service_backend = nullptr,
                                    std::future<settings::SettingsFileLoad> settings_file = {});

  // Loads the shared modules on a thread of their own (call once the window is shown, on the main
  // thread): `first` (the recognizer's, which the start-up's check needs) at once; the service
  // module once start-up is over (Ready or failed), which the returned subscription watches for
  // as long as it is kept. Nothing on the way to Ready calls the service (a call that comes
  // earlier starts the load itself and waits for it), and loading it beside the model check took
  // the cores and the dynamic loader's locks from the check and the main thread. When the service
  // module cannot be loaded, `stop` is called on `main` with "Failed to create desktop_vexa server
  // runtime: " and the loader's text; it stops the process.
  [[nodiscard]] core::Subscription load_modules(core::Executor& main, std::function<void(const std::string&)> stop,
                                                std::shared_ptr<SharedModule> first = nullptr) const;
  // Once start-up is Ready, asks the history to prune a store that was over its limit at open
  // (main thread; the returned subscription watches for Ready as long as it is kept).
  [[nodiscard]] core::Subscription prune_history_after_ready() const;
};
// "Settings could not be loaded: {}" / "Theme could not be applied: {}", or nothing; the theme
// is applied only when the settings loaded (null `theme`: not at all).
[[nodiscard]] std::optional<std::string> start_up_error(const std::optional<std::string>& settings_load_error,
                                                        const settings::AppSettings& settings, ThemeApplier* theme);

}  // namespace qm::boot
