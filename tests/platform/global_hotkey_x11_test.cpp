// The real X11 listener against a real X server, driven by xdotool (XTEST). Runs only when
// $QUIMBRAL_TEST_DISPLAY names a display (scripts/test.sh starts an Xvfb for it).
#include "platform/global_hotkey_x11.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "log/log.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;
constexpr std::uint8_t kS = 39;

std::string test_display() {
  const char* display = std::getenv("QUIMBRAL_TEST_DISPLAY");
  return display ? display : "";
}

void xdotool(const std::string& display, const std::string& arguments) {
  const std::string command = "DISPLAY=" + display + " xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A focused window on its own connection that counts the S key presses it receives.
class FocusedWindow {
 public:
  explicit FocusedWindow(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    std::this_thread::sleep_for(50ms);
    focus();
  }
  // Takes the focus again (a window of an earlier test may have had it) and waits for the server.
  void focus() {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~FocusedWindow() { xcb_disconnect(c_); }

  // S presses seen so far: waits up to a second for `expected` of them, and then a little
  // longer so that one too many would be seen as well.
  int s_presses(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    do {
      std::this_thread::sleep_for(50ms);
      free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
            reinterpret_cast<xcb_key_press_event_t*>(event)->detail == kS) {
          ++s_presses_;
        }
        free(event);
      }
    } while (s_presses_ < expected && std::chrono::steady_clock::now() < deadline);
    return s_presses_;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  int s_presses_ = 0;
};

int events_within(core::Receiver<GlobalHotkeyEvent>& receiver, std::chrono::milliseconds window) {
  int count = 0;
  const auto deadline = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < deadline) {
    auto received = receiver.recv_for(20ms);
    if (received.status == core::ReceiveStatus::Message) ++count;
    if (received.status == core::ReceiveStatus::Closed) break;
  }
  return count;
}

class GlobalHotkeyX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = test_display();
    if (display_.empty()) GTEST_SKIP() << "QUIMBRAL_TEST_DISPLAY is not set";
  }
  std::unique_ptr<GlobalHotkeyListener> start(core::Sender<GlobalHotkeyEvent> sender,
                                              hotkey::LookupHotkey hotkey = {},
                                              X11AutoRepeat auto_repeat = X11AutoRepeat::Detectable) {
    auto listener = start_x11_global_hotkey_listener(std::move(sender), hotkey, display_, auto_repeat);
    std::this_thread::sleep_for(300ms);  // the grab is in place well before this
    return listener;
  }
  std::string display_;
};

TEST_F(GlobalHotkeyX11, HotkeyYieldsOneEventAndNeverReachesTheFocusedWindow) {
  FocusedWindow window(display_);
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto listener = start(std::move(sender));
  window.focus();
  xdotool(display_, "key super+alt+s");
  EXPECT_EQ(events_within(receiver, 500ms), 1);
  EXPECT_EQ(window.s_presses(0), 0);

  window.focus();
  xdotool(display_, "key super+alt+shift+s");
  EXPECT_EQ(events_within(receiver, 300ms), 0);
  EXPECT_EQ(window.s_presses(1), 1) << "an extra Shift must reach the window";

  xdotool(display_, "key Caps_Lock key super+alt+s key Caps_Lock");
  EXPECT_EQ(events_within(receiver, 500ms), 1) << "Caps Lock on still matches";
}

TEST_F(GlobalHotkeyX11, HoldingTheKeysForOneSecondYieldsOneEvent) {
  for (const X11AutoRepeat mode : {X11AutoRepeat::Detectable, X11AutoRepeat::Core}) {
    SCOPED_TRACE(mode == X11AutoRepeat::Detectable ? "detectable auto-repeat" : "core release/press pairs");
    FocusedWindow window(display_);
    auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
    auto listener = start(std::move(sender), {}, mode);
    window.focus();
    xdotool(display_, "keydown super+alt+s sleep 1 keyup s keyup alt keyup super");
    EXPECT_EQ(events_within(receiver, 500ms), 1);
    EXPECT_EQ(window.s_presses(0), 0);
  }
}

TEST_F(GlobalHotkeyX11, DroppingTheListenerReturnsAtOnceAndClosesTheChannel) {
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto listener = start(std::move(sender));
  const auto begin = std::chrono::steady_clock::now();
  listener.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 100ms);
  EXPECT_EQ(receiver.recv_for(100ms).status, core::ReceiveStatus::Closed);
}

TEST_F(GlobalHotkeyX11, StopRightAfterStartDoesNotWaitForAKey) {
  for (int i = 0; i < 20; ++i) {
    auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
    auto listener = start_x11_global_hotkey_listener(std::move(sender), {}, display_);
    const auto begin = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 100ms);
  }
}

TEST_F(GlobalHotkeyX11, AGrabHeldByAnotherClientIsReportedAndClosesTheChannel) {
  auto [first_sender, first_receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto first = start(std::move(first_sender));
  qm::log::ScopedCapture capture;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto second = start(std::move(sender));
  EXPECT_EQ(receiver.recv_for(1000ms).status, core::ReceiveStatus::Closed);
  const auto warnings =
      capture.with_message("Global hotkey listener unavailable; macOS Accessibility permission may be required");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].value("reason"), "event_tap_unavailable");
  EXPECT_EQ(warnings[0].value("hotkey"), "Command+Option+S");
  second.reset();
  // The first listener still has its grab.
  xdotool(display_, "key super+alt+s");
  EXPECT_EQ(events_within(first_receiver, 500ms), 1);
}

TEST_F(GlobalHotkeyX11, AHotkeyWithoutCommandOptionOrControlGrabsNothing) {
  FocusedWindow window(display_);
  qm::log::ScopedCapture capture;
  hotkey::LookupHotkey shift_s;
  shift_s.command = false;
  shift_s.option = false;
  shift_s.shift = true;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto listener = start(std::move(sender), shift_s);
  EXPECT_EQ(receiver.recv_for(1000ms).status, core::ReceiveStatus::Closed);
  EXPECT_TRUE(capture.contains("Global hotkey refused: it needs Command, Option or Control"));
  window.focus();
  xdotool(display_, "key shift+s");
  EXPECT_EQ(window.s_presses(1), 1);
}

}  // namespace
}  // namespace qm::platform
