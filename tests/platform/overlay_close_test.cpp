// The overlay's closing rules: the decision for one press, and the controller's thread with the
// scripted input source (first reason wins, prompt stop, the warning without a monitor).
#include "platform/fake/scripted_overlay_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "log_capture.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;
using Reason = OverlayCloseReason;
// Only a broken controller waits this long.
constexpr auto kPatience = 20s;
// x, y, width and height: the right edge lies at 100 + 480 = 580 and the bottom at 100 + 320 =
// 420, which is where the edge cases below click.
constexpr RectF kFrame{100, 100, 480, 320};

// The button number travels in the field that holds the keysym for a key press, so the event's
// kind decides how that number is read.
OverlayInputEvent click(double x, double y, std::uint32_t button = 1) {
  return {OverlayInputKind::ButtonPress, button, 0, x, y};
}
// The position stays (0, 0), which is outside kFrame: a key case that expects no reason, such as
// Tab alone, also shows that a key's position is not judged like a click's.
OverlayInputEvent key(std::uint32_t keysym, std::uint32_t modifiers = 0) {
  return {OverlayInputKind::KeyPress, keysym, modifiers, 0, 0};
}

TEST(OverlayCloseDecision, JudgesOnePress) {
  const struct {
    const char* description;
    OverlayInputEvent event;
    // Empty means that the press leaves the overlay open.
    std::optional<Reason> result;
  } cases[] = {
      {"click on the bottom right edge (580, 420) keeps it open", click(580, 420), std::nullopt},
      {"click just past it (581, 420)", click(581, 420), Reason::OutsideClick},
      {"click on the top left edge (100, 100) keeps it open", click(100, 100), std::nullopt},
      {"click just above it (100, 99.5)", click(100, 99.5), Reason::OutsideClick},
      {"click inside", click(300, 250), std::nullopt},
      {"right click outside", click(20, 20, 3), Reason::OutsideClick},
      {"middle click outside", click(20, 20, 2), Reason::OutsideClick},
      {"back button (8) outside is a click, not a scroll", click(20, 20, 8), Reason::OutsideClick},
      {"wheel up (4) outside", click(20, 20, 4), Reason::ScrollOutside},
      {"wheel down (5) outside", click(700, 700, 5), Reason::ScrollOutside},
      {"wheel left (6) outside", click(20, 20, 6), Reason::ScrollOutside},
      {"wheel right (7) outside", click(20, 20, 7), Reason::ScrollOutside},
      {"wheel over the overlay keeps it open", click(300, 250, 5), std::nullopt},
      {"Escape", key(kKeysymEscape), Reason::EscapeKey},
      {"Shift+Escape", key(kKeysymEscape, kOverlayModifierShift), Reason::EscapeKey},
      {"Ctrl+Alt+Super+Escape", key(kKeysymEscape, 0x04 | 0x08 | kOverlayModifierSuper), Reason::EscapeKey},
      {"Tab alone", key(kKeysymTab), std::nullopt},
      {"Alt+Tab", key(kKeysymTab, 0x08), std::nullopt},
      {"Super+Tab", key(kKeysymTab, kOverlayModifierSuper), Reason::AppSwitch},
      {"Super+Shift+Tab", key(kKeysymTab, kOverlayModifierSuper | kOverlayModifierShift), Reason::AppSwitch},
      {"Super+Shift+ISO_Left_Tab", key(kKeysymIsoLeftTab, kOverlayModifierSuper | kOverlayModifierShift),
       Reason::AppSwitch},
      {"Super+Tab with Caps Lock and Num Lock", key(kKeysymTab, kOverlayModifierSuper | 0x02 | 0x10),
       Reason::AppSwitch},
      {"Super alone (the keysym of a letter)", key('a', kOverlayModifierSuper), std::nullopt},
  };
  // The decision is called directly, with no controller or thread, so a failure here lies in the
  // rules themselves and not in timing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(overlay_close_decision(c.event, kFrame), c.result);
  }
}

// Members are destroyed in reverse order: the controller goes first and joins its thread while the
// receiver and the script still exist. Keep the controller last.
struct Started {
  // Held here as well as passed to the source, so a test can still read the script's flags after
  // the controller has gone.
  std::shared_ptr<ScriptedOverlayInputSource::Script> script = std::make_shared<ScriptedOverlayInputSource::Script>();
  core::Receiver<Reason> reasons;
  std::unique_ptr<OverlayCloseController> controller;
};

// The one sender is moved into the controller, so a Closed status on the receiver tells that the
// controller's side has let go of it.
Started start() {
  auto [sender, receiver] = core::make_channel<Reason>();
  // The controller starts out null because its source needs started.script, which the default
  // initializer makes afresh here for this one run.
  Started started{.reasons = std::move(receiver), .controller = nullptr};
  started.controller = std::make_unique<OverlayCloseController>(
      kFrame, std::move(sender), std::make_unique<ScriptedOverlayInputSource>(started.script));
  return started;
}

TEST(OverlayCloseController, ReportsTheFirstReasonOnceThenCloses) {
  auto s = start();
  ASSERT_TRUE(s.script->wait_running(kPatience));
  s.script->press(click(300, 250));  // inside: nothing
  s.script->press(key(kKeysymTab));  // nothing
  s.script->press(click(700, 700));  // outside
  s.script->press(click(10, 10));    // a second outside click
  // Were a later press to win, this one would show as EscapeKey. The second outside click has the
  // same reason as the first, so a repeated report would show only in the Closed check below.
  s.script->press(key(kKeysymEscape));
  auto first = s.reasons.recv_for(kPatience);
  ASSERT_EQ(first.status, core::ReceiveStatus::Message);
  EXPECT_EQ(*first.message, Reason::OutsideClick);
  // The thread ends after its report and its sender goes with it: nothing else ever comes.
  EXPECT_EQ(s.reasons.recv_for(kPatience).status, core::ReceiveStatus::Closed);
  ASSERT_TRUE(s.script->wait_delivered(kPatience));
  // The listener's thread shares the script with the test, so its flags are read under its mutex.
  std::lock_guard lock(s.script->mutex);
  EXPECT_TRUE(s.script->finished);
}

TEST(OverlayCloseController, EventsThatDoNotCloseKeepItListening) {
  auto s = start();
  s.script->press(click(100, 100));
  // Wheel up exactly on the bottom right corner (580, 420): the edge counts as inside for
  // scrolling too, so this is not ScrollOutside.
  s.script->press(click(580, 420, 4));
  s.script->press(key(kKeysymTab, kOverlayModifierShift));
  // try_recv does not wait, so without this the next check could pass merely because the presses
  // had not yet reached the controller.
  ASSERT_TRUE(s.script->wait_delivered(kPatience));
  EXPECT_EQ(s.reasons.try_recv().status, core::ReceiveStatus::Timeout) << "nothing reported, channel still open";
  // A press that does close, sent last, proves that the thread was still listening after the three
  // it ignored.
  s.script->press(key(kKeysymTab, kOverlayModifierSuper | kOverlayModifierShift));
  auto reason = s.reasons.recv_for(kPatience);
  ASSERT_EQ(reason.status, core::ReceiveStatus::Message);
  EXPECT_EQ(*reason.message, Reason::AppSwitch);
}

TEST(OverlayCloseController, DroppingStopsWithoutAReport) {
  const struct {
    const char* description;
    bool wait_until_listening;
  } cases[] = {
      {"dropped at once, before the thread has reached its wait", false},
      {"dropped while the thread waits for input", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto s = start();
    if (c.wait_until_listening) {
      ASSERT_TRUE(s.script->wait_running(kPatience));
    }
    s.controller.reset();  // joins: returning at all is the promptness check
    // The join has already ended the thread, so no waiting is needed. Closed instead of Message
    // shows that dropping the controller is not itself reported as a reason.
    EXPECT_EQ(s.reasons.try_recv().status, core::ReceiveStatus::Closed);
    std::lock_guard lock(s.script->mutex);
    EXPECT_TRUE(s.script->stopped);
  }
}

TEST(OverlayCloseController, WithoutAMonitorWarnsAndClosesTheChannel) {
  // Made before start(), since the new thread logs its first message without waiting for the test.
  testing::LogCapture log;
  auto s = start();
  s.script->end_unavailable();
  EXPECT_EQ(s.reasons.recv_for(kPatience).status, core::ReceiveStatus::Closed);
  const auto started = log.with_message("Overlay close listener thread started");
  // An assertion and not an expectation, because the lines below index the first entry.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].value("operation"), "overlay_close_listener");
  // std::to_string gives a double six decimals, so the logged text must be "100.000000" and not
  // "100".
  EXPECT_EQ(started[0].value("frame_x"), std::to_string(100.0));
  EXPECT_EQ(started[0].value("frame_height"), std::to_string(320.0));
  const auto warnings =
      log.with_message("Overlay close listener unavailable; the X server's RECORD extension may be required");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].value("reason"), "event_tap_unavailable");
}

}  // namespace
}  // namespace qm::platform
