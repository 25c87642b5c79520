#pragma once
// The eight store handles, created once at start in a fixed order (later stores receive
// handles of earlier ones). Copying copies the handles, not the stores.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_store.h"
#include "boot/boot_env.h"
#include "boot/shared_module.h"
#include "platform/permissions.h"
#include "platform/url_opener.h"
#include "dictionary/dictionary_store.h"
#include "feedback/feedback_store.h"
#include "history/history_service.h"
#include "lookup/lookup_flow.h"
#include "server/server_store.h"
#include "settings/settings_store.h"
#include "startup/startup_store.h"

namespace qm::lookup {
class LookupHistoryRecorder;
}

namespace qm::boot {

struct Stores {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<server::ServerStore> server;
  std::shared_ptr<dictionary::DictionaryStore> dictionary;
  std::shared_ptr<history::HistoryService> history;
  std::shared_ptr<account::AccountStore> account;
  std::shared_ptr<feedback::FeedbackStore> feedback;
  std::shared_ptr<startup::Startup> startup;
  std::shared_ptr<lookup::LookupFlow> lookup_flow;
  // The flow's way into the history (boot/history_recorder.h), made once the capture backend,
  // which names the crops' monitor, is known.
  std::shared_ptr<lookup::LookupHistoryRecorder> history_recorder;
  // The service client's gRPC code, loaded by `load_modules`; the client's calls wait for it.
  std::shared_ptr<SharedModule> service_module;

  // Stops the process with "Failed to create desktop_vexa server runtime" when the service
  // client cannot be made; every other failure is carried into the startup store.
  // `url_opener` opens the site's pages in the browser. `apply_theme` applies the saved theme and returns the error's text when it cannot.
  // The service client's calls go to the service module, or to `service_backend` when one is
  // given (a test that links the protocol itself cannot load a second copy of it).
  using ThemeApplier = std::function<std::optional<std::string>(const settings::AppSettings&)>;
  [[nodiscard]] static Stores build(const BootEnv& boot, core::Executor& main, core::Executor& background,
                                    std::shared_ptr<platform::PermissionProvider> permissions,
                                    std::shared_ptr<platform::UrlOpener> url_opener,
                                    const ThemeApplier& apply_theme,
                                    std::shared_ptr<server::ServiceBackend> service_backend = nullptr);

  // Loads the shared modules on a thread of their own (call once the window is shown): `first`
  // (the recognizer's, which the start-up's check needs soonest), then the service module; one
  // at a time, as the loader lets only one in at once. When the service module cannot be loaded,
  // `stop` is called on `main` with "Failed to create desktop_vexa server runtime: " and the
  // loader's text; it stops the process.
  void load_modules(core::Executor& main, std::function<void(const std::string&)> stop,
                    std::shared_ptr<SharedModule> first = nullptr) const;
};
using ThemeApplier = Stores::ThemeApplier;

// "Settings could not be loaded: {}" / "Theme could not be applied: {}", or nothing.
[[nodiscard]] std::optional<std::string> start_up_error(const std::optional<std::string>& settings_load_error,
                                                        const settings::AppSettings& settings,
                                                        const ThemeApplier& apply_theme);

}  // namespace qm::boot
