// The RECORD monitor against a real X server, driven by xdotool (XTEST). Runs only when
// $QUIMBRAL_TEST_DISPLAY names a display (scripts/test.sh starts an Xvfb for it). Every wait is
// for an event: the monitor recording, a reason on the channel, the channel closing.
#include "platform/overlay_close_x11.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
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

// The sources of one factory, as the program's overlays get them, and the signal that the
// overlay open now records.
struct Sources {
  struct Slot {
    std::mutex mutex;
    std::optional<core::Sender<bool>> recording;
  };
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
  OverlayInputSourceFactory factory;

  explicit Sources(const std::string& display, std::string record_extension = "RECORD")
      : factory(x11_overlay_input_source_factory({display, 1,
                                                  [slot = slot] {
                                                    std::lock_guard lock(slot->mutex);
                                                    if (slot->recording) (void)slot->recording->send(true);
                                                  },
                                                  std::move(record_extension)})) {}
};

// One overlay's listener on a source of `sources`.
struct Overlay {
  core::Receiver<Reason> reasons;
  core::Receiver<bool> recording;
  std::unique_ptr<OverlayCloseController> controller;

  explicit Overlay(Sources& sources) : Overlay(sources, core::make_channel<Reason>(), core::make_channel<bool>()) {}
  [[nodiscard]] bool wait_recording() { return recording.recv_for(kPatience).status == core::ReceiveStatus::Message; }
  [[nodiscard]] std::optional<Reason> next_reason() { return reasons.recv_for(kPatience).message; }

 private:
  Overlay(Sources& sources, std::pair<core::Sender<Reason>, core::Receiver<Reason>> reason_channel,
          std::pair<core::Sender<bool>, core::Receiver<bool>> recording_channel)
      : reasons(std::move(reason_channel.second)), recording(std::move(recording_channel.second)) {
    {
      std::lock_guard lock(sources.slot->mutex);
      sources.slot->recording.emplace(std::move(recording_channel.first));
    }
    controller = std::make_unique<OverlayCloseController>(kFrame, std::move(reason_channel.first), sources.factory(1));
  }
};

// The sockets this process has open: the X connections among them are the only ones these tests make.
std::set<int> open_sockets() {
  std::set<int> sockets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (!unreadable && target.rfind("socket:", 0) == 0) sockets.insert(std::stoi(entry.path().filename().string()));
  }
  return sockets;
}

std::vector<int> opened_since(const std::set<int>& before) {
  std::vector<int> opened;
  const std::set<int> now = open_sockets();
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(opened));
  return opened;
}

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

// Whether another client may grab Escape with any modifiers on `display` now: false while this
// process's monitor still holds it.
bool escape_grabbable(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_get_keyboard_mapping_reply_t* keys = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  bool grabbed = keys != nullptr;
  if (keys != nullptr) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys);
    for (int code = setup->min_keycode; code <= setup->max_keycode; ++code) {
      if (syms[(code - setup->min_keycode) * keys->keysyms_per_keycode] != kKeysymEscape) continue;
      xcb_generic_error_t* error = xcb_request_check(
          c, xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      grabbed = grabbed && error == nullptr;
      std::free(error);
    }
    std::free(keys);
  }
  xcb_disconnect(c);
  return grabbed;
}

// Without RECORD no click outside can be seen, but Escape still closes the overlay, with any
// modifiers: the source grabs it while the overlay is open, and gives it back when it closes,
// also on the connections a factory keeps for the next overlay. Nothing warns per overlay: start-up
// has said it once. Xvfb leaves XTEST out with RECORD, so the keys are typed on a server that has
// both, whose RECORD the sources are told to look for under a name it lacks.
TEST_F(OverlayCloseX11, WithoutRecordEscapeStillClosesAndIsGivenBack) {
  const qm::testing::PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "could not start a private Xvfb";
  testing::LogCapture log;
  Sources sources(server.display(), "QUIMBRAL-ABSENT");
  for (const char* keys : {"Escape", "shift+Escape", "ctrl+Escape"}) {
    SCOPED_TRACE(keys);
    {
      Overlay overlay(sources);
      ASSERT_TRUE(overlay.wait_recording()) << "the Escape grab never held";
      EXPECT_FALSE(escape_grabbable(server.display())) << "the overlay holds Escape while it is open";
      xdotool(server.display(), std::string("key ") + keys);
      EXPECT_EQ(overlay.next_reason(), Reason::EscapeKey);
    }
    EXPECT_TRUE(escape_grabbable(server.display())) << "Escape stays taken from every other window";
  }
  EXPECT_FALSE(log.contains("Overlay close listener unavailable; the X server's RECORD extension may be required"));
}

// The same on a server really started without RECORD: the overlay holds Escape while it is open
// and gives it back when it closes, and no warning is logged.
TEST_F(OverlayCloseX11, OnAServerWithoutRecordTheOverlayHoldsEscapeWhileOpen) {
  const qm::testing::PrivateXServer server({"-extension", "RECORD"});  // without RECORD (and XTEST)
  ASSERT_FALSE(server.display().empty()) << "could not start a private Xvfb";
  testing::LogCapture log;
  Sources sources(server.display());
  {
    Overlay overlay(sources);
    ASSERT_TRUE(overlay.wait_recording()) << "the Escape grab never held";
    EXPECT_FALSE(escape_grabbable(server.display()));
  }
  EXPECT_TRUE(escape_grabbable(server.display()));
  EXPECT_FALSE(log.contains("Overlay close listener unavailable; the X server's RECORD extension may be required"));
}

// The overlays of one factory share two connections, kept open between them; nothing is
// recorded while no overlay is open, so a press made then never reaches the next overlay.
TEST_F(OverlayCloseX11, OverlaysShareTheirConnectionsAndNothingIsRecordedBetweenThem) {
  const qm::testing::PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "could not start a private Xvfb";
  const std::set<int> before = open_sockets();
  Sources sources(server.display());
  {
    Overlay first(sources);
    ASSERT_TRUE(first.wait_recording());
  }  // closed without a reason
  const std::vector<int> kept = opened_since(before);
  EXPECT_EQ(kept.size(), 2u) << "the control and the data connection stay for the next overlay";
  // Nobody listens now: this Escape and this click must not close the next overlay.
  xdotool(server.display(), "key Escape mousemove 20 20 click 1");
  Overlay second(sources);
  ASSERT_TRUE(second.wait_recording());
  xdotool(server.display(), "mousemove 620 460 click 5");
  EXPECT_EQ(second.next_reason(), Reason::ScrollOutside);
  second.controller.reset();
  EXPECT_EQ(opened_since(before), kept) << "the second overlay made no connection of its own";
  // Overlay after overlay, each one's recording starts (its start is never left unread).
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("overlay " + std::to_string(round + 3));
    Overlay next(sources);
    ASSERT_TRUE(next.wait_recording());
  }

  // A source made alone keeps nothing once its overlay has gone.
  Monitor alone(server.display());
  ASSERT_TRUE(alone.wait_recording());
  alone.controller.reset();
  EXPECT_EQ(opened_since(before), kept);
}

// Connections the X server has cut off (here: shut down under the link) are made again by the
// next overlay, whether they broke between two overlays or while one recorded. When only the
// control connection goes, the server ends the recording itself: that too is a loss, not a stop.
TEST_F(OverlayCloseX11, ALostConnectionIsMadeAgainAtTheNextOverlay) {
  const struct {
    const char* description;
    bool while_recording;
    bool control_only;
  } cases[] = {
      {"both cut between two overlays", false, false},
      {"both cut while an overlay records", true, false},
      {"the control connection cut while an overlay records", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const qm::testing::PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "could not start a private Xvfb";
    testing::LogCapture log;
    const std::set<int> before = open_sockets();
    Sources sources(server.display());
    {
      Overlay first(sources);
      ASSERT_TRUE(first.wait_recording());
      const std::vector<int> link = opened_since(before);
      ASSERT_EQ(link.size(), 2u);
      if (c.while_recording) {
        // The control connection is made first, so it has the lower descriptor.
        for (const int fd : link)
          if (!c.control_only || fd == link.front()) ::shutdown(fd, SHUT_RDWR);
        EXPECT_EQ(first.reasons.recv_for(kPatience).status, core::ReceiveStatus::Closed);
        EXPECT_TRUE(log.wait_for("Overlay close listener lost its connection to the X server", kPatience));
      }
    }
    if (!c.while_recording) {
      for (const int fd : opened_since(before)) ::shutdown(fd, SHUT_RDWR);
    }
    Overlay second(sources);
    ASSERT_TRUE(second.wait_recording());
    xdotool(server.display(), "key Escape");
    EXPECT_EQ(second.next_reason(), Reason::EscapeKey);
    second.controller.reset();
    EXPECT_EQ(opened_since(before).size(), 2u) << "the new connections are kept in place of the lost ones";
  }
}

// Maps Escape and F12 to each other's key codes on `display`, as a layout change would.
void swap_escape_and_f12(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto* mapping = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  ASSERT_NE(mapping, nullptr);
  const int per = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  int escape = 0, f12 = 0;
  for (int code = 0; code < count; ++code) {
    if (syms[code * per] == kKeysymEscape) escape = setup->min_keycode + code;
    if (syms[code * per] == 0xffc9) f12 = setup->min_keycode + code;  // XK_F12
  }
  std::free(mapping);
  ASSERT_NE(escape, 0);
  ASSERT_NE(f12, 0);
  for (const auto& [code, keysym] : {std::pair{escape, 0xffc9u}, std::pair{f12, kKeysymEscape}}) {
    const std::vector<xcb_keysym_t> row(per, keysym);
    xcb_change_keyboard_mapping(c, 1, static_cast<xcb_keycode_t>(code), static_cast<std::uint8_t>(per), row.data());
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has changed it
  xcb_disconnect(c);
}

// The kept key table follows the server's keyboard mapping: after the change, Escape is pressed
// on the key code that was F12's, and must still close the overlay.
TEST_F(OverlayCloseX11, AChangedKeyboardMappingIsHonoured) {
  const qm::testing::PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "could not start a private Xvfb";
  Sources sources(server.display());
  {
    Overlay first(sources);
    ASSERT_TRUE(first.wait_recording());
  }
  swap_escape_and_f12(server.display());
  Overlay second(sources);
  ASSERT_TRUE(second.wait_recording());
  // Read with the old table the key would be F12, and the click the first reason.
  xdotool(server.display(), "key Escape mousemove 20 20 click 1");
  EXPECT_EQ(second.next_reason(), Reason::EscapeKey);
}

}  // namespace
}  // namespace qm::platform
