#include "log_capture.h"
#include "lookup/hotkey_binding.h"

#include <gtest/gtest.h>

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
  FakeStore(core::Executor& main, T value) : Observable(main), value(std::move(value)) {}
  void set(T next) {
    value = std::move(next);
    notify();
  }
  void touch() { notify(); }
  T value;
};

settings::LookupHotkey hotkey_with(char letter) {
  settings::LookupHotkey hotkey;
  hotkey.key = *settings::LookupHotkeyKey::from_letter(letter);
  return hotkey;
}

// Keeps the lookups the binding asked for.
struct TriggerLog final : HotkeyLookupTarget {
  void trigger_hotkey_lookup(double x, double y) override { triggers.emplace_back(x, y); }
  std::vector<std::pair<double, double>> triggers;
};

struct Fixture {
  core::ManualExecutor main;
  FakeStore<settings::LookupHotkey> settings{main, {}};
  FakeStore<StartupStageKind> startup{main, StartupStageKind::PermissionCheck};
  platform::ScriptedGlobalHotkeyListenerFactory listeners;
  std::shared_ptr<platform::ScriptedPointerPosition> pointer = std::make_shared<platform::ScriptedPointerPosition>();
  TriggerLog lookups;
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
    pointer->fallback = platform::PointerPoint{400, 300};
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

  f.pointer->answers = {platform::PointerPoint{12, 34}};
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
  ASSERT_EQ(skips.size(), 2u);
  EXPECT_EQ(skips[0].value("reason"), "already_running");
}

TEST(HotkeyBinding, HotkeyChangedBeforeReadyIsUsedAtReady) {
  Fixture f;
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
  f.settings.set(settings::LookupHotkey{});  // saved again, unchanged
  f.main.run_all();
  EXPECT_EQ(f.listeners.started.size(), 1u);
  EXPECT_FALSE(f.capture.contains("Restarting global hotkey listener"));

  f.settings.set(hotkey_with('D'));
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 2u);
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

  f.startup.touch();
  f.main.run_all();
  ASSERT_EQ(f.listeners.started.size(), 2u);

  f.listeners.started[1]->end();
  f.main.run_all();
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
  EXPECT_EQ(f.binding.failure(), std::nullopt);
  EXPECT_EQ(f.binding.failure_notice(), std::nullopt);
  EXPECT_EQ(f.changes, 2);

  f.listeners.started[1]->end(std::nullopt);  // ended without a reason: nothing to tell
  f.main.run_all();
  EXPECT_EQ(f.binding.failure(), std::nullopt);
}

TEST(HotkeyBinding, EachFailureNamesTheKey) {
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
  f.pointer->answers = {std::nullopt};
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
  f.listeners.started[1]->end();  // a listener that ended by itself
  f.main.run_all();
  const char* const messages[] = {"Starting global hotkey listener", "Global hotkey listener start skipped",
                                  "Global hotkey consumed", "Restarting global hotkey listener",
                                  "Global hotkey listener ended"};
  for (const char* message : messages) {
    SCOPED_TRACE(message);
    const auto events = f.capture.with_message(message);
    ASSERT_FALSE(events.empty());
    for (const auto& event : events) EXPECT_EQ(event.target, "quimbral_desktop_vexa::lookup::flow");
  }
}

}  // namespace
}  // namespace qm::lookup
