#include "dictionary/dictionary_store.h"

#include "log/log.h"
#include "dictionary/tasks.h"

namespace qm::dictionary {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::dictionary";
}

void DictionaryStore::start_catalog_refresh(const std::string& user_text) {
  if (!background_) return;
  switch (state_.start_catalog_refresh()) {
    case DictionaryStart::RemoveRunning:
      qm::log::info(kTarget, "Dictionary operation skipped",
                    {{"operation", "dictionary_catalog_refresh"}, {"reason", "remove_running"},
                     {"user_event", "Wait for the active dictionary remove to finish."}});
      notify();
      return;
    case DictionaryStart::RefreshRunning:
      qm::log::info(kTarget, "Dictionary operation skipped",
                    {{"operation", "dictionary_catalog_refresh"}, {"reason", "refresh_running"},
                     {"user_event", "Dictionary catalog refresh is already running."}});
      notify();
      return;
    case DictionaryStart::Started: break;
  }
  qm::log::info(kTarget, "Dictionary catalog refresh requested",
                {{"operation", "dictionary_catalog_refresh"}, {"user_event", user_text}});
  // The slot is the liveness guard: the store's destructor drops it, and with it the reply.
  refresh_task_ = spawn_dictionary_catalog_refresh_task(
      *background_, main_executor(), packs_dir_, catalog_source_,
      [this](Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result) { finish_catalog_refresh(std::move(result)); });
  notify();
}

void DictionaryStore::finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result) {
  const DictionaryFinish finish = state_.finish_catalog_refresh(std::move(result));
  switch (finish.kind) {
    case DictionaryFinish::Kind::Succeeded:
      qm::log::info(kTarget, "Dictionary catalog refreshed",
                    {{"operation", "dictionary_catalog_refresh"},
                     {"result", "refreshed"},
                     {"catalog_count", finish.catalog_count},
                     {"user_event", "Refreshed dictionary catalog with " + std::to_string(finish.catalog_count) +
                                        " catalog packs."}});
      break;
    case DictionaryFinish::Kind::Failed:
      qm::log::error(kTarget, "Failed to refresh dictionary catalog",
                     {{"operation", "dictionary_catalog_refresh"}, {"result", "failed"}, {"error", finish.sentence},
                      {"user_event", finish.sentence}});
      break;
  }
  notify();
}

void DictionaryStore::remove_pack(const std::string& pack_id, const std::string& title) {
  if (!background_) return;
  const auto skipped = [&](const char* sentence) {
    qm::log::info(kTarget, "Dictionary operation skipped",
                  {{"operation", "dictionary_remove"}, {"pack_id", pack_id}, {"user_event", sentence}});
    notify();
  };
  switch (state_.start_remove(pack_id)) {
    case DictionaryStart::RemoveRunning: return skipped("Dictionary remove is already running.");
    case DictionaryStart::RefreshRunning: return skipped("Wait for the dictionary catalog refresh to finish.");
    case DictionaryStart::Started: break;
  }
  qm::log::info(kTarget, "Dictionary remove requested",
                {{"operation", "dictionary_remove"}, {"pack_id", pack_id}, {"title", title},
                 {"packs_dir", packs_dir_.string()}, {"user_event", "Removing dictionary pack " + title + "."}});
  remove_task_ = spawn_dictionary_remove_task(
      *background_, main_executor(), packs_dir_, pack_id, title, catalog_source_,
      [this, pack_id, title](Result<DictionaryRuntime, DictionaryRuntimeError> result) {
        finish_remove(pack_id, title, std::move(result));
      });
  notify();
}

void DictionaryStore::finish_remove(const std::string& pack_id, const std::string& title,
                                    Result<DictionaryRuntime, DictionaryRuntimeError> result) {
  const DictionaryFinish finish = state_.finish_remove(title, std::move(result));
  switch (finish.kind) {
    case DictionaryFinish::Kind::Failed:
      qm::log::error(kTarget, "Dictionary remove failed",
                     {{"operation", "dictionary_remove"}, {"result", "failed"}, {"user_event", finish.sentence}});
      break;
    case DictionaryFinish::Kind::Succeeded:
      // The removed pack leaves the card order; the other ids keep their order.
      (void)settings_->apply([pack_id, title](settings::SettingsState& state) {
        std::vector<std::string> order;
        for (const auto& id : state.settings.dictionary_card_order) {
          if (id != pack_id) order.push_back(id);
        }
        return state.set_dictionary_card_order(std::move(order), "Removed dictionary pack " + title + ".");
      });
      break;
  }
  notify();
}

}  // namespace qm::dictionary
