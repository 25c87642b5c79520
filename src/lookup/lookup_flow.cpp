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

void LookupFlow::activate() { activated_ = true; }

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
