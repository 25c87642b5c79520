// The RECORD monitor against a real X server, driven by xdotool (XTEST). Runs only when
// $QUIMBRAL_TEST_DISPLAY names a display (scripts/test.sh starts an Xvfb for it). Every wait is
// for an event: the monitor recording, a reason on the channel, the channel closing.
#include "platform/overlay_close_x11.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "x11_display.h"

namespace qm::platform {
namespace {

using qm::testing::test_display;
using qm::testing::xdotool;
using namespace std::chrono_literals;
using Reason = OverlayCloseReason;
constexpr auto kPatience = 20s;
constexpr RectF kFrame{100, 100, 480, 320};

// A controller on the real monitor, and the signal that it records.
struct Monitor {
  core::Receiver<Reason> reasons;
  core::Receiver<bool> recording;
  std::unique_ptr<OverlayCloseController> controller;

  explicit Monitor(const std::string& display, RectF frame = kFrame, double ratio = 1)
      : Monitor(display, frame, ratio, core::make_channel<Reason>(), core::make_channel<bool>()) {}

  [[nodiscard]] bool wait_recording() { return recording.recv_for(kPatience).status == core::ReceiveStatus::Message; }
  [[nodiscard]] std::optional<Reason> next_reason() {
    auto received = reasons.recv_for(kPatience);
    return received.message;
  }

 private:
  Monitor(const std::string& display, RectF frame, double ratio,
          std::pair<core::Sender<Reason>, core::Receiver<Reason>> reason_channel,
          std::pair<core::Sender<bool>, core::Receiver<bool>> recording_channel)
      : reasons(std::move(reason_channel.second)), recording(std::move(recording_channel.second)) {
    X11OverlayInputOptions options{display, ratio, [sender = recording_channel.first] { sender.send(true); }};
    controller = std::make_unique<OverlayCloseController>(frame, std::move(reason_channel.first),
                                                          make_x11_overlay_input_source(std::move(options)));
  }
};

class OverlayCloseX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = test_display();
    if (display_.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  }
  std::string display_;
};

TEST_F(OverlayCloseX11, EachWayOfLeavingReportsItsReason) {
  const struct {
    const char* description;
    std::string input;
    Reason reason;
  } cases[] = {
      {"left click outside", "mousemove 700 600 click 1", Reason::OutsideClick},
      {"right click just past the right edge", "mousemove 581 420 click 3", Reason::OutsideClick},
      {"wheel down outside", "mousemove 20 20 click 5", Reason::ScrollOutside},
      {"horizontal wheel outside", "mousemove 20 20 click 6", Reason::ScrollOutside},
      {"Escape", "key Escape", Reason::EscapeKey},
      {"Shift+Escape", "key shift+Escape", Reason::EscapeKey},
      {"Super+Tab", "key super+Tab", Reason::AppSwitch},
      {"Super+Shift+Tab", "key super+shift+Tab", Reason::AppSwitch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Monitor monitor(display_);
    ASSERT_TRUE(monitor.wait_recording());
    xdotool(display_, c.input);
    EXPECT_EQ(monitor.next_reason(), c.reason);
    EXPECT_EQ(monitor.reasons.recv_for(kPatience).status, core::ReceiveStatus::Closed) << "one report, then the end";
  }
}

TEST_F(OverlayCloseX11, PressesThatStayKeepItOpen) {
  Monitor monitor(display_);
  ASSERT_TRUE(monitor.wait_recording());
  // Inside (the bottom right edge counts as inside), the wheel over it, Tab without Super; then
  // Escape, which must be the first reason reported.
  xdotool(display_, "mousemove 300 250 click 1 mousemove 580 420 click 1 click 4 key Tab key shift+Tab key Escape");
  EXPECT_EQ(monitor.next_reason(), Reason::EscapeKey);
}

TEST_F(OverlayCloseX11, RootPixelsAreDividedByTheRatio) {
  // At ratio 2 the frame (100, 100, 480, 320) points covers pixels 200 to 1160 across; a click at
  // pixel (1000, 700) is at (500, 350) points: inside. Pixel (1300, 700) is outside.
  Monitor monitor(display_, kFrame, 2);
  ASSERT_TRUE(monitor.wait_recording());
  xdotool(display_, "mousemove 1000 700 click 1 mousemove 1300 700 click 5");
  EXPECT_EQ(monitor.next_reason(), Reason::ScrollOutside);
}

TEST_F(OverlayCloseX11, StopIsPromptInEveryState) {
  {
    SCOPED_TRACE("dropped at once, while connecting");
    Monitor monitor(display_);
    monitor.controller.reset();
    EXPECT_EQ(monitor.reasons.try_recv().status, core::ReceiveStatus::Closed);
  }
  {
    SCOPED_TRACE("dropped while recording");
    Monitor monitor(display_);
    ASSERT_TRUE(monitor.wait_recording());
    monitor.controller.reset();
    EXPECT_EQ(monitor.reasons.try_recv().status, core::ReceiveStatus::Closed);
  }
}

TEST_F(OverlayCloseX11, WithoutRecordTheWarningIsLoggedAndTheChannelCloses) {
  const qm::testing::PrivateXServer server({"-extension", "RECORD"});  // without RECORD
  ASSERT_FALSE(server.display().empty()) << "could not start a private Xvfb";
  testing::LogCapture log;
  Monitor monitor(server.display());
  EXPECT_EQ(monitor.reasons.recv_for(kPatience).status, core::ReceiveStatus::Closed);
  EXPECT_TRUE(log.contains("Overlay close listener unavailable; the X server's RECORD extension may be required"));
}

}  // namespace
}  // namespace qm::platform
