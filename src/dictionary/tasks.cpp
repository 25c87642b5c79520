/*
 * Starts install, remove and catalog refresh work on the background executor and passes the
 * outcome to the caller's callbacks through the main one. Remove and refresh are single jobs with
 * one result, while an install sends a stream of events that a listener turns into handler calls.
 * Paths, ids and sources are moved into the work, so nothing refers to the caller's arguments
 * after the call returns.
 */
#include "dictionary/tasks.h"

#include <memory>

namespace qm::dictionary {

qm::core::Task spawn_dictionary_install_task(qm::core::Executor& background, qm::core::Executor& main,
                                             std::filesystem::path packs_dir, DictionaryInstallPlan plan,
                                             DictionaryCatalogSource source, DictionaryInstallHandlers handlers) {
  auto receiver = start_dictionary_install_worker(background, std::move(packs_dir), std::move(plan), std::move(source));
  // Both callbacks below share this flag and the handlers, so each holds a shared pointer to them.
  auto finished = std::make_shared<bool>(false);
  auto shared = std::make_shared<DictionaryInstallHandlers>(std::move(handlers));
  return qm::core::listen(
      main, std::move(receiver),
      [shared, finished](DictionaryInstallWorkerEvent event) {
        // Whatever is not progress is taken as the finish event; a third kind of event would make
        // the std::get below throw.
        if (auto* progress = std::get_if<DictionaryDownloadProgress>(&event)) {
          if (shared->on_progress) shared->on_progress(std::move(*progress));
          return;
        }
        *finished = true;
        if (shared->on_finished) shared->on_finished(std::get<DictionaryInstallFinished>(std::move(event)));
      },
      [shared, finished] {
        // The flag keeps a channel that closes after a normal finish from being reported as a
        // disconnect.
        if (!*finished && shared->on_disconnected) shared->on_disconnected();
      });
}

qm::core::Task spawn_dictionary_remove_task(qm::core::Executor& background, qm::core::Executor& main,
                                            std::filesystem::path packs_dir, std::string pack_id, std::string title,
                                            DictionaryCatalogSource source,
                                            std::function<void(Result<DictionaryRuntime, DictionaryRuntimeError>)> finish_remove) {
  // The stop token is ignored, so dropping the task cannot interrupt the removal between two files
  // of one pack.
  return qm::core::spawn(
      background, main,
      [packs_dir = std::move(packs_dir), pack_id = std::move(pack_id), title = std::move(title),
       source = std::move(source)](std::stop_token) {
        return run_dictionary_remove_job(packs_dir, pack_id, title, source);
      },
      std::move(finish_remove));
}

qm::core::Task spawn_dictionary_catalog_refresh_task(
    qm::core::Executor& background, qm::core::Executor& main, std::filesystem::path packs_dir,
    DictionaryCatalogSource source, std::function<void(Result<DictionaryCatalogRefresh, DictionaryRuntimeError>)> finish_refresh) {
  // The token is ignored here too: a started refresh can still replace the catalog cache after its
  // task was dropped.
  return qm::core::spawn(
      background, main,
      [packs_dir = std::move(packs_dir), source = std::move(source)](std::stop_token) {
        return run_dictionary_catalog_refresh_job(packs_dir, source);
      },
      std::move(finish_refresh));
}

}  // namespace qm::dictionary
