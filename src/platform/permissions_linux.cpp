#include "platform/permissions_linux.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/xcb_connection.h"

namespace qm::platform {
namespace {

// One check's answer; `hint` says why it is not granted, for the user.
struct Answer {
  bool granted = false;
  std::string hint;
};

constexpr const char* kNoServerHint = "Quimbral cannot connect to the X server.";
constexpr const char* kSilentServerHint = "The X server did not answer in time.";

// Runs `check` on a thread of its own and waits at most `timeout` for its answer. A check that
// hangs (an X server that accepts the connection but never answers) is left to finish on its
// own; its late answer is dropped and counts as not granted. While it hangs, later checks of
// the same kind answer "not granted" at once instead of piling up threads.
Answer answer_within(std::chrono::milliseconds timeout, const std::shared_ptr<std::atomic<bool>>& busy,
                     std::function<Answer()> check) {
  if (busy->exchange(true)) return {false, kSilentServerHint};
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Answer answer;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, busy, check = std::move(check)] {
    Answer answer = check();
    busy->store(false);
    {
      std::lock_guard lock(shared->mutex);
      shared->finished = true;
      shared->answer = std::move(answer);
    }
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, timeout, [&] { return shared->finished; })) return {false, kSilentServerHint};
  return shared->answer;
}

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


// Empty when the server offers `name`, else the hint.
std::string record_hint(xcb_connection_t* c, const std::string& name) {
  const xcb_query_extension_cookie_t cookie =
      xcb_query_extension(c, static_cast<std::uint16_t>(name.size()), name.c_str());
  const xcb::Reply<xcb_query_extension_reply_t> reply{xcb_query_extension_reply(c, cookie, nullptr)};
  if (reply && reply->present) return {};
  if (!reply) return kNoServerHint;
  return "The X server lacks the " + name + " extension; the overlay cannot close on outside clicks.";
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

// Grabs the probe combination on the root window and releases it at once. Empty when the
// server allowed the grab, else the hint.
std::string grab_hint(xcb_connection_t* c, xcb_window_t root) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto key_mapping = xcb_get_keyboard_mapping(
      c, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
  const xcb::Reply<xcb_get_keyboard_mapping_reply_t> keys{xcb_get_keyboard_mapping_reply(c, key_mapping, nullptr)};
  if (!keys) return kNoServerHint;
  const xcb_keycode_t code = unused_key_code(setup, *keys);
  const xcb_void_cookie_t cookie =
      xcb_grab_key_checked(c, 1, root, kProbeModifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  const xcb::Reply<xcb_generic_error_t> error{xcb_request_check(c, cookie)};
  // Released at once (an ungrab of a refused grab does nothing); the round trip makes sure the
  // server has released it before the answer is given.
  xcb_ungrab_key(c, code, root, kProbeModifiers);
  const xcb::Reply<xcb_get_input_focus_reply_t> synced{xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
  if (!synced) return kNoServerHint;
  if (!error) return {};
  if (error->error_code == XCB_ACCESS) {
    return "Another program holds every key combination, so Quimbral cannot grab its lookup hotkey.";
  }
  return "The X server refused Quimbral a key grab (X error " + std::to_string(error->error_code) + ").";
}

}  // namespace

bool LinuxPermissionProvider::screen_recording_granted() {
  if (!display_named(display_)) return false;
  return answer_within(timeout_, screen_check_busy_, [display = display_]() -> Answer {
    Connection c(display);
    if (!c.usable()) return {false, kNoServerHint};
    xcb_get_image_cookie_t cookie =
        xcb_get_image(c.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, c.screen->root, 0, 0, 1, 1, ~0u);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c.connection, cookie, &error);
    const bool granted = reply != nullptr && error == nullptr;
    std::free(reply);
    std::free(error);
    return {granted, {}};
  }).granted;
}

bool LinuxPermissionProvider::accessibility_granted() {
  if (!display_named(display_)) {
    accessibility_hint_ = "No X display is named (DISPLAY is not set).";
    return false;
  }
  Answer answer = answer_within(
      timeout_, accessibility_check_busy_,
      [display = display_, record = record_extension_]() -> Answer {
        Connection c(display);
        if (!c.usable()) return {false, kNoServerHint};
        std::string hint = grab_hint(c.connection, c.screen->root);
        if (std::string record_missing = record_hint(c.connection, record); !record_missing.empty()) {
          if (!hint.empty()) hint += ' ';
          hint += record_missing;
        }
        return {hint.empty(), hint};
      });
  accessibility_hint_ = answer.granted ? std::string() : std::move(answer.hint);
  return answer.granted;
}

Result<void, std::string> LinuxPermissionProvider::open_privacy_pane(std::string_view) {
  return Err{std::string("this desktop has no privacy pane for this permission")};
}

}  // namespace qm::platform
