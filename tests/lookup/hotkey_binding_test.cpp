/*
 * Drives HotkeyBinding, which keeps a global hotkey listener running once startup is Ready and
 * turns its presses into lookups at the pointer. Fake stores supply the hotkey and the startup
 * stage, and scripted listeners and a scripted pointer replace the desktop. Work queued on the
 * manual executor runs only when a test calls run_all or advance, so a test changes something,
 * runs the executor and then looks at the result. Listeners are recorded in the order they were
 * started, so index 0 is the first and a restart or retry adds the next.
 */
#include "log_capture.h"
#include "lookup/hotkey_binding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "core/executor.h"
#include "log/log.h"
#include "platform/fake/scripted_global_hotkey.h"
#include "platform/fake/scripted_pointer.h"

namespace qm::lookup {
namespace {

using startup::StartupStageKind;

// Stands in for a store: a value plus notify.
template <class T>
class FakeStore final : public core::Observable {
 public:
  // The base class gets the executor; inside the initializer, value names the parameter, not the
  // member.
  FakeStore(core::Executor& main, T value) : Observable(main), value(std::move(value)) {}
  void set(T next) {
    // The value is replaced before the notification, so an observer that reads the store finds the
    // new one.
    value = std::move(next);
    notify();
  }
  // Notifies without a change, as when a stage or setting is reported a second time.
  void touch() { notify(); }
  T value;
};

settings::LookupHotkey hotkey_with(char letter) {
  settings::LookupHotkey hotkey;
  // Only the key differs from the default hotkey: the default is Super+Alt+S, and D gives
  // Super+Alt+D. The result of from_letter is dereferenced unchecked, so pass a letter it accepts.
  hotkey.key = *settings::LookupHotkeyKey::from_letter(letter);
  return hotkey;
}

// Keeps the lookups the binding asked for.
struct TriggerLog final : HotkeyLookupTarget {
  // Only records the coordinates, so the tests see where a lookup was asked for without running
  // one.
  void trigger_hotkey_lookup(double x, double y) override { triggers.emplace_back(x, y); }
  std::vector<std::pair<double, double>> triggers;
};

// Member order matters. The binding refers to the stores, the listener factory, the pointer and
// the lookup log, so these are declared before it and destroyed after it. The subscription comes
// after the binding and so ends before it. The lambdas hold this, so a fixture must stay where it
// was built.
struct Fixture {
  core::ManualExecutor main;
  FakeStore<settings::LookupHotkey> settings{main, {}};
  // A stage before Ready, so that no listener starts until a test asks for it.
  FakeStore<StartupStageKind> startup{main, StartupStageKind::PermissionCheck};
  platform::ScriptedGlobalHotkeyListenerFactory listeners;
  std::shared_ptr<platform::ScriptedPointerPosition> pointer = std::make_shared<platform::ScriptedPointerPosition>();
  TriggerLog lookups;
  // A shorter name for the list inside lookups, which must therefore be declared first.
  std::vector<std::pair<double, double>>& triggers = lookups.triggers;
  HotkeyBinding binding{main,
                        {.settings = settings,
                         .hotkey = [this] { return settings.value; },
                         .startup = startup,
                         .stage = [this] { return startup.value; },
                         .target = lookups},
                        {listeners.factory(), pointer.get()}};
  int changes = 0;  // notifications of the binding: failure() changed
  core::Subscription watch = binding.observe([this] { ++changes; });
  qm::testing::LogCapture capture;

  Fixture() {
    // The position given once the scripted answers are used up.
    pointer->fallback = platform::PointerPoint{400, 300};
    // Activated last, when the log capture and the change counter are in place and can see what it
    // does.
    binding.activate();
  }
};

TEST(HotkeyBinding, StartsOnReadyAndTurnsEachEventIntoALookupAtThePointer) {
  Fixture f;
  f.startup.set(StartupStageKind::PreparingAssets);
  f.main.run_all();
  EXPECT_TRUE(f.listeners.started.empty()) << "no listener before Ready";

  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 1u);
  EXPECT_EQ(f.listeners.started[0]->hotkey, settings::LookupHotkey{});
  EXPECT_EQ(f.capture.with_message("Starting global hotkey listener")[0].value("hotkey"), "Super+Alt+S");

  // One scripted answer for two presses: the first lookup goes to 12, 34 and the second to the
  // fallback at 400, 300.
  f.pointer->answers = {platform::PointerPoint{12, 34}};
  // press returns whether the binding still receives; the event itself waits until the executor
  // runs.
  ASSERT_TRUE(f.listeners.started[0]->press());
  ASSERT_TRUE(f.listeners.started[0]->press());
  f.main.run_all();
  EXPECT_EQ(f.triggers, (std::vector<std::pair<double, double>>{{12, 34}, {400, 300}}));
  EXPECT_EQ(f.capture.with_message("Global hotkey consumed").size(), 2u);
}

TEST(HotkeyBinding, FurtherReadyNotificationsAreSkipped) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  f.startup.touch();
  f.main.run_all();
  f.startup.touch();
  f.main.run_all();
  EXPECT_EQ(f.listeners.started.size(), 1u);
  const auto skips = f.capture.with_message("Global hotkey listener start skipped");
  // Each repeated Ready is logged as a skip and starts nothing, because a listener is already
  // running.
  ASSERT_EQ(skips.size(), 2u);
  EXPECT_EQ(skips[0].value("reason"), "already_running");
}

TEST(HotkeyBinding, HotkeyChangedBeforeReadyIsUsedAtReady) {
  Fixture f;
  // Before Ready a change starts nothing. The hotkey is read when the listener starts, so the
  // latest one counts.
  f.settings.set(hotkey_with('K'));
  f.main.run_all();
  EXPECT_TRUE(f.listeners.started.empty());
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 1u);
  EXPECT_EQ(f.listeners.started[0]->hotkey, hotkey_with('K'));
}

TEST(HotkeyBinding, HotkeyChangeRestartsTheListenerAndSameHotkeyDoesNot) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  // The store notifies even though the hotkey is equal, so the binding has to compare it with the
  // running one.
  f.settings.set(settings::LookupHotkey{});  // saved again, unchanged
  f.main.run_all();
  EXPECT_EQ(f.listeners.started.size(), 1u);
  EXPECT_FALSE(f.capture.contains("Restarting global hotkey listener"));

  f.settings.set(hotkey_with('D'));
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 2u);
  // The old listener has to go, or the former key would still trigger lookups.
  EXPECT_TRUE(f.listeners.started[0]->dropped);
  EXPECT_FALSE(f.listeners.started[0]->press()) << "the old listener's channel is gone";
  EXPECT_EQ(f.listeners.started[1]->hotkey, hotkey_with('D'));
  const auto restarts = f.capture.with_message("Restarting global hotkey listener");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0].value("hotkey"), "Super+Alt+D");
  EXPECT_EQ(restarts[0].value("startup_stage"), "Ready");
}

TEST(HotkeyBinding, RestartWhileNotReadyWaitsForReady) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  f.startup.set(StartupStageKind::Initializing);
  f.main.run_all();
  EXPECT_FALSE(f.listeners.started[0]->dropped) << "leaving Ready does not stop the listener";
  f.settings.set(hotkey_with('D'));
  f.main.run_all();
  // The old listener is dropped at once because its key is no longer wanted, but the new one must
  // wait for Ready. In between, no listener runs.
  EXPECT_TRUE(f.listeners.started[0]->dropped);
  EXPECT_EQ(f.listeners.started.size(), 1u);
  EXPECT_FALSE(f.binding.listener_running());
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 2u);
  EXPECT_EQ(f.listeners.started[1]->hotkey, hotkey_with('D'));
}

TEST(HotkeyBinding, ADeadListenerIsDroppedSoTheNextReadyOrHotkeyChangeStartsANewOne) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  f.listeners.started[0]->end();  // grab refused: the thread ended and took its sender along
  f.main.run_all();
  EXPECT_TRUE(f.listeners.started[0]->dropped);
  EXPECT_FALSE(f.binding.listener_running());

  // No time is advanced here: a repeated Ready alone brings the retry, ahead of its timer.
  f.startup.touch();
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 2u);
  EXPECT_EQ(f.listeners.started[1]->attempt, platform::GrabAttempt::Retry)
      << "the refused hotkey is tried again quietly, its notice kept";
  // The one change is the first refusal. Clearing the failure for the retry and setting it again
  // would have counted more.
  EXPECT_EQ(f.changes, 1) << "the notice did not blink";

  f.listeners.started[1]->end();
  f.main.run_all();
  // A new hotkey also starts a listener after the previous one has ended, so the third one carries
  // J.
  f.settings.set(hotkey_with('J'));
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 3u);
  EXPECT_EQ(f.listeners.started[2]->hotkey, hotkey_with('J'));
}

// Another program holding the hotkey: the binding keeps why, for the window's notice naming
// the key, until a new hotkey is recorded and its listener starts.
TEST(HotkeyBinding, ATakenHotkeyIsReportedUntilANewOneIsRecorded) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  EXPECT_EQ(f.binding.failure(), std::nullopt);
  f.listeners.started[0]->end(platform::GlobalHotkeyFailure::HotkeyTaken);
  f.main.run_all();
  ASSERT_TRUE(f.binding.failure().has_value());
  EXPECT_EQ(f.binding.failure()->hotkey, settings::LookupHotkey{});
  EXPECT_EQ(hotkey_failure_notice(*f.binding.failure()),
            "Super+Alt+S is in use by another program, so the lookup hotkey does not work. Choose another shortcut in "
            "Settings.");
  EXPECT_EQ(f.binding.failure_notice(), hotkey_failure_notice(*f.binding.failure())) << "the window's notice";
  EXPECT_EQ(f.changes, 1);

  f.settings.set(hotkey_with('J'));
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 2u) << "the recorded hotkey is grabbed at once";
  EXPECT_EQ(f.listeners.started[1]->hotkey, hotkey_with('J'));
  // For a new hotkey the failure goes as soon as its listener starts, without word that the grab
  // holds. A retry of the same hotkey keeps the failure until then.
  EXPECT_EQ(f.binding.failure(), std::nullopt);
  EXPECT_EQ(f.binding.failure_notice(), std::nullopt);
  // One change when the failure appeared and one when it went.
  EXPECT_EQ(f.changes, 2);

  // An explicit nullopt differs from end() without an argument, which the tests use for a refused
  // grab.
  f.listeners.started[1]->end(std::nullopt);  // ended without a reason: nothing to tell
  f.main.run_all();
  EXPECT_EQ(f.binding.failure(), std::nullopt);
}

// Another program held the key at the start and lets it go later: the grab is tried again every
// few seconds, quietly, and the notice goes once a try holds. Said once each way in the log.
TEST(HotkeyBinding, ARefusedGrabIsTriedAgainUntilItHolds) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  f.listeners.started[0]->end(platform::GlobalHotkeyFailure::HotkeyTaken);
  f.main.run_all();
  ASSERT_TRUE(f.binding.failure().has_value());
  EXPECT_EQ(f.changes, 1);

  // Stops one millisecond short of the retry, to show that it does not come early.
  f.main.advance(kHotkeyGrabRetryInterval - std::chrono::milliseconds(1));
  EXPECT_EQ(f.listeners.started.size(), 1u) << "not before the interval";
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // The first try needs only the missing millisecond; each later one needs a full interval,
    // counted from the refusal before it.
    f.main.advance(attempt == 1 ? std::chrono::milliseconds(1) : kHotkeyGrabRetryInterval);
    // The loop counter is also the index of the new listener: try 1 is listener 1, and two have
    // been started by then.
    ASSERT_EQ(f.listeners.started.size(), attempt + 1);
    EXPECT_EQ(f.listeners.started[attempt]->hotkey, settings::LookupHotkey{});
    EXPECT_EQ(f.listeners.started[attempt]->attempt, platform::GrabAttempt::Retry) << "its refusal is not logged";
    f.listeners.started[attempt]->end(platform::GlobalHotkeyFailure::HotkeyTaken);  // still held
    f.main.run_all();
    EXPECT_TRUE(f.binding.failure().has_value()) << "the notice stays";
  }
  // The initial refusal and three refused retries are four failures in total, but they count as
  // one change.
  EXPECT_EQ(f.changes, 1) << "the same refusal again changes nothing the window shows";
  EXPECT_EQ(f.capture.with_message("Global hotkey listener ended").size(), 1u) << "logged once, not every try";
  EXPECT_EQ(f.capture.with_message("Global hotkey not grabbed; trying again every few seconds until it is").size(), 1u);
  EXPECT_EQ(f.capture.with_message("Starting global hotkey listener").size(), 1u);

  // The fourth try, so the listener at index 4.
  f.main.advance(kHotkeyGrabRetryInterval);
  ASSERT_EQ(f.listeners.started.size(), 5u);
  // Reports that the grab holds; until then the failure stays, even though a listener is running.
  f.listeners.started[4]->grab();  // the other program let the key go
  f.main.run_all();
  EXPECT_EQ(f.binding.failure(), std::nullopt) << "the notice goes once the grab holds";
  EXPECT_EQ(f.changes, 2);
  EXPECT_EQ(f.capture.with_message("Global hotkey grabbed on a retry; the lookup hotkey works again").size(), 1u);
  // Three intervals, so that a timer left over from the retries would show itself.
  f.main.advance(kHotkeyGrabRetryInterval * 3);
  EXPECT_EQ(f.listeners.started.size(), 5u) << "no more tries while it holds";
  f.pointer->answers = {platform::PointerPoint{7, 8}};
  // A listener that came from a retry delivers presses like the first one.
  ASSERT_TRUE(f.listeners.started[4]->press());
  f.main.run_all();
  EXPECT_EQ(f.triggers, (std::vector<std::pair<double, double>>{{7, 8}}));
}

// The notice sends the user to Settings: opening it tries the grab at once, without waiting for
// the next retry; it does nothing while the hotkey works, while a try is under way, or for a
// failure no retry can mend.
TEST(HotkeyBinding, OpeningSettingsTriesARefusedGrabAtOnce) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  f.binding.retry_refused_grab();
  EXPECT_EQ(f.listeners.started.size(), 1u) << "the hotkey works: nothing to try";

  f.listeners.started[0]->end(platform::GlobalHotkeyFailure::GrabRefused);
  f.main.run_all();
  // The new listener is there without running the executor: the call starts it directly.
  f.binding.retry_refused_grab();
  ASSERT_EQ(f.listeners.started.size(), 2u) << "tried at once";
  EXPECT_EQ(f.listeners.started[1]->attempt, platform::GrabAttempt::Retry);
  // The listener just started has neither grabbed nor ended, so a try is still under way.
  f.binding.retry_refused_grab();
  EXPECT_EQ(f.listeners.started.size(), 2u) << "one try at a time";
  f.listeners.started[1]->grab();
  f.main.run_all();
  EXPECT_EQ(f.binding.failure(), std::nullopt);
  // The first refusal had set a timer. Had the early try left it running, a third listener would
  // start now.
  f.main.advance(kHotkeyGrabRetryInterval);
  EXPECT_EQ(f.listeners.started.size(), 2u) << "the timer of the earlier refusal went with it";

  const struct {
    const char* description;
    platform::GlobalHotkeyFailure reason;
    // Only a refusal that can pass without the user's help is retried. A hotkey without a modifier
    // stays unusable however often it is tried, and a missing or lost X server is not retried
    // either.
    bool retried;
  } cases[] = {
      {"another program holds the key", platform::GlobalHotkeyFailure::HotkeyTaken, true},
      {"the X server refused the grab", platform::GlobalHotkeyFailure::GrabRefused, true},
      {"no modifier: never grabbable", platform::GlobalHotkeyFailure::NeedsModifier, false},
      {"no X server", platform::GlobalHotkeyFailure::NoXServer, false},
      {"the X connection was lost", platform::GlobalHotkeyFailure::ConnectionLost, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(hotkey_grab_is_retried(c.reason), c.retried);
  }
}

// A new hotkey recorded while the old one waits for its retry: the retry is for the old key and
// goes; the new one is grabbed at once, as any recorded hotkey is.
TEST(HotkeyBinding, ARecordedHotkeyEndsTheRetriesOfTheRefusedOne) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  f.listeners.started[0]->end(platform::GlobalHotkeyFailure::HotkeyTaken);
  f.main.run_all();
  f.settings.set(hotkey_with('J'));
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 2u);
  // A first attempt, although the hotkey before it was refused: the retry state belongs to the old
  // key and is not carried over.
  EXPECT_EQ(f.listeners.started[1]->attempt, platform::GrabAttempt::First);
  // Long enough for two retries of the old key, if its timer had survived.
  f.main.advance(kHotkeyGrabRetryInterval * 2);
  EXPECT_EQ(f.listeners.started.size(), 2u);
  EXPECT_FALSE(f.listeners.started[1]->dropped);
}

// `quimbral --lookup` that started the program, or one sent while it starts: the lookup waits
// for Ready and runs then, at the pointer as it is then. One waits at most.
TEST(HotkeyBinding, ACommandLineLookupWaitsForReadyAndRunsAtThePointerThen) {
  Fixture f;
  // The stage is still PermissionCheck here, so the request can only be kept.
  f.binding.look_up_at_pointer_when_ready();
  f.startup.set(StartupStageKind::PreparingAssets);
  f.main.run_all();
  f.binding.look_up_at_pointer_when_ready();  // a second launch's, while the first waits
  EXPECT_TRUE(f.triggers.empty()) << "nothing before Ready";
  EXPECT_TRUE(f.binding.lookup_waiting());
  const auto kept = f.capture.with_message("Command-line lookup kept until startup is Ready");
  // Both requests are logged, but the second replaces the first, so a single lookup is left to
  // run.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].value("outcome"), "waiting");
  EXPECT_EQ(kept[1].value("outcome"), "replaces_waiting");

  // Set only now, after both requests. Had the pointer been read when they came in, the lookup
  // would have gone to the fallback at 400, 300.
  f.pointer->answers = {platform::PointerPoint{55, 66}};  // where the pointer is when Ready comes
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  EXPECT_EQ(f.triggers, (std::vector<std::pair<double, double>>{{55, 66}})) << "one lookup, at the pointer then";
  EXPECT_FALSE(f.binding.lookup_waiting());
  // A repeated Ready must not run the lookup again, so the waiting request has to be cleared when
  // it is used.
  f.startup.touch();
  f.main.run_all();
  EXPECT_EQ(f.triggers.size(), 1u) << "it ran once";

  f.pointer->answers = {platform::PointerPoint{1, 2}};
  f.binding.look_up_at_pointer_when_ready();
  // Checked without running the executor: once Ready, the lookup is triggered within the call.
  EXPECT_EQ(f.triggers, (std::vector<std::pair<double, double>>{{55, 66}, {1, 2}})) << "once Ready: at once";
}

// Without a hotkey listener (no X grab on this desktop) the command-line lookup still waits for
// Ready: it is the way in that needs no grab.
TEST(HotkeyBinding, ACommandLineLookupWaitsForReadyWithoutAHotkeyListener) {
  // Built by hand, because the fixture always passes a listener factory. The order is the same:
  // what the binding refers to comes first.
  core::ManualExecutor main;
  FakeStore<settings::LookupHotkey> settings{main, {}};
  FakeStore<StartupStageKind> startup{main, StartupStageKind::Initializing};
  platform::ScriptedPointerPosition pointer;
  pointer.fallback = platform::PointerPoint{3, 4};
  TriggerLog lookups;
  // The null takes the place of the listener factory, so no hotkey can be grabbed, while the
  // pointer is still available.
  HotkeyBinding binding{main,
                        {.settings = settings,
                         .hotkey = [&] { return settings.value; },
                         .startup = startup,
                         .stage = [&] { return startup.value; },
                         .target = lookups},
                        {nullptr, &pointer}};
  binding.activate();
  binding.look_up_at_pointer_when_ready();
  startup.set(StartupStageKind::Ready);
  main.run_all();
  EXPECT_EQ(lookups.triggers, (std::vector<std::pair<double, double>>{{3, 4}}));
}

TEST(HotkeyBinding, EachFailureNamesTheKey) {
  // The text is pinned whole, since the user reads it. The last two reasons share one sentence,
  // which does not suggest another shortcut because that would not bring the X server back.
  const struct {
    platform::GlobalHotkeyFailure reason;
    const char* notice;
  } cases[] = {
      {platform::GlobalHotkeyFailure::HotkeyTaken,
       "Super+Alt+J is in use by another program, so the lookup hotkey does not work. Choose another shortcut in "
       "Settings."},
      {platform::GlobalHotkeyFailure::NeedsModifier,
       "Super+Alt+J needs Super, Alt, or Ctrl, so the lookup hotkey does not work. Choose another shortcut in Settings."},
      {platform::GlobalHotkeyFailure::GrabRefused,
       "The X server refused Super+Alt+J, so the lookup hotkey does not work. Choose another shortcut in Settings."},
      {platform::GlobalHotkeyFailure::NoXServer, "Quimbral lost the X server, so the lookup hotkey Super+Alt+J does not work."},
      {platform::GlobalHotkeyFailure::ConnectionLost,
       "Quimbral lost the X server, so the lookup hotkey Super+Alt+J does not work."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hotkey_failure_notice({hotkey_with('J'), c.reason}), c.notice);
  }
}

TEST(HotkeyBinding, AnUnreadablePointerSkipsTheLookup) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  // A scripted empty answer comes before the fallback, so the pointer is unreadable for this
  // press.
  f.pointer->answers = {std::nullopt};
  // The press itself is accepted; the lookup is dropped only when the pointer gives no position.
  ASSERT_TRUE(f.listeners.started[0]->press());
  f.main.run_all();
  EXPECT_TRUE(f.triggers.empty());
  EXPECT_TRUE(f.capture.contains("Pointer position unavailable; lookup skipped"));
}

// The binding is part of the lookup flow and writes under the flow's target, like the flow's own
// events, so one filter on the flow shows a hotkey press from the key to the overlay.
TEST(HotkeyBinding, EveryEventIsWrittenUnderTheFlowsTarget) {
  Fixture f;
  f.startup.set(StartupStageKind::Ready);
  f.main.run_all();
  f.startup.touch();  // a skipped start
  f.main.run_all();
  ASSERT_TRUE(f.listeners.started[0]->press());
  f.main.run_all();
  f.settings.set(hotkey_with('D'));  // a restart
  f.main.run_all();
  // Index 1, because the new hotkey has replaced the first listener.
  f.listeners.started[1]->end();  // a listener that ended by itself
  f.main.run_all();
  // One message for each step above, so a new message of the binding needs both a step and an
  // entry here.
  const char* const messages[] = {"Starting global hotkey listener", "Global hotkey listener start skipped",
                                  "Global hotkey consumed", "Restarting global hotkey listener",
                                  "Global hotkey listener ended"};
  for (const char* message : messages) {
    SCOPED_TRACE(message);
    const auto events = f.capture.with_message(message);
    // Without an event the loop below would check nothing and pass.
    ASSERT_FALSE(events.empty());
    for (const auto& event : events) EXPECT_EQ(event.target, "quimbral_desktop_vexa::lookup::flow");
  }
}

}  // namespace
}  // namespace qm::lookup
