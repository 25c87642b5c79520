#include "platform/permissions_linux.h"

#include <pthread.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/xcb_connection.h"

namespace qm::platform {
namespace {

constexpr const char* kNoServerHint = "Quimbral cannot connect to the X server.";
constexpr const char* kSilentServerHint = "The X server did not answer in time.";
constexpr const char* kNoDisplayHint = "No X display is named (DISPLAY is not set).";

struct Connection {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;

  explicit Connection(const std::string& display) {
    int screen_number = 0;
    const char* name = display.empty() ? nullptr : display.c_str();
    connection = xcb_connect(name, &screen_number);
    // An X server started without -noreset resets itself when its last client leaves, and a
    // connection that comes during the reset is dropped (Xvfb with no other client, as when the
    // checks run back to back). A real desktop always has other clients; the retry keeps a bare
    // server's reset from reading as "not granted".
    for (int attempt = 0; attempt < 2 && xcb_connection_has_error(connection); ++attempt) {
      xcb_disconnect(connection);
      connection = xcb_connect(name, &screen_number);
    }
    if (xcb_connection_has_error(connection)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen = it.data;
  }
  ~Connection() {
    if (connection) xcb_disconnect(connection);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  [[nodiscard]] bool usable() const { return connection && !xcb_connection_has_error(connection) && screen; }
};

bool display_named(const std::string& display) {
  if (!display.empty()) return true;
  const char* env = std::getenv("DISPLAY");
  return env && *env;
}


// The key combination the check grabs: five modifiers on a key code the keyboard map leaves
// without a symbol. No desktop binds a key that types nothing, so the grab tests that the
// server lets this client grab keys at all, and never collides with the user's own hotkey or
// anyone else's shortcut.
constexpr std::uint16_t kProbeModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4;

xcb_keycode_t unused_key_code(const xcb_setup_t* setup, const xcb_get_keyboard_mapping_reply_t& keys) {
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(&keys);
  const int count = xcb_get_keyboard_mapping_keysyms_length(&keys);
  const int per_key = keys.keysyms_per_keycode;
  // From the top: the highest codes are the ones keyboards do not have.
  for (int code = setup->max_keycode; code >= setup->min_keycode && per_key > 0; --code) {
    const int row = (code - setup->min_keycode) * per_key;
    bool empty = true;
    for (int i = 0; i < per_key && row + i < count; ++i) empty = empty && symbols[row + i] == 0;
    if (empty && row + per_key <= count) return static_cast<xcb_keycode_t>(code);
  }
  return setup->max_keycode;
}

// One reading: the checks asked for, and their answers. `hint` says why accessibility is not
// granted, for the user.
struct Answer {
  bool screen_recording = false;
  bool accessibility = false;
  std::string hint;
  bool outside_clicks = true;
};

// Why the grab of the probe combination on `root` was refused, or empty when it was allowed.
// The grab is released at once (an ungrab of a refused grab does nothing), and the reply to the
// request after both says the server has released it before the answer is given; the grab's
// error, if any, came before that reply, so checking it costs no round trip of its own.
std::string grab_hint(xcb_connection_t* c, xcb_window_t root, const xcb_get_keyboard_mapping_reply_t& keys) {
  const xcb_keycode_t code = unused_key_code(xcb_get_setup(c), keys);
  const xcb_void_cookie_t grab =
      xcb_grab_key_checked(c, 1, root, kProbeModifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_ungrab_key(c, code, root, kProbeModifiers);
  const xcb::Reply<xcb_get_input_focus_reply_t> synced{xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
  const xcb::Reply<xcb_generic_error_t> error{xcb_request_check(c, grab)};
  if (!synced) return kNoServerHint;
  if (!error) return {};
  if (error->error_code == XCB_ACCESS) {
    return "Another program holds every key combination, so Quimbral cannot grab its lookup hotkey.";
  }
  return "The X server refused Quimbral a key grab (X error " + std::to_string(error->error_code) + ").";
}

// The checks asked for on `c`. The requests that need no answer of another go out together:
// the image, the keyboard map and the extension in one round trip, the grab in a second.
Answer run_checks(const Connection& c, bool screen_recording, bool accessibility, const std::string& record_extension) {
  xcb_connection_t* x = c.connection;
  const xcb_window_t root = c.screen->root;
  const xcb_setup_t* setup = xcb_get_setup(x);
  xcb_get_image_cookie_t image{};
  xcb_get_keyboard_mapping_cookie_t mapping{};
  xcb_query_extension_cookie_t record{};
  if (screen_recording) image = xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1, 1, ~0u);
  if (accessibility) {
    mapping = xcb_get_keyboard_mapping(x, setup->min_keycode,
                                       static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    record = xcb_query_extension(x, static_cast<std::uint16_t>(record_extension.size()), record_extension.c_str());
  }
  Answer answer;
  if (screen_recording) {
    xcb_generic_error_t* error = nullptr;
    const xcb::Reply<xcb_get_image_reply_t> reply{xcb_get_image_reply(x, image, &error)};
    answer.screen_recording = reply != nullptr && error == nullptr;
    std::free(error);
  }
  if (!accessibility) return answer;
  const xcb::Reply<xcb_get_keyboard_mapping_reply_t> keys{xcb_get_keyboard_mapping_reply(x, mapping, nullptr)};
  const xcb::Reply<xcb_query_extension_reply_t> extension{xcb_query_extension_reply(x, record, nullptr)};
  std::string hint = keys && extension ? grab_hint(x, root, *keys) : kNoServerHint;
  answer.outside_clicks = extension && extension->present;
  answer.accessibility = hint.empty();
  answer.hint = std::move(hint);
  return answer;
}

}  // namespace

DisplaySession display_session_of(const char* xdg_session_type, const char* wayland_display) {
  if (xdg_session_type != nullptr && std::strcmp(xdg_session_type, "wayland") == 0) return DisplaySession::Wayland;
  if (wayland_display != nullptr && *wayland_display != '\0') return DisplaySession::Wayland;
  return DisplaySession::X11;
}

DisplaySession display_session_from_environment() {
  return display_session_of(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

// What the provider and its checking thread share. The provider asks for reading number `asked`
// and waits for `answered` to reach it; the thread answers the readings one at a time.
struct LinuxPermissionProvider::Checker {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t asked = 0;
  std::uint64_t answered = 0;
  bool screen_recording = false;  // what reading `asked` checks
  bool accessibility = false;
  Answer answer;  // reading `answered`'s
  bool stopping = false;
};

namespace {

// The checking thread: opens its connection at once, then answers each reading on it, and opens
// it again when the server dropped it. Detached: a server that never answers keeps it waiting,
// and only it.
void serve_checks(std::shared_ptr<LinuxPermissionProvider::Checker> checker, std::string display,
                  std::string record_extension) {
  pthread_setname_np(pthread_self(), "quimbral-perms");
  std::optional<Connection> c;
  c.emplace(display);
  std::unique_lock lock(checker->mutex);
  for (;;) {
    checker->changed.wait(lock, [&] { return checker->stopping || checker->asked > checker->answered; });
    if (checker->stopping) return;
    const std::uint64_t number = checker->asked;
    const bool screen_recording = checker->screen_recording, accessibility = checker->accessibility;
    lock.unlock();
    if (!c->usable()) c.emplace(display);
    Answer answer = c->usable() ? run_checks(*c, screen_recording, accessibility, record_extension)
                                : Answer{false, false, kNoServerHint};
    lock.lock();
    checker->answer = std::move(answer);
    checker->answered = number;
    checker->changed.notify_all();
  }
}

}  // namespace

LinuxPermissionProvider::LinuxPermissionProvider(std::string display, std::chrono::milliseconds timeout,
                                                 std::string record_extension)
    : display_(std::move(display)), timeout_(timeout), session_(display_session_from_environment()) {
  if (!display_named(display_)) return;
  checker_ = std::make_shared<Checker>();
  std::thread(serve_checks, checker_, display_, std::move(record_extension)).detach();
}

LinuxPermissionProvider::~LinuxPermissionProvider() {
  if (!checker_) return;
  {
    std::lock_guard lock(checker_->mutex);
    checker_->stopping = true;
  }
  checker_->changed.notify_all();
}

PermissionReading LinuxPermissionProvider::check(bool screen_recording, bool accessibility) {
  Answer answer{false, false, checker_ ? kSilentServerHint : kNoDisplayHint};
  if (checker_) {
    std::unique_lock lock(checker_->mutex);
    // A reading that timed out still waits for the server: this one would only queue behind it.
    if (checker_->answered == checker_->asked) {
      const std::uint64_t number = ++checker_->asked;
      checker_->screen_recording = screen_recording;
      checker_->accessibility = accessibility;
      checker_->changed.notify_all();
      if (checker_->changed.wait_for(lock, timeout_, [&] { return checker_->answered == number; }))
        answer = checker_->answer;
    }
  }
  if (accessibility) accessibility_hint_ = answer.accessibility ? std::string() : answer.hint;
  return {answer.screen_recording, answer.accessibility, !accessibility || answer.outside_clicks};
}

bool LinuxPermissionProvider::screen_recording_granted() { return check(true, false).screen_recording; }
bool LinuxPermissionProvider::accessibility_granted() { return check(false, true).accessibility; }
PermissionReading LinuxPermissionProvider::check_both() { return check(true, true); }

Result<void, PrivacyPaneError> LinuxPermissionProvider::open_privacy_pane(std::string_view) {
  return Err{PrivacyPaneError{PrivacyPaneError::Kind::NoPane}};
}

}  // namespace qm::platform
