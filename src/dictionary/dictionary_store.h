#pragma once
// The UI-thread dictionary store: runs the effects of the dictionary state (the remove and
// refresh jobs, their logs, the card-order repair and the notifications). It starts with an
// empty runtime that knows only the built-in catalog; the startup preparation replaces it with
// the opened packs directory. Main thread only; its jobs reply there.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/observable.h"
#include "core/task.h"
#include "dictionary/catalog.h"
#include "dictionary/dictionary_snapshot.h"
#include "dictionary/dictionary_state.h"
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
        state_(std::make_shared<const DictionaryRuntime>(DictionaryRuntime::empty(packs_dir_))) {}
  [[nodiscard]] const std::filesystem::path& packs_dir() const { return packs_dir_; }
  [[nodiscard]] const DictionaryCatalogSource& catalog_source() const { return catalog_source_; }
  [[nodiscard]] const DictionaryState& state() const { return state_; }
  [[nodiscard]] DictionarySnapshot snapshot() const { return DictionarySnapshot::from_state(state_); }
  // Shared so that background jobs can keep reading it while a newer one replaces it.
  [[nodiscard]] std::shared_ptr<const DictionaryRuntime> dictionary_runtime() const { return state_.runtime(); }
  // The runtime the startup preparation opened, in place of the empty one; observers are notified.
  void replace_runtime(std::shared_ptr<const DictionaryRuntime> runtime) {
    if (!runtime) return;
    state_.replace_runtime(std::move(runtime));
    notify();
  }

  // Refreshes the catalog in the background unless an operation runs already (then refuses with
  // the busy sentence). `user_text` is the sentence the request logs for the user.
  void start_catalog_refresh(const std::string& user_text);
  void finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result);
  // Removes an installed pack in the background (refused while another operation runs); on
  // success the pack also leaves the saved card order.
  void remove_pack(const std::string& pack_id, const std::string& title);
  void finish_remove(const std::string& pack_id, const std::string& title,
                     Result<DictionaryRuntime, DictionaryRuntimeError> result);

 private:
  std::filesystem::path packs_dir_;
  std::shared_ptr<settings::SettingsStore> settings_;
  DictionaryCatalogSource catalog_source_;
  core::Executor* background_;
  DictionaryState state_;
  core::Task refresh_task_;
  core::Task remove_task_;
};

}  // namespace qm::dictionary
