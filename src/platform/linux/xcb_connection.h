#pragma once
// Small helpers for our own xcb connections on worker threads: replies awaited with a deadline
// (libxcb's own waits never time out), and extension data fetched without an unbounded wait.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace qm::platform::xcb {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

using Deadline = std::chrono::steady_clock::time_point;
[[nodiscard]] inline Deadline deadline_after(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + timeout;
}

enum class WaitOutcome { Reply, Error, TimedOut, ConnectionLost };

// Waits for the reply to request `sequence` until `deadline`. On Reply, `*reply` owns it; on Error,
// `*error_code` holds the X error code. After TimedOut the connection's reply stream is out of step:
// the caller must drop the connection.
WaitOutcome wait_for_reply(xcb_connection_t* c, unsigned int sequence, Deadline deadline, void** reply,
                           int* error_code);

template <class T, class Cookie>
WaitOutcome await(xcb_connection_t* c, Cookie cookie, Deadline deadline, Reply<T>& out, int* error_code = nullptr) {
  void* raw = nullptr;
  int code = 0;
  const WaitOutcome outcome = wait_for_reply(c, cookie.sequence, deadline, &raw, &code);
  out.reset(static_cast<T*>(raw));
  if (error_code) *error_code = code;
  return outcome;
}

[[nodiscard]] std::string describe(WaitOutcome outcome, int error_code);

// Interns an atom; XCB_ATOM_NONE when it does not exist (only_if_exists) or on failure.
xcb_atom_t intern_atom(xcb_connection_t* c, const char* name, bool only_if_exists, Deadline deadline);

// True when the server has the extension. Uses a core QueryExtension round trip with a deadline,
// after which libxcb's own (prefetched) extension data is answered without waiting.
bool has_extension(xcb_connection_t* c, xcb_extension_t* ext, const char* name, Deadline deadline);

// Connects to `display_name` (empty: $DISPLAY), retrying a few times while the deadline allows: a
// connection made right after another one closed has been seen to fail briefly. Null on failure.
xcb_connection_t* connect_with_retry(const std::string& display_name, int* screen_number,
                                     Deadline deadline = deadline_after(std::chrono::milliseconds(400)));

xcb_screen_t* screen_of(xcb_connection_t* c, int screen_number);

// Why pixels of `depth` and visual `visual_id` cannot be read as we read them (24-bit colour in
// 32-bit pixels, B, G, R, X in memory), or none when they can.
std::optional<std::string> unsupported_layout(xcb_connection_t* c, std::uint8_t depth, xcb_visualid_t visual_id);

}  // namespace qm::platform::xcb
