#include "platform/permissions.h"

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace qm::platform {
namespace {

// Runs `check` on a thread of its own and waits at most `timeout` for its answer. A check that
// hangs (an X server that accepts the connection but never answers) is left to finish on its
// own; its late answer is dropped and counts as not granted. While it hangs, later checks of
// the same kind answer "not granted" at once instead of piling up threads.
bool answer_within(std::chrono::milliseconds timeout, const std::shared_ptr<std::atomic<bool>>& busy,
                   std::function<bool()> check) {
  if (busy->exchange(true)) return false;
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool answer = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, busy, check = std::move(check)] {
    const bool answer = check();
    busy->store(false);
    {
      std::lock_guard lock(shared->mutex);
      shared->finished = true;
      shared->answer = answer;
    }
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, timeout, [&] { return shared->finished; })) return false;
  return shared->answer;
}

struct Connection {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;

  explicit Connection(const std::string& display) {
    int screen_number = 0;
    const char* name = display.empty() ? nullptr : display.c_str();
    connection = xcb_connect(name, &screen_number);
    // The X server sometimes drops a connection that comes right after another one closed
    // (Xvfb 21.1: about one in five, as when the checks run back to back); the next attempt
    // has always worked. Without the retry such a drop reads as "not granted".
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

}  // namespace

bool LinuxPermissionProvider::screen_recording_granted() {
  if (!display_named(display_)) return false;
  return answer_within(timeout_, screen_check_busy_, [display = display_] {
    Connection c(display);
    if (!c.usable()) return false;
    xcb_get_image_cookie_t cookie =
        xcb_get_image(c.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, c.screen->root, 0, 0, 1, 1, ~0u);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c.connection, cookie, &error);
    const bool granted = reply != nullptr && error == nullptr;
    std::free(reply);
    std::free(error);
    return granted;
  });
}

bool LinuxPermissionProvider::accessibility_granted() {
  if (!display_named(display_)) return false;
  return answer_within(timeout_, accessibility_check_busy_, [display = display_] {
    Connection c(display);
    if (!c.usable()) return false;
    static constexpr char kName[] = "XInputExtension";
    xcb_query_extension_cookie_t cookie = xcb_query_extension(c.connection, std::strlen(kName), kName);
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(c.connection, cookie, nullptr);
    const bool present = reply != nullptr && reply->present;
    std::free(reply);
    return present;
  });
}

Result<void, std::string> LinuxPermissionProvider::open_privacy_pane(std::string_view) {
  return Err{std::string("this desktop has no privacy pane for this permission")};
}

}  // namespace qm::platform
