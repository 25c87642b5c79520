#pragma once
// The overlay-close input monitor on X11: the RECORD extension on two connections of its own
// (one to control the recording context, one that receives the recorded stream). It sees every
// key and button press of every client without taking or changing any of them.
#include <functional>
#include <memory>
#include <string>

#include "platform/overlay_close.h"

namespace qm::platform {

struct X11OverlayInputOptions {
  std::string display;  // empty means $DISPLAY
  // Root coordinates are native pixels; the overlay frame is in logical points.
  double device_pixel_ratio = 1;
  // Called on the listener thread once the server records (every later press is seen). Tests
  // and benchmarks wait on it instead of on time; it must return quickly.
  std::function<void()> on_recording;
};

// Unavailable when the display cannot be reached or offers no RECORD; Lost when the connection
// breaks while recording.
[[nodiscard]] std::unique_ptr<OverlayInputSource> make_x11_overlay_input_source(X11OverlayInputOptions options = {});

// Sources with these options, each at the ratio its overlay asks for.
[[nodiscard]] OverlayInputSourceFactory x11_overlay_input_source_factory(X11OverlayInputOptions options = {});

// True when a compositing manager runs on the connection's default screen (someone owns
// _NET_WM_CM_S<n>), so translucent windows show what is under them. `xcb_connection` is an
// xcb_connection_t*; null gives false.
[[nodiscard]] bool x11_compositing_manager_running(void* xcb_connection, int screen);

}  // namespace qm::platform
