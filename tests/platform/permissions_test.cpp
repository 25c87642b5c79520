#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "core/channel.h"
#include "platform/fake/scripted_permissions.h"
#include "platform/global_hotkey.h"
#include "platform/global_hotkey_x11.h"
#include "platform/permissions_linux.h"
#include "x11_display.h"

using qm::platform::LinuxPermissionProvider;
using qm::platform::ScriptedPermissionProvider;
using qm::hotkey::LookupHotkey;
using qm::hotkey::LookupHotkeyKey;
using namespace std::chrono_literals;

namespace {

using qm::testing::test_display;

// A TCP "X server" on 127.0.0.1:6000+n that accepts connections and never answers.
class SilentXServer {
 public:
  SilentXServer() {
    for (int n = 150; n < 250 && fd_ < 0; ++n) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) {
        fd_ = fd;
        display_ = "127.0.0.1:" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentXServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
};

// Far beyond any real delay; a check that needs it has hung.
constexpr auto kPatience = 20s;

// A hotkey nothing else on the test display uses, so these tests never take a key from another.
LookupHotkey ctrl_shift_alt_j() {
  LookupHotkey hotkey;
  hotkey.key = *LookupHotkeyKey::from_letter('J');
  hotkey.command = false;
  hotkey.control = true;
  hotkey.shift = true;
  hotkey.option = true;
  return hotkey;
}

// Another X client: its own connection, holding a passive grab of `hotkey` (exact modifiers,
// no lock variants) on the root window until it is dropped, or with `every_key`, of every key
// with any modifiers.
struct EveryKey {};
class ForeignGrab {
 public:
  ForeignGrab(const std::string& display, const LookupHotkey& hotkey)
      : ForeignGrab(display, static_cast<xcb_keycode_t>(qm::platform::lookup_hotkey_key_code(hotkey.key.letter())),
                    static_cast<std::uint16_t>(qm::platform::lookup_hotkey_modifier_flags(hotkey))) {}
  ForeignGrab(const std::string& display, EveryKey) : ForeignGrab(display, XCB_GRAB_ANY, XCB_MOD_MASK_ANY) {}
  ForeignGrab(const std::string& display, xcb_keycode_t key, std::uint16_t modifiers) : key_(key), modifiers_(modifiers) {
    int screen = 0;
    c_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_grab_key_checked(c_, 1, root_, modifiers_, key_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    held_ = error == nullptr;
    std::free(error);
  }
  ~ForeignGrab() { xcb_disconnect(c_); }
  ForeignGrab(const ForeignGrab&) = delete;
  ForeignGrab& operator=(const ForeignGrab&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_keycode_t key_ = 0;
  std::uint16_t modifiers_ = 0;
  bool held_ = false;
};
}  // namespace

TEST(LinuxPermissions, NoDisplayMeansNotGranted) {
  LinuxPermissionProvider provider(":987");
  EXPECT_FALSE(provider.screen_recording_granted());
  EXPECT_FALSE(provider.accessibility_granted());
  EXPECT_FALSE(provider.request_screen_recording());
  EXPECT_FALSE(provider.request_accessibility());

  const char* saved = std::getenv("DISPLAY");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("DISPLAY");
  LinuxPermissionProvider from_environment;
  EXPECT_FALSE(from_environment.screen_recording_granted());
  EXPECT_FALSE(from_environment.accessibility_granted());
  if (restore) ::setenv("DISPLAY", restore->c_str(), 1);
}

TEST(LinuxPermissions, AServerThatNeverAnswersTimesOut) {
  SilentXServer server;
  ASSERT_FALSE(server.display().empty());
  LinuxPermissionProvider provider(server.display(), 150ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(provider.screen_recording_granted());
  EXPECT_FALSE(provider.accessibility_granted());
  // While the first checks still hang, later ones answer at once instead of adding threads.
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(provider.screen_recording_granted());
  const qm::platform::PermissionReading both = provider.check_both();
  EXPECT_FALSE(both.screen_recording);
  EXPECT_FALSE(both.accessibility);
  EXPECT_EQ(provider.accessibility_hint(), "The X server did not answer in time.");
  EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(LinuxPermissions, ARealDisplayGrantsBoth) {
  const auto display = test_display();
  if (display.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  LinuxPermissionProvider provider(display, 2000ms);
  EXPECT_TRUE(provider.screen_recording_granted());
  EXPECT_TRUE(provider.accessibility_granted()) << provider.accessibility_hint();
  EXPECT_EQ(provider.accessibility_hint(), "");
  EXPECT_TRUE(provider.request_accessibility()) << "a request only checks again";
}

// Accessibility on X11 means keys can be grabbed. The user's hotkey held by another program is
// not a missing permission: the listener reports that one. A server without the input monitor's
// extension grants it all the same (nothing could grant RECORD) and says so beside it. Each row
// sets up the display one way and expects the check's answers and the hint the startup page shows.
TEST(LinuxPermissions, AccessibilityIsAKeyGrabAndRecordIsSaidBesideIt) {
  const auto display = test_display();
  if (display.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  enum class Foreign { None, DefaultHotkey, OtherHotkey, EveryKey };
  const struct {
    const char* description;
    Foreign foreign;  // what another client grabs first
    const char* record_extension;
    bool granted;
    bool outside_clicks;
    std::string hint;
  } cases[] = {
      {"nothing else grabs and RECORD is there", Foreign::None, "RECORD", true, true, ""},
      {"another client holds the default hotkey Super+Alt+S", Foreign::DefaultHotkey, "RECORD", true, true, ""},
      {"another client holds Ctrl+Shift+Alt+J", Foreign::OtherHotkey, "RECORD", true, true, ""},
      {"another client holds every key with any modifiers", Foreign::EveryKey, "RECORD", false, true,
       "Another program holds every key combination, so Quimbral cannot grab its lookup hotkey."},
      {"the server lacks the input monitor's extension", Foreign::None, "QUIMBRAL-ABSENT", true, false, ""},
      {"both fail: the grab's reason, and RECORD missing beside it", Foreign::EveryKey, "QUIMBRAL-ABSENT", false,
       false, "Another program holds every key combination, so Quimbral cannot grab its lookup hotkey."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::optional<ForeignGrab> foreign;
    switch (c.foreign) {
      case Foreign::None: break;
      case Foreign::DefaultHotkey: foreign.emplace(display, LookupHotkey{}); break;
      case Foreign::OtherHotkey: foreign.emplace(display, ctrl_shift_alt_j()); break;
      case Foreign::EveryKey: foreign.emplace(display, EveryKey{}); break;
    }
    if (foreign) {
      ASSERT_TRUE(foreign->held());
    }
    LinuxPermissionProvider provider(display, 2000ms, c.record_extension);
    EXPECT_EQ(provider.accessibility_granted(), c.granted);
    EXPECT_EQ(provider.accessibility_hint(), c.hint);
    // Both checks of one reading, which share their round trips, answer as the two alone do.
    const qm::platform::PermissionReading both = provider.check_both();
    EXPECT_TRUE(both.screen_recording);
    EXPECT_EQ(both.accessibility, c.granted);
    EXPECT_EQ(both.outside_clicks, c.outside_clicks);
    EXPECT_EQ(provider.accessibility_hint(), c.hint);
  }
}

// A real X server started without RECORD, as a user's may be: the key grab is granted, and the
// reading says the overlay cannot see outside clicks, so start-up can offer to go on without them.
TEST(LinuxPermissions, AServerWithoutRecordGrantsAccessibilityAndSaysSo) {
  const qm::testing::PrivateXServer server({"-extension", "RECORD"});
  ASSERT_FALSE(server.display().empty()) << "could not start a private Xvfb";
  LinuxPermissionProvider provider(server.display(), 5000ms);
  const qm::platform::PermissionReading reading = provider.check_both();
  EXPECT_TRUE(reading.screen_recording);
  EXPECT_TRUE(reading.accessibility) << provider.accessibility_hint();
  EXPECT_FALSE(reading.outside_clicks);
}

TEST(DisplaySession, WaylandWhenEitherVariableSaysSo) {
  using qm::platform::DisplaySession;
  const struct {
    const char* description;
    const char* xdg_session_type;
    const char* wayland_display;
    DisplaySession session;
  } cases[] = {
      {"neither set", nullptr, nullptr, DisplaySession::X11},
      {"an X11 session", "x11", nullptr, DisplaySession::X11},
      {"a Wayland session by its type", "wayland", nullptr, DisplaySession::Wayland},
      {"a compositor's socket named", nullptr, "wayland-0", DisplaySession::Wayland},
      {"the socket named in a session typed x11 (a nested compositor)", "x11", "wayland-1", DisplaySession::Wayland},
      {"an empty socket name counts as none", "tty", "", DisplaySession::X11},
      {"the type compared whole", "wayland-ish", nullptr, DisplaySession::X11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(qm::platform::display_session_of(c.xdg_session_type, c.wayland_display), c.session);
  }
}

// The check grabs only for a moment: right after it, another client can take every key, and
// a later check after the other client is gone grants again.
TEST(LinuxPermissions, TheCheckReleasesItsGrabAtOnce) {
  const auto display = test_display();
  if (display.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  LinuxPermissionProvider provider(display, 2000ms);
  ASSERT_TRUE(provider.accessibility_granted()) << provider.accessibility_hint();
  {
    ForeignGrab after(display, EveryKey{});
    EXPECT_TRUE(after.held()) << "the check left its grab in place";
    EXPECT_FALSE(provider.accessibility_granted());
  }
  EXPECT_TRUE(provider.accessibility_granted()) << provider.accessibility_hint();
  EXPECT_EQ(provider.accessibility_hint(), "") << "a grant clears the last hint";
}

// This process's own listener holding the hotkey and the check never get in each other's way:
// the check stays granted and the listener keeps its grab.
TEST(LinuxPermissions, OurOwnListenersGrabLeavesTheCheckGranted) {
  const auto display = test_display();
  if (display.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  const LookupHotkey j = ctrl_shift_alt_j();
  LinuxPermissionProvider provider(display, 2000ms);
  std::promise<void> grabbed;
  std::future<void> grab_in_place = grabbed.get_future();
  auto once = std::make_shared<std::once_flag>();
  auto [sender, receiver] = qm::core::make_channel<qm::platform::GlobalHotkeyEvent>();
  qm::platform::X11HotkeyListenerOptions options;
  options.display = display;
  options.on_step = [&grabbed, once](qm::platform::X11HotkeyListenerStep step) {
    if (step == qm::platform::X11HotkeyListenerStep::Grabbed) std::call_once(*once, [&] { grabbed.set_value(); });
  };
  auto listener = qm::platform::start_x11_global_hotkey_listener(std::move(sender), j, options);
  ASSERT_EQ(grab_in_place.wait_for(kPatience), std::future_status::ready) << "the listener never grabbed";
  EXPECT_TRUE(provider.accessibility_granted()) << provider.accessibility_hint();
  ForeignGrab other(display, j);
  EXPECT_FALSE(other.held()) << "the check took the listener's grab away";
}

// Each check opens a fresh connection right after the last one closed, which the X server
// now and then drops at once; that must not read as a missing permission.
TEST(LinuxPermissions, ChecksBackToBackAllGrant) {
  const auto display = test_display();
  if (display.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  LinuxPermissionProvider provider(display, 2000ms);
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(provider.screen_recording_granted()) << "check " << i;
    EXPECT_TRUE(provider.accessibility_granted()) << "check " << i;
  }
}

TEST(LinuxPermissions, ThereIsNoPrivacyPane) {
  LinuxPermissionProvider provider(":987");
  auto opened = provider.open_privacy_pane("Privacy_Accessibility");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, qm::platform::PrivacyPaneError::Kind::NoPane);
  EXPECT_EQ(opened.error().message(), "this desktop has no privacy pane for this permission");
}

TEST(ScriptedPermissions, FollowsTheScriptThenRepeatsTheLastAnswer) {
  ScriptedPermissionProvider provider;
  provider.screen_recording.answers = {false, true};
  provider.accessibility.then = true;
  EXPECT_FALSE(provider.screen_recording_granted());
  EXPECT_TRUE(provider.screen_recording_granted());
  EXPECT_TRUE(provider.screen_recording_granted());
  EXPECT_TRUE(provider.accessibility_granted());
  EXPECT_EQ(provider.total_checks(), 4);
}
