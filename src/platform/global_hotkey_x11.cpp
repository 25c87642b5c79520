#include "platform/global_hotkey_x11.h"

#include <X11/Xauth.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply
// xkb.h names a struct member `explicit`; rename it for C++ while the header is read.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"
#include "platform/linux/x11_num_lock.h"
#include "platform/linux/xcb_connection.h"

namespace qm::platform {
namespace {

constexpr const char* kHotkeyLog = "quimbral_desktop_vexa::platform::hotkey";
constexpr const char* kOperation = "global_hotkey_listener";

// Frees an xcb reply or error when it goes out of scope.

// A connected socket to a display on this machine (":N", or $DISPLAY naming one), -1 for any
// other kind of display name, which xcb_connect then handles.
int open_local_display(const std::string& name, int& number) {
  char* host = nullptr;
  int screen = 0;
  if (!xcb_parse_display(name.empty() ? nullptr : name.c_str(), &host, &number, &screen)) return -1;
  const bool local = host && host[0] == '\0';
  std::free(host);
  if (!local) return -1;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  // The abstract socket first, as xcb does, then the file.
  for (const bool abstract : {true, false}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
      close(fd);
      return -1;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
    close(fd);
  }
  return -1;
}

// The connection handshake on `fd` (which xcb then owns), with the MIT-MAGIC-COOKIE-1 entry
// of the user's Xauthority for this host and display, as xcb_connect would send.
xcb_connection_t* connect_local(int fd, int number) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string display = std::to_string(number);
  static char kCookie[] = "MIT-MAGIC-COOKIE-1";
  char* names[] = {kCookie};
  int name_lengths[] = {static_cast<int>(sizeof kCookie - 1)};
  Xauth* entry = XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                                      static_cast<unsigned short>(display.size()), display.c_str(), 1, names,
                                      name_lengths);
  xcb_auth_info_t auth{};
  if (entry) {
    auth.namelen = entry->name_length;
    auth.name = entry->name;
    auth.datalen = entry->data_length;
    auth.data = entry->data;
  }
  xcb_connection_t* c = xcb_connect_to_fd(fd, entry ? &auth : nullptr);
  if (entry) XauDisposeAuth(entry);
  return c;
}

// How a wait for the X server ended.
enum class Wait { Answered, Stopped, ConnectionLost };

class X11GlobalHotkeyListener final : public GlobalHotkeyListener {
 public:
  X11GlobalHotkeyListener(core::Sender<GlobalHotkeyEvent> sender, hotkey::LookupHotkey hotkey,
                          X11HotkeyListenerOptions options)
      : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), options_(std::move(options)) {
    // The eventfd exists before the thread: a stop that comes before the thread reaches its
    // first wait still finds the counter raised and ends it at once.
    try {
      thread_ = std::thread([this, sender = std::move(sender), hotkey]() mutable {
        try {
          run(std::move(sender), hotkey);
        } catch (...) {
          panicked_ = true;
        }
      });
    } catch (const std::system_error&) {
      qm::log::error(kHotkeyLog, "failed to spawn thread", {{"operation", kOperation}});
      std::abort();
    }
  }

  std::optional<GlobalHotkeyFailure> failure() const override {
    const int value = failure_.load();
    if (value == 0) return std::nullopt;
    return static_cast<GlobalHotkeyFailure>(value - 1);
  }

  ~X11GlobalHotkeyListener() override {
    stop_.exchange(true);
    {
      // A handshake in progress ends at once with a failed connection.
      std::lock_guard lock(handshake_mutex_);
      if (handshake_fd_ >= 0) shutdown(handshake_fd_, SHUT_RDWR);
    }
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (panicked_) {
      qm::log::error(kHotkeyLog, "Global hotkey listener thread panicked",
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

  void step(X11HotkeyListenerStep done) const {
    if (options_.on_step) options_.on_step(done);
  }

  static void unavailable(const std::string& label, std::string_view message, std::string_view reason,
                          const std::string& error) {
    qm::log::warn(kHotkeyLog, message,
                  {{"operation", kOperation}, {"hotkey", label}, {"reason", reason}, {"error", error}});
  }

  // Sends what is queued and waits for the answer to request `sequence`: its reply or error,
  // or for a request without a reply, the server having got past it. The socket is read only
  // when it has data, and the wait also watches the stop event, so a stop never waits for a
  // slow server. On Answered, *reply and *error hold what came; either may be null.
  Wait await(xcb_connection_t* c, unsigned int sequence, void** reply, xcb_generic_error_t** error) const {
    *reply = nullptr;
    *error = nullptr;
    if (xcb_flush(c) <= 0) return Wait::ConnectionLost;
    const int x_fd = xcb_get_file_descriptor(c);
    for (;;) {
      if (stop_.load()) return Wait::Stopped;
      if (xcb_poll_for_reply(c, sequence, reply, error)) {
        return xcb_connection_has_error(c) ? Wait::ConnectionLost : Wait::Answered;
      }
      if (xcb_connection_has_error(c)) return Wait::ConnectionLost;
      std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return Wait::ConnectionLost;
      if (fds[1].revents & POLLIN) return Wait::Stopped;
    }
  }

  // The reply to `sequence` in `reply` (null after an X error).
  template <class Reply>
  Wait await_reply(xcb_connection_t* c, unsigned int sequence, xcb::Reply<Reply>& reply) const {
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    const Wait outcome = await(c, sequence, &raw, &error);
    reply.reset(static_cast<Reply*>(raw));
    std::free(error);
    return outcome;
  }

  // One round trip: once it is answered, so is every request sent before it, and their
  // replies, errors and xcb's extension data are read without blocking.
  Wait sync(xcb_connection_t* c) const {
    xcb::Reply<xcb_get_input_focus_reply_t> focus;
    return await_reply(c, xcb_get_input_focus(c).sequence, focus);
  }

  void run(core::Sender<GlobalHotkeyEvent> sender, const hotkey::LookupHotkey& hotkey) {
    const std::string label = hotkey.label();
    // A retry says nothing until its grab holds: the owner logged the first refusal.
    if (options_.attempt == GrabAttempt::First) {
      qm::log::info(kHotkeyLog, "Global hotkey listener thread started", {{"operation", kOperation}, {"hotkey", label}});
    }
    if (!lookup_hotkey_is_grabbable(hotkey)) {
      fail(GlobalHotkeyFailure::NeedsModifier);
      qm::log::warn(kHotkeyLog, "Global hotkey refused: it needs Super, Alt or Ctrl",
                    {{"operation", kOperation}, {"hotkey", label}, {"reason", "hotkey_without_modifier"}});
      return;
    }
    if (wake_fd_ < 0) {
      fail(GlobalHotkeyFailure::NoXServer);
      unavailable(label, kNoServer, "x11_unavailable", "could not create the stop event");
      return;
    }
    // The X server sometimes drops a connection that comes right after another one closed
    // (Xvfb 21.1: about one in five when a listener is replaced at once); the next attempt
    // has always worked, so the first retry is immediate and later ones back off.
    xcb_connection_t* connection = nullptr;
    std::chrono::milliseconds backoff{0};
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (stop_.load()) return;
      connection = connect();
      if (!xcb_connection_has_error(connection)) break;
      xcb_disconnect(connection);
      connection = nullptr;
      if (wait_for_stop(backoff)) return;
      backoff = backoff == std::chrono::milliseconds{0} ? std::chrono::milliseconds{50} : backoff * 2;
    }
    if (!connection) {
      fail(GlobalHotkeyFailure::NoXServer);
      unavailable(label, kNoServer, "x11_unavailable", "cannot connect to the X server");
      return;
    }
    listen(connection, sender, hotkey, label);
    // Closing the connection also releases whatever grab a stop during the set-up left behind.
    xcb_disconnect(connection);
  }

  // The handshake takes one round trip, and right after another client closed, Xvfb has been
  // seen to take 80 ms over it. For a local display the socket is ours, so a stop can shut it
  // down under xcb's blocking read; other display names go through xcb_connect, uninterrupted.
  xcb_connection_t* connect() {
    int number = 0;
    const int fd = open_local_display(options_.display, number);
    if (fd < 0) return xcb_connect(options_.display.empty() ? nullptr : options_.display.c_str(), nullptr);
    // A descriptor of our own for the stop to shut down: xcb closes `fd` when the handshake
    // fails, and the number could be reused before we hear of it.
    const int watched = dup(fd);
    {
      std::lock_guard lock(handshake_mutex_);
      if (stop_.load() || watched < 0) {
        close(fd);
        if (watched >= 0) close(watched);
        return xcb_connect_to_fd(-1, nullptr);  // an error connection, for the caller to free
      }
      handshake_fd_ = watched;
    }
    xcb_connection_t* c = connect_local(fd, number);
    {
      std::lock_guard lock(handshake_mutex_);
      handshake_fd_ = -1;
    }
    close(watched);
    return c;
  }

  // False (after logging a lost connection) unless the server answered.
  [[nodiscard]] bool answered(Wait outcome, const std::string& label) {
    switch (outcome) {
      case Wait::Answered: return true;
      case Wait::Stopped: return false;
      case Wait::ConnectionLost:
        fail(GlobalHotkeyFailure::ConnectionLost);
        unavailable(label, kNoServer, "x11_unavailable", "lost the connection to the X server while setting up");
        return false;
    }
    return false;
  }

  // The keys the hotkey's letter is on and the lock modifiers, from the server's keyboard map.
  struct Keymap {
    std::vector<xcb_keycode_t> key_codes;
    std::uint16_t num_lock = 0;
    bool us_position = false;  // no key types the letter: its US keyboard position stands in

    bool operator==(const Keymap&) const = default;
  };

  // Reads the core keyboard and modifier maps (one round trip, both sent together) and finds
  // the keys that type `letter` on the layout in use now.
  Wait read_keymap(xcb_connection_t* c, char letter, Keymap& keymap) const {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto key_mapping =
        xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    const auto modifier_mapping = xcb_get_modifier_mapping(c);
    xcb::Reply<xcb_get_keyboard_mapping_reply_t> keys;
    xcb::Reply<xcb_get_modifier_mapping_reply_t> modifiers;
    if (const Wait w = await_reply(c, key_mapping.sequence, keys); w != Wait::Answered) return w;
    if (const Wait w = await_reply(c, modifier_mapping.sequence, modifiers); w != Wait::Answered) return w;
    keymap = Keymap{};
    if (keys && modifiers) keymap.num_lock = x11_num_lock_mask(setup, *keys, *modifiers);
    if (keys) {
      const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(keys.get());
      const X11KeyboardMap map{setup->min_keycode, keys->keysyms_per_keycode,
                               std::span<const std::uint32_t>(symbols, static_cast<std::size_t>(std::max(
                                                                           0, xcb_get_keyboard_mapping_keysyms_length(keys.get()))))};
      for (const std::uint32_t code : x11_key_codes_for_letter(letter, map)) {
        keymap.key_codes.push_back(static_cast<xcb_keycode_t>(code));
      }
    }
    if (keymap.key_codes.empty()) {
      keymap.us_position = true;
      keymap.key_codes.push_back(static_cast<xcb_keycode_t>(lookup_hotkey_key_code(letter)));
    }
    return Wait::Answered;
  }

  // XKB, when the server has it: detectable auto-repeat when asked for, and the notices of a
  // new keyboard map (setxkbmap, a layout switch). A client that has initialised XKB no longer
  // gets the core MappingNotify for a new keyboard, only these. Returns whether repeats are
  // detectable.
  Wait set_up_xkb(xcb_connection_t* c, bool& detectable_repeat) const {
    detectable_repeat = false;
    // Answered by the keymap's round trip (prefetched before it), so this does not block. An
    // XKB request to a server without XKB would close the connection.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!xkb || !xkb->present) return Wait::Answered;
    const auto use = xcb_xkb_use_extension(c, 1, 0);
    xcb::Reply<xcb_xkb_use_extension_reply_t> used;
    if (const Wait w = await_reply(c, use.sequence, used); w != Wait::Answered) return w;
    if (!used || !used->supported) return Wait::Answered;
    xkb_event_base_ = xkb->first_event;
    constexpr std::uint16_t kNotices = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr std::uint16_t kParts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, kNotices, 0, kNotices, kParts, kParts, nullptr);
    if (options_.auto_repeat != X11AutoRepeat::Detectable) return sync(c);
    const auto flags = xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                                XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    xcb::Reply<xcb_xkb_per_client_flags_reply_t> set;
    if (const Wait w = await_reply(c, flags.sequence, set); w != Wait::Answered) return w;
    detectable_repeat = set && (set->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT) != 0;
    return Wait::Answered;
  }

  // True for a notice that the keyboard map may have changed: the core MappingNotify for keys
  // or modifiers, XKB's new-keyboard and map notices.
  [[nodiscard]] bool is_keymap_notice(const xcb_generic_event_t& event) const {
    const auto type = static_cast<std::uint8_t>(event.response_type & 0x7f);
    if (type == XCB_MAPPING_NOTIFY) {
      const auto& notice = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
      return notice.request == XCB_MAPPING_KEYBOARD || notice.request == XCB_MAPPING_MODIFIER;
    }
    if (xkb_event_base_ == 0 || type != xkb_event_base_) return false;
    const std::uint8_t xkb_type = reinterpret_cast<const std::uint8_t*>(&event)[1];
    return xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb_type == XCB_XKB_MAP_NOTIFY;
  }

  static std::vector<std::uint16_t> lock_variants(std::uint16_t num_lock) {
    std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
    if (num_lock != 0) {
      variants.push_back(num_lock);
      variants.push_back(static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock));
    }
    return variants;
  }

  void ungrab(xcb_connection_t* c, xcb_window_t root, const Keymap& keymap, std::uint16_t modifiers) const {
    for (const xcb_keycode_t code : keymap.key_codes) {
      for (const std::uint16_t extra : lock_variants(keymap.num_lock)) {
        xcb_ungrab_key(c, code, root, static_cast<std::uint16_t>(modifiers | extra));
      }
    }
    xcb_flush(c);
  }

  // What a grab of every key and lock variant came to.
  struct GrabResult {
    Wait wait = Wait::Answered;
    std::optional<GlobalHotkeyFailure> failure;
    std::string error;
  };

  // Grabs every key of `keymap` with each lock variant; on any refusal releases them all.
  GrabResult grab(xcb_connection_t* c, xcb_window_t root, const Keymap& keymap, std::uint16_t modifiers) const {
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_keycode_t code : keymap.key_codes) {
      for (const std::uint16_t extra : lock_variants(keymap.num_lock)) {
        cookies.push_back(xcb_grab_key_checked(c, 1, root, static_cast<std::uint16_t>(modifiers | extra), code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    }
    GrabResult result;
    result.wait = sync(c);
    if (result.wait != Wait::Answered) return result;
    for (const auto& cookie : cookies) {
      // Answered by the sync above: this reads the result without a round trip.
      if (xcb::Reply<xcb_generic_error_t> error{xcb_request_check(c, cookie)}; error && !result.failure) {
        const bool taken = error->error_code == XCB_ACCESS;
        result.failure = taken ? GlobalHotkeyFailure::HotkeyTaken : GlobalHotkeyFailure::GrabRefused;
        result.error = taken ? "another program holds this key combination"
                             : "X error " + std::to_string(error->error_code);
      }
    }
    if (result.failure) ungrab(c, root, keymap, modifiers);
    return result;
  }

  static std::string codes_text(const Keymap& keymap) {
    std::string out;
    for (const xcb_keycode_t code : keymap.key_codes) {
      if (!out.empty()) out += ',';
      out += std::to_string(code);
    }
    return out;
  }

  void report_grab_failure(const std::string& label, const GrabResult& result) {
    fail(*result.failure);
    if (options_.attempt == GrabAttempt::Retry) return;  // the owner logged the first refusal
    if (*result.failure == GlobalHotkeyFailure::HotkeyTaken) {
      unavailable(label, kTaken, "hotkey_taken", result.error);
    } else {
      unavailable(label, kRefused, "grab_refused", result.error);
    }
  }

  // What listening keeps between events, on the listener thread.
  struct Listening {
    xcb_connection_t* c;
    xcb_window_t root;
    int x_fd;
    std::uint16_t modifiers;
    char letter;
    const hotkey::LookupHotkey& hotkey;
    const std::string& label;
    const core::Sender<GlobalHotkeyEvent>& sender;
    Keymap keymap{};
    std::vector<std::uint32_t> codes{};  // keymap.key_codes, as the hotkey rules take them
    bool detectable_repeat = false;
    bool letter_down = false;
    std::atomic<bool> pressed{false};
  };

  void listen(xcb_connection_t* c, const core::Sender<GlobalHotkeyEvent>& sender,
              const hotkey::LookupHotkey& hotkey, const std::string& label) {
    Listening listening{c,
                        xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                        xcb_get_file_descriptor(c),
                        static_cast<std::uint16_t>(lookup_hotkey_modifier_flags(hotkey)),
                        hotkey.key.letter(),
                        hotkey,
                        label,
                        sender};
    if (!grab_hotkey(listening)) return;
    xcb::Reply<xcb_generic_event_t> pending;
    while (!stop_.load()) {
      const bool keymap_changed = handle_queued_events(listening, pending);
      if (xcb_connection_has_error(c)) {
        fail(GlobalHotkeyFailure::ConnectionLost);
        qm::log::warn(kHotkeyLog, "Global hotkey listener lost its X connection",
                      {{"operation", kOperation}, {"hotkey", label}, {"reason", "connection_lost"}});
        return;
      }
      if (keymap_changed) {
        if (!follow_keymap(listening)) return;
        continue;  // the re-read may have queued more events
      }
      std::array<pollfd, 2> fds{{{listening.x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
    }
    ungrab(c, listening.root, listening.keymap, listening.modifiers);
  }

  // Reads the keyboard maps, sets up XKB and grabs the keys of the hotkey's letter. False (after
  // recording and logging why) when the keys are not grabbed.
  bool grab_hotkey(Listening& listening) {
    xcb_connection_t* c = listening.c;
    const std::string& label = listening.label;
    // xcb would otherwise ask for the extension with a blocking round trip of its own.
    xcb_prefetch_extension_data(c, &xcb_xkb_id);
    if (!answered(read_keymap(c, listening.letter, listening.keymap), label)) return false;
    if (!answered(set_up_xkb(c, listening.detectable_repeat), label)) return false;
    // A notice that came while XKB was being set up may predate the map read above.
    if (!answered(read_keymap(c, listening.letter, listening.keymap), label)) return false;
    if (listening.keymap.us_position && options_.attempt == GrabAttempt::First) {
      qm::log::warn(kHotkeyLog, "No key of the keyboard layout types the hotkey's letter; using its US keyboard position",
                    {{"operation", kOperation}, {"hotkey", label}, {"reason", "letter_not_on_layout"}});
    }
    const GrabResult result = grab(c, listening.root, listening.keymap, listening.modifiers);
    if (result.wait != Wait::Answered) {
      (void)answered(result.wait, label);
      return false;
    }
    if (result.failure) {
      report_grab_failure(label, result);
      return false;
    }
    qm::log::info(kHotkeyLog, "Global hotkey grabbed",
                  {{"operation", kOperation}, {"hotkey", label}, {"key_codes", codes_text(listening.keymap)}});
    step(X11HotkeyListenerStep::Grabbed);
    listening.codes.assign(listening.keymap.key_codes.begin(), listening.keymap.key_codes.end());
    return true;
  }

  // Handles every event queued now; true when a keyboard map notice was among them (the map is
  // read once, after the burst of notices a change sends).
  bool handle_queued_events(Listening& listening, xcb::Reply<xcb_generic_event_t>& pending) {
    bool keymap_changed = false;
    for (;;) {
      xcb::Reply<xcb_generic_event_t> event =
          pending ? std::move(pending) : xcb::Reply<xcb_generic_event_t>(xcb_poll_for_event(listening.c));
      if (!event) return keymap_changed;
      if (is_keymap_notice(*event)) {
        keymap_changed = true;
        continue;
      }
      const auto type = static_cast<std::uint8_t>(event->response_type & 0x7f);
      const auto& key = *reinterpret_cast<const xcb_key_press_event_t*>(event.get());
      if (type == XCB_KEY_PRESS) {
        handle_key(listening, KeyEventType::KeyDown, key, false);
      } else if (type == XCB_KEY_RELEASE) {
        handle_release(listening, key, pending);
      }
    }
  }

  // A key release, or the first half of a repeat. Without detectable auto-repeat a held key shows
  // as a release and a press with the same time stamp: that pair is one repeat. The press may not
  // have been read off the socket yet (or not even written, on a busy server), so this waits a
  // moment for it. An event read that is not the pair's press is left in `pending`.
  void handle_release(Listening& listening, const xcb_key_press_event_t& key, xcb::Reply<xcb_generic_event_t>& pending) {
    if (!listening.detectable_repeat) {
      pending.reset(xcb_poll_for_event(listening.c));
      if (!pending) {
        std::array<pollfd, 2> more{{{listening.x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
        if (poll(more.data(), more.size(), 25) > 0 && !(more[1].revents & POLLIN)) {
          pending.reset(xcb_poll_for_event(listening.c));
        }
      }
      if (pending && (pending->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto& next = *reinterpret_cast<const xcb_key_press_event_t*>(pending.get());
        if (next.detail == key.detail && next.time == key.time) {
          handle_key(listening, KeyEventType::KeyDown, next, true);
          pending.reset();
          return;
        }
      }
    }
    handle_key(listening, KeyEventType::KeyUp, key, false);
  }

  // One press or release: sends the lookup when the hotkey rules say so. A press of the letter
  // while it is already down is a repeat, whatever the server says.
  void handle_key(Listening& listening, KeyEventType kind, const xcb_key_press_event_t& key, bool repeat) const {
    KeyEvent input{key.detail, key.state, repeat};
    const auto& key_codes = listening.keymap.key_codes;
    const bool ours = std::find(key_codes.begin(), key_codes.end(), key.detail) != key_codes.end();
    if (kind == KeyEventType::KeyDown && ours) {
      input.autorepeat = repeat || listening.letter_down;
      listening.letter_down = true;
    } else if (kind == KeyEventType::KeyUp && ours) {
      listening.letter_down = false;
    }
    // Under a passive grab only our own key reaches us (and, while it is held, the rest of
    // the keyboard); Pass cannot hand an event back, so only Trigger has an effect here.
    if (lookup_hotkey_event_action(kind, input, listening.hotkey, listening.codes, listening.pressed) ==
        HotkeyEventAction::Trigger) {
      listening.sender.send(GlobalHotkeyEvent{});
    }
    if (ours) {
      step(kind == KeyEventType::KeyDown ? X11HotkeyListenerStep::HotkeyKeyDown : X11HotkeyListenerStep::HotkeyKeyUp);
    }
  }

  // A new keyboard map: the letter may now be on other keys. The old grab goes before the new
  // one is asked for, so a key that stays the letter's is grabbed again at once. False when
  // listening ends (the connection lost, a stop, or the new grab refused).
  bool follow_keymap(Listening& listening) {
    xcb_connection_t* c = listening.c;
    const std::string& label = listening.label;
    Keymap next;
    if (!answered(read_keymap(c, listening.letter, next), label)) return false;
    if (next == listening.keymap) return true;
    ungrab(c, listening.root, listening.keymap, listening.modifiers);
    const Keymap previous = std::exchange(listening.keymap, next);
    listening.codes.assign(listening.keymap.key_codes.begin(), listening.keymap.key_codes.end());
    listening.letter_down = false;
    const GrabResult result = grab(c, listening.root, listening.keymap, listening.modifiers);
    if (result.wait != Wait::Answered) return answered(result.wait, label);
    if (result.failure) {
      report_grab_failure(label, result);
      return false;
    }
    qm::log::info(kHotkeyLog, "Global hotkey grabbed again for the new keyboard layout",
                  {{"operation", kOperation}, {"hotkey", label}, {"key_codes", codes_text(listening.keymap)},
                   {"previous_key_codes", codes_text(previous)}});
    step(X11HotkeyListenerStep::Regrabbed);
    return true;
  }

  // Records why the listener ends by itself, before its sending end goes.
  void fail(GlobalHotkeyFailure failure) { failure_.store(static_cast<int>(failure) + 1); }

  static constexpr std::string_view kTaken = "Global hotkey listener unavailable; another program holds the hotkey";
  static constexpr std::string_view kRefused = "Global hotkey listener unavailable; the X server refused the grab";
  static constexpr std::string_view kNoServer = "Global hotkey listener unavailable; the X server cannot be used";

  int wake_fd_;
  X11HotkeyListenerOptions options_;
  std::mutex handshake_mutex_;
  int handshake_fd_ = -1;  // while the handshake runs: a duplicate of its socket
  std::atomic<bool> stop_{false};
  std::atomic<bool> panicked_{false};
  std::atomic<int> failure_{0};  // 0 while running or stopped, else the GlobalHotkeyFailure + 1
  mutable std::uint8_t xkb_event_base_ = 0;  // listener thread: XKB's first event code, 0 without XKB
  std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalHotkeyListener> start_x11_global_hotkey_listener(core::Sender<GlobalHotkeyEvent> sender,
                                                                       const hotkey::LookupHotkey& hotkey,
                                                                       X11HotkeyListenerOptions options) {
  return std::make_unique<X11GlobalHotkeyListener>(std::move(sender), hotkey, std::move(options));
}

GlobalHotkeyListenerFactory x11_global_hotkey_listener_factory() {
  return [](GlobalHotkeyListenerStart start) {
    X11HotkeyListenerOptions options;
    options.attempt = start.attempt;
    if (start.on_grabbed) {
      options.on_step = [on_grabbed = std::move(start.on_grabbed)](X11HotkeyListenerStep step) {
        if (step == X11HotkeyListenerStep::Grabbed) on_grabbed();
      };
    }
    return start_x11_global_hotkey_listener(std::move(start.sender), start.hotkey, std::move(options));
  };
}

}  // namespace qm::platform
