/*
 * Lists the monitors, reads the pointer and copies pixels of the root window over connections
 * cached per thread, and watches for monitor changes on a separate connection. A listing, pointer
 * or grab call turns its timeout into one deadline, gets the thread's connection, sends its
 * request and waits under that same deadline. A time-out or a lost connection while waiting for
 * such a reply closes the cached connection, and the next call opens a new one. Grabs prefer a
 * shared memory segment kept with the connection and otherwise ask for the image in the reply
 * itself.
 */
#include "platform/linux/xcb_screen.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "platform/linux/xcb_connection.h"

namespace qm::platform {
namespace {

using xcb::await;
using xcb::Reply;
using xcb::WaitOutcome;

// One connection per thread and display name, kept for the thread's life. A connection whose reply
// stream broke (time-out, loss) is dropped and made again on the next call.
struct ThreadConnection {
  // Null before connecting and again after close(), which is how a caller learns that a helper
  // dropped the connection.
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  std::uint16_t screen_width = 0, screen_height = 0;
  // Set once both extensions have been asked about, so later calls on the same connection skip
  // those requests.
  bool probed = false;
  bool randr = false;
  bool shm = false;
  // MIT-SHM segment, grown on demand.
  xcb_shm_seg_t segment = 0;
  std::uint8_t* shm_data = nullptr;
  std::size_t shm_size = 0;

  // Needs the connection still open, so close() calls this first. The detach is only queued here;
  // the flush in close() sends it.
  void release_segment() {
    if (segment && c) xcb_shm_detach(c, segment);
    if (shm_data) shmdt(shm_data);
    segment = 0, shm_data = nullptr, shm_size = 0;
  }
  // Resets the members in place: assigning a fresh ThreadConnection would run this again from the
  // temporary's destructor, without end.
  void close() {
    release_segment();
    if (c) {
      xcb_flush(c);
      xcb_disconnect(c);
    }
    c = nullptr;
    root = 0;
    screen_width = screen_height = 0;
    probed = randr = shm = false;
  }
  ~ThreadConnection() { close(); }
};

struct ThreadConnections {
  std::map<std::string, ThreadConnection> by_display;
};
// Being per thread, the map needs no lock, but a ThreadConnection must not be handed to another
// thread. Map entries do not move, so a pointer to one stays good when another display name is
// added.
thread_local ThreadConnections t_connections;

Result<ThreadConnection*, PlatformError> connection_for(const std::string& name, xcb::Deadline deadline) {
  ThreadConnection& tc = t_connections.by_display[name];
  if (tc.c && xcb_connection_has_error(tc.c)) tc.close();
  if (!tc.c) {
    int screen_number = 0;
    tc.c = xcb::connect_with_retry(name, &screen_number, deadline);
    if (!tc.c) return Err{PlatformError{"Cannot connect to the X display"}};
    xcb_screen_t* screen = xcb::screen_of(tc.c, screen_number);
    if (!screen) {
      // Closed again so that the next call connects afresh instead of finding a connection without
      // a root window.
      tc.close();
      return Err{PlatformError{"The X display has no screen " + std::to_string(screen_number)}};
    }
    tc.root = screen->root;
    tc.screen_width = screen->width_in_pixels;
    tc.screen_height = screen->height_in_pixels;
  }
  if (!tc.probed) {
    tc.randr = xcb::has_extension(tc.c, &xcb_randr_id, "RANDR", deadline);
    tc.shm = xcb::has_extension(tc.c, &xcb_shm_id, "MIT-SHM", deadline);
    tc.probed = true;
  }
  return &tc;
}

// May close the connection, so the caller must not use its handle or segment afterwards. A plain X
// error leaves the connection in place.
PlatformError failure(ThreadConnection& tc, const char* what, WaitOutcome outcome, int code) {
  // After a time-out the connection's replies are out of step with our requests.
  if (outcome == WaitOutcome::TimedOut || outcome == WaitOutcome::ConnectionLost) tc.close();
  return PlatformError{std::string(what) + ": " + xcb::describe(outcome, code)};
}

// The pixels as the server sent them (B, G, R, X); the capture library converts them when they
// are first needed. Copied out, because the shared segment is reused by the next grab.
RgbaPixels bgrx_copy(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height) {
  // Expects rows without padding, four bytes per pixel: 1920 x 1080 reads 8,294,400 bytes. The
  // cast to size_t comes first so that the product is not computed in 32 bits.
  RgbaPixels out{width, height, {}, PixelOrder::Bgrx};
  out.bytes.assign(bgrx, bgrx + std::size_t(width) * height * 4);
  return out;
}

// False has two meanings, told apart by tc.c: null means the connection was dropped and the grab
// must fail; otherwise the plain image request can still be tried.
bool ensure_segment(ThreadConnection& tc, std::size_t size, xcb::Deadline deadline) {
  // A larger segment serves smaller grabs: after 1920 x 1080, a 400 x 100 grab needs 160,000 bytes
  // and reuses it.
  if (tc.shm_data && tc.shm_size >= size) return true;
  tc.release_segment();
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* data = shmat(id, nullptr, 0);
  // shmat reports failure as -1, not null. The id is removed here because a System V segment
  // otherwise outlives the process.
  if (data == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(tc.c);
  const xcb_void_cookie_t attach = xcb_shm_attach_checked(tc.c, seg, std::uint32_t(id), 0);
  // A round trip after the attach: once it is answered, the attach's error (if any) has arrived, so
  // the check below does not wait.
  Reply<xcb_get_input_focus_reply_t> sync;
  const WaitOutcome outcome = await(tc.c, xcb_get_input_focus(tc.c), deadline, sync);
  xcb_generic_error_t* error = outcome == WaitOutcome::Reply ? xcb_request_check(tc.c, attach) : nullptr;
  // Runs on every outcome, ahead of the branches below, so that none of them leaves the segment
  // behind.
  shmctl(id, IPC_RMID, nullptr);  // freed once both sides detach
  if (outcome == WaitOutcome::TimedOut || outcome == WaitOutcome::ConnectionLost) {
    // The mapping is not recorded in tc yet, so close() would not undo it.
    shmdt(data);
    tc.close();
    return false;
  }
  if (outcome != WaitOutcome::Reply || error) {
    std::free(error);
    shmdt(data);
    if (outcome == WaitOutcome::Reply) tc.shm = false;  // refused (remote display, other namespace)
    return false;
  }
  tc.segment = seg, tc.shm_data = static_cast<std::uint8_t*>(data), tc.shm_size = size;
  return true;
}

// Owns the connection and the event descriptor. The callback runs on the watch's thread, and the
// destructor waits for it to return, so the watch must not be destroyed from inside its own
// callback.
class RandrWatch final : public Subscription {
 public:
  RandrWatch(xcb_connection_t* c, int event_fd, std::function<void()> on_change)
      : c_(c), event_fd_(event_fd), thread_([this, cb = std::move(on_change)] { run(cb); }) {}
  ~RandrWatch() override {
    // An eventfd takes exactly eight bytes. Its counter stays above zero until read, so the
    // wake-up also works when the thread has not reached poll yet.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(event_fd_, &one, sizeof one);
    thread_.join();
    ::close(event_fd_);
    xcb_disconnect(c_);
  }

 private:
  void run(const std::function<void()>& on_change) {
    // The server assigns the extension's base code: with a base of 89, the two events looked for
    // arrive as 89 and 90.
    const std::uint8_t first_event = xcb_get_extension_data(c_, &xcb_randr_id)->first_event;
    for (;;) {
      bool changed = false;
      // Drained before polling, because xcb may already hold events in its own queue that the
      // descriptor no longer signals. A burst of events leads to one callback.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        // The top bit only marks events sent by another client: 217 becomes 89.
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type == first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == first_event + XCB_RANDR_NOTIFY)
          changed = true;
        std::free(ev);
      }
      if (changed) on_change();
      // A lost connection would keep its descriptor ready and make this loop spin.
      if (xcb_connection_has_error(c_)) return;
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {event_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
    }
  }

  xcb_connection_t* c_;
  int event_fd_;
  // Declared last: members are initialised in order, and the thread reads the two above as soon as
  // it starts.
  std::thread thread_;
};

}  // namespace

// The scale is a divisor later, so zero, negative and non-finite values become 1.0.
XcbDisplaySource::XcbDisplaySource(std::string display_name, double scale)
    : display_name_(std::move(display_name)), scale_(scale > 0 && std::isfinite(scale) ? scale : 1.0) {}

Result<std::vector<DisplayInfo>, PlatformError> XcbDisplaySource::list_displays(std::chrono::milliseconds timeout) {
  const auto deadline = xcb::deadline_after(timeout);
  auto connection = connection_for(display_name_, deadline);
  if (!connection) return Err{connection.error()};
  ThreadConnection& tc = **connection;
  // Gives each rectangle in points and in pixels: 3840 x 2160 pixels at scale 2 are 1920 x 1080
  // points.
  auto display = [&](std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    return DisplayInfo{id, {x / scale_, y / scale_, w / scale_, h / scale_}, {x, y, w, h}, scale_};
  };
  std::vector<DisplayInfo> displays;
  if (tc.randr) {
    Reply<xcb_randr_get_monitors_reply_t> reply;
    int code = 0;
    const auto outcome = await(tc.c, xcb_randr_get_monitors(tc.c, tc.root, 1), deadline, reply, &code);
    if (outcome == WaitOutcome::TimedOut || outcome == WaitOutcome::ConnectionLost)
      return Err{failure(tc, "Reading the monitors failed", outcome, code)};
    // An X error is not fatal here: the list stays empty and the whole root window stands in
    // below.
    if (outcome == WaitOutcome::Reply) {
      // Advances only for monitors without a name atom, which are numbered from 1.
      std::uint32_t index = 0;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        // The id is the monitor's name atom: stable across refreshes while the monitor stays.
        displays.push_back(display(m->name ? m->name : ++index, m->x, m->y, m->width, m->height));
      }
    }
  }
  if (displays.empty()) displays.push_back(display(1, 0, 0, tc.screen_width, tc.screen_height));
  return displays;
}

Result<PointF, PlatformError> XcbDisplaySource::pointer_position(std::chrono::milliseconds timeout) {
  const auto deadline = xcb::deadline_after(timeout);
  auto connection = connection_for(display_name_, deadline);
  if (!connection) return Err{connection.error()};
  ThreadConnection& tc = **connection;
  Reply<xcb_query_pointer_reply_t> reply;
  int code = 0;
  const auto outcome = await(tc.c, xcb_query_pointer(tc.c, tc.root), deadline, reply, &code);
  if (outcome != WaitOutcome::Reply) return Err{failure(tc, "Reading the pointer failed", outcome, code)};
  if (!reply->same_screen) return Err{PlatformError{"The pointer is on another screen"}};
  return PointF{reply->root_x / scale_, reply->root_y / scale_};
}

// Returns null when the display, RandR or the event descriptor cannot be had. The connection is a
// separate one because its events are read on the watch's thread; the returned subscription owns
// it.
std::unique_ptr<Subscription> XcbDisplaySource::watch_changes(std::function<void()> on_change) {
  int screen_number = 0;
  xcb_connection_t* c = xcb::connect_with_retry(display_name_, &screen_number);
  if (!c) return nullptr;
  xcb_screen_t* screen = xcb::screen_of(c, screen_number);
  if (!screen || !xcb::has_extension(c, &xcb_randr_id, "RANDR", xcb::deadline_after(std::chrono::seconds(2)))) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_randr_select_input(c, screen->root,
                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  // The selection is only queued until flushed, and the watch thread sends no requests that would
  // push it out.
  xcb_flush(c);
  const int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::make_unique<RandrWatch>(c, fd, std::move(on_change));
}

XcbScreenGrabber::XcbScreenGrabber(std::string display_name) : display_name_(std::move(display_name)) {}

Result<RgbaPixels, PlatformError> XcbScreenGrabber::grab(const PixelRect& rect, std::chrono::milliseconds timeout) {
  const auto deadline = xcb::deadline_after(timeout);
  if (rect.width == 0 || rect.height == 0) return RgbaPixels{rect.width, rect.height, {}};
  // Keeps both sides within the request's 16-bit fields and the byte count below 2^32: 32767 x
  // 32767 x 4 is 4,294,705,156.
  if (rect.width > 0x7fff || rect.height > 0x7fff) return Err{PlatformError{"Rectangle too large"}};
  auto connection = connection_for(display_name_, deadline);
  if (!connection) return Err{connection.error()};
  ThreadConnection& tc = **connection;
  const std::size_t size = std::size_t(rect.width) * rect.height * 4;
  const auto x = std::int16_t(rect.x), y = std::int16_t(rect.y);
  const auto w = std::uint16_t(rect.width), h = std::uint16_t(rect.height);

  if (tc.shm && ensure_segment(tc, size, deadline)) {
    Reply<xcb_shm_get_image_reply_t> reply;
    int code = 0;
    const auto outcome = await(
        tc.c, xcb_shm_get_image(tc.c, tc.root, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, tc.segment, 0), deadline,
        reply, &code);
    if (outcome != WaitOutcome::Reply) return Err{failure(tc, "Reading the screen failed", outcome, code)};
    // Checked before copying, because bgrx_copy takes four bytes per pixel for granted.
    if (auto why = xcb::unsupported_layout(tc.c, reply->depth, reply->visual)) return Err{PlatformError{*why}};
    return bgrx_copy(tc.shm_data, rect.width, rect.height);
  }
  if (tc.c == nullptr) {  // the segment set-up timed out and dropped the connection
    return Err{PlatformError{"Reading the screen failed: the X server did not answer in time"}};
  }
  Reply<xcb_get_image_reply_t> reply;
  int code = 0;
  const auto outcome =
      await(tc.c, xcb_get_image(tc.c, XCB_IMAGE_FORMAT_Z_PIXMAP, tc.root, x, y, w, h, ~0u), deadline, reply, &code);
  if (outcome != WaitOutcome::Reply) return Err{failure(tc, "Reading the screen failed", outcome, code)};
  if (auto why = xcb::unsupported_layout(tc.c, reply->depth, reply->visual)) return Err{PlatformError{*why}};
  // bgrx_copy reads the full size whatever the reply holds, so a shorter one must stop here: 100 x
  // 50 needs 20,000 bytes.
  if (std::size_t(xcb_get_image_data_length(reply.get())) < size) return Err{PlatformError{"Short image reply"}};
  return bgrx_copy(xcb_get_image_data(reply.get()), rect.width, rect.height);
}

}  // namespace qm::platform
