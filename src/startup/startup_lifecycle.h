#pragma once
// The startup lifecycle: one foreground task that polls the permissions every 200 ms until both
// are granted (and, on an X server without RECORD, the user chose to go on without it), runs the starter-dictionary worker on the background executor and applies what
// it reports, hands the prepared runtime to the dictionary store, seeds an empty card order,
// then moves to Initializing, checks that text can be recognised and, 120 ms later, moves to
// Ready. It runs once per process, and again from the start at each Retry of a failure that can
// be mended while the program runs; dropping the task cancels it (a running worker still
// finishes, and its messages are dropped).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/executor.h"
#include "core/task.h"
#include "platform/text_recognizer.h"
#include "platform/user_locale.h"
#include "startup/startup_model.h"
#include "startup/startup_store.h"

namespace qm::startup {

// What the lifecycle takes from outside the startup store: the background executor for the
// worker, the dictionary runtime's preparation and the desktop's language hints.
struct StartupLifecycleServices {
  core::Executor* background = nullptr;
  PrepareStarterDictionaries prepare;
  std::shared_ptr<platform::UserLocaleSource> locale;
  // Whether lookups can read text (the recognizer's model loads), run on `background` once the
  // dictionaries are ready (the prepared runtime is applied), beside the first pause, and awaited
  // once the stage is Initializing: Ready comes at the end of that stage's pause or when the check
  // is done, whichever is later. Started then, it leaves the cores to the window's build and the
  // dictionary preparation before it, and a start-up whose dictionaries fail makes none. The
  // error's message is the sentence for the user; at Initializing, start-up then ends in InitFailed with it
  // instead of reaching Ready with every lookup bound to fail. Unset: nothing to check.
  std::function<Result<void, platform::RecognitionError>()> check_text_recognition;
};

// Until the dictionary runtime is part of the program: a preparation that fails with a
// sentence saying so. Start-up then ends in
// InitFailed with that text instead of claiming dictionaries it does not have.
[[nodiscard]] StartupLifecycleServices unavailable_dictionary_services(core::Executor& background,
                                                                       std::shared_ptr<platform::UserLocaleSource> locale);

// Starts the task on `main` and makes its first permission read at once (with both granted, the
// worker starts there too); the text recognition check is posted once the dictionaries are ready.
[[nodiscard]] core::Task spawn_startup_lifecycle(bool mock_permissions_granted, std::optional<std::string> lang,
                                                 const std::shared_ptr<Startup>& startup, core::Executor& main,
                                                 StartupLifecycleServices services);

// The start-up sequence's activation of the startup store: starts the lifecycle and keeps it
// in `lifecycle_task` only when no task is held and the stage is not InitFailed, so a start-up
// that failed while the stores were built never polls or prepares. It also gives the store the
// way to start it again with the same services (Startup::retry_startup). True when it started.
bool start_startup_lifecycle_if_due(const std::shared_ptr<Startup>& startup, core::Executor& main,
                                    StartupLifecycleServices services);

// The worker: a blocking job that reports only through `sender` (sends to a closed channel are
// ignored) and ends by dropping it.
void run_startup_dictionary_worker(const StartupDictionaryContext& context, const std::optional<std::string>& lang,
                                   StartupWorkerSender sender, const PrepareStarterDictionaries& prepare,
                                   platform::UserLocaleSource& locale);

}  // namespace qm::startup
