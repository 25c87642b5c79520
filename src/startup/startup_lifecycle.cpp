#include "startup/startup_lifecycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "log/log.h"
#include "qm/language.h"
#include "settings/user_languages.h"

namespace qm::startup {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kStartupLifecycleLog = "quimbral_desktop_vexa::startup";
constexpr auto kPermissionPollInterval = 200ms;
constexpr auto kServicePause = 120ms;
constexpr const char* kWorkerDisconnected = "Dictionary preparation worker disconnected.";

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

// One run of the lifecycle. The task's cancel hook owns it until it ends; every timer and the
// channel listener reach it through a weak pointer, so a cancelled run leaves nothing behind.
class LifecycleRun final : public std::enable_shared_from_this<LifecycleRun> {
 public:
  LifecycleRun(std::shared_ptr<core::detail::TaskControl> control, std::weak_ptr<Startup> startup,
               core::Executor& main, StartupLifecycleServices services, bool mock, std::optional<std::string> lang)
      : control_(std::move(control)),
        startup_(std::move(startup)),
        main_(main),
        services_(std::move(services)),
        mock_(mock),
        lang_(std::move(lang)) {}

  // The first read at once, and with the permissions granted the worker's start. The check, which
  // loads the recognizer's libraries, comes once the dictionaries are ready (on_worker_event).
  void start() {
    poll_permissions();
  }

 private:
  template <class Step>
  void after(std::chrono::milliseconds delay, Step step) {
    pending_ = core::spawn_after(main_, delay, [weak = weak_from_this(), step] {
      if (auto run = weak.lock()) ((*run).*step)();
    });
  }

  void poll_permissions() {
    auto startup = startup_.lock();
    if (!startup) return end();
    const PermissionStatuses statuses = current_permission_statuses(mock_, startup->permissions());
    startup->apply_permission_status(statuses);
    if (!startup->lets_start(statuses)) return after(kPermissionPollInterval, &LifecycleRun::poll_permissions);
    start_worker(*startup);
  }

  void start_worker(Startup& startup) {
    auto [sender, receiver] = core::make_channel<StartupDictionaryWorkerEvent>();
    // Detached: nothing here keeps a handle of the worker; its result arrives on the channel.
    services_.background->post([context = startup.startup_dictionary_context(), lang = lang_,
                                sender = std::move(sender), prepare = services_.prepare,
                                locale = services_.locale]() mutable {
      run_startup_dictionary_worker(context, lang, std::move(sender), prepare, *locale);
    });
    std::weak_ptr<LifecycleRun> weak = weak_from_this();
    pending_ = core::listen(
        main_, std::move(receiver),
        [weak](StartupDictionaryWorkerEvent event) {
          if (auto run = weak.lock()) run->on_worker_event(std::move(event));
        },
        [weak] {
          if (auto run = weak.lock()) run->on_worker_closed();
        });
  }

  void on_worker_event(StartupDictionaryWorkerEvent event) {
    auto startup = startup_.lock();
    if (!startup) return end();
    if (auto* status = std::get_if<StartupDictionaryWorkerEvent::Status>(&event.value)) {
      startup->apply_dictionary_status(std::move(status->line));
    } else if (auto* progress = std::get_if<StartupDictionaryWorkerEvent::Progress>(&event.value)) {
      startup->apply_dictionary_progress(progress->progress);
    } else {
      auto& finished = std::get<StartupDictionaryWorkerEvent::Finished>(event.value);
      const bool ready = startup->finish_dictionary_preparation(std::move(finished.result));
      if (!ready) return end();
      start_text_recognition_check();  // beside the pauses, which it has to finish within
      // Replacing the listener drops the receiver: nothing more is read from the worker.
      after(kServicePause, &LifecycleRun::enter_initializing);
    }
  }

  void on_worker_closed() {
    if (auto startup = startup_.lock()) {
      startup->set_stage(StartupStage::init_failed(kWorkerDisconnected, StartupStep::PreparingDictionaries),
                         "dictionary_worker_disconnected",
                         kWorkerDisconnected);
    }
    end();
  }

  // The model check runs beside the start-up's pauses, which it normally finishes well within (on
  // a busy machine it may not), and its outcome is applied only at Initializing.
  void start_text_recognition_check() {
    if (!services_.check_text_recognition || !services_.background) return;
    std::weak_ptr<LifecycleRun> weak = weak_from_this();
    recognition_check_ = core::spawn(
        *services_.background, main_, [check = services_.check_text_recognition](std::stop_token) { return check(); },
        [weak, started = main_.now()](Result<void, platform::RecognitionError> checked) {
          auto run = weak.lock();
          if (!run) return;
          // Whether the check still fits in the pauses it runs beside.
          log::debug(kStartupLifecycleLog, "Text recognition checked",
                     {{"operation", "startup_text_recognition"},
                      {"available", static_cast<bool>(checked)},
                      {"elapsed_ms", static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   run->main_.now() - started)
                                                                   .count())}});
          run->recognition_checked_ = std::move(checked);
          if (run->awaiting_recognition_) run->text_recognition_checked();
        });
  }

  void enter_initializing() {
    auto startup = startup_.lock();
    if (!startup) return end();
    startup->set_stage(StartupStage::initializing(), "dictionary_assets_ready", "Initializing VEXA services.");
    initializing_since_ = main_.now();
    if (recognition_check_.is_empty()) return after(kServicePause, &LifecycleRun::enter_ready);
    awaiting_recognition_ = true;
    if (recognition_checked_) text_recognition_checked();
  }

  void text_recognition_checked() {
    awaiting_recognition_ = false;
    if (!*recognition_checked_) return text_recognition_failed(recognition_checked_->error().message);
    // The pause counts from the stage's start: a check still running then is part of it.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(main_.now() - initializing_since_);
    if (spent >= kServicePause) return enter_ready();
    after(kServicePause - spent, &LifecycleRun::enter_ready);
  }

  void text_recognition_failed(const std::string& error) {
    if (auto startup = startup_.lock()) {
      log::error(kStartupLifecycleLog, "Text recognition unavailable", {{"operation", "startup_text_recognition"}, {"error", error}});
      startup->set_stage(StartupStage::init_failed(error, StartupStep::CheckingTextRecognition),
                         "text_recognition_unavailable", error);
    }
    end();
  }

  void enter_ready() {
    if (auto startup = startup_.lock(); startup && !startup->is_ready()) {
      startup->set_stage(StartupStage::ready(), "services_initialized", "Ready for lookup.");
    }
    end();
  }

  // Marks the task finished and lets go of the run (it is destroyed once this call returns).
  void end() {
    auto keep = shared_from_this();
    control_->finished = true;
    control_->on_cancel = nullptr;
  }

  std::shared_ptr<core::detail::TaskControl> control_;
  std::weak_ptr<Startup> startup_;
  core::Executor& main_;
  StartupLifecycleServices services_;
  bool mock_;
  std::optional<std::string> lang_;
  core::Task pending_;  // the timer or the channel listener awaited now
  core::Task recognition_check_;  // empty without a check
  std::optional<Result<void, platform::RecognitionError>> recognition_checked_;
  bool awaiting_recognition_ = false;  // Initializing has begun and waits for the check
  core::Clock::time_point initializing_since_;  // on the main executor's clock
};

}  // namespace

core::Task spawn_startup_lifecycle(bool mock_permissions_granted, std::optional<std::string> lang,
                                   const std::shared_ptr<Startup>& startup, core::Executor& main,
                                   StartupLifecycleServices services) {
  auto control = std::make_shared<core::detail::TaskControl>();
  auto run = std::make_shared<LifecycleRun>(control, startup, main, std::move(services), mock_permissions_granted,
                                            std::move(lang));
  control->on_cancel = [run] {};
  run->start();
  return core::Task(control);
}

bool start_startup_lifecycle_if_due(const std::shared_ptr<Startup>& startup, core::Executor& main,
                                    StartupLifecycleServices services) {
  if (!startup->lifecycle_task.is_empty() || startup->stage().kind() == StartupStageKind::InitFailed) return false;
  // A retry runs the whole sequence again, from the permissions: what failed may have been mended
  // with the dictionaries already open, which the second run then opens again.
  startup->set_restart([weak = std::weak_ptr<Startup>(startup), &main, services] {
    if (auto held = weak.lock()) {
      held->lifecycle_task = spawn_startup_lifecycle(held->mock_permissions_granted(), held->lang(), held, main, services);
    }
  });
  startup->lifecycle_task =
      spawn_startup_lifecycle(startup->mock_permissions_granted(), startup->lang(), startup, main, std::move(services));
  return true;
}

void run_startup_dictionary_worker(const StartupDictionaryContext& context, const std::optional<std::string>& lang,
                                   StartupWorkerSender sender, const PrepareStarterDictionaries& prepare,
                                   platform::UserLocaleSource& locale) {
  const std::vector<std::string> languages = settings::starter_languages_for_lookup_settings(
      context.source_language, context.target_language, lang, locale);
  const std::string checking =
      fmt::format("Checking installed dictionary packs for {} -> {}.",
                  language::language_display_name(context.source_language),
                  language::language_display_name(context.target_language));
  log::info(kStartupLifecycleLog, "Startup dictionary preparation started",
            {{"operation", "startup_dictionary_prepare"},
             {"detail", checking},
             {"packs_dir", context.packs_dir.string()}});
  sender.send({StartupDictionaryWorkerEvent::Status{checking}});

  // A throwing preparation must not take the pool thread (and the process) with it.
  using Kind = DictionaryPreparationError::Kind;
  DictionaryPreparationResult result =
      Err{DictionaryPreparationError{Kind::Unavailable, "the dictionary runtime is not available"}};
  if (prepare) {
    try {
      result = prepare(context.packs_dir, context.catalog_source, languages, sender);
    } catch (const std::exception& error) {
      result = Err{DictionaryPreparationError{Kind::Threw, error.what()}};
    } catch (...) {
      result = Err{DictionaryPreparationError{Kind::Threw, "unknown error while preparing dictionaries"}};
    }
  }

  if (!result) {
    const std::string error = result.error().message();
    log::error(kStartupLifecycleLog, "Startup dictionary preparation failed",
               {{"operation", "startup_dictionary_prepare"}, {"error", error}});
    sender.send({StartupDictionaryWorkerEvent::Finished{std::move(result)}});
    return;
  }
  std::string line;
  if (const auto* existing = std::get_if<ExistingPacksOpened>(&result->outcome)) {
    line = fmt::format("Opened {} installed dictionary packs.", existing->pack_count);
  } else {
    line = fmt::format("Opened installed starter dictionary packs: {}.",
                       joined_ids(std::get<InstalledStarterPacks>(result->outcome).pack_ids));
  }
  log::info(kStartupLifecycleLog, "Startup dictionary preparation finished",
            {{"operation", "startup_dictionary_prepare"},
             {"detail", line},
             {"installed_count", result->installed_count}});
  sender.send({StartupDictionaryWorkerEvent::Status{line}});
  sender.send({StartupDictionaryWorkerEvent::Finished{std::move(result)}});
}

StartupLifecycleServices unavailable_dictionary_services(core::Executor& background,
                                                         std::shared_ptr<platform::UserLocaleSource> locale) {
  StartupLifecycleServices services;
  services.background = &background;
  services.locale = std::move(locale);
  services.prepare = [](const std::filesystem::path&, const dictionary::DictionaryCatalogSource&,
                        const std::vector<std::string>&, StartupWorkerSender) -> DictionaryPreparationResult {
    return Err{DictionaryPreparationError{DictionaryPreparationError::Kind::Unavailable,
                                          "the dictionary runtime is not part of this build"}};
  };
  return services;
}

}  // namespace qm::startup
