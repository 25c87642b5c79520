/*
 * Bounds waits on an xcb connection by polling for replies and sleeping on its socket until a
 * deadline, and builds atom and extension queries on that wait. Connecting retries with growing
 * pauses. The screen and pixel layout lookups read only the setup data received when the
 * connection was made, so they cost no round trip.
 */
#include "platform/linux/xcb_connection.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace qm::platform::xcb {

WaitOutcome wait_for_reply(xcb_connection_t* c, unsigned int sequence, Deadline deadline, void** reply,
                           int* error_code) {
  // A request still in the output buffer would never be answered, and the loop would run to its
  // deadline.
  xcb_flush(c);
  for (;;) {
    void* r = nullptr;
    xcb_generic_error_t* e = nullptr;
    if (xcb_poll_for_reply(c, sequence, &r, &e)) {
      if (e) {
        *error_code = e->error_code;
        std::free(e);
        std::free(r);
        return WaitOutcome::Error;
      }
      if (!r) return WaitOutcome::Error;  // a request without reply, or a discarded one
      *reply = r;
      return WaitOutcome::Reply;
    }
    if (xcb_connection_has_error(c)) return WaitOutcome::ConnectionLost;
    // Checked only after looking for the reply, so an answer that is already in is returned even
    // when the deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WaitOutcome::TimedOut;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    // The cast above drops fractions, so 250.7 ms left counts as 250 and the added 1 sleeps 251
    // instead of waking early. With 30000 ms left it sleeps 1001 ms and looks again; the cap also
    // keeps the value within int.
    const int n = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)) + 1);
    // An interrupted or expired poll goes round again, with the time left worked out afresh.
    if (n < 0 && errno != EINTR) return WaitOutcome::ConnectionLost;
  }
}

std::string describe(WaitOutcome outcome, int error_code) {
  switch (outcome) {
    case WaitOutcome::Reply: return "ok";
    // Code 0 means that no error came from the server, only a missing reply.
    case WaitOutcome::Error: return "X error " + std::to_string(error_code);
    case WaitOutcome::TimedOut: return "the X server did not answer in time";
    case WaitOutcome::ConnectionLost: return "the X connection was lost";
  }
  return "unknown";
}

xcb_atom_t intern_atom(xcb_connection_t* c, const char* name, bool only_if_exists, Deadline deadline) {
  Reply<xcb_intern_atom_reply_t> reply;
  if (await(c, xcb_intern_atom(c, only_if_exists, std::uint16_t(std::strlen(name)), name), deadline, reply) !=
      WaitOutcome::Reply)
    return XCB_ATOM_NONE;
  return reply->atom;
}

bool has_extension(xcb_connection_t* c, xcb_extension_t* ext, const char* name, Deadline deadline) {
  // Sent before our own query, so that its answer comes first; `ext` and `name` must mean the same
  // extension.
  xcb_prefetch_extension_data(c, ext);
  Reply<xcb_query_extension_reply_t> reply;
  if (await(c, xcb_query_extension(c, std::uint16_t(std::strlen(name)), name), deadline, reply) !=
      WaitOutcome::Reply)
    return false;
  if (!reply->present) return false;
  // Replies arrive in order, so the prefetched answer is already read: this does not wait.
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, ext);
  return data && data->present;
}

xcb_connection_t* connect_with_retry(const std::string& display_name, int* screen_number, Deadline deadline) {
  auto wait = std::chrono::milliseconds(50);
  for (int attempt = 0; attempt < 4; ++attempt) {
    xcb_connection_t* c = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), screen_number);
    if (!xcb_connection_has_error(c)) return c;
    // xcb_connect returns an object even on failure, and it has to be released before the next
    // try.
    xcb_disconnect(c);
    // A pause that would end past the deadline is not begun. The pauses of 50, 100 and 200 ms add
    // up to 350, so the default 400 ms leaves room for all four tries when each fails quickly.
    if (std::chrono::steady_clock::now() + wait > deadline) break;
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
  return nullptr;
}

// The result points into the connection's setup data, so it is valid only while the connection is
// open; a number beyond the last screen gives null.
xcb_screen_t* screen_of(xcb_connection_t* c, int screen_number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem; xcb_screen_next(&it), ++i)
    if (i == screen_number) return it.data;
  return nullptr;
}

std::optional<std::string> unsupported_layout(xcb_connection_t* c, std::uint8_t depth, xcb_visualid_t visual_id) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return "the X server sends most significant byte first";
  // Stays 0 when the server lists no format for this depth, which the check below then refuses.
  int bpp = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) bpp = it.data->bits_per_pixel;
  if (depth != 24 || bpp != 32)
    return "unsupported pixel format (depth " + std::to_string(depth) + ", " + std::to_string(bpp) + " bits per pixel)";
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == visual_id) {
          // With the least significant byte first, these masks put blue lowest in memory: pixel
          // 0x00112233 is stored as 33 22 11 00, so blue is 33 and red 11.
          if (v.data->red_mask != 0xff0000 || v.data->green_mask != 0xff00 || v.data->blue_mask != 0xff)
            return std::string("unsupported colour masks");
          return std::nullopt;
        }
  return std::nullopt;  // visual not listed: the masks of depth 24 TrueColor are standard
}

}  // namespace qm::platform::xcb
