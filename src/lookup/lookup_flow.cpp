#include "lookup/lookup_flow.h"

#include "debug/log.h"

namespace qm::lookup {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::lookup";
}

LookupFlow::LookupFlow(core::Executor& main, std::shared_ptr<settings::SettingsStore> settings,
                       std::shared_ptr<dictionary::DictionaryStore> dictionary,
                       std::shared_ptr<history::HistoryService> history, std::shared_ptr<account::AccountStore> account,
                       std::shared_ptr<server::ServerStore> server, std::shared_ptr<startup::Startup> startup)
    : Observable(main),
      settings_(std::move(settings)),
      dictionary_(std::move(dictionary)),
      history_(std::move(history)),
      account_(std::move(account)),
      server_(std::move(server)),
      startup_(std::move(startup)),
      events_(main) {}

void LookupFlow::activate() {
  if (activated_) return;
  activated_ = true;
  HotkeyBinding::Sources sources;
  sources.settings = settings_.get();
  sources.hotkey = [settings = settings_.get()] { return settings->settings().hotkey; };
  sources.startup = startup_.get();
  sources.stage = [startup = startup_.get()] { return startup->stage().kind; };
  sources.trigger = [this](double x, double y) { trigger_hotkey_lookup(x, y); };
  hotkey_binding_ = std::make_unique<HotkeyBinding>(main_executor(), std::move(sources), std::move(hotkey_services_));
  hotkey_binding_->activate();
}

void LookupFlow::trigger_hotkey_lookup(double x, double y) {
  if (!startup_->is_ready()) {
    qm::log::info(kTarget, "Lookup trigger skipped",
                  {{"operation", "lookup_trigger"},
                   {"reason", "startup_not_ready"},
                   {"user_event", "Hotkey ignored until startup is Ready."}});
    return;
  }
  qm::log::info(kTarget, "Lookup trigger requested", {{"operation", "lookup_trigger"}, {"x", x}, {"y", y}});
}

}  // namespace qm::lookup
