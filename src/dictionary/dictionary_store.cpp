#include "dictionary/dictionary_store.h"

#include "debug/log.h"
#include "dictionary/tasks.h"

namespace qm::dictionary {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::dictionary";
}

void DictionaryStore::start_catalog_refresh(const std::string& user_text) {
  if (catalog_refreshing_) {
    qm::log::info(kTarget, "Dictionary operation skipped",
                  {{"operation", "dictionary_catalog_refresh"},
                   {"user_event", "Dictionary catalog refresh is already running."}});
    notify();
    return;
  }
  if (!background_) return;
  qm::log::info(kTarget, "Dictionary catalog refresh requested",
                {{"operation", "dictionary_catalog_refresh"}, {"user_event", user_text}});
  catalog_refreshing_ = true;
  library_error_.reset();
  std::weak_ptr<bool> alive = alive_;
  refresh_task_ = spawn_dictionary_catalog_refresh_task(
      *background_, main_executor(), packs_dir_, catalog_source_,
      [this, alive](Result<DictionaryCatalogRefresh, std::string> result) {
        if (!alive.expired()) finish_catalog_refresh(std::move(result));
      });
  notify();
}

void DictionaryStore::finish_catalog_refresh(Result<DictionaryCatalogRefresh, std::string> result) {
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
    const std::string sentence = "Failed to refresh dictionary catalog: " + result.error();
    library_error_ = sentence;
    qm::log::error(kTarget, "Failed to refresh dictionary catalog",
                   {{"operation", "dictionary_catalog_refresh"}, {"result", "failed"}, {"error", sentence},
                    {"user_event", sentence}});
  }
  notify();
}

}  // namespace qm::dictionary
