#include "platform/global_hotkey_x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a struct member `explicit`; rename it for C++ while the header is read.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"

namespace qm::platform {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::platform::hotkey";
constexpr const char* kOperation = "global_hotkey_listener";
constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;

// Frees an xcb reply or error when it goes out of scope.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

class X11GlobalHotkeyListener final : public GlobalHotkeyListener {
 public:
  X11GlobalHotkeyListener(core::Sender<GlobalHotkeyEvent> sender, hotkey::LookupHotkey hotkey, std::string display,
                          X11AutoRepeat auto_repeat)
      : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), auto_repeat_(auto_repeat) {
    // The eventfd exists before the thread: a stop that comes before the thread reaches its
    // poll still finds the counter raised and ends it at once.
    try {
      thread_ = std::thread([this, sender = std::move(sender), hotkey, display = std::move(display)]() mutable {
        try {
          run(std::move(sender), hotkey, display);
        } catch (...) {
          panicked_ = true;
        }
      });
    } catch (const std::system_error&) {
      qm::log::error(kTarget, "failed to spawn thread", {{"operation", kOperation}});
      std::abort();
    }
  }

  ~X11GlobalHotkeyListener() override {
    stop_.exchange(true);
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (panicked_) {
      qm::log::error(kTarget, "Global hotkey listener thread panicked",
                     {{"operation", kOperation}, {"reason", "thread_panicked"}});
    }
    if (wake_fd_ >= 0) close(wake_fd_);
  }

 private:
  // Waits up to `timeout` for a stop; true when one came.
  bool wait_for_stop(std::chrono::milliseconds timeout) const {
    if (stop_.load()) return true;
    pollfd fd{wake_fd_, POLLIN, 0};
    poll(&fd, 1, static_cast<int>(timeout.count()));
    return stop_.load();
  }

  void unavailable(const std::string& label, const std::string& error) const {
    qm::log::warn(kTarget, "Global hotkey listener unavailable; macOS Accessibility permission may be required",
                  {{"operation", kOperation}, {"hotkey", label}, {"reason", "event_tap_unavailable"}, {"error", error}});
  }

  void run(core::Sender<GlobalHotkeyEvent> sender, const hotkey::LookupHotkey& hotkey, const std::string& display) {
    const std::string label = hotkey.label();
    qm::log::info(kTarget, "Global hotkey listener thread started", {{"operation", kOperation}, {"hotkey", label}});
    if (!lookup_hotkey_is_grabbable(hotkey)) {
      qm::log::warn(kTarget, "Global hotkey refused: it needs Command, Option or Control",
                    {{"operation", kOperation}, {"hotkey", label}, {"reason", "hotkey_without_modifier"}});
      return;
    }
    if (wake_fd_ < 0) {
      unavailable(label, "could not create the stop event");
      return;
    }
    // A fresh connection right after another was closed has been seen to fail once; retry briefly.
    xcb_connection_t* connection = nullptr;
    std::chrono::milliseconds backoff{50};
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (stop_.load()) return;
      connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
      if (!xcb_connection_has_error(connection)) break;
      xcb_disconnect(connection);
      connection = nullptr;
      if (wait_for_stop(backoff)) return;
      backoff *= 2;
    }
    if (!connection) {
      unavailable(label, "cannot connect to the X server");
      return;
    }
    listen(connection, sender, hotkey, label);
    xcb_disconnect(connection);
  }

  static std::uint16_t num_lock_mask(xcb_connection_t* c) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    if (!symbols) return 0;
    XcbPtr<xcb_keycode_t> num_codes(xcb_key_symbols_get_keycode(symbols, kNumLockKeysym));
    xcb_key_symbols_free(symbols);
    if (!num_codes) return 0;
    XcbPtr<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!mapping) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int per = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < per; ++i) {
        const xcb_keycode_t code = codes[modifier * per + i];
        if (code == 0) continue;
        for (const xcb_keycode_t* n = num_codes.get(); *n != XCB_NO_SYMBOL; ++n) {
          if (*n == code) return static_cast<std::uint16_t>(1u << modifier);
        }
      }
    }
    return 0;
  }

  // Auto-repeat then arrives as key-downs without key-ups in between, so a repeat is simply a
  // key-down of a key that is already down. False when the server does not offer it.
  static bool set_detectable_auto_repeat(xcb_connection_t* c) {
    XcbPtr<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    if (!use || !use->supported) return false;
    XcbPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        c,
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    return flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT) != 0;
  }

  void listen(xcb_connection_t* c, const core::Sender<GlobalHotkeyEvent>& sender,
              const hotkey::LookupHotkey& hotkey, const std::string& label) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const auto key_code = static_cast<xcb_keycode_t>(lookup_hotkey_key_code(hotkey.key.letter()));
    const bool detectable_repeat = auto_repeat_ == X11AutoRepeat::Detectable && set_detectable_auto_repeat(c);
    const std::uint16_t num_lock = num_lock_mask(c);
    const auto modifiers = static_cast<std::uint16_t>(lookup_hotkey_modifier_flags(hotkey));

    std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
    if (num_lock != 0) {
      variants.push_back(num_lock);
      variants.push_back(static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock));
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint16_t extra : variants) {
      cookies.push_back(xcb_grab_key_checked(c, 1, root, static_cast<std::uint16_t>(modifiers | extra), key_code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::string grab_error;
    for (const auto& cookie : cookies) {
      if (XcbPtr<xcb_generic_error_t> error{xcb_request_check(c, cookie)}) {
        if (grab_error.empty()) {
          grab_error = error->error_code == XCB_ACCESS ? "another program holds this key combination"
                                                       : "X error " + std::to_string(error->error_code);
        }
      }
    }
    const auto ungrab_all = [&] {
      for (const std::uint16_t extra : variants) {
        xcb_ungrab_key(c, key_code, root, static_cast<std::uint16_t>(modifiers | extra));
      }
      xcb_flush(c);
    };
    if (!grab_error.empty()) {
      ungrab_all();
      unavailable(label, grab_error);
      return;
    }

    std::atomic<bool> pressed{false};
    bool letter_down = false;
    const auto handle = [&](KeyEventType kind, const xcb_key_press_event_t& key, bool repeat) {
      KeyEvent input{key.detail, key.state, repeat};
      if (kind == KeyEventType::KeyDown && key.detail == key_code) {
        input.autorepeat = repeat || letter_down;
        letter_down = true;
      } else if (kind == KeyEventType::KeyUp && key.detail == key_code) {
        letter_down = false;
      }
      // Under a passive grab only our own key reaches us (and, while it is held, the rest of
      // the keyboard); Pass cannot hand an event back, so only Trigger has an effect here.
      if (lookup_hotkey_event_action(kind, input, hotkey, pressed) == HotkeyEventAction::Trigger) {
        sender.send(GlobalHotkeyEvent{});
      }
    };
    const int x_fd = xcb_get_file_descriptor(c);
    XcbPtr<xcb_generic_event_t> pending;
    while (!stop_.load()) {
      for (;;) {
        XcbPtr<xcb_generic_event_t> event =
            pending ? std::move(pending) : XcbPtr<xcb_generic_event_t>(xcb_poll_for_event(c));
        if (!event) break;
        const auto type = static_cast<std::uint8_t>(event->response_type & 0x7f);
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
        const auto& key = *reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        if (type == XCB_KEY_PRESS) {
          handle(KeyEventType::KeyDown, key, false);
          continue;
        }
        if (!detectable_repeat) {
          // Without detectable auto-repeat a held key shows as a release and a press with the
          // same time stamp: that pair is one repeat. The press may not have been read off the
          // socket yet (or not even written, on a busy server), so wait a moment for it.
          pending.reset(xcb_poll_for_event(c));
          if (!pending) {
            pollfd more{x_fd, POLLIN, 0};
            if (poll(&more, 1, 25) > 0) pending.reset(xcb_poll_for_event(c));
          }
          if (pending && (pending->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto& next = *reinterpret_cast<const xcb_key_press_event_t*>(pending.get());
            if (next.detail == key.detail && next.time == key.time) {
              handle(KeyEventType::KeyDown, next, true);
              pending.reset();
              continue;
            }
          }
        }
        handle(KeyEventType::KeyUp, key, false);
      }
      if (xcb_connection_has_error(c)) {
        qm::log::warn(kTarget, "Global hotkey listener lost its X connection",
                      {{"operation", kOperation}, {"hotkey", label}, {"reason", "connection_lost"}});
        return;
      }
      std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
    }
    ungrab_all();
  }

  int wake_fd_;
  X11AutoRepeat auto_repeat_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> panicked_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalHotkeyListener> start_x11_global_hotkey_listener(core::Sender<GlobalHotkeyEvent> sender,
                                                                       const hotkey::LookupHotkey& hotkey,
                                                                       std::string display,
                                                                       X11AutoRepeat auto_repeat) {
  return std::make_unique<X11GlobalHotkeyListener>(std::move(sender), hotkey, std::move(display), auto_repeat);
}

GlobalHotkeyListenerFactory x11_global_hotkey_listener_factory() {
  return [](core::Sender<GlobalHotkeyEvent> sender, const hotkey::LookupHotkey& hotkey) {
    return start_x11_global_hotkey_listener(std::move(sender), hotkey);
  };
}

}  // namespace qm::platform
