#pragma once
// The UI-thread dictionary store: the packs directory and the catalog source it was made with.
// The installed packs are opened later by the startup preparation.
#include <filesystem>
#include <memory>

#include "core/observable.h"
#include "dictionary/catalog.h"
#include "settings/settings_store.h"

namespace qm::dictionary {

class DictionaryStore final : public core::Observable {
 public:
  DictionaryStore(core::Executor& main, std::filesystem::path packs_dir, std::shared_ptr<settings::SettingsStore> settings,
                  DictionaryCatalogSource catalog_source)
      : Observable(main),
        packs_dir_(std::move(packs_dir)),
        settings_(std::move(settings)),
        catalog_source_(std::move(catalog_source)) {}
  [[nodiscard]] const std::filesystem::path& packs_dir() const { return packs_dir_; }
  [[nodiscard]] const DictionaryCatalogSource& catalog_source() const { return catalog_source_; }
  // The runtime the startup preparation opened, in place of the empty one of start-up. Opaque
  // until the dictionary runtime lives here; observers are notified.
  void replace_runtime(std::shared_ptr<void> runtime) {
    runtime_ = std::move(runtime);
    notify();
  }
  [[nodiscard]] const std::shared_ptr<void>& runtime() const { return runtime_; }

 private:
  std::filesystem::path packs_dir_;
  std::shared_ptr<settings::SettingsStore> settings_;
  DictionaryCatalogSource catalog_source_;
  std::shared_ptr<void> runtime_;
};

}  // namespace qm::dictionary
