#pragma once
// The UI-thread dictionary store: the packs directory, the catalog source and the runtime. It
// starts with an empty runtime that knows only the built-in catalog; the startup preparation
// replaces it with the opened packs directory. Main thread only; its jobs reply there.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/observable.h"
#include "core/task.h"
#include "dictionary/catalog.h"
#include "dictionary/runtime.h"
#include "dictionary/workers.h"
#include "settings/settings_store.h"

namespace qm::dictionary {

class DictionaryStore final : public core::Observable {
 public:
  DictionaryStore(core::Executor& main, std::filesystem::path packs_dir, std::shared_ptr<settings::SettingsStore> settings,
                  DictionaryCatalogSource catalog_source, core::Executor* background = nullptr)
      : Observable(main),
        packs_dir_(std::move(packs_dir)),
        settings_(std::move(settings)),
        catalog_source_(std::move(catalog_source)),
        background_(background),
        runtime_(std::make_shared<DictionaryRuntime>(DictionaryRuntime::empty(packs_dir_))) {}
  [[nodiscard]] const std::filesystem::path& packs_dir() const { return packs_dir_; }
  [[nodiscard]] const DictionaryCatalogSource& catalog_source() const { return catalog_source_; }
  // The runtime the startup preparation opened, in place of the empty one; observers are notified.
  void replace_runtime(std::shared_ptr<DictionaryRuntime> runtime) {
    if (!runtime) return;
    runtime_ = std::move(runtime);
    notify();
  }
  // Shared so that background jobs can keep reading it while a newer one replaces it.
  [[nodiscard]] std::shared_ptr<const DictionaryRuntime> dictionary_runtime() const { return runtime_; }
  [[nodiscard]] const std::shared_ptr<DictionaryRuntime>& runtime() const { return runtime_; }

  // Refreshes the catalog in the background unless a refresh runs already (then refuses with the
  // busy sentence). `user_text` is the sentence the request logs for the user.
  void start_catalog_refresh(const std::string& user_text);
  void finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result);
  // Removes an installed pack in the background (refused while another operation runs); on
  // success the pack also leaves the saved card order.
  void remove_pack(const std::string& pack_id, const std::string& title);
  void finish_remove(const std::string& pack_id, const std::string& title,
                     Result<DictionaryRuntime, DictionaryRuntimeError> result);
  [[nodiscard]] const std::optional<std::string>& active_remove() const { return active_remove_; }
  [[nodiscard]] bool catalog_refreshing() const { return catalog_refreshing_; }
  [[nodiscard]] std::uint64_t catalog_refresh_count() const { return catalog_refresh_count_; }
  [[nodiscard]] const std::optional<std::string>& library_error() const { return library_error_; }

 private:
  std::filesystem::path packs_dir_;
  std::shared_ptr<settings::SettingsStore> settings_;
  DictionaryCatalogSource catalog_source_;
  core::Executor* background_;
  std::shared_ptr<DictionaryRuntime> runtime_;
  core::Task refresh_task_;
  core::Task remove_task_;
  std::optional<std::string> active_remove_;
  // The busy sentence for a new request, tested in the fixed order install, remove, refresh.
  [[nodiscard]] std::optional<std::string> busy_for_remove() const;
  bool catalog_refreshing_ = false;
  std::uint64_t catalog_refresh_count_ = 0;
  std::optional<std::string> library_error_;
};

}  // namespace qm::dictionary
