#pragma once
// The three dictionary operations as tasks: the job runs on the background executor and its
// result (or, for an install, each worker event) is handed over on the main executor. The store
// that owns the returned task passes its own handlers; dropping the task drops the result, but
// the file work of a job that has started always runs to its end.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "core/task.h"
#include "dictionary/install.h"
#include "dictionary/workers.h"

namespace qm::dictionary {

struct DictionaryInstallHandlers {
  std::function<void(DictionaryDownloadProgress)> on_progress;
  std::function<void(DictionaryInstallFinished)> on_finished;
  // The worker's channel closed before Finished arrived.
  std::function<void()> on_disconnected;
};

[[nodiscard]] qm::core::Task spawn_dictionary_install_task(qm::core::Executor& background, qm::core::Executor& main,
                                                           std::filesystem::path packs_dir, DictionaryInstallPlan plan,
                                                           DictionaryCatalogSource source,
                                                           DictionaryInstallHandlers handlers);

[[nodiscard]] qm::core::Task spawn_dictionary_remove_task(
    qm::core::Executor& background, qm::core::Executor& main, std::filesystem::path packs_dir, std::string pack_id,
    std::string title, DictionaryCatalogSource source,
    std::function<void(Result<DictionaryRuntime, DictionaryRuntimeError>)> finish_remove);

[[nodiscard]] qm::core::Task spawn_dictionary_catalog_refresh_task(
    qm::core::Executor& background, qm::core::Executor& main, std::filesystem::path packs_dir,
    DictionaryCatalogSource source, std::function<void(Result<DictionaryCatalogRefresh, DictionaryRuntimeError>)> finish_refresh);

}  // namespace qm::dictionary
