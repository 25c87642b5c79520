#pragma once
// The UI-thread dictionary store: the packs directory, the catalog source and the runtime. It
// starts with an empty runtime that knows only the built-in catalog; the startup preparation
// replaces it with the opened packs directory.
#include <filesystem>
#include <memory>

#include "core/observable.h"
#include "dictionary/catalog.h"
#include "dictionary/runtime.h"
#include "settings/settings_store.h"

namespace qm::dictionary {

class DictionaryStore final : public core::Observable {
 public:
  DictionaryStore(core::Executor& main, std::filesystem::path packs_dir, std::shared_ptr<settings::SettingsStore> settings,
                  DictionaryCatalogSource catalog_source)
      : Observable(main),
        packs_dir_(std::move(packs_dir)),
        settings_(std::move(settings)),
        catalog_source_(std::move(catalog_source)),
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

 private:
  std::filesystem::path packs_dir_;
  std::shared_ptr<settings::SettingsStore> settings_;
  DictionaryCatalogSource catalog_source_;
  std::shared_ptr<DictionaryRuntime> runtime_;
};

}  // namespace qm::dictionary
