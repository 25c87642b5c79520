#include "platform/permissions.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/global_hotkey.h"
#include "platform/global_hotkey_x11.h"
#include "platform/linux/x11_num_lock.h"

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

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// Empty when the server offers `name`, else the hint.
std::string record_hint(xcb_connection_t* c, const std::string& name) {
  const xcb_query_extension_cookie_t cookie =
      xcb_query_extension(c, static_cast<std::uint16_t>(name.size()), name.c_str());
  const XcbPtr<xcb_query_extension_reply_t> reply{xcb_query_extension_reply(c, cookie, nullptr)};
  if (reply && reply->present) return {};
  if (!reply) return kNoServerHint;
  return "The X server lacks the " + name + " extension; the overlay cannot close on outside clicks.";
}

// Grabs `hotkey` on the root window as the listener would (each lock-key variant) and releases
// it at once. Empty when every variant could be grabbed, else the hint.
std::string grab_hint(xcb_connection_t* c, xcb_window_t root, const hotkey::LookupHotkey& hotkey) {
  const std::string label = lookup_hotkey_x11_label(hotkey);
  if (!lookup_hotkey_is_grabbable(hotkey)) {
    return "The lookup hotkey " + label + " needs Super, Alt or Ctrl; choose another lookup hotkey.";
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto key_mapping = xcb_get_keyboard_mapping(
      c, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
  const auto modifier_mapping = xcb_get_modifier_mapping(c);
  const XcbPtr<xcb_get_keyboard_mapping_reply_t> keys{xcb_get_keyboard_mapping_reply(c, key_mapping, nullptr)};
  const XcbPtr<xcb_get_modifier_mapping_reply_t> modifiers{
      xcb_get_modifier_mapping_reply(c, modifier_mapping, nullptr)};
  if (!keys || !modifiers) return kNoServerHint;
  const std::uint16_t num_lock = x11_num_lock_mask(setup, *keys, *modifiers);
  std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
  if (num_lock != 0) {
    variants.push_back(num_lock);
    variants.push_back(static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock));
  }
  const auto key_code = static_cast<xcb_keycode_t>(lookup_hotkey_key_code(hotkey.key.letter()));
  const auto mods = static_cast<std::uint16_t>(lookup_hotkey_modifier_flags(hotkey));
  std::vector<xcb_void_cookie_t> cookies;
  cookies.reserve(variants.size());
  for (const std::uint16_t extra : variants) {
    cookies.push_back(xcb_grab_key_checked(c, 1, root, static_cast<std::uint16_t>(mods | extra), key_code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  std::optional<std::uint8_t> error_code;
  for (const auto& cookie : cookies) {
    if (const XcbPtr<xcb_generic_error_t> error{xcb_request_check(c, cookie)}; error && !error_code) {
      error_code = error->error_code;
    }
  }
  // Released at once, so the check never keeps the keys from anyone; an ungrab of a variant
  // that was refused does nothing. The round trip makes sure the server has released them
  // before the answer is given: a grant is followed at once by our listener's own grab, which
  // the server might otherwise still refuse.
  for (const std::uint16_t extra : variants) {
    xcb_ungrab_key(c, key_code, root, static_cast<std::uint16_t>(mods | extra));
  }
  const XcbPtr<xcb_get_input_focus_reply_t> synced{xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
  if (!synced) return kNoServerHint;
  if (!error_code) return {};
  if (*error_code == XCB_ACCESS) {
    return "Another program holds " + label + "; choose another lookup hotkey or close that program.";
  }
  return "The X server refused Quimbral the keys " + label + " (X error " + std::to_string(*error_code) + ").";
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

void LinuxPermissionProvider::set_hotkey_to_check(const hotkey::LookupHotkey& hotkey) {
  std::lock_guard lock(hotkey_mutex_);
  hotkey_ = hotkey;
}

hotkey::LookupHotkey LinuxPermissionProvider::hotkey_to_check() const {
  std::lock_guard lock(hotkey_mutex_);
  return hotkey_;
}

bool LinuxPermissionProvider::accessibility_granted() {
  if (!display_named(display_)) {
    accessibility_hint_ = "No X display is named (DISPLAY is not set).";
    return false;
  }
  Answer answer = answer_within(
      timeout_, accessibility_check_busy_,
      [display = display_, hotkey = hotkey_to_check(), record = record_extension_]() -> Answer {
        Connection c(display);
        if (!c.usable()) return {false, kNoServerHint};
        std::string hint = x11_hotkey_grab_held_by_this_process(display, hotkey)
                               ? std::string()
                               : grab_hint(c.connection, c.screen->root, hotkey);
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
