/*
 * Drives the start-up lifecycle with a hand-moved clock, a hand-run worker pool and scripted
 * permissions, and checks the stages, status messages and log lines it produces. A run polls the
 * permissions in PermissionCheck, prepares dictionaries on the pool in PreparingAssets, pauses 120
 * ms, enters Initializing, pauses again and becomes Ready; a failure ends it in InitFailed.
 * h.settle() lets posted work finish and h.main.advance() fires timers, so a test settles before
 * it advances: the first pause starts only when the worker's result is applied. Permissions are
 * scripted before h.build(), because creating Startup already reads them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "boot/stores.h"
#include "debug/diagnostics.h"
#include "log/event_feed.h"
#include "log/log.h"
#include "log_capture.h"
#include "platform/fake/scripted_permissions.h"
#include "platform/fake/scripted_text_recognizer.h"
#include "startup_fixture.h"

using namespace qm::startup;
using namespace std::chrono_literals;
using qm::testing::LogCapture;
using qm::startup::testing::StartupHarness;

namespace {

// Replays the captured events in order through a fresh DebugEventLayer and returns the lines it
// leaves in the feed. Tests use this to check the sentences a reader of the feed sees, and
// with_message to check the fields of a single event.
std::vector<std::string> feed_of(const LogCapture& capture) {
  qm::debug::DebugEventFeed feed;
  qm::debug::DebugEventLayer layer(feed);
  for (const auto& event : capture.events()) layer.write(event);
  return feed.entries();
}

// A message that was not logged counts 0, so a test can also state that something did not happen.
std::size_t count(const LogCapture& capture, std::string_view message) {
  return capture.with_message(message).size();
}

}  // namespace

// The undisturbed run, checked to the millisecond: 119 ms after the worker's result is applied the
// stage still stands, 1 ms later it is Initializing, and 120 ms after that it is Ready.
TEST(StartupLifecycle, FreshStartWithBothPermissionsReachesReady) {
  StartupHarness h;
  // Made before h.build(), so that what is logged while Startup is created is captured as well;
  // the exact list and counts below depend on where the capture begins.
  LogCapture capture;
  h.build();
  ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  EXPECT_TRUE(h.startup->lifecycle_task.is_running());

  h.settle();
  // Stages compare by value, so this also requires that the detail line and the pack progress
  // shown during the work are back at their defaults once the dictionaries are ready.
  StartupAssetsProgress ready_assets;
  ready_assets.dictionaries_ready = true;
  EXPECT_EQ(h.startup->stage(), StartupStage::preparing_assets(ready_assets));
  EXPECT_EQ(h.runtime.prepare_calls, 1);
  EXPECT_EQ(h.runtime.starter_languages.at(0), "ru") << "the target language comes first";
  EXPECT_NE(h.dictionary->dictionary_runtime(), nullptr);
  // On a fresh start the card order is filled from the installed packs, in the order they were
  // installed. ExistingPacksAreOpenedWithoutProgress checks the opposite case, where an order is
  // already there.
  EXPECT_EQ(h.settings->settings().dictionary_card_order, (std::vector<std::string>{"starter-en-en", "starter-en-ru"}));

  h.main.advance(119ms);
  EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PreparingAssets);
  h.main.advance(1ms);
  EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::Initializing);
  h.main.advance(120ms);
  EXPECT_TRUE(h.startup->is_ready());
  EXPECT_FALSE(h.startup->lifecycle_task.is_running());
  // Neither a poll nor a pause may stay scheduled after Ready; a leftover timer would run
  // lifecycle code on a start-up that has ended.
  EXPECT_EQ(h.main.pending_timers(), 0u);

  // The whole feed is compared, so an added, lost or reordered line fails the test. The
  // Downloading lines carry no percentage or sizes because no total is known at that point; the
  // Installing lines have 2.0 KiB of 2.0 KiB and so show 100%.
  const std::vector<std::string> expected = {
      "Checking startup permissions.",
      "Preparing startup assets.",
      "Checking installed dictionary packs for English -> Russian.",
      "Pack 1/2: Pack starter-en-en \u00b7 Downloading",
      "Pack 1/2: Pack starter-en-en \u00b7 Installing \u00b7 100% \u00b7 2.0 KiB / 2.0 KiB",
      "Pack 2/2: Pack starter-en-ru \u00b7 Downloading",
      "Pack 2/2: Pack starter-en-ru \u00b7 Installing \u00b7 100% \u00b7 2.0 KiB / 2.0 KiB",
      "Opened installed starter dictionary packs: starter-en-en, starter-en-ru.",
      "Seeded lookup dictionaries from installed starter packs.",
      "Installed starter dictionary packs: starter-en-en, starter-en-ru.",
      "Initializing VEXA services.",
      "Ready for lookup.",
  };
  EXPECT_EQ(feed_of(capture), expected);

  const auto changes = capture.with_message("Startup stage changed");
  // Two changes and not three: the read at creation found both permissions granted, so the stage
  // was PreparingAssets before the lifecycle started, and only the steps to Initializing and to
  // Ready remain.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].value("reason"), "dictionary_assets_ready");
  EXPECT_EQ(changes[1].value("reason"), "services_initialized");
  EXPECT_EQ(capture.with_message("Startup dictionary preparation finished").at(0).value("installed_count"), "2");
  EXPECT_EQ(count(capture, "Startup dictionary preparation started"), 1u);
}

TEST(StartupLifecycle, PollsUntilThePermissionsAreGranted) {
  StartupHarness h;
  // Creation and three polls see Screen Recording missing; the fourth poll sees it granted.
  h.permissions->screen_recording.answers = {false, false, false, false, true};
  LogCapture capture;
  h.build();
  ASSERT_EQ(h.startup->stage().kind(), StartupStageKind::PermissionCheck);
  h.startup->lifecycle_task = spawn_startup_lifecycle(false, std::nullopt, h.startup, h.main, h.services());

  // The first poll is due without a delay, so running what is already due is enough and the clock
  // need not move.
  h.main.run_all();  // first poll, at once
  EXPECT_EQ(h.startup->stage(), StartupStage::permission_check({PermissionStatus::NotGranted, PermissionStatus::Granted}));
  EXPECT_EQ(h.startup->status_message(), "Waiting for startup permissions.");
  // The creation and the first poll have used two answers, so checks is 2 when the loop starts.
  // Poll 2 leaves 2 at 199 ms and makes it 3 at 200 ms; poll 3 goes from 3 to 4 in the same way.
  for (int poll = 2; poll <= 3; ++poll) {
    SCOPED_TRACE(poll);
    h.main.advance(199ms);
    EXPECT_EQ(h.permissions->screen_recording.checks, poll) << "no poll before 200 ms";
    h.main.advance(1ms);
    EXPECT_EQ(h.permissions->screen_recording.checks, poll + 1);
    EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PermissionCheck);
    EXPECT_EQ(h.runtime.prepare_calls, 0);
  }
  // A poll that finds the same permissions keeps the stage and the message, and must log nothing;
  // otherwise a user who takes a minute to grant them would get a new line five times a second.
  EXPECT_EQ(count(capture, "Startup stage changed"), 0u);
  EXPECT_EQ(count(capture, "Startup stage state refreshed"), 1u) << "only the first poll changed the message";

  // The fourth poll makes the fifth check, which gets the first true in the scripted answers.
  h.main.advance(200ms);
  EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PreparingAssets);
  const auto changes = capture.with_message("Startup stage changed");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].value("from"), "PermissionCheck");
  EXPECT_EQ(changes[0].value("reason"), "permissions_ready");

  h.settle();
  // Both 120 ms pauses in one step; settle() had to come first, since the first pause counts from
  // the worker's applied result.
  h.main.advance(240ms);
  EXPECT_TRUE(h.startup->is_ready());
  const int checks = h.permissions->total_checks();
  // 1000 ms would hold five more polls at 200 ms each, so an unchanged number of checks shows that
  // the polling has ended and is not merely between two polls.
  h.main.advance(1000ms);
  EXPECT_EQ(h.permissions->total_checks(), checks) << "polling stops once both are granted";
}

// The start's error names the settings' load first; the theme is applied only over loaded
// settings, and its catalog's error reaches the start-up page in its own words.
TEST(StartupLifecycle, TheStartsErrorNamesTheSettingsLoadBeforeTheTheme) {
  struct ScriptedTheme final : qm::boot::ThemeApplier {
    std::optional<qm::ui::ThemeCatalogError> error;
    int asked = 0;
    qm::Result<void, qm::ui::ThemeCatalogError> apply_theme(const qm::settings::AppSettings&) override {
      // Counted before the error is returned, so an attempt that fails counts too: the unknown
      // theme row expects 1, and 0 can only mean that the theme was not asked.
      ++asked;
      if (error) return qm::Err{*error};
      return {};
    }
  };
  const qm::ui::ThemeCatalogError unknown{qm::ui::ThemeCatalogError::UnknownTheme{"Paper"}};
  const struct {
    const char* description;
    std::optional<std::string> settings_error;
    std::optional<qm::ui::ThemeCatalogError> theme_error;
    std::optional<std::string> error;
    int theme_asked;
  } cases[] = {
      {"both succeed", std::nullopt, std::nullopt, std::nullopt, 1},
      {"the saved theme is unknown", std::nullopt, unknown, "Theme could not be applied: unknown theme: Paper", 1},
      {"the settings failed: the theme is not asked", "expected value at line 1", unknown,
       "Settings could not be loaded: expected value at line 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    ScriptedTheme theme;
    theme.error = c.theme_error;
    // In the last row both errors are set. The settings' error wins and asked stays 0, since a
    // theme chosen from settings that did not load would have no meaning.
    EXPECT_EQ(qm::boot::start_up_error(c.settings_error, qm::settings::AppSettings{}, &theme), c.error);
    EXPECT_EQ(theme.asked, c.theme_asked);
  }
}

TEST(StartupLifecycle, MalformedSettingsNeverStartThePolling) {
  StartupHarness h;
  h.write_settings_file("{\"hotkey\": 1");
  // The store reads its file while it is constructed, so the broken file has to be written first
  // and a new store made; the next line already finds the load error.
  h.settings = std::make_shared<qm::settings::SettingsStore>(h.main, h.settings_path());
  ASSERT_TRUE(h.settings->load_error());
  // No theme applier is needed here: with a settings error present the function returns before it
  // would ask one, as the test above shows with theme_asked 0.
  const auto error = qm::boot::start_up_error(h.settings->load_error(), h.settings->settings(), nullptr);
  ASSERT_TRUE(error);
  // The dictionary store and Startup are built by hand instead of through h.build(), so that both
  // hold the replaced settings store and Startup is given the real load error.
  h.dictionary = std::make_shared<qm::dictionary::DictionaryStore>(h.main, h.dir.path() / "packs", h.settings,
                                                                   qm::dictionary::DictionaryCatalogSource{});
  h.startup = std::make_shared<Startup>(h.main, h.settings, h.dictionary, error, false, std::nullopt, h.permissions);

  EXPECT_FALSE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  EXPECT_TRUE(h.startup->lifecycle_task.is_empty());
  h.settle();
  h.main.advance(1000ms);
  const auto* failed = h.startup->stage().get_if<InitFailedStage>();
  ASSERT_NE(failed, nullptr);
  // rfind with position 0 can match only at the start of the string, so this is a prefix test. The
  // rest is the parser's own wording and is left open.
  EXPECT_EQ(failed->error.rfind("Settings could not be loaded: ", 0), 0u) << failed->error;
  // One read asks for two permissions, Screen Recording and Accessibility, hence 2. In the 1000 ms
  // before this line a running poll would have added more.
  EXPECT_EQ(h.permissions->total_checks(), 2) << "only the creation read";
  EXPECT_EQ(h.runtime.prepare_calls, 0);

  // The report must give the same error as the stage and name the file the user has to remove. The
  // searches below begin with a line break to pin each sentence to the start of a line.
  const std::string diagnostics = qm::debug::startup_diagnostics(
      h.startup->stage(), h.startup->screen_recording(), h.startup->accessibility(), h.settings_path(),
      qm::debug::RuntimeEvidence::capture_for({}, std::nullopt), h.startup->status_message());
  EXPECT_NE(diagnostics.find("\nLifecycle stage: InitFailed.\n"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("\nStartup error: " + failed->error + ".\n"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("\nRecovery: Remove or regenerate " + h.settings_path().string() +
                             ", then restart Quimbral.\n"),
            std::string::npos)
      << diagnostics;
}

// The second call comes before anything has run, so what refuses it is the task held in
// lifecycle_task and not a stage that has moved on. The single prepare call confirms that no
// second run was queued.
TEST(StartupLifecycle, AHeldTaskIsNotStartedTwice) {
  StartupHarness h;
  h.build();
  ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  EXPECT_FALSE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  h.settle();
  EXPECT_EQ(h.runtime.prepare_calls, 1);
}

TEST(StartupLifecycle, ExistingPacksAreOpenedWithoutProgress) {
  StartupHarness h;
  h.runtime.existing = true;
  LogCapture capture;
  h.build();
  // Read after h.build() and before the start, so that a change made by the lifecycle itself would
  // show in the comparison at the end.
  const auto order_before = h.settings->settings().dictionary_card_order;
  ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  h.settle();
  h.main.advance(240ms);
  EXPECT_TRUE(h.startup->is_ready());
  EXPECT_EQ(count(capture, "Startup dictionary preparation progress"), 0u);
  const auto feed = feed_of(capture);
  EXPECT_NE(std::find(feed.begin(), feed.end(), "Opened 2 installed dictionary packs."), feed.end());
  EXPECT_NE(std::find(feed.begin(), feed.end(), "Dictionary assets ready from 2 installed packs."), feed.end());
  EXPECT_EQ(h.settings->settings().dictionary_card_order, order_before) << "the user's order is kept";
}

TEST(StartupLifecycle, FailuresEndInInitFailed) {
  {
    SCOPED_TRACE("the preparation fails");
    StartupHarness h;
    h.runtime.failure = "catalog download failed: 503";
    LogCapture capture;
    h.build();
    ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
    h.settle();
    h.main.advance(1000ms);
    // The stage keeps the bare error text and the step that failed, while the status message puts
    // a sentence in front of it. The 1000 ms before this would be enough for both pauses, so a
    // failed run is shown not to go on.
    EXPECT_EQ(h.startup->stage(), StartupStage::init_failed("catalog download failed: 503", StartupStep::PreparingDictionaries));
    EXPECT_EQ(h.startup->status_message(), "Failed to prepare starter dictionaries: catalog download failed: 503");
    EXPECT_EQ(capture.with_message("Startup dictionary preparation failed").at(0).value("error"),
              "catalog download failed: 503");
    // The failure is the first change in the log, because the permissions were granted at creation
    // and the stage was already PreparingAssets.
    EXPECT_EQ(capture.with_message("Startup stage changed").at(0).value("reason"), "dictionary_preparation_failed");
    EXPECT_FALSE(h.startup->lifecycle_task.is_running());
  }
  {
    SCOPED_TRACE("the worker ends without a result");
    StartupHarness h;
    h.build();
    auto services = h.services();
    {
      qm::core::ManualExecutor doomed_pool;
      services.background = &doomed_pool;
      ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, services));
      h.main.run_all();
      // Makes sure that the worker's job is really waiting in this pool when the block ends.
      // Without a job to drop, the test would say nothing about a lost result.
      ASSERT_EQ(doomed_pool.pending(), 1u);
    }  // the worker's job is dropped unrun, and its sender with it
    h.settle();
    // With the sender gone no result can arrive any more. The lifecycle has to take that as a
    // failure, or the page would stay in PreparingAssets with no end.
    EXPECT_EQ(h.startup->stage(), StartupStage::init_failed("Dictionary preparation worker disconnected.", StartupStep::PreparingDictionaries));
    EXPECT_EQ(h.startup->status_message(), "Dictionary preparation worker disconnected.");
    h.main.advance(1000ms);
    EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::InitFailed);
  }
  {
    SCOPED_TRACE("a thrown error becomes the failure text");
    StartupHarness h;
    h.build();
    auto services = h.services();
    // The exception is thrown on the worker's side and must not escape the pool. Its what() text
    // becomes the error, in the same form as a failure that is returned.
    services.prepare = [](const std::filesystem::path&, const qm::dictionary::DictionaryCatalogSource&,
                          const std::vector<std::string>&, StartupWorkerSender) -> DictionaryPreparationResult {
      throw std::runtime_error("disk full");
    };
    ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, services));
    h.settle();
    EXPECT_EQ(h.startup->stage(), StartupStage::init_failed("disk full", StartupStep::PreparingDictionaries));
  }
}

// Holds back the job posted to it after `skip` others until released; the others go straight
// to `pool`.
class HoldOneJob final : public qm::core::Executor {
 public:
  HoldOneJob(qm::core::ManualExecutor& pool, int skip) : pool_(pool), skip_(skip) {}
  void post(qm::core::Job job) override {
    // The comparison uses the count before this job. With skip 1 the first job compares 0 with 1
    // and passes on, the second compares 1 with 1 and is held, and later ones pass again because
    // the count has moved beyond skip.
    if (posted_++ == skip_) {
      held_ = std::move(job);
      return;
    }
    pool_.post(std::move(job));
  }
  // Delayed jobs go through uncounted, so skip refers to jobs given to post() alone.
  void post_after(std::chrono::milliseconds delay, qm::core::Job job) override { pool_.post_after(delay, std::move(job)); }
  qm::core::Clock::time_point now() const override { return pool_.now(); }
  // Call it once, and after the job has been held: the job is moved out of held_, and a second
  // call would have nothing valid to post. It is queued in the pool and runs when the pool is next
  // run.
  void release() { pool_.post(std::move(held_)); }

 private:
  // Held by reference, so the pool must outlive this executor.
  qm::core::ManualExecutor& pool_;
  const int skip_;
  int posted_ = 0;
  qm::core::Job held_;
};

// Text recognition is checked once the dictionaries are ready, beside the first pause, and its outcome is applied once the stage is Initializing. A missing English model ends
// start-up in InitFailed with the recognizer's sentence, instead of a Ready whose every lookup
// would report no word under the pointer; a check still running at the end of the pause holds
// Ready back until it is done.
TEST(StartupLifecycle, TextRecognitionIsCheckedBeforeReady) {
  const std::string missing =
      "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng). "
      "Searched: /empty/eng.traineddata.";
  struct Case {
    const char* name;
    bool model_present;
    bool check_done_late;  // still running when the Initializing pause has passed
  };
  for (const Case& c : {Case{"the model loads", true, false}, Case{"the model is missing", false, false},
                        Case{"the model loads after the pause", true, true},
                        Case{"the model is missing, found after the pause", false, true}}) {
    SCOPED_TRACE(c.name);
    StartupHarness h;
    LogCapture capture;
    h.build();
    qm::platform::ScriptedTextRecognizer recognizer;
    // Both texts of the error are the same sentence, so the stage and the status message can be
    // compared with one string below.
    if (!c.model_present) recognizer.model_error = qm::platform::RecognitionError{missing, missing};
    auto services = h.services();
    services.check_text_recognition = [&recognizer] { return recognizer.check_model(); };
    // The permissions are granted: the worker is the first job the lifecycle posts, the check (once
    // the worker's result is applied) the second.
    HoldOneJob background(h.pool, 1);
    if (c.check_done_late) services.background = &background;
    ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, services));
    h.settle();
    // Settling runs the worker, applies its result and then runs the check posted after it, all
    // before the clock moves. In the late cases that check is the held job, so it has not run yet.
    EXPECT_EQ(recognizer.model_checks, c.check_done_late ? 0 : 1) << "the check waits for Initializing";
    EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PreparingAssets) << "an outcome applied before Initializing";
    h.main.advance(120ms);
    // Holds for the missing model too: even when the check has already failed, the first change is
    // to Initializing and the failure is applied from there.
    EXPECT_EQ(capture.with_message("Startup stage changed").front().value("to"), "Initializing");
    h.main.advance(120ms);
    // Both pauses are over by now, so in the late cases the outstanding check is the one thing
    // that keeps the stage at Initializing.
    if (c.check_done_late) {
      EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::Initializing) << "Ready before the check was done";
      background.release();
      h.settle();  // the pause has passed: the outcome is applied at once
    }
    EXPECT_EQ(recognizer.model_checks, 1);
    if (c.model_present) {
      EXPECT_TRUE(h.startup->is_ready());
    } else {
      EXPECT_EQ(h.startup->stage(), StartupStage::init_failed(missing, StartupStep::CheckingTextRecognition));
      EXPECT_EQ(h.startup->status_message(), missing);
      EXPECT_EQ(capture.with_message("Startup stage changed").back().value("reason"), "text_recognition_unavailable");
      h.main.advance(1000ms);
      EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::InitFailed) << "a failed start-up never turns Ready";
    }
    EXPECT_FALSE(h.startup->lifecycle_task.is_running());
  }
}

// The check loads the recognizer's libraries and makes an engine: a core's worth of work for
// about the length of the pauses. It starts once the dictionaries are ready, so the first read
// and the worker, on the way to that point, never wait for it; and a start-up whose dictionaries
// fail makes no check at all.
TEST(StartupLifecycle, TheCheckStartsOnceTheDictionariesAreReady) {
  struct Case {
    const char* name;
    bool preparation_fails;
  };
  for (const Case& c : {Case{"the packs open", false}, Case{"the preparation fails", true}}) {
    SCOPED_TRACE(c.name);
    StartupHarness h;
    LogCapture capture;
    h.build();
    // Creation has already read both permissions, so the read at the start is measured as a
    // difference of 2, one check for each.
    const int checks_at_creation = h.permissions->total_checks();
    auto services = h.services();
    if (c.preparation_fails) {
      services.prepare = [](const std::filesystem::path&, const qm::dictionary::DictionaryCatalogSource&,
                            const std::vector<std::string>&, StartupWorkerSender) -> DictionaryPreparationResult {
        return qm::Err{qm::startup::DictionaryPreparationError::runtime("the packs folder cannot be read")};
      };
    }
    // A pool of its own, which the test runs one job at a time. h.settle() would run the worker
    // and the check in one go and hide which of them was posted when.
    qm::core::ManualExecutor pool;
    services.background = &pool;
    bool checked = false;
    services.check_text_recognition = [&checked]() -> qm::Result<void, qm::platform::RecognitionError> {
      checked = true;
      return {};
    };
    ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, services));
    EXPECT_EQ(h.permissions->total_checks(), checks_at_creation + 2) << "the first read is made at the start";
    EXPECT_EQ(capture.with_message("Startup stage state refreshed").at(0).value("reason"), "permissions_ready");
    ASSERT_EQ(pool.pending(), 1u) << "only the worker is posted at the start";
    ASSERT_TRUE(pool.run_one());
    // Also true in the failing case, where the replaced prepare logs nothing: the line comes from
    // the lifecycle and not from the preparation function.
    EXPECT_EQ(count(capture, "Startup dictionary preparation started"), 1u);
    EXPECT_EQ(pool.pending(), 0u) << "the check was posted before the worker's result was applied";
    // The worker has finished, but its result waits on the main executor. Applying it is what
    // posts the check, or, after a failure, ends the run without one.
    h.main.run_all();  // the worker's lines and its result
    if (c.preparation_fails) {
      EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::InitFailed);
      EXPECT_EQ(pool.pending(), 0u) << "a check for a start-up that has failed";
      continue;
    }
    StartupAssetsProgress ready_assets;
    ready_assets.dictionaries_ready = true;
    EXPECT_EQ(h.startup->stage(), StartupStage::preparing_assets(ready_assets));
    ASSERT_EQ(pool.pending(), 1u) << "no check once the dictionaries are ready";
    ASSERT_TRUE(pool.run_one());
    EXPECT_TRUE(checked);
  }
}

TEST(StartupLifecycle, ReadyIsNotSetTwice) {
  StartupHarness h;
  h.build();
  ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  h.settle();
  h.main.advance(120ms);
  ASSERT_EQ(h.startup->stage().kind(), StartupStageKind::Initializing);
  // Sets Ready by hand while the lifecycle still waits out its second pause. When that pause ends,
  // the run must notice the stage and leave both it and the message alone.
  h.startup->set_stage(StartupStage::ready(), "test", "Already ready.");
  // Made after the stage was set by hand, so that an empty capture means the end of the pause
  // logged nothing.
  LogCapture capture;
  h.main.advance(120ms);
  EXPECT_EQ(h.startup->status_message(), "Already ready.");
  EXPECT_TRUE(capture.events().empty());
}

TEST(StartupLifecycle, DroppingTheTaskStopsIt) {
  {
    SCOPED_TRACE("during the permission phase");
    StartupHarness h;
    // Both permissions are refused before the build, which keeps the run in its polling phase so
    // that there is a poll to cancel.
    h.permissions = qm::platform::ScriptedPermissionProvider::granting(false, false);
    h.build();
    h.startup->lifecycle_task = spawn_startup_lifecycle(false, std::nullopt, h.startup, h.main, h.services());
    h.main.run_all();
    const int checks = h.permissions->total_checks();
    h.startup->lifecycle_task.cancel();
    h.main.advance(1000ms);
    EXPECT_EQ(h.permissions->total_checks(), checks);
  }
  {
    SCOPED_TRACE("while the worker runs: it finishes, its result is dropped");
    StartupHarness h;
    h.build();
    ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
    // Runs the main executor alone. The worker's job is still waiting in the pool when the task is
    // cancelled, and h.settle() runs it afterwards.
    h.main.run_all();
    h.startup->lifecycle_task.cancel();
    h.settle();
    h.main.advance(1000ms);
    EXPECT_EQ(h.runtime.prepare_calls, 1);
    EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PreparingAssets);
    // The prepared runtime must not be installed by a cancelled run. The runtime from creation is
    // still there, recognised by its folder being the store's own packs folder.
    EXPECT_EQ(h.dictionary->dictionary_runtime()->packs_dir, h.dictionary->packs_dir()) << "still the empty runtime of start-up";
  }
}

// The provider would refuse both permissions, so Ready can be reached only through the mock flag.
// A count of 0 covers the read at creation as well as the polls.
TEST(StartupLifecycle, MockPermissionsPassTheFirstPollWithoutAsking) {
  StartupHarness h;
  h.permissions = qm::platform::ScriptedPermissionProvider::granting(false, false);
  h.build(std::nullopt, /*mock=*/true);
  ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  h.settle();
  h.main.advance(240ms);
  EXPECT_TRUE(h.startup->is_ready());
  EXPECT_EQ(h.permissions->total_checks(), 0);
}

TEST(StartupLifecycle, AGrantButtonBeforeTheNextPoll) {
  StartupHarness h;
  h.permissions = qm::platform::ScriptedPermissionProvider::granting(true, false);
  h.build();
  ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  h.main.run_all();
  ASSERT_EQ(h.startup->stage().kind(), StartupStageKind::PermissionCheck);

  h.permissions->accessibility.then = true;
  // The refresh moves the stage to PreparingAssets at once, but the lifecycle is still waiting for
  // its 200 ms timer. The work starts at that next poll and not here.
  h.startup->refresh_permission_status("Requested Accessibility permission.");
  EXPECT_EQ(h.startup->stage(), StartupStage::preparing_assets());
  // Captures from after the stage change on. The poll therefore logs a refresh with
  // permissions_ready but no change, and must still start the worker although the stage was
  // already moved.
  LogCapture capture;
  h.main.advance(200ms);
  const auto refreshed = capture.with_message("Startup stage state refreshed");
  ASSERT_FALSE(refreshed.empty());
  EXPECT_EQ(refreshed[0].value("reason"), "permissions_ready");
  EXPECT_EQ(count(capture, "Startup stage changed"), 0u);
  h.settle();
  h.main.advance(240ms);
  EXPECT_TRUE(h.startup->is_ready());
}

// A failure whose cause can be mended while the program runs (the model installed, the packs
// folder freed) offers Retry, which runs the start-up again from its permission read and reaches
// Ready once the cause is gone; the stage the page names is the step that failed.
TEST(StartupLifecycle, RetryAfterTheCauseIsMendedReachesReady) {
  const std::string missing = "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng).";
  enum class Cause { TextRecognition, PacksFolder };
  const struct {
    const char* description;
    Cause cause;
    StartupStep step;
  } cases[] = {
      {"the English model was missing, then installed", Cause::TextRecognition, StartupStep::CheckingTextRecognition},
      {"the packs folder could not be written, then was freed", Cause::PacksFolder, StartupStep::PreparingDictionaries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    StartupHarness h;
    LogCapture capture;
    h.build();
    qm::platform::ScriptedTextRecognizer recognizer;
    if (c.cause == Cause::TextRecognition) recognizer.model_error = qm::platform::RecognitionError{missing, missing};
    if (c.cause == Cause::PacksFolder) h.runtime.failure = "No space left on device";
    auto services = h.services();
    // The recognizer is captured by reference, so clearing model_error further down is seen by the
    // check of the second run without new services.
    services.check_text_recognition = [&recognizer] { return recognizer.check_model(); };
    ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, services));
    // One sequence serves both causes: the packs folder fails within the first settle, the missing
    // model only after the first pause. The second round changes nothing once the stage is
    // InitFailed.
    h.settle();
    h.main.advance(240ms);
    h.settle();
    h.main.advance(240ms);
    ASSERT_EQ(h.startup->stage().kind(), StartupStageKind::InitFailed);
    const StartupSnapshot failed = h.startup->snapshot();
    EXPECT_EQ(failed.failed_step, c.step);
    EXPECT_TRUE(failed.retry_offered);

    // Both causes are cleared in both cases; the one that was not set is empty already.
    recognizer.model_error.reset();
    h.runtime.failure.reset();
    const int checks_before = h.permissions->total_checks();
    h.startup->retry_startup();
    // The change is logged by retry_startup() itself, before anything is settled, and the
    // permission read counted on the next line has been made by then too.
    EXPECT_EQ(capture.with_message("Startup stage changed").back().value("reason"), "startup_retry");
    EXPECT_GT(h.permissions->total_checks(), checks_before) << "the retry reads the permissions first";
    h.settle();
    h.main.advance(120ms);
    h.settle();
    h.main.advance(120ms);
    h.settle();
    EXPECT_TRUE(h.startup->is_ready()) << h.startup->status_message();
    EXPECT_FALSE(h.startup->snapshot().retry_offered);
  }
}

// Settings and the theme are read once, at start: their failure offers no Retry, and a retry
// asked for anyway changes nothing.
TEST(StartupLifecycle, AFailureOnlyARestartMendsOffersNoRetry) {
  const struct {
    const char* description;
    std::string error;
    StartupStep step;
  } cases[] = {
      {"the settings file cannot be read", "Settings could not be loaded: expected value at line 1",
       StartupStep::LoadingSettings},
      {"the saved theme cannot be applied", "Theme could not be applied: no theme named Paper",
       StartupStep::ApplyingTheme},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    StartupHarness h;
    // The rows hand over nothing but the error sentence, so failed_step has to be derived from
    // that text. Rewording "Settings could not be loaded" or "Theme could not be applied" where
    // the error is made can therefore change the step and whether Retry is offered.
    h.build(c.error);
    EXPECT_FALSE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
    const StartupSnapshot failed = h.startup->snapshot();
    EXPECT_EQ(failed.failed_step, c.step);
    EXPECT_FALSE(failed.retry_offered);
    // Asked for without an offer, as a stale button might do. The stage keeps its error and step,
    // and no preparation starts.
    h.startup->retry_startup();
    h.settle();
    EXPECT_EQ(h.startup->stage(), StartupStage::init_failed(c.error, c.step));
    EXPECT_EQ(h.runtime.prepare_calls, 0);
  }
}

// An X server without RECORD: both permissions granted, and start-up waits for the user to go on
// without outside clicks instead of polling for ever behind a Grant that can do nothing. The
// missing extension is logged once however often it is read.
TEST(StartupLifecycle, WithoutRecordStartUpGoesOnWhenTheUserChoosesTo) {
  StartupHarness h;
  // Set before the build, since the provider is already read when Startup is created; the single
  // log line expected below covers that read as well as the polls.
  h.permissions->outside_clicks = false;
  LogCapture capture;
  h.build();
  ASSERT_TRUE(start_startup_lifecycle_if_due(h.startup, h.main, h.services()));
  h.settle();
  // Five further polls, 1000 ms in all. The stage stays at PermissionCheck although both
  // permissions are granted, so the missing outside clicks alone hold it there.
  for (int poll = 0; poll < 5; ++poll) h.main.advance(200ms);
  h.settle();
  ASSERT_EQ(h.startup->stage().kind(), StartupStageKind::PermissionCheck);
  const StartupSnapshot waiting = h.startup->snapshot();
  EXPECT_EQ(waiting.screen_recording, PermissionStatus::Granted);
  EXPECT_EQ(waiting.accessibility, PermissionStatus::Granted);
  EXPECT_FALSE(waiting.outside_clicks);
  EXPECT_FALSE(waiting.outside_clicks_waived);
  EXPECT_EQ(h.runtime.prepare_calls, 0) << "nothing prepared before the user chose";
  EXPECT_EQ(count(capture, "The X server lacks the RECORD extension; the overlay cannot close on outside clicks"), 1u);

  // Changes the stage and sets the waiver at once, like a grant between two polls, but leaves
  // starting the worker to the lifecycle's next poll.
  h.startup->continue_without_outside_clicks();
  EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PreparingAssets);
  EXPECT_TRUE(h.startup->snapshot().outside_clicks_waived);
  h.main.advance(200ms);  // the next poll starts the work
  h.settle();
  // One pause at a time, with a settle between them, so that work posted on entering Initializing
  // could finish before the second pause ends.
  h.main.advance(120ms);
  h.settle();
  h.main.advance(120ms);
  EXPECT_TRUE(h.startup->is_ready()) << h.startup->status_message();
  EXPECT_EQ(count(capture, "The X server lacks the RECORD extension; the overlay cannot close on outside clicks"), 1u);
}
