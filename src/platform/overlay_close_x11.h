#pragma once
// The overlay-close input monitor on X11: the RECORD extension on two connections of its own
// (one to control the recording context, one that receives the recorded stream). It sees every
// key and button press of every client without taking or changing any of them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/overlay_close.h"

namespace qm::platform {

struct X11OverlayInputOptions {
  std::string display;  // empty means $DISPLAY
  // Root coordinates are native pixels; the overlay frame is in logical points.
  double device_pixel_ratio = 1;
  // Called on the listener thread once the server records (every later press is seen). Tests
  // and benchmarks wait on it instead of on time; it must return quickly.
  std::function<void()> on_recording;
  // The extension the monitor records with. Tests name one no server has, to take the path of a
  // server without RECORD on one whose XTEST can still type (Xvfb leaves both out together).
  std::string record_extension = "RECORD";
};

// A server without RECORD: the source grabs Escape (with any modifiers) on the root window while
// it runs and reports only that key, so the overlay still closes with Escape, its × and the next
// hotkey, never on a click outside. Unavailable when the display cannot be reached (or, without
// RECORD, Escape cannot be grabbed); Lost when the connection breaks while listening. This source connects for its one run and closes its connections after.
[[nodiscard]] std::unique_ptr<OverlayInputSource> make_x11_overlay_input_source(X11OverlayInputOptions options = {});

// Sources with these options, each at the ratio its overlay asks for. They share two connections,
// the key table and the recording context, made by the first run and kept from one overlay to the
// next (no thread watches them in between): each overlay then only enables the context and
// disables it when it closes, so nothing is recorded while no overlay is open. A keyboard mapping
// changed in between is read again (the server tells every client with MappingNotify); connections
// the server cut off are made again by the next run. A run that starts while another still holds
// the shared connections uses connections of its own.
[[nodiscard]] OverlayInputSourceFactory x11_overlay_input_source_factory(X11OverlayInputOptions options = {});

// True when a compositing manager runs on the connection's default screen (someone owns
// _NET_WM_CM_S<n>), so translucent windows show what is under them. `xcb_connection` is an
// xcb_connection_t*; null gives false.
[[nodiscard]] bool x11_compositing_manager_running(void* xcb_connection, int screen);

// The pixels of the default screen's root window in a rectangle (native pixels), asked for at once
// on the caller's connection and answered later. The server reads them before any request sent
// after this one (the map of a window that will cover them), so the caller need not wait for the
// answer before it maps that window; `take` waits for it if it has not come yet.
class X11ScreenArea {
 public:
  // Null when the connection is null or broken, the rectangle misses the screen, or it does not
  // keep its pixels as 32-bit little-endian BGRX (depth 24), the only layout read here.
  [[nodiscard]] static std::unique_ptr<X11ScreenArea> request(void* xcb_connection, int x, int y, int width,
                                                              int height);
  ~X11ScreenArea();  // an answer never taken is discarded
  X11ScreenArea(const X11ScreenArea&) = delete;
  X11ScreenArea& operator=(const X11ScreenArea&) = delete;

  // The part of the asked rectangle that lies on the screen, relative to the rectangle's origin:
  // the pixels cover that part only.
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  [[nodiscard]] const Area& area() const { return area_; }
  // The pixels of `area()`, row by row, as 0xffRRGGBB; empty when the server refused. Once only:
  // a second call gives nothing.
  [[nodiscard]] std::vector<std::uint32_t> take();

 private:
  X11ScreenArea(void* connection, unsigned int sequence, Area area)
      : connection_(connection), sequence_(sequence), area_(area) {}
  void* connection_;
  unsigned int sequence_;
  Area area_;
  bool taken_ = false;
};

}  // namespace qm::platform
