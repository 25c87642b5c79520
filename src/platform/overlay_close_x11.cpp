#include "platform/overlay_close_x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/xcb_connection.h"

namespace qm::platform {
namespace {


// Category of a RECORD reply: the server's data, the start of the stream, its end.
constexpr std::uint8_t kFromServer = 0;
constexpr std::uint8_t kStartOfData = 4;
constexpr std::uint8_t kEndOfData = 5;

// The keysym in the first column of each key code: the key's unshifted meaning, so Shift+Tab
// is still Tab and Shift+Escape still Escape.
class KeyTable {
 public:
  void load(const xcb_setup_t* setup, const xcb_get_keyboard_mapping_reply_t* mapping) {
    if (mapping == nullptr) return;
    min_ = setup->min_keycode;
    per_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int count = xcb_get_keyboard_mapping_keysyms_length(mapping);
    syms_.assign(syms, syms + count);
  }
  [[nodiscard]] std::uint32_t keysym(std::uint8_t key_code) const {
    if (per_ == 0 || key_code < min_) return 0;
    const std::size_t index = static_cast<std::size_t>(key_code - min_) * per_;
    return index < syms_.size() ? syms_[index] : 0;
  }
  // Every key code whose first column is `keysym`.
  [[nodiscard]] std::vector<xcb_keycode_t> codes_of(std::uint32_t keysym) const {
    std::vector<xcb_keycode_t> codes;
    for (std::size_t index = 0; per_ != 0 && index < syms_.size(); index += per_) {
      if (syms_[index] == keysym) codes.push_back(static_cast<xcb_keycode_t>(min_ + index / per_));
    }
    return codes;
  }

 private:
  std::uint8_t min_ = 0;
  std::uint8_t per_ = 0;
  std::vector<xcb_keysym_t> syms_;
};

// How long the end of the last recording may take to come back before the connections are given up.
constexpr int kEndOfDataPatienceMs = 1000;

// The two connections RECORD needs (one controls the recording context, the other receives the
// recorded stream) and what was learnt on them: the key table, whether the server offers RECORD,
// and the recording context, made once and enabled only while an overlay is open. The sources of
// one factory share one link, so an overlay only enables and disables the context; a source made
// alone has a link of its own for its one run. One run at a time uses a link.
class RecordLink {
 public:
  RecordLink(std::string display, std::string record_extension)
      : display_(std::move(display)), record_extension_(std::move(record_extension)) {}
  ~RecordLink() { close(); }
  RecordLink(const RecordLink&) = delete;
  RecordLink& operator=(const RecordLink&) = delete;

  std::mutex busy;  // held by the run that uses the link

  enum class Readiness : std::uint8_t { Ready, Unreachable, NoRecord };
  // Connects when there are no connections or the server cut them off, and takes in a changed
  // keyboard mapping (the server tells every client with MappingNotify). Makes the context on
  // first use.
  [[nodiscard]] Readiness prepare() {
    if (control_ != nullptr) take_events();
    if (control_ != nullptr && unfinished_ && !read_end_of_recording(*unfinished_)) close();
    if (control_ != nullptr && lost()) close();
    if (control_ == nullptr && !connect()) return Readiness::Unreachable;
    if (!record_) return Readiness::NoRecord;
    if (context_ == 0) {
      const xcb_record_context_t context = xcb_generate_id(control_);
      xcb_record_range_t range{};
      range.device_events.first = XCB_KEY_PRESS;
      range.device_events.last = XCB_BUTTON_PRESS;
      const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
      xcb::Reply<xcb_generic_error_t> refused{xcb_request_check(
          control_, xcb_record_create_context_checked(control_, context, 0, 1, 1, &clients, &range))};
      if (lost()) {
        close();
        return Readiness::Unreachable;
      }
      if (refused) return Readiness::NoRecord;
      context_ = context;
    }
    return Readiness::Ready;
  }

  [[nodiscard]] xcb_connection_t* data() const { return data_; }
  [[nodiscard]] xcb_connection_t* control() const { return control_; }
  [[nodiscard]] xcb_record_context_t context() const { return context_; }
  [[nodiscard]] const KeyTable& keys() const { return keys_; }
  [[nodiscard]] bool lost() const {
    return control_ == nullptr || xcb_connection_has_error(control_) || xcb_connection_has_error(data_);
  }

  // Takes the events that came on the data connection while it recorded: a changed keyboard
  // mapping is loaded at once, so the keys pressed next are read with it.
  void take_data_events() {
    if (drain_events(data_) && !lost()) load_keys();
  }

  // Ends the recording started with `enabled` on the data connection. A link kept for the next
  // overlay reads the stream's end (unless it already came: `ended`) when the next run prepares
  // it, so that the overlay's closing waits for no answer of the server.
  void disable(unsigned int enabled, bool ended, bool keep) {
    if (lost()) return close();
    xcb_record_disable_context(control_, context_);
    if (!keep) {
      // Freed before the connections go, as the server may take the data connection's end first.
      xcb_record_free_context(control_, context_);
      xcb_flush(control_);
      return close();
    }
    xcb_flush(control_);
    if (!ended) unfinished_ = enabled;
  }

  void close() {
    if (data_ != nullptr) xcb_disconnect(data_);
    if (control_ != nullptr) xcb_disconnect(control_);
    data_ = control_ = nullptr;
    context_ = 0;
    record_ = false;
    unfinished_.reset();
  }

 private:
  // Reads the replies of the recording started with `enabled` up to its end, which the server sent
  // when the last overlay disabled it, so the data connection is in step again. False when the end
  // does not come.
  bool read_end_of_recording(unsigned int enabled) {
    unfinished_.reset();
    const int fd = xcb_get_file_descriptor(data_);
    for (;;) {
      void* raw = nullptr;
      xcb_generic_error_t* error = nullptr;
      while (xcb_poll_for_reply(data_, enabled, &raw, &error)) {
        std::free(error);
        if (raw == nullptr) return false;
        xcb::Reply<xcb_record_enable_context_reply_t> reply{static_cast<xcb_record_enable_context_reply_t*>(raw)};
        if (reply->category == kEndOfData) return true;
      }
      if (lost()) return false;
      pollfd wait{fd, POLLIN, 0};
      const int ready = poll(&wait, 1, kEndOfDataPatienceMs);
      if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
    }
  }

  bool connect() {
    const char* name = display_.empty() ? nullptr : display_.c_str();
    control_ = xcb_connect(name, nullptr);
    data_ = xcb_connect(name, nullptr);
    if (lost()) {
      close();
      return false;
    }
    // Both answers come in one round trip; a server without RECORD gets no RECORD request.
    const auto mapping_cookie = mapping_request();
    if (record_extension_ == "RECORD") {
      const xcb_query_extension_reply_t* extension = xcb_get_extension_data(control_, &xcb_record_id);
      record_ = extension != nullptr && extension->present;
    } else {
      // Another name, which tests give to see a server without RECORD where XTEST can type.
      xcb::Reply<xcb_query_extension_reply_t> extension{xcb_query_extension_reply(
          control_,
          xcb_query_extension(control_, static_cast<std::uint16_t>(record_extension_.size()), record_extension_.c_str()),
          nullptr)};
      record_ = extension && extension->present;
    }
    xcb::Reply<xcb_get_keyboard_mapping_reply_t> mapping{xcb_get_keyboard_mapping_reply(control_, mapping_cookie, nullptr)};
    keys_.load(xcb_get_setup(control_), mapping.get());
    if (lost()) {
      close();
      return false;
    }
    return true;
  }

  xcb_get_keyboard_mapping_cookie_t mapping_request() {
    const xcb_setup_t* setup = xcb_get_setup(control_);
    return xcb_get_keyboard_mapping(control_, setup->min_keycode,
                                    static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
  }

  // Keeps the table it had when the server does not answer.
  void load_keys() {
    xcb::Reply<xcb_get_keyboard_mapping_reply_t> mapping{
        xcb_get_keyboard_mapping_reply(control_, mapping_request(), nullptr)};
    keys_.load(xcb_get_setup(control_), mapping.get());
  }

  // Both connections' waiting events, freed; reloads the key table after a keyboard MappingNotify.
  void take_events() {
    const bool control_changed = drain_events(control_);
    const bool data_changed = drain_events(data_);
    if ((control_changed || data_changed) && !lost()) load_keys();
  }

  // True when a keyboard MappingNotify was among the events.
  static bool drain_events(xcb_connection_t* c) {
    bool keyboard_changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY &&
          reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD)
        keyboard_changed = true;
      std::free(event);
    }
    return keyboard_changed;
  }

  std::string display_;
  std::string record_extension_;
  xcb_connection_t* control_ = nullptr;
  xcb_connection_t* data_ = nullptr;
  bool record_ = false;
  xcb_record_context_t context_ = 0;
  std::optional<unsigned int> unfinished_;  // the recording whose end has not been read yet
  KeyTable keys_;
};

class X11OverlayInputSource final : public OverlayInputSource {
 public:
  // `shared` null: the source makes a link of its own for its run.
  X11OverlayInputSource(X11OverlayInputOptions options, std::shared_ptr<RecordLink> shared)
      : options_(std::move(options)), shared_(std::move(shared)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~X11OverlayInputSource() override {
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  void stop() override {
    stop_.store(true);
    // The counter stays raised, so a run that has not reached its wait yet still ends there.
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    }
  }

  OverlayInputEnd run(const std::function<OverlayInputNext(const OverlayInputEvent&)>& deliver) override {
    if (wake_fd_ < 0) return OverlayInputEnd::Unavailable;
    if (stop_.load()) return OverlayInputEnd::Stopped;
    // The shared link, unless another run holds it: this one then listens on connections of its own.
    std::unique_lock<std::mutex> claimed;
    if (shared_) claimed = std::unique_lock(shared_->busy, std::try_to_lock);
    if (claimed.owns_lock()) {
      // Kept connections the server has since cut off show it only when used: then they are made
      // again, once, for this run.
      const bool reused = !shared_->lost();
      bool started = false;
      const OverlayInputEnd end = record(*shared_, deliver, started);
      if (end != OverlayInputEnd::Lost || started || !reused) return end;
      shared_->close();
      return record(*shared_, deliver, started);
    }
    RecordLink own(options_.display, options_.record_extension);
    bool started = false;
    return record(own, deliver, started);
  }

 private:
  // `started`: the server began recording (a loss after that is not the stale link's).
  OverlayInputEnd record(RecordLink& link, const std::function<OverlayInputNext(const OverlayInputEvent&)>& deliver,
                         bool& started) {
    switch (link.prepare()) {
      case RecordLink::Readiness::Ready: break;
      case RecordLink::Readiness::Unreachable: return OverlayInputEnd::Unavailable;
      case RecordLink::Readiness::NoRecord: return grab_escape(link, deliver);
    }
    if (stop_.load()) return OverlayInputEnd::Stopped;
    const auto enabled = xcb_record_enable_context(link.data(), link.context());
    xcb_flush(link.data());
    bool ended = false;
    const OverlayInputEnd end = listen(link, enabled.sequence, deliver, started, ended);
    // Nothing is recorded once the overlay has gone.
    link.disable(enabled.sequence, ended, &link == shared_.get());
    return end;
  }

  OverlayInputEnd listen(RecordLink& link, unsigned int sequence,
                         const std::function<OverlayInputNext(const OverlayInputEvent&)>& deliver, bool& started,
                         bool& ended) {
    xcb_connection_t* data = link.data();
    const int data_fd = xcb_get_file_descriptor(data);
    for (;;) {
      // The events first: reading them may take replies off the socket too, which the loop below
      // then finds before the wait.
      link.take_data_events();
      void* raw = nullptr;
      xcb_generic_error_t* error = nullptr;
      // Drain what has arrived before waiting again: one read can bring several replies.
      while (xcb_poll_for_reply(data, sequence, &raw, &error)) {
        std::free(error);
        if (raw == nullptr) return OverlayInputEnd::Lost;
        xcb::Reply<xcb_record_enable_context_reply_t> reply{static_cast<xcb_record_enable_context_reply_t*>(raw)};
        if (reply->category == kStartOfData) {
          started = true;
          if (options_.on_recording) options_.on_recording();
        }
        if (reply->category == kEndOfData) {
          // Only this run disables the context, after this loop: the server ended the recording
          // itself, as it does when the control connection goes.
          ended = true;
          return OverlayInputEnd::Lost;
        }
        if (reply->category != kFromServer) continue;
        if (deliver_all(*reply, link.keys(), deliver) == OverlayInputNext::Stop) return OverlayInputEnd::Stopped;
      }
      if (xcb_connection_has_error(data)) return OverlayInputEnd::Lost;
      if (stop_.load()) return OverlayInputEnd::Stopped;
      std::array<pollfd, 2> fds{{{data_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return OverlayInputEnd::Lost;
      if (fds[1].revents & POLLIN) return OverlayInputEnd::Stopped;
    }
  }

  // Without RECORD nothing sees the clicks outside the overlay, but Escape still closes it: a grab
  // of the key with any modifiers on the root window, on the link's control connection, for as
  // long as the overlay is open. Escape then reaches no other window meanwhile, which is what
  // the user pressed it for. Unavailable when the keyboard has no Escape or another client holds
  // it on every key code; `on_recording` is called once the grab holds.
  OverlayInputEnd grab_escape(RecordLink& link, const std::function<OverlayInputNext(const OverlayInputEvent&)>& deliver) {
    xcb_connection_t* c = link.control();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::vector<xcb_keycode_t> held;
    std::vector<std::pair<xcb_keycode_t, xcb_void_cookie_t>> asked;
    for (const xcb_keycode_t code : link.keys().codes_of(kKeysymEscape)) {
      asked.emplace_back(code, xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC));
    }
    for (const auto& [code, cookie] : asked) {
      const xcb::Reply<xcb_generic_error_t> refused{xcb_request_check(c, cookie)};
      if (!refused) held.push_back(code);
    }
    // With a round trip: once the overlay has closed, Escape is the other windows' again.
    const auto release = [&] {
      for (const xcb_keycode_t code : held) xcb_ungrab_key(c, code, root, XCB_MOD_MASK_ANY);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    if (held.empty() || link.lost()) {
      release();
      return OverlayInputEnd::Unavailable;
    }
    if (options_.on_recording) options_.on_recording();
    const int fd = xcb_get_file_descriptor(c);
    const double ratio = options_.device_pixel_ratio > 0 ? options_.device_pixel_ratio : 1;
    for (;;) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS) continue;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        const OverlayInputEvent input{OverlayInputKind::KeyPress, kKeysymEscape, press->state, press->root_x / ratio,
                                      press->root_y / ratio};
        if (deliver(input) == OverlayInputNext::Stop) {
          release();
          return OverlayInputEnd::Stopped;
        }
      }
      if (xcb_connection_has_error(c)) return OverlayInputEnd::Lost;
      if (stop_.load()) break;
      std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
        release();
        return OverlayInputEnd::Lost;
      }
      if (fds[1].revents & POLLIN) break;
    }
    release();
    return OverlayInputEnd::Stopped;
  }

  // The recorded core events of one reply, 32 bytes each.
  OverlayInputNext deliver_all(xcb_record_enable_context_reply_t& reply, const KeyTable& keys,
                               const std::function<OverlayInputNext(const OverlayInputEvent&)>& deliver) const {
    const std::uint8_t* bytes = xcb_record_enable_context_data(&reply);
    const int length = xcb_record_enable_context_data_length(&reply);
    const double ratio = options_.device_pixel_ratio > 0 ? options_.device_pixel_ratio : 1;
    for (int offset = 0; offset + 32 <= length; offset += 32) {
      xcb_key_press_event_t event;  // a button press has the same layout
      std::memcpy(&event, bytes + offset, sizeof event);
      const std::uint8_t type = event.response_type & 0x7f;
      OverlayInputEvent input;
      if (type == XCB_KEY_PRESS) {
        input.kind = OverlayInputKind::KeyPress;
        input.detail = keys.keysym(event.detail);
      } else if (type == XCB_BUTTON_PRESS) {
        input.kind = OverlayInputKind::ButtonPress;
        input.detail = event.detail;
      } else {
        continue;  // releases
      }
      input.modifiers = event.state;
      input.x = event.root_x / ratio;
      input.y = event.root_y / ratio;
      if (deliver(input) == OverlayInputNext::Stop) return OverlayInputNext::Stop;
    }
    return OverlayInputNext::Continue;
  }

  X11OverlayInputOptions options_;
  std::shared_ptr<RecordLink> shared_;
  int wake_fd_;
  std::atomic<bool> stop_{false};
};

}  // namespace

std::unique_ptr<OverlayInputSource> make_x11_overlay_input_source(X11OverlayInputOptions options) {
  return std::make_unique<X11OverlayInputSource>(std::move(options), nullptr);
}

OverlayInputSourceFactory x11_overlay_input_source_factory(X11OverlayInputOptions options) {
  auto link = std::make_shared<RecordLink>(options.display, options.record_extension);
  return [options = std::move(options), link](double device_pixel_ratio) -> std::unique_ptr<OverlayInputSource> {
    X11OverlayInputOptions for_screen = options;
    for_screen.device_pixel_ratio = device_pixel_ratio;
    return std::make_unique<X11OverlayInputSource>(std::move(for_screen), link);
  };
}

bool x11_compositing_manager_running(void* xcb_connection, int screen) {
  auto* c = static_cast<xcb_connection_t*>(xcb_connection);
  if (c == nullptr || xcb_connection_has_error(c)) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb::Reply<xcb_intern_atom_reply_t> atom{
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr)};
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  xcb::Reply<xcb_get_selection_owner_reply_t> owner{
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)};
  return owner && owner->owner != XCB_WINDOW_NONE;
}

std::unique_ptr<X11ScreenArea> X11ScreenArea::request(void* xcb_connection, int x, int y, int width, int height) {
  auto* c = static_cast<xcb_connection_t*>(xcb_connection);
  if (c == nullptr || xcb_connection_has_error(c) || width <= 0 || height <= 0) return nullptr;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (screen == nullptr || xcb::unsupported_layout(c, screen->root_depth, screen->root_visual)) return nullptr;
  // Only what lies on the root: the server refuses a rectangle reaching past it.
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + width, int(screen->width_in_pixels));
  const int bottom = std::min(y + height, int(screen->height_in_pixels));
  if (right <= left || bottom <= top) return nullptr;
  const xcb_get_image_cookie_t cookie =
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(left),
                    static_cast<std::int16_t>(top), static_cast<std::uint16_t>(right - left),
                    static_cast<std::uint16_t>(bottom - top), ~0u);
  xcb_flush(c);
  return std::unique_ptr<X11ScreenArea>(
      new X11ScreenArea(c, cookie.sequence, {left - x, top - y, right - left, bottom - top}));
}

X11ScreenArea::~X11ScreenArea() {
  if (!taken_) xcb_discard_reply(static_cast<xcb_connection_t*>(connection_), sequence_);
}

std::vector<std::uint32_t> X11ScreenArea::take() {
  if (taken_) return {};
  taken_ = true;
  auto* c = static_cast<xcb_connection_t*>(connection_);
  xcb_generic_error_t* error = nullptr;
  xcb::Reply<xcb_get_image_reply_t> reply{xcb_get_image_reply(c, xcb_get_image_cookie_t{sequence_}, &error)};
  std::free(error);
  const std::size_t count = std::size_t(area_.width) * std::size_t(area_.height);
  if (!reply || xcb_get_image_data_length(reply.get()) < 0 ||
      std::size_t(xcb_get_image_data_length(reply.get())) < count * 4)
    return {};
  // B, G, R, X in memory, little-endian: 0xXXRRGGBB as a word, and X is 0 (not opaque).
  std::vector<std::uint32_t> pixels(count);
  std::memcpy(pixels.data(), xcb_get_image_data(reply.get()), count * 4);
  for (std::uint32_t& pixel : pixels) pixel |= 0xff000000u;
  return pixels;
}

}  // namespace qm::platform
