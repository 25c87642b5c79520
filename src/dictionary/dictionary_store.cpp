#include "dictionary/dictionary_store.h"

#include "debug/log.h"
#include "dictionary/tasks.h"

namespace qm::dictionary {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::dictionary";
}

void DictionaryStore::start_catalog_refresh(const std::string& user_text) {
  if (active_remove_) {
    qm::log::info(kTarget, "Dictionary operation skipped",
                  {{"operation", "dictionary_catalog_refresh"}, {"reason", "remove_running"},
                   {"user_event", "Wait for the active dictionary remove to finish."}});
    notify();
    return;
  }
  if (catalog_refreshing_) {
    qm::log::info(kTarget, "Dictionary operation skipped",
                  {{"operation", "dictionary_catalog_refresh"}, {"reason", "refresh_running"},
                   {"user_event", "Dictionary catalog refresh is already running."}});
    notify();
    return;
  }
  if (!background_) return;
  qm::log::info(kTarget, "Dictionary catalog refresh requested",
                {{"operation", "dictionary_catalog_refresh"}, {"user_event", user_text}});
  catalog_refreshing_ = true;
  library_error_.reset();
  // The slot is the liveness guard: the store's destructor drops it, and with it the reply.
  refresh_task_ = spawn_dictionary_catalog_refresh_task(
      *background_, main_executor(), packs_dir_, catalog_source_,
      [this](Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result) { finish_catalog_refresh(std::move(result)); });
  notify();
}

void DictionaryStore::finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result) {
  catalog_refreshing_ = false;
  if (result) {
    const std::size_t count = result->catalog_count;
    runtime_ = std::make_shared<DictionaryRuntime>(std::move(result->runtime));
    ++catalog_refresh_count_;
    library_error_.reset();
    qm::log::info(kTarget, "Dictionary catalog refreshed",
                  {{"operation", "dictionary_catalog_refresh"},
                   {"result", "refreshed"},
                   {"catalog_count", count},
                   {"user_event", "Refreshed dictionary catalog with " + std::to_string(count) + " catalog packs."}});
  } else {
    const std::string sentence = "Failed to refresh dictionary catalog: " + result.error().message();
    library_error_ = sentence;
    qm::log::error(kTarget, "Failed to refresh dictionary catalog",
                   {{"operation", "dictionary_catalog_refresh"}, {"result", "failed"}, {"error", sentence},
                    {"user_event", sentence}});
  }
  notify();
}

std::optional<std::string> DictionaryStore::busy_for_remove() const {
  if (active_remove_) return std::string("Dictionary remove is already running.");
  if (catalog_refreshing_) return std::string("Wait for the dictionary catalog refresh to finish.");
  return std::nullopt;
}

void DictionaryStore::remove_pack(const std::string& pack_id, const std::string& title) {
  if (auto busy = busy_for_remove()) {
    qm::log::info(kTarget, "Dictionary operation skipped",
                  {{"operation", "dictionary_remove"}, {"pack_id", pack_id}, {"user_event", *busy}});
    notify();
    return;
  }
  if (!background_) return;
  qm::log::info(kTarget, "Dictionary remove requested",
                {{"operation", "dictionary_remove"}, {"pack_id", pack_id}, {"title", title},
                 {"packs_dir", packs_dir_.string()}, {"user_event", "Removing dictionary pack " + title + "."}});
  active_remove_ = pack_id;
  library_error_.reset();
  remove_task_ = spawn_dictionary_remove_task(
      *background_, main_executor(), packs_dir_, pack_id, title, catalog_source_,
      [this, pack_id, title](Result<DictionaryRuntime, DictionaryRuntimeError> result) {
        finish_remove(pack_id, title, std::move(result));
      });
  notify();
}

void DictionaryStore::finish_remove(const std::string& pack_id, const std::string& title,
                                    Result<DictionaryRuntime, DictionaryRuntimeError> result) {
  active_remove_.reset();
  if (!result) {
    const std::string sentence = "Failed to remove dictionary pack " + title + ": " + result.error().message();
    library_error_ = sentence;
    qm::log::error(kTarget, "Dictionary remove failed",
                   {{"operation", "dictionary_remove"}, {"result", "failed"}, {"user_event", sentence}});
    notify();
    return;
  }
  runtime_ = std::make_shared<DictionaryRuntime>(std::move(*result));
  library_error_.reset();
  // The removed pack leaves the card order; the other ids keep their order.
  (void)settings_->apply([pack_id, title](settings::SettingsState& state) {
    std::vector<std::string> order;
    for (const auto& id : state.settings.dictionary_card_order) {
      if (id != pack_id) order.push_back(id);
    }
    return state.set_dictionary_card_order(std::move(order), "Removed dictionary pack " + title + ".");
  });
  notify();
}

}  // namespace qm::dictionary
