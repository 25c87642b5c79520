/*
 * Carries each install, remove or catalog refresh request through the same path: refuse it if
 * something runs, check that it can start, mark it active in state_, then hand the work to a
 * background task whose replies come back through the main executor. The matching finish method
 * empties the task slot, lets state_ absorb the result, logs the outcome from the DictionaryFinish
 * it returns and notifies observers. State is marked before the spawn and settled before the final
 * notification, so observers that take a snapshot see the current operation. A successful remove
 * also edits the saved settings.
 */
#include "dictionary/dictionary_store.h"

#include "dictionary/tasks.h"
#include "log/log.h"

namespace qm::dictionary {
namespace {
constexpr const char* kTarget = "quimbral_desktop_vexa::dictionary";
}

// Logged at info level because a refusal is an ordinary outcome, unlike the error lines for
// requests that could not start.
void log_dictionary_busy(std::string_view operation, const std::optional<std::string>& pack_id,
                         DictionaryBusyReason reason, std::string_view sentence) {
  // The field list is written in place, so leaving out pack_id takes a separate call; a refresh
  // passes no id and gets no empty field.
  if (pack_id) {
    qm::log::info(kTarget, "Dictionary operation skipped",
                  {{"operation", operation}, {"pack_id", *pack_id}, {"reason", busy_reason_value(reason)},
                   {"user_event", sentence}});
  } else {
    qm::log::info(kTarget, "Dictionary operation skipped",
                  {{"operation", operation}, {"reason", busy_reason_value(reason)}, {"user_event", sentence}});
  }
}

// Saved settings are read at each call, so a changed card order or language shows up in the next
// snapshot without being copied into state_. The values are matched by position, so their order
// here must follow the input type of from_input.
DictionarySnapshot DictionaryStore::snapshot() const {
  const settings::AppSettings& saved = settings_->settings();
  return DictionarySnapshot::from_input({*state_.runtime(), saved.dictionary_card_order, saved.source_language,
                                         saved.target_language, state_.active_install(), state_.active_remove(),
                                         state_.library_error(), state_.catalog_refreshing(),
                                         state_.catalog_refresh_count()});
}

// Two things are worked out separately: the tag comes from the refused request, the sentence
// mostly from what is running. A remove requested during an install logs "dictionary_remove" with
// "Wait for the active dictionary install to finish."; a remove during a remove says that one is
// already running. Callers must return at once on true, since the refusal is already logged and
// notified.
bool DictionaryStore::refuse_if_busy(Request request, const std::optional<std::string>& pack_id) {
  const auto reason = state_.busy_reason();
  // With nothing running there is no log line and no notification; the caller goes on to its own
  // checks.
  if (!reason) return false;
  const char* operation = "dictionary_install";
  const char* sentence = "";
  switch (*reason) {
    case DictionaryBusyReason::Install: sentence = "Wait for the active dictionary install to finish."; break;
    case DictionaryBusyReason::Remove:
      sentence = request == Request::Remove ? "Dictionary remove is already running."
                                            : "Wait for the active dictionary remove to finish.";
      break;
    case DictionaryBusyReason::Refresh:
      sentence = request == Request::Refresh ? "Dictionary catalog refresh is already running."
                                             : "Wait for the dictionary catalog refresh to finish.";
      break;
  }
  switch (request) {
    case Request::Install: operation = "dictionary_install"; break;
    case Request::Remove: operation = "dictionary_remove"; break;
    case Request::Refresh: operation = "dictionary_catalog_refresh"; break;
  }
  log_dictionary_busy(operation, pack_id, *reason, sentence);
  notify();
  return true;
}

// The checks run in a fixed order: busy, plan, executor. Each failing check returns before
// start_install, so a request that cannot start never leaves an install marked active.
void DictionaryStore::install_pack(const std::string& pack_id) {
  if (refuse_if_busy(Request::Install, pack_id)) return;
  // The plan is made before the executor check, so an id without a valid plan is reported as a
  // plan failure even when installs are unavailable.
  auto plan = state_.install_plan(pack_id);
  if (!plan) {
    const std::string error = plan.error().message();
    qm::log::error(kTarget, "Dictionary install plan failed",
                   {{"operation", "dictionary_install"}, {"pack_id", pack_id}, {"error", error},
                    {"user_event", "Failed to start dictionary install: " + error}});
    notify();
    return;
  }
  // This check also guards the dereference of background_ in the spawn below.
  if (!background_) {
    qm::log::error(kTarget, "Dictionary install unavailable",
                   {{"operation", "dictionary_install"}, {"pack_id", pack_id},
                    {"user_event", "Dictionary installs are not available in this build."}});
    notify();
    return;
  }
  qm::log::info(kTarget, "Dictionary install requested",
                {{"operation", "dictionary_install"},
                 {"pack_id", plan->id},
                 {"title", plan->title},
                 {"source_language", plan->source_language},
                 {"target_language", plan->target_language},
                 {"size_bytes", plan->size_bytes},
                 {"compressed_size_bytes", plan->compressed_size_bytes},
                 {"packs_dir", state_.runtime()->packs_dir.string()},
                 {"user_event", "Installing dictionary pack " + plan->title + "."}});
  // Must come before the spawn, which moves *plan away. It marks the install active and yields the
  // directory the worker will write to.
  std::filesystem::path packs_dir = state_.start_install(*plan);
  // The slot is the liveness guard: the store's destructor drops it, and with it the handlers.
  install_task_ = spawn_dictionary_install_task(
      *background_, main_executor(), std::move(packs_dir), std::move(*plan), catalog_source_,
      DictionaryInstallHandlers{
          [this](DictionaryInstallProgressState p) { apply_install_progress(std::move(p)); },
          [this](DictionaryInstallFinished finished) { finish_install(finished.title, std::move(finished.result)); },
          [this] { finish_install_disconnected(); }});
  // Shows observers the install as started; the later changes are announced by the three handlers.
  notify();
}

void DictionaryStore::apply_install_progress(DictionaryInstallProgressState progress) {
  // The log line reads title and label first because the next statement moves progress into the
  // state.
  qm::log::debug(kTarget, "Dictionary install progress",
                 {{"operation", "dictionary_install_progress"},
                  {"user_event", progress.title + ": " + progress.label() + "."}});
  state_.apply_install_progress(std::move(progress));
  notify();
}

// The worker's result is moved into state_, which reduces it to a kind and, for a failure, the
// user's sentence. The success sentence is built here from the title.
void DictionaryStore::finish_install(const std::string& title, Result<DictionaryRuntime, DictionaryRuntimeError> result) {
  install_task_ = core::Task();
  const DictionaryFinish finish = state_.finish_install(title, std::move(result));
  switch (finish.kind) {
    case DictionaryFinish::Kind::Succeeded:
      qm::log::info(kTarget, "Dictionary install finished",
                    {{"operation", "dictionary_install"}, {"result", "installed"},
                     {"user_event", "Installed dictionary pack " + title + "."}});
      break;
    case DictionaryFinish::Kind::Failed:
      qm::log::error(kTarget, "Dictionary install failed",
                     {{"operation", "dictionary_install"}, {"result", "failed"}, {"user_event", finish.sentence}});
      break;
  }
  notify();
}

// Ends an install whose worker went away without a result. There is nothing to pass to
// state_.finish_install, so the active install is cleared directly; otherwise it would stay marked
// as running and block later requests.
void DictionaryStore::finish_install_disconnected() {
  install_task_ = core::Task();
  state_.clear_install();
  qm::log::error(kTarget, "Dictionary install worker disconnected",
                 {{"operation", "dictionary_install"}, {"result", "disconnected"},
                  {"user_event", "Dictionary install worker disconnected."}});
  notify();
}

// Unlike an install, a remove makes no plan: after the busy and executor checks the id goes to the
// worker as given.
void DictionaryStore::remove_pack(const std::string& pack_id) {
  if (refuse_if_busy(Request::Remove, pack_id)) return;
  if (!background_) {
    qm::log::error(kTarget, "Dictionary remove unavailable",
                   {{"operation", "dictionary_remove"}, {"pack_id", pack_id},
                    {"user_event", "Dictionary removal is not available in this build."}});
    notify();
    return;
  }
  // Looked up while the current runtime still lists the pack. The title is carried along to the
  // finish, when the new runtime may no longer know it.
  const std::string title = dictionary_title_or_id(state_.runtime()->installed_packs, pack_id);
  qm::log::info(kTarget, "Dictionary remove requested",
                {{"operation", "dictionary_remove"}, {"pack_id", pack_id}, {"title", title},
                 {"packs_dir", state_.runtime()->packs_dir.string()},
                 {"user_event", "Removing dictionary pack " + title + "."}});
  state_.start_remove(pack_id);
  // The handler captures copies of the id and title, because the caller's pack_id reference and
  // the local title may be gone when the worker replies.
  remove_task_ = spawn_dictionary_remove_task(
      *background_, main_executor(), state_.runtime()->packs_dir, pack_id, title, catalog_source_,
      [this, pack_id, title](Result<DictionaryRuntime, DictionaryRuntimeError> result) {
        finish_remove(pack_id, title, std::move(result));
      });
  notify();
}

void DictionaryStore::finish_remove(const std::string& pack_id, const std::string& title,
                                    Result<DictionaryRuntime, DictionaryRuntimeError> result) {
  remove_task_ = core::Task();
  const DictionaryFinish finish = state_.finish_remove(title, std::move(result));
  switch (finish.kind) {
    // A failed remove leaves the saved card order alone, so the pack keeps its place.
    case DictionaryFinish::Kind::Failed:
      qm::log::error(kTarget, "Dictionary remove failed",
                     {{"operation", "dictionary_remove"}, {"result", "failed"}, {"user_event", finish.sentence}});
      break;
    case DictionaryFinish::Kind::Succeeded:
      // The settings store logs the change with this sentence; the other ids keep their order.
      (void)settings_->apply([pack_id, title](settings::SettingsState& state) {
        // Rebuilds the order from the state being edited: a, b, c without b becomes a, c. An id
        // that is not in the list leaves the order as it was.
        std::vector<std::string> order;
        for (const auto& id : state.settings.dictionary_card_order) {
          if (id != pack_id) order.push_back(id);
        }
        return state.set_dictionary_card_order(std::move(order), "Removed dictionary pack " + title + ".");
      });
      break;
  }
  // Sent after both the state and the card order have changed, so a snapshot taken now agrees on
  // the two.
  notify();
}

// user_text is logged only when the refresh really starts; a refused or unavailable request logs
// its own sentence instead.
void DictionaryStore::start_catalog_refresh(const std::string& user_text) {
  if (refuse_if_busy(Request::Refresh, std::nullopt)) return;
  if (!background_) {
    qm::log::error(kTarget, "Dictionary catalog refresh unavailable",
                   {{"operation", "dictionary_catalog_refresh"},
                    {"user_event", "Dictionary catalog refresh is not available in this build."}});
    notify();
    return;
  }
  qm::log::info(kTarget, "Dictionary catalog refresh requested",
                {{"operation", "dictionary_catalog_refresh"}, {"packs_dir", state_.runtime()->packs_dir.string()},
                 {"user_event", user_text}});
  // Marked before the spawn, so a second request is refused while the worker runs.
  state_.start_catalog_refresh();
  refresh_task_ = spawn_dictionary_catalog_refresh_task(
      *background_, main_executor(), state_.runtime()->packs_dir, catalog_source_,
      [this](Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result) { finish_catalog_refresh(std::move(result)); });
  notify();
}

void DictionaryStore::finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result) {
  refresh_task_ = core::Task();
  // The log keeps the error's own text (the host and the transfer's reason), which the user's
  // sentence may leave out.
  const std::string error = result ? std::string() : result.error().message();
  // Moves the result away, which is why the error text had to be copied first. On success that
  // copy is empty and not logged.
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
                     {{"operation", "dictionary_catalog_refresh"}, {"result", "failed"}, {"error", error},
                      {"user_event", finish.sentence}});
      break;
  }
  notify();
}

}  // namespace qm::dictionary
