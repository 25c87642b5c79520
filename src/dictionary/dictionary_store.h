#pragma once
// The UI-thread dictionary store: owns the dictionary state and runs the three operations that
// change the installed library (install or update a pack, remove a pack, refresh the catalog),
// one at a time. A request that arrives while one runs is refused with a busy sentence and
// changes nothing; every request and every result ends with a notification. It starts with an
// empty runtime that knows only the built-in catalog; the startup preparation replaces it with
// the opened packs directory. Main thread only; its workers reply there.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/observable.h"
#include "core/task.h"
#include "dictionary/catalog.h"
#include "dictionary/dictionary_commands.h"
#include "dictionary/dictionary_snapshot.h"
#include "dictionary/dictionary_state.h"
#include "dictionary/runtime.h"
#include "dictionary/workers.h"
#include "settings/settings_store.h"

namespace qm::dictionary {

// The refusal's log line, "Dictionary operation skipped": `operation` is the refused request's
// tag, `pack_id` is logged for install and remove requests only.
void log_dictionary_busy(std::string_view operation, const std::optional<std::string>& pack_id,
                         DictionaryBusyReason reason, std::string_view sentence);

class DictionaryStore final : public core::Observable, public DictionaryCommands {
 public:
  // Without a background executor no operation can run: each request is logged as unavailable.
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
  // The snapshot of the dictionary state with the saved card order and lookup languages.
  [[nodiscard]] DictionarySnapshot snapshot() const;
  // Shared so that background jobs can keep reading it while a newer one replaces it.
  [[nodiscard]] std::shared_ptr<const DictionaryRuntime> dictionary_runtime() const { return state_.runtime(); }
  // The runtime the startup preparation opened, in place of the empty one; observers are notified.
  void replace_runtime(std::shared_ptr<const DictionaryRuntime> runtime) {
    if (!runtime) return;
    state_.replace_runtime(std::move(runtime));
    notify();
  }

  // Installs the active catalog's pack with this id, or updates an installed older copy.
  void install_pack(const std::string& pack_id) override;
  // Removes the installed pack with this id; on success it also leaves the saved card order.
  void remove_pack(const std::string& pack_id) override;
  // Refreshes the catalog from its source and reopens the runtime. `user_text` is the sentence
  // the request logs for the user.
  void start_catalog_refresh(const std::string& user_text) override;

  // The install worker's events, applied in arrival order.
  void apply_install_progress(DictionaryInstallProgressState progress);
  void finish_install(const std::string& title, Result<DictionaryRuntime, DictionaryRuntimeError> result);
  void finish_install_disconnected();
  void finish_remove(const std::string& pack_id, const std::string& title,
                     Result<DictionaryRuntime, DictionaryRuntimeError> result);
  void finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result);

 private:
  enum class Request : std::uint8_t { Install, Remove, Refresh };
  // True (and logged, and notified) when an operation runs and the request must be refused.
  bool refuse_if_busy(Request request, const std::optional<std::string>& pack_id);

  std::filesystem::path packs_dir_;
  std::shared_ptr<settings::SettingsStore> settings_;
  DictionaryCatalogSource catalog_source_;
  core::Executor* background_;
  DictionaryState state_;
  core::Task install_task_;
  core::Task remove_task_;
  core::Task refresh_task_;
};

}  // namespace qm::dictionary
