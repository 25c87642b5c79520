/*
 * Keeps the start-up stage, its status line and the latest permission readings, and moves the
 * stage as readings and worker results arrive. Permissions decide between PermissionCheck and
 * PreparingAssets; worker messages then refresh the PreparingAssets payload, and the final result
 * either marks the dictionaries ready or ends in InitFailed. After construction, transitions go
 * through set_stage, which drops repeats, except that the two worker message methods replace the
 * stage themselves and notify whenever they act. lets_start is the shared test for getting past
 * the permissions, and it depends on the waiver kept in the store.
 */
#include "startup/startup_store.h"

#include <fmt/format.h>

#include <cassert>

#include "log/log.h"

namespace qm::startup {
namespace {

constexpr std::string_view kTarget = "quimbral_desktop_vexa::startup";

PermissionStatus status_of(bool granted) { return granted ? PermissionStatus::Granted : PermissionStatus::NotGranted; }

// The ids "a" and "b" give "a, b"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

}  // namespace

// The mock result fills only the first two fields, so the hint stays empty and outside_clicks
// keeps its default of true; lets_start then passes without the waiver.
PermissionStatuses current_permission_statuses(bool mock_permissions_granted, platform::PermissionProvider& provider) {
  if (mock_permissions_granted) return {PermissionStatus::Granted, PermissionStatus::Granted};
  const platform::PermissionReading reading = provider.check_both();
  // The provider is asked for a hint only when accessibility is refused, which keeps the hint
  // empty once it is granted.
  return {status_of(reading.screen_recording), status_of(reading.accessibility),
          reading.accessibility ? std::string() : provider.accessibility_hint(), reading.outside_clicks};
}

// Needs the old and the new stage, so it must run before the old one is replaced. Names are
// compared, not payloads: accessibility going to Granted while screen recording is still missing
// stays in PermissionCheck and gives only the debug entry.
void log_startup_stage_update(const StartupStage& previous, const StartupStage& next, std::string_view reason,
                              const std::string& message) {
  if (previous.name() != next.name()) {
    log::info(kTarget, "Startup stage changed",
              {{"operation", "startup_stage"},
               {"from", previous.name()},
               {"to", next.name()},
               {"reason", reason},
               {"previous_detail", startup_stage_detail(previous)},
               {"detail", startup_stage_detail(next)},
               {"user_event", message}});
    return;
  }
  log::debug(kTarget, "Startup stage state refreshed",
             {{"operation", "startup_stage"},
              {"stage", next.name()},
              {"reason", reason},
              {"previous_detail", startup_stage_detail(previous)},
              {"detail", startup_stage_detail(next)},
              {"user_event", message}});
}

Startup::Startup(core::Executor& main, std::shared_ptr<settings::SettingsStore> settings,
                 std::shared_ptr<dictionary::DictionaryStore> dictionary, std::optional<std::string> startup_error,
                 bool mock_permissions_granted, std::optional<std::string> lang,
                 std::shared_ptr<platform::PermissionProvider> permissions)
    : Observable(main),
      settings_(std::move(settings)),
      dictionary_(std::move(dictionary)),
      permissions_(std::move(permissions)),
      mock_permissions_granted_(mock_permissions_granted),
      lang_(std::move(lang)) {
  assert(permissions_ && "the startup store needs a permission provider");
  // Read even with a start-up error, so that the failure page and diagnostics show them.
  const PermissionStatuses statuses = current_permission_statuses(mock_permissions_granted_, *permissions_);
  store_statuses(statuses);
  if (startup_error) {
    stage_ = StartupStage::init_failed(*startup_error, startup_error_step(*startup_error));
    status_message_ = *startup_error;
  } else {
    status_message_ = "Checking startup permissions.";
    // Assigned directly, since there is no earlier stage to compare with; the entry below logs it
    // instead. The waiver is still false here, so a server without RECORD starts in
    // PermissionCheck even with both permissions granted.
    stage_ = lets_start(statuses) ? StartupStage::preparing_assets() : StartupStage::permission_check(statuses);
  }
  log::info(kTarget, "Startup stage initialized",
            {{"operation", "startup_stage"},
             {"stage", stage_.name()},
             {"detail", startup_stage_detail(stage_)},
             {"session", session() == platform::DisplaySession::Wayland ? "wayland" : "x11"},
             {"user_event", status_message_}});
}

StartupSnapshot Startup::snapshot() const {
  StartupSnapshot snapshot = StartupSnapshot::from_stage(stage_, status_message_, settings_->path().string(),
                                                         screen_recording_, accessibility_);
  snapshot.session = session();
  // from_stage takes this only from a PermissionCheck payload, so the stored reading is needed for
  // the other stages.
  snapshot.outside_clicks = outside_clicks_;
  snapshot.outside_clicks_waived = outside_clicks_waived_;
  snapshot.retry_offered = retry_offered();
  return snapshot;
}

// Testing restart_ here is what lets retry_startup call it without a check of its own.
bool Startup::retry_offered() const {
  const auto* failed = stage_.get_if<InitFailedStage>();
  return failed != nullptr && startup_step_retryable(failed->step) && restart_ != nullptr;
}

void Startup::store_statuses(const PermissionStatuses& statuses) {
  screen_recording_ = statuses.screen_recording;
  accessibility_ = statuses.accessibility;
  outside_clicks_ = statuses.outside_clicks;
  // The mark outlasts a later good reading: missing, present, missing again gives one warning.
  if (outside_clicks_ || outside_clicks_logged_) return;
  // Every poll reads it again; once is enough to say it.
  outside_clicks_logged_ = true;
  log::warn(kTarget, "The X server lacks the RECORD extension; the overlay cannot close on outside clicks",
            {{"operation", "permission_status"}, {"reason", "record_extension_missing"}});
}

void Startup::set_stage(StartupStage next, std::string_view reason, std::string message) {
  // Both must match, so a new message on an unchanged stage still goes through. Polls can
  // therefore repeat the same reading without filling the log or waking the views.
  if (next == stage_ && message == status_message_) return;
  // Logged while stage_ still holds the old value and `next` has not been moved from. The
  // notification comes last, so that an observer reading the store finds the new stage and its
  // message together.
  log_startup_stage_update(stage_, next, reason, message);
  stage_ = std::move(next);
  status_message_ = std::move(message);
  notify();
}

// The current stage is not tested, unlike in the worker message methods: a reading replaces
// whatever stage is there, so polls belong to the permission phase.
void Startup::apply_permission_status(PermissionStatuses statuses) {
  store_statuses(statuses);
  if (!lets_start(statuses)) {
    set_stage(StartupStage::permission_check(statuses), "permissions_missing", "Waiting for startup permissions.");
    return;
  }
  StartupAssetsProgress progress;
  progress.detail = "Checking installed dictionary packs.";
  set_stage(StartupStage::preparing_assets(std::move(progress)), "permissions_ready", "Preparing startup assets.");
}

void Startup::apply_dictionary_status(std::string status) {
  if (stage_.kind() != StartupStageKind::PreparingAssets) {
    log::debug(kTarget, "Startup dictionary status ignored outside PreparingAssets",
               {{"operation", "startup_assets_progress"}, {"stage", stage_.name()}, {"status", status}});
    return;
  }
  // Starting from an empty value drops the last install step, so the stage holds either a status
  // line or a step, not both. status_message_ is left as it was.
  StartupAssetsProgress progress;
  progress.detail = status;
  stage_ = StartupStage::preparing_assets(std::move(progress));
  log::debug(kTarget, "Startup dictionary preparation status",
             {{"operation", "startup_assets_progress"}, {"user_event", status}});
  notify();
}

void Startup::apply_dictionary_progress(const dictionary::DictionaryStartupProgress& record) {
  if (stage_.kind() != StartupStageKind::PreparingAssets) {
    log::debug(kTarget, "Startup dictionary progress ignored outside PreparingAssets",
               {{"operation", "startup_assets_progress"}, {"stage", stage_.name()}, {"pack_id", record.pack_id}});
    return;
  }
  const std::string phase = install_phase_label(record.phase);
  // This text goes only to the debug log; the stage keeps the separate fields. With pack_index 2
  // and pack_count 3 it opens with "Pack 2/3: ".
  const std::string line = dictionary_progress_text(phase, record.title, record.percent, record.pack_index,
                                                    record.pack_count, record.bytes_downloaded, record.bytes_total);
  StartupAssetsProgress progress;
  progress.dictionary_progress = StartupDictionaryProgress{phase,
                                                           record.title,
                                                           record.pack_index,
                                                           record.pack_count,
                                                           record.bytes_downloaded,
                                                           record.bytes_total,
                                                           record.percent};
  stage_ = StartupStage::preparing_assets(std::move(progress));
  log::debug(kTarget, "Startup dictionary preparation progress",
             {{"operation", "startup_assets_progress"}, {"user_event", line}});
  notify();
}

void Startup::refresh_permission_status(std::string message) {
  const PermissionStatuses statuses = current_permission_statuses(mock_permissions_granted_, *permissions_);
  store_statuses(statuses);
  // A permission found missing later must not pull a ready program back to PermissionCheck, so
  // only the stored statuses change. The notification is sent here because set_stage is skipped.
  if (stage_.kind() == StartupStageKind::Ready) {
    log::info(kTarget, "Permission request noted while ready",
              {{"operation", "permission_status"}, {"user_event", message}});
    notify();
    return;
  }
  set_stage(lets_start(statuses) ? StartupStage::preparing_assets() : StartupStage::permission_check(statuses),
            "permission_status_refreshed", std::move(message));
}

void Startup::continue_without_outside_clicks() {
  if (outside_clicks_waived_) return;
  // Set before lets_start is asked, because that reads it: with both permissions granted and
  // outside_clicks false, the answer is false without the waiver and true with it.
  outside_clicks_waived_ = true;
  log::info(kTarget, "Going on without closing the overlay on outside clicks",
            {{"operation", "permission_status"}, {"reason", "record_extension_missing"}});
  const auto* check = stage_.get_if<PermissionCheckStage>();
  // The stage stays, but the snapshot carries the waiver, so the views still have to hear of it.
  if (check == nullptr) return notify();
  // Rebuilt from the stage's payload, so the decision rests on the reading the page already shows
  // and the provider is not asked again.
  const PermissionStatuses statuses{check->screen_recording, check->accessibility, check->accessibility_hint,
                                    check->outside_clicks};
  if (!lets_start(statuses)) return notify();  // a permission is still missing: the page says which
  set_stage(StartupStage::preparing_assets(), "outside_clicks_waived",
            "Going on without closing the overlay on outside clicks.");
}

void Startup::retry_startup() {
  if (!retry_offered()) {
    log::debug(kTarget, "Startup retry ignored", {{"operation", "startup_retry"}, {"stage", stage_.name()}});
    return;
  }
  // Leaving InitFailed first makes retry_offered false, so a second press does nothing until
  // another failure that can be retried. retry_offered has also made sure that restart_ is not
  // empty.
  set_stage(StartupStage::preparing_assets(), "startup_retry", "Trying the start-up again.");
  restart_();
}

StartupDictionaryContext Startup::startup_dictionary_context() const {
  // Both languages come from one settings snapshot, so they belong together. The path and the
  // languages are copied into the result, so a worker can use them without touching the stores.
  const settings::LookupPreferencesSnapshot lookup = settings_->snapshot().lookup();
  return {dictionary_->catalog_source(), dictionary_->packs_dir(), lookup.source_language, lookup.target_language};
}

bool Startup::finish_dictionary_preparation(DictionaryPreparationResult result) {
  if (!result) {
    // The bare error becomes the stage's payload, which the snapshot shows in InitFailed; the
    // longer sentence is the status message and the log text.
    const std::string error = std::move(result).error().message();
    set_stage(StartupStage::init_failed(error, StartupStep::PreparingDictionaries), "dictionary_preparation_failed",
              fmt::format("Failed to prepare starter dictionaries: {}", error));
    return false;
  }
  PreparedDictionaries prepared = std::move(result).value();
  // Kept even when the seeding below fails: the packs are open either way.
  dictionary_->replace_runtime(std::move(prepared.runtime));
  // Runs after the runtime is handed over, because the seeding works through the dictionary
  // store's state. A failed seeding has already moved the stage to InitFailed, and returning here
  // keeps that from being overwritten.
  if (!seed_dictionary_order_if_empty()) return false;

  std::string message;
  // Only the runtime was moved out of `prepared`, so the outcome can still be read. An existing
  // set of 3 gives "Dictionary assets ready from 3 installed packs."
  if (const auto* existing = std::get_if<ExistingPacksOpened>(&prepared.outcome)) {
    message = fmt::format("Dictionary assets ready from {} installed packs.", existing->pack_count);
  } else {
    message = fmt::format("Installed starter dictionary packs: {}.",
                          joined(std::get<InstalledStarterPacks>(prepared.outcome).pack_ids));
  }
  StartupAssetsProgress progress;
  // Success does not leave PreparingAssets: this flag and the true result tell the caller that the
  // dictionaries are done.
  progress.dictionaries_ready = true;
  set_stage(StartupStage::preparing_assets(std::move(progress)), "dictionary_preparation_finished", std::move(message));
  return true;
}

bool Startup::seed_dictionary_order_if_empty() {
  const settings::LookupPreferencesSnapshot lookup = settings_->snapshot().lookup();
  const dictionary::SeedOrderOutcome seeded = dictionary_->state().seed_order_if_empty(
      lookup.dictionary_card_order, lookup.source_language, lookup.target_language);
  // Unchanged counts as success and needs no save, Unavailable ends start-up with its own message,
  // and Seeded alone goes on to the save below.
  switch (seeded.kind) {
    case dictionary::SeedOrderOutcome::Kind::Unchanged: return true;
    case dictionary::SeedOrderOutcome::Kind::Unavailable:
      set_stage(StartupStage::init_failed(seeded.message, StartupStep::OrderingDictionaries),
                "dictionary_order_seed_failed", seeded.message);
      return false;
    case dictionary::SeedOrderOutcome::Kind::Seeded: break;
  }
  const bool saved = settings_->apply([&seeded](settings::SettingsState& state) {
    return state.set_dictionary_card_order(seeded.order, seeded.message);
  });
  if (saved) return true;
  // The fixed sentence stands in when the settings store holds no save error, so the failure still
  // carries a text.
  const std::string error =
      settings_->state().last_save_error.value_or(std::string("Failed to save seeded dictionary order."));
  set_stage(StartupStage::init_failed(error, StartupStep::OrderingDictionaries), "dictionary_order_seed_failed", error);
  return false;
}

}  // namespace qm::startup
