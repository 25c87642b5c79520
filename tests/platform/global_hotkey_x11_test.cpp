// The real X11 listener against a real X server, driven by xdotool (XTEST). Runs only when
// $QUIMBRAL_TEST_DISPLAY names a display (scripts/test.sh starts an Xvfb for it). Every wait is
// for an event (the listener's steps, a marker key at the focused window, the channel closing),
// with a deadline far beyond any real delay; how fast things happen is for bench/hotkey.
#include "log_capture.h"
#include "platform/global_hotkey_x11.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "x11_display.h"

namespace qm::platform {
namespace {

using qm::testing::PrivateXServer;
using qm::testing::test_display;
using qm::testing::xdotool;
using namespace std::chrono_literals;
// Long enough never to be reached on a working system, however busy.
constexpr std::chrono::milliseconds kPatience = 20s;
const std::uint8_t kS = static_cast<std::uint8_t>(lookup_hotkey_key_code('S'));
// Typed after the keys a check is about: once the focused window has it, the server has
// delivered everything typed before it.
const std::uint8_t kMarker = static_cast<std::uint8_t>(lookup_hotkey_key_code('X'));

constexpr std::string_view kTaken = "Global hotkey listener unavailable; another program holds the hotkey";

// The steps one listener reports, in order.
class Steps {
 public:
  [[nodiscard]] std::function<void(X11HotkeyListenerStep)> observer() const {
    return [sender = channel_.first](X11HotkeyListenerStep step) { sender.send(step); };
  }
  // Waits for `wanted`, passing over other steps; false when it did not come.
  [[nodiscard]] bool wait_for(X11HotkeyListenerStep wanted) {
    for (;;) {
      auto received = channel_.second.recv_for(kPatience);
      if (received.status != core::ReceiveStatus::Message) return false;
      if (*received.message == X11HotkeyListenerStep::HotkeyKeyDown) ++key_downs_;
      if (*received.message == wanted) return true;
    }
  }
  [[nodiscard]] int key_downs() const { return key_downs_; }

 private:
  std::pair<core::Sender<X11HotkeyListenerStep>, core::Receiver<X11HotkeyListenerStep>> channel_ =
      core::make_channel<X11HotkeyListenerStep>();
  int key_downs_ = 0;
};

// The events already in the channel.
int queued_events(core::Receiver<GlobalHotkeyEvent>& receiver) {
  int count = 0;
  while (receiver.try_recv().status == core::ReceiveStatus::Message) ++count;
  return count;
}

// A focused window on its own connection that sees the key presses the grab leaves to it.
class FocusedWindow {
 public:
  explicit FocusedWindow(const std::string& display) : c_(connect(display)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t events =
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    // Focus can only go to a viewable window.
    while (auto event = next_event()) {
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) break;
    }
    focus();
  }
  // Takes the focus again (a window of an earlier test may have had it) and waits for the server.
  void focus() {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~FocusedWindow() { xcb_disconnect(c_); }

  // The S presses that came before the next marker key; -1 when the marker never came.
  int s_presses_before_marker() { return presses_before(kS, kMarker); }
  // The presses of key code `key` that came before the next press of `marker`; -1 when the
  // marker never came.
  int presses_before(std::uint8_t key, std::uint8_t marker) {
    int presses = 0;
    while (auto event = next_event()) {
      if ((event->response_type & 0x7f) != XCB_KEY_PRESS) continue;
      const auto detail = reinterpret_cast<const xcb_key_press_event_t*>(event.get())->detail;
      if (detail == marker) return presses;
      if (detail == key) ++presses;
    }
    return -1;
  }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  using Event = std::unique_ptr<xcb_generic_event_t, Free>;

  // Xvfb drops about one new connection in five when it comes right after another closed;
  // the next attempt has always worked.
  static xcb_connection_t* connect(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    for (int attempt = 0; attempt < 10 && xcb_connection_has_error(c); ++attempt) {
      xcb_disconnect(c);
      c = xcb_connect(display.c_str(), nullptr);
    }
    return c;
  }

  // The next event, null when none came within kPatience.
  Event next_event() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(c_)) return Event(event);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || xcb_connection_has_error(c_)) return nullptr;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
};

class GlobalHotkeyX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = test_display();
    if (display_.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  }
  std::unique_ptr<GlobalHotkeyListener> start(core::Sender<GlobalHotkeyEvent> sender, const Steps& steps,
                                              hotkey::LookupHotkey hotkey = {},
                                              X11AutoRepeat auto_repeat = X11AutoRepeat::Detectable) {
    return start_x11_global_hotkey_listener(std::move(sender), hotkey, {display_, auto_repeat, steps.observer()});
  }
  // Starts a listener and waits until its grab is in place.
  std::unique_ptr<GlobalHotkeyListener> start_grabbed(core::Sender<GlobalHotkeyEvent> sender, Steps& steps,
                                                      hotkey::LookupHotkey hotkey = {},
                                                      X11AutoRepeat auto_repeat = X11AutoRepeat::Detectable) {
    auto listener = start(std::move(sender), steps, hotkey, auto_repeat);
    EXPECT_TRUE(steps.wait_for(X11HotkeyListenerStep::Grabbed)) << "the grab never came into place";
    return listener;
  }
  std::string display_;
};

TEST_F(GlobalHotkeyX11, HotkeyYieldsOneEventAndNeverReachesTheFocusedWindow) {
  FocusedWindow window(display_);
  Steps steps;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto listener = start_grabbed(std::move(sender), steps);
  window.focus();
  xdotool(display_, "key super+alt+s key x");
  ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::HotkeyKeyUp));
  EXPECT_EQ(queued_events(receiver), 1);
  EXPECT_EQ(window.s_presses_before_marker(), 0);

  window.focus();
  xdotool(display_, "key super+alt+shift+s key x");
  EXPECT_EQ(window.s_presses_before_marker(), 1) << "an extra Shift must reach the window";
  EXPECT_EQ(queued_events(receiver), 0);

  xdotool(display_, "key Caps_Lock key super+alt+s key Caps_Lock");
  ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::HotkeyKeyUp));
  EXPECT_EQ(queued_events(receiver), 1) << "Caps Lock on still matches";
}

TEST_F(GlobalHotkeyX11, HoldingTheKeysForOneSecondYieldsOneEvent) {
  for (const X11AutoRepeat mode : {X11AutoRepeat::Detectable, X11AutoRepeat::Core}) {
    SCOPED_TRACE(mode == X11AutoRepeat::Detectable ? "detectable auto-repeat" : "core release/press pairs");
    FocusedWindow window(display_);
    Steps steps;
    auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
    auto listener = start_grabbed(std::move(sender), steps, {}, mode);
    window.focus();
    // The second is how long xdotool holds the keys (the server's auto-repeat starts after
    // 660 ms), not a wait of the test.
    xdotool(display_, "keydown super+alt+s sleep 1 keyup s keyup alt keyup super key x");
    // Paired repeats never show as key-ups, so this is the release at the end (or a repeat
    // the listener failed to pair, whose second trigger the channel then shows).
    ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::HotkeyKeyUp));
    EXPECT_GT(steps.key_downs(), 1) << "the server did not repeat the held key, so nothing was tried";
    EXPECT_EQ(window.s_presses_before_marker(), 0);
    listener.reset();
    EXPECT_EQ(queued_events(receiver), 1);
  }
}

TEST_F(GlobalHotkeyX11, DroppingTheListenerEndsItsThreadAndReleasesTheGrab) {
  Steps steps;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto listener = start_grabbed(std::move(sender), steps);
  listener.reset();
  EXPECT_EQ(receiver.try_recv().status, core::ReceiveStatus::Closed) << "the drop returned before the thread ended";

  Steps next_steps;
  auto [next_sender, next_receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto next = start_grabbed(std::move(next_sender), next_steps);
}

// Each drop lands somewhere in the set-up (connecting, reading the keyboard, grabbing).
TEST_F(GlobalHotkeyX11, StopDuringTheSetUpEndsTheThreadAndLeavesNoGrabBehind) {
  qm::testing::LogCapture capture;
  for (int i = 0; i < 20; ++i) {
    auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
    Steps steps;
    auto listener = start(std::move(sender), steps);
    listener.reset();
    EXPECT_EQ(receiver.try_recv().status, core::ReceiveStatus::Closed) << "round " << i;
  }
  EXPECT_TRUE(capture.with_message(kTaken).empty()) << "a stopped listener's grab outlived it";
  Steps steps;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto listener = start_grabbed(std::move(sender), steps);
}

TEST_F(GlobalHotkeyX11, AGrabHeldByAnotherClientIsReportedAndClosesTheChannel) {
  Steps first_steps;
  auto [first_sender, first_receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto first = start_grabbed(std::move(first_sender), first_steps);
  qm::testing::LogCapture capture;
  Steps steps;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto second = start(std::move(sender), steps);
  EXPECT_EQ(receiver.recv_for(kPatience).status, core::ReceiveStatus::Closed);
  const auto warnings = capture.with_message(kTaken);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].value("reason"), "hotkey_taken");
  EXPECT_EQ(warnings[0].value("hotkey"), "Super+Alt+S");
  EXPECT_EQ(second->failure(), GlobalHotkeyFailure::HotkeyTaken);
  EXPECT_EQ(first->failure(), std::nullopt) << "the listener holding the grab runs on";
  second.reset();
  // The first listener still has its grab.
  xdotool(display_, "key super+alt+s");
  ASSERT_TRUE(first_steps.wait_for(X11HotkeyListenerStep::HotkeyKeyUp));
  EXPECT_EQ(queued_events(first_receiver), 1);
}

// A retry of a refused grab says nothing while the key is still held elsewhere (its owner logged
// the first refusal, and tries every few seconds); once the key is free its grab holds, says so
// and is reported.
TEST_F(GlobalHotkeyX11, ARetryIsQuietUntilItsGrabHolds) {
  Steps holder_steps;
  auto [holder_sender, holder_receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto holder = start_grabbed(std::move(holder_sender), holder_steps);
  qm::testing::LogCapture capture;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto refused = start_x11_global_hotkey_listener(std::move(sender), {},
                                                  {display_, X11AutoRepeat::Detectable, {}, GrabAttempt::Retry});
  EXPECT_EQ(receiver.recv_for(kPatience).status, core::ReceiveStatus::Closed);
  EXPECT_EQ(refused->failure(), GlobalHotkeyFailure::HotkeyTaken) << "the refusal is still reported to the owner";
  EXPECT_FALSE(capture.contains(kTaken));
  EXPECT_FALSE(capture.contains("Global hotkey listener thread started"));
  refused.reset();
  holder.reset();  // the other program lets the key go

  Steps steps;
  auto [retry_sender, retry_receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto retry = start_x11_global_hotkey_listener(std::move(retry_sender), {},
                                                {display_, X11AutoRepeat::Detectable, steps.observer(), GrabAttempt::Retry});
  ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::Grabbed));
  EXPECT_EQ(capture.with_message("Global hotkey grabbed").size(), 1u);
  EXPECT_EQ(retry->failure(), std::nullopt);
}

TEST_F(GlobalHotkeyX11, AHotkeyWithoutSuperAltOrCtrlGrabsNothing) {
  FocusedWindow window(display_);
  hotkey::LookupHotkey shift_s;
  shift_s.command = false;
  shift_s.option = false;
  shift_s.shift = true;
  Steps steps;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto listener = start(std::move(sender), steps, shift_s);
  EXPECT_EQ(receiver.recv_for(kPatience).status, core::ReceiveStatus::Closed);
  EXPECT_EQ(listener->failure(), GlobalHotkeyFailure::NeedsModifier);
  window.focus();
  xdotool(display_, "key shift+s key x");
  EXPECT_EQ(window.s_presses_before_marker(), 1);
}

void set_layout(const std::string& display, const std::string& layout) {
  const std::string command = "setxkbmap -display " + display + " " + layout;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

hotkey::LookupHotkey super_alt(char letter) {
  hotkey::LookupHotkey hotkey;
  hotkey.key = *hotkey::LookupHotkeyKey::from_letter(letter);
  return hotkey;
}

// xdotool types a key symbol on whichever key carries it in the current layout, as the user's
// keyboard would. Each row names the neighbour: the letter that the layout puts on the hotkey
// letter's US key, and that key's code. The old fault: the grab sat on the US key, so the
// neighbour fired and the letter did not.
struct LayoutCase {
  const char* description;
  const char* layout;  // setxkbmap arguments
  char letter;         // the hotkey's letter
  const char* neighbour;
  std::uint8_t neighbour_code;
};
constexpr LayoutCase kLayoutCases[] = {
    {"AZERTY: A is on the US Q key, Q on the US A key", "fr", 'A', "q", 38},
    {"Dvorak: S is on the US semicolon key, O on the US S key", "us -variant dvorak", 'S', "o", 39},
    {"US: the letters where they are printed", "us", 'S', "d", 40},
};
constexpr std::uint8_t kEscape = 9;  // the same key on every layout

// The neighbour, with the hotkey's modifiers, reaches the focused window; the letter fires once.
void expect_only_the_letter_fires(const std::string& display, const LayoutCase& c, Steps& steps,
                                  core::Receiver<GlobalHotkeyEvent>& receiver, FocusedWindow& window) {
  const std::string letter(1, static_cast<char>(c.letter - 'A' + 'a'));
  window.focus();
  xdotool(display, std::string("key super+alt+") + c.neighbour + " key super+alt+" + letter + " key Escape");
  EXPECT_EQ(window.presses_before(c.neighbour_code, kEscape), 1) << "the neighbour was grabbed";
  ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::HotkeyKeyUp)) << "the letter was not grabbed";
  EXPECT_EQ(queued_events(receiver), 1);
}

TEST(GlobalHotkeyX11Layout, TheRecordedLetterFiresOnEveryLayoutAndItsNeighbourDoesNot) {
  if (test_display().empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  FocusedWindow window(server.display());
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.description);
    set_layout(server.display(), c.layout);
    Steps steps;
    auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
    auto listener = start_x11_global_hotkey_listener(std::move(sender), super_alt(c.letter),
                                                     {server.display(), X11AutoRepeat::Detectable, steps.observer()});
    ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::Grabbed));
    expect_only_the_letter_fires(server.display(), c, steps, receiver, window);
  }
}

// The layout changes under a running listener: it moves its grab to the letter's new key.
TEST(GlobalHotkeyX11Layout, ALayoutChangeMovesTheGrabToTheLettersNewKey) {
  if (test_display().empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  set_layout(server.display(), "us");
  FocusedWindow window(server.display());
  for (const X11AutoRepeat mode : {X11AutoRepeat::Detectable, X11AutoRepeat::Core}) {
    SCOPED_TRACE(mode == X11AutoRepeat::Detectable ? "detectable auto-repeat" : "core release/press pairs");
    Steps steps;
    auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
    auto listener = start_x11_global_hotkey_listener(std::move(sender), super_alt('A'),
                                                     {server.display(), mode, steps.observer()});
    ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::Grabbed));
    set_layout(server.display(), "fr");
    ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::Regrabbed)) << "the listener never followed the new layout";
    expect_only_the_letter_fires(server.display(), kLayoutCases[0], steps, receiver, window);
    set_layout(server.display(), "us");
    ASSERT_TRUE(steps.wait_for(X11HotkeyListenerStep::Regrabbed));
    expect_only_the_letter_fires(server.display(), {"US again: Q is back where A was grabbed", "us", 'A', "q", 24}, steps, receiver, window);
    EXPECT_EQ(listener->failure(), std::nullopt);
  }
}

// A TCP "X server" on 127.0.0.1 that completes the connection handshake with a minimal setup
// (one screen, no visuals) and then reads requests without ever answering one.
class StalledXServer {
 public:
  StalledXServer() {
    for (int n = 250; n < 350 && listen_fd_ < 0; ++n) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) {
        listen_fd_ = fd;
        display_ = "127.0.0.1:" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
    if (listen_fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~StalledXServer() {
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  [[nodiscard]] const std::string& display() const { return display_; }
  // True once a request after the handshake has arrived.
  [[nodiscard]] bool wait_for_request() {
    return requests_.second.recv_for(kPatience).status == core::ReceiveStatus::Message;
  }

 private:
  static bool read_exactly(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
      const ssize_t got = ::read(fd, bytes, size);
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  void serve() {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // The setup request: byte order, version, then the lengths of the authorization name and
    // data, which follow, each padded to 4 bytes. The client is on this machine: same order.
    std::array<std::uint8_t, 12> request{};
    if (read_exactly(client, request.data(), request.size())) {
      std::uint16_t name_length = 0;
      std::uint16_t data_length = 0;
      std::memcpy(&name_length, &request[6], 2);
      std::memcpy(&data_length, &request[8], 2);
      std::vector<std::uint8_t> authorization(((name_length + 3u) & ~3u) + ((data_length + 3u) & ~3u));
      if (read_exactly(client, authorization.data(), authorization.size())) {
        const std::vector<std::uint8_t> reply = setup_reply();
        if (::write(client, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size())) {
          std::array<std::uint8_t, 4096> buffer{};
          bool told = false;
          while (::read(client, buffer.data(), buffer.size()) > 0) {
            if (!told) requests_.first.send(true);
            told = true;
          }
        }
      }
    }
    ::close(client);
  }

  static std::vector<std::uint8_t> setup_reply() {
    constexpr char kVendor[] = "stall";  // 5 bytes, padded to 8
    xcb_setup_t setup{};
    setup.status = 1;
    setup.protocol_major_version = 11;
    setup.length = (sizeof setup - 8 + 8 + sizeof(xcb_screen_t)) / 4;
    setup.resource_id_base = 0x00200000;
    setup.resource_id_mask = 0x001fffff;
    setup.vendor_len = 5;
    setup.maximum_request_length = 65535;
    setup.roots_len = 1;
    setup.min_keycode = 8;
    setup.max_keycode = 255;
    xcb_screen_t screen{};
    screen.root = 0x100;
    screen.width_in_pixels = 640;
    screen.height_in_pixels = 480;
    screen.root_depth = 24;
    std::vector<std::uint8_t> reply(sizeof setup + 8 + sizeof screen, 0);
    std::memcpy(reply.data(), &setup, sizeof setup);
    std::memcpy(reply.data() + sizeof setup, kVendor, 5);
    std::memcpy(reply.data() + sizeof setup + 8, &screen, sizeof screen);
    return reply;
  }

  int listen_fd_ = -1;
  std::string display_;
  std::thread thread_;
  std::pair<core::Sender<bool>, core::Receiver<bool>> requests_ = core::make_channel<bool>();
};

TEST(GlobalHotkeyX11Stop, AServerThatStopsAnsweringDoesNotHoldUpTheDrop) {
  StalledXServer server;
  ASSERT_FALSE(server.display().empty());
  qm::testing::LogCapture capture;
  Steps steps;
  auto [sender, receiver] = core::make_channel<GlobalHotkeyEvent>();
  auto listener =
      start_x11_global_hotkey_listener(std::move(sender), {}, {server.display(), X11AutoRepeat::Detectable, steps.observer()});
  ASSERT_TRUE(server.wait_for_request()) << "the listener never got past the handshake";
  listener.reset();  // blocks for good when the set-up waits for the server without watching the stop
  EXPECT_EQ(receiver.try_recv().status, core::ReceiveStatus::Closed);
  for (const auto& event : capture.events()) {
    EXPECT_NE(event.level, qm::log::Level::Warn) << event.message << ": a stop is not a failure";
  }
}

}  // namespace
}  // namespace qm::platform
