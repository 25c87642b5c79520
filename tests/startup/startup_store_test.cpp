/*
 * Drives the startup store through StartupHarness and checks what a call leaves behind: stage,
 * status message, permission statuses, log events and notifications. A test scripts h.permissions
 * before h.build(), so that it is in place when the store is created, and then calls the store
 * directly in place of a permission poll, a dictionary worker or a grant button. LogCapture starts
 * after the steps whose events should not count. Notifications wait in h.main until run_all, so
 * where the effect of one call is counted, that queue is emptied first.
 */
#include <gtest/gtest.h>

#include "dictionary/runtime.h"
#include "log/log.h"
#include "log_capture.h"
#include "platform/fake/scripted_permissions.h"
#include "startup/permission_requests.h"
#include "startup_fixture.h"

using namespace qm::startup;
using qm::startup::testing::runtime_with;
using qm::startup::testing::StartupHarness;
using qm::testing::LogCapture;

namespace {
constexpr PermissionStatus kGranted = PermissionStatus::Granted;
constexpr PermissionStatus kNotGranted = PermissionStatus::NotGranted;

// Delivers pending notifications and says how many arrived.
std::uint64_t delivered_after(StartupHarness& h) {
  // The result is a difference of totals, so whatever earlier steps left in the queue is counted
  // too; call run_all beforehand to count one step alone.
  const auto before = h.startup->notifications_delivered();
  h.main.run_all();
  return h.startup->notifications_delivered() - before;
}
}  // namespace

// The start-up error is weighed before the permissions: the third case lacks both of them, yet
// expects InitFailed with the error text as its status message. Without an error, one missing
// permission is enough for PermissionCheck, and two granted ones skip that stage.
TEST(StartupStore, CreationChoosesTheFirstStage) {
  const struct {
    const char* description;
    bool screen, accessibility;
    std::optional<std::string> error;
    StartupStageKind stage;
    std::string message;
  } cases[] = {
      {"both granted", true, true, std::nullopt, StartupStageKind::PreparingAssets, "Checking startup permissions."},
      {"one missing", true, false, std::nullopt, StartupStageKind::PermissionCheck, "Checking startup permissions."},
      {"start-up error wins over a missing permission", false, false, "Settings could not be loaded: bad",
       StartupStageKind::InitFailed, "Settings could not be loaded: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    StartupHarness h;
    h.permissions = qm::platform::ScriptedPermissionProvider::granting(c.screen, c.accessibility);
    // Must exist before build, because the event checked below is logged while the store is
    // created.
    LogCapture capture;
    h.build(c.error);
    EXPECT_EQ(h.startup->stage().kind(), c.stage);
    EXPECT_EQ(h.startup->status_message(), c.message);
    // Read even with a start-up error.
    EXPECT_EQ(h.permissions->total_checks(), 2);
    EXPECT_EQ(h.startup->screen_recording(), c.screen ? kGranted : kNotGranted);
    EXPECT_EQ(h.startup->accessibility(), c.accessibility ? kGranted : kNotGranted);
    const auto logged = capture.with_message("Startup stage initialized");
    // Indexing logged[0] needs one entry, so a wrong count ends the whole test here, with the
    // remaining cases not run.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].value("stage"), std::string(stage_kind_name(c.stage)));
    EXPECT_EQ(logged[0].value("user_event"), c.message);
    EXPECT_EQ(delivered_after(h), 0u) << "creation does not notify";
  }
}

// The provider would answer "not granted" to both questions, so a granted status and a check count
// of 0 show that mock mode bypasses it, at creation and again on refresh.
TEST(StartupStore, MockPermissionsAskNothing) {
  StartupHarness h;
  h.permissions = qm::platform::ScriptedPermissionProvider::granting(false, false);
  h.build(std::nullopt, /*mock=*/true);
  EXPECT_EQ(h.permissions->total_checks(), 0);
  EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PreparingAssets);
  h.startup->refresh_permission_status("Requested Accessibility permission.");
  EXPECT_EQ(h.permissions->total_checks(), 0);
  EXPECT_EQ(h.startup->accessibility(), kGranted);
}

TEST(StartupStore, SetStageComparesLogsAndNotifies) {
  StartupHarness h;
  h.build();
  h.main.run_all();
  LogCapture capture;

  // Stage and message equal what creation left, so only the reason differs, and a new reason alone
  // neither logs nor notifies.
  h.startup->set_stage(StartupStage::preparing_assets(), "same", "Checking startup permissions.");
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(delivered_after(h), 0u);

  // A new message in the same stage still notifies, but is logged as a Debug refresh rather than
  // an Info change.
  h.startup->set_stage(StartupStage::preparing_assets(), "new_message", "Another sentence.");
  auto refreshed = capture.with_message("Startup stage state refreshed");
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0].level, qm::log::Level::Debug);
  EXPECT_EQ(refreshed[0].value("stage"), "PreparingAssets");
  EXPECT_EQ(refreshed[0].value("reason"), "new_message");
  EXPECT_EQ(refreshed[0].value("user_event"), "Another sentence.");
  EXPECT_EQ(delivered_after(h), 1u);

  h.startup->set_stage(StartupStage::init_failed("boom"), "it_failed", "boom");
  auto changed = capture.with_message("Startup stage changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].level, qm::log::Level::Info);
  EXPECT_EQ(changed[0].value("from"), "PreparingAssets");
  EXPECT_EQ(changed[0].value("to"), "InitFailed");
  // The detail fields describe the contents of a stage, not its name: default assets progress
  // reads as "dictionaries=Checking", a failure with "boom" as "error=boom".
  EXPECT_EQ(changed[0].value("previous_detail"), "dictionaries=Checking");
  EXPECT_EQ(changed[0].value("detail"), "error=boom");
  EXPECT_EQ(changed[0].value("operation"), "startup_stage");
  EXPECT_EQ(delivered_after(h), 1u);
}

TEST(StartupStore, PermissionPollResults) {
  StartupHarness h;
  h.permissions = qm::platform::ScriptedPermissionProvider::granting(false, true);
  h.build();
  // The build already chose PermissionCheck from the same two statuses; what the first poll adds
  // is the waiting message in place of the creation one.
  h.startup->apply_permission_status(kNotGranted, kGranted);
  EXPECT_EQ(h.startup->stage(), StartupStage::permission_check({kNotGranted, kGranted}));
  EXPECT_EQ(h.startup->status_message(), "Waiting for startup permissions.");
  // Uses up the first poll's notification, so that the zero expected below belongs to the repeated
  // poll.
  h.main.run_all();
  LogCapture capture;
  h.startup->apply_permission_status(kNotGranted, kGranted);
  EXPECT_TRUE(capture.events().empty()) << "a repeated poll result logs nothing";
  EXPECT_EQ(delivered_after(h), 0u);

  h.startup->apply_permission_status(kGranted, kGranted);
  // A poll is expected to enter PreparingAssets with a status line already in its progress,
  // whereas RefreshAfterARequest expects the same stage without one.
  StartupAssetsProgress checking;
  checking.detail = "Checking installed dictionary packs.";
  EXPECT_EQ(h.startup->stage(), StartupStage::preparing_assets(checking));
  EXPECT_EQ(h.startup->status_message(), "Preparing startup assets.");
  // at(0) throws when no such event was logged, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(capture.with_message("Startup stage changed").at(0).value("reason"), "permissions_ready");
}

TEST(StartupStore, WorkerLinesReplaceEachOtherAndKeepTheMessage) {
  StartupHarness h;
  h.build();
  // Moves the message on from its creation text to "Preparing startup assets.", the text that both
  // worker calls below must leave in place.
  h.startup->apply_permission_status(kGranted, kGranted);
  LogCapture capture;
  h.startup->apply_dictionary_progress({"en-ru", "English-Russian", 1, 2, 512, 1024, 0, 50});
  const auto* stage = h.startup->stage().get_if<PreparingAssetsStage>();
  ASSERT_NE(stage, nullptr);
  EXPECT_FALSE(stage->progress.detail) << "progress clears the status line";
  ASSERT_TRUE(stage->progress.dictionary_progress);
  // The pack id "en-ru" and the seventh value, 0, have no place in the stored progress, which
  // gains the word "Downloading" instead.
  EXPECT_EQ(*stage->progress.dictionary_progress,
            (StartupDictionaryProgress{"Downloading", "English-Russian", 1, 2, 512, 1024, 50}));
  // Sizes are formatted by magnitude: 512 stays in bytes, while 1024 becomes 1.0 KiB.
  EXPECT_EQ(capture.with_message("Startup dictionary preparation progress").at(0).value("user_event"),
            "Pack 1/2: English-Russian \u00b7 Downloading \u00b7 50% \u00b7 512 bytes / 1.0 KiB");
  EXPECT_EQ(h.startup->status_message(), "Preparing startup assets.");
  // The poll result was still queued when the progress arrived, so this one delivery stands for
  // both updates.
  EXPECT_EQ(delivered_after(h), 1u);

  h.startup->apply_dictionary_status("Opened 2 installed dictionary packs.");
  // Looked up again after the update, since the earlier pointer belonged to the stage as it was
  // before.
  stage = h.startup->stage().get_if<PreparingAssetsStage>();
  ASSERT_NE(stage, nullptr);
  EXPECT_FALSE(stage->progress.dictionary_progress) << "a status line clears the progress";
  EXPECT_EQ(stage->progress.detail, "Opened 2 installed dictionary packs.");
  EXPECT_EQ(h.startup->status_message(), "Preparing startup assets.");
  EXPECT_FALSE(capture.contains("Startup stage changed")) << "worker lines bypass the stage log";
  EXPECT_EQ(delivered_after(h), 1u);
}

TEST(StartupStore, LateWorkerLinesDoNotUndoAFinalStage) {
  // Tries both stages that end the preparation, because a worker line may arrive after either and
  // must not bring PreparingAssets back.
  for (const StartupStage& final_stage : {StartupStage::init_failed("Failed to prepare"), StartupStage::ready()}) {
    SCOPED_TRACE(std::string(final_stage.name()));
    StartupHarness h;
    h.build();
    h.startup->set_stage(final_stage, "test", "final");
    // Delivers the notification of set_stage itself, leaving the worker lines as the only possible
    // source of a later one.
    h.main.run_all();
    h.startup->apply_dictionary_status("Checking installed dictionary packs for English -> Russian.");
    h.startup->apply_dictionary_progress({"en-ru", "English-Russian", 1, 1, 0, 0, 0, 0});
    EXPECT_EQ(h.startup->stage(), final_stage);
    EXPECT_EQ(delivered_after(h), 0u);
  }
}

TEST(StartupStore, RefreshAfterARequest) {
  StartupHarness h;
  h.permissions = qm::platform::ScriptedPermissionProvider::granting(false, false);
  h.build();
  // Changes the provider's answer from here on. The build has already read both permissions as
  // missing, so it is the refresh that finds them granted and leaves PermissionCheck.
  h.permissions->screen_recording.then = true;
  h.permissions->accessibility.then = true;
  LogCapture capture;
  h.startup->refresh_permission_status("Requested Accessibility permission.");
  EXPECT_EQ(h.startup->stage(), StartupStage::preparing_assets());
  EXPECT_EQ(capture.with_message("Startup stage changed").at(0).value("reason"), "permission_status_refreshed");
  EXPECT_EQ(h.startup->status_message(), "Requested Accessibility permission.");

  // In Ready a revoked permission is stored, the stage stays.
  h.startup->set_stage(StartupStage::ready(), "test", "Ready for lookup.");
  h.main.run_all();
  h.permissions->accessibility.then = false;
  capture.clear();
  h.startup->refresh_permission_status("Requested Screen Recording permission.");
  EXPECT_TRUE(h.startup->is_ready());
  // Ready keeps its own message: the request text given to the refresh does not replace it, unlike
  // in the refresh above.
  EXPECT_EQ(h.startup->status_message(), "Ready for lookup.");
  EXPECT_EQ(h.startup->accessibility(), kNotGranted);
  EXPECT_TRUE(capture.contains("Permission request noted while ready"));
  // Stage and message are unchanged, yet observers are still notified once, as the stored
  // accessibility status is new.
  EXPECT_EQ(delivered_after(h), 1u);
}

TEST(StartupStore, GrantButtonsRequestThenRefresh) {
  StartupHarness h;
  h.permissions = qm::platform::ScriptedPermissionProvider::granting(false, false);
  h.build();
  LogCapture capture;

  // A refused request opens the pane; the refresh records what the check says now.
  on_grant_screen_recording(*h.startup);
  EXPECT_EQ(h.permissions->screen_recording.requests, 1);
  EXPECT_EQ(h.permissions->panes_opened, std::vector<std::string>{"Privacy_ScreenCapture"});
  EXPECT_EQ(h.startup->status_message(), "Requested Screen Recording permission.");
  EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PermissionCheck);
  EXPECT_EQ(capture.with_message("Screen Recording permission request returned").at(0).value("granted"), "false");

  // An answered request opens no pane.
  h.permissions->accessibility.request_answer = true;
  // The two fields act at different moments: request_answer is what the request returns and
  // decides about the pane, while this one is what the refresh reads afterwards.
  h.permissions->accessibility.then = true;
  on_grant_accessibility(*h.startup);
  // Still the single pane from the refused screen recording request.
  EXPECT_EQ(h.permissions->panes_opened.size(), 1u);
  EXPECT_EQ(h.startup->accessibility(), kGranted);
  EXPECT_EQ(h.startup->status_message(), "Requested Accessibility permission.");

  // A pane that cannot be opened leaves only a warning.
  h.permissions->pane_error = "no settings program";
  capture.clear();
  // Screen recording still refuses, so this press tries the pane again and meets the error set
  // above.
  on_grant_screen_recording(*h.startup);
  const auto warned = capture.with_message("Failed to open System Settings privacy pane");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, qm::log::Level::Warn);
  EXPECT_EQ(warned[0].value("anchor"), "Privacy_ScreenCapture");
  EXPECT_EQ(warned[0].value("error"), "no settings program");
}

TEST(StartupStore, FinishingThePreparation) {
  const auto installed = [](std::vector<std::string> ids) {
    // Built before ids is moved from. Inside the braced list below, which is evaluated left to
    // right, it would come after the move and read an emptied vector.
    auto runtime = runtime_with(ids);
    return PreparedDictionaries{InstalledStarterPacks{std::move(ids)}, std::move(runtime), 2};
  };
  {
    SCOPED_TRACE("preparation failed");
    StartupHarness h;
    h.build();
    EXPECT_FALSE(h.startup->finish_dictionary_preparation(qm::Err{qm::startup::DictionaryPreparationError::runtime("network down")}));
    EXPECT_EQ(h.startup->stage(), StartupStage::init_failed("network down", StartupStep::PreparingDictionaries));
    // The stage keeps the bare error "network down", and only the status message carries the
    // explanatory prefix.
    EXPECT_EQ(h.startup->status_message(), "Failed to prepare starter dictionaries: network down");
    EXPECT_EQ(h.dictionary->dictionary_runtime()->packs_dir, h.dictionary->packs_dir()) << "still the empty runtime of start-up";
  }
  {
    SCOPED_TRACE("installed starters seed the empty order and save it");
    StartupHarness h;
    h.build();
    EXPECT_TRUE(h.startup->finish_dictionary_preparation(installed({"en-en", "en-ru"})));
    StartupAssetsProgress ready;
    ready.dictionaries_ready = true;
    EXPECT_EQ(h.startup->stage(), StartupStage::preparing_assets(ready));
    EXPECT_EQ(h.startup->status_message(), "Installed starter dictionary packs: en-en, en-ru.");
    EXPECT_EQ(h.settings->settings().dictionary_card_order, (std::vector<std::string>{"en-en", "en-ru"}));
    EXPECT_NE(h.dictionary->dictionary_runtime(), nullptr);
  }
  {
    SCOPED_TRACE("a kept order leaves the settings alone");
    StartupHarness h;
    h.build();
    const auto before = h.settings->settings().dictionary_card_order;
    LogCapture capture;
    // The runtime holds just the second id of the current order, which therefore needs at least
    // two entries. Ids without an installed pack must stay in the order, so it is compared whole
    // below.
    EXPECT_TRUE(h.startup->finish_dictionary_preparation(
        PreparedDictionaries{ExistingPacksOpened{1}, runtime_with({before.at(1)}), 1}));
    EXPECT_EQ(h.startup->status_message(), "Dictionary assets ready from 1 installed packs.");
    EXPECT_EQ(h.settings->settings().dictionary_card_order, before);
    EXPECT_FALSE(capture.contains("Settings command applied"));
  }
  {
    SCOPED_TRACE("no installed dictionary: InitFailed, but the runtime is kept");
    StartupHarness h;
    h.build();
    EXPECT_FALSE(h.startup->finish_dictionary_preparation(installed({})));
    // The failed step is OrderingDictionaries, not PreparingDictionaries as in the first block:
    // the preparation itself succeeded, but left nothing to put in order.
    EXPECT_EQ(h.startup->stage(),
              StartupStage::init_failed("No installed dictionaries are available after startup preparation.",
                                        StartupStep::OrderingDictionaries));
    EXPECT_NE(h.dictionary->dictionary_runtime(), nullptr);
  }
  {
    SCOPED_TRACE("the seeded order cannot be saved");
    StartupHarness h;
    h.build();
    (void)h.settings->apply([](qm::settings::SettingsState& state) {
      // The command reports no change, so the order seeded below is what first needs the closed
      // channel.
      state.close_save_channel();
      return qm::settings::SettingsCommandOutcome::unchanged();
    });
    EXPECT_FALSE(h.startup->finish_dictionary_preparation(installed({"en-en"})));
    EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::InitFailed);
    // A failed save shows its error as it is, without the prefix that a failed preparation gets.
    EXPECT_EQ(h.startup->status_message(), "settings save worker is unavailable: sending on a closed channel");
  }
}
