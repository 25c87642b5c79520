#pragma once
// The X11 displays (RandR monitors, else the whole root window) and the root-window grab. Every
// call uses a connection of the calling thread's own, never the GUI toolkit's, so captures can run
// on any worker thread.
#include <string>

#include "qm/display_source.h"
#include "qm/screen_grabber.h"

namespace qm::platform {

class XcbDisplaySource final : public DisplaySource {
 public:
  // `display_name` empty: $DISPLAY. `scale`: device pixels per point, as the toolkit uses it.
  explicit XcbDisplaySource(std::string display_name = {}, double scale = 1.0);
  Result<std::vector<DisplayInfo>, PlatformError> list_displays(std::chrono::milliseconds timeout) override;
  Result<PointF, PlatformError> pointer_position(std::chrono::milliseconds timeout) override;
  // Watches RandR screen and CRTC changes on a thread of its own.
  std::unique_ptr<Subscription> watch_changes(std::function<void()> on_change) override;

 private:
  std::string display_name_;
  double scale_;
};

class XcbScreenGrabber final : public ScreenGrabber {
 public:
  explicit XcbScreenGrabber(std::string display_name = {});
  // MIT-SHM where the server offers it (and accepts our segment), else plain GetImage. The
  // segment belongs to the calling thread and is kept for the next grab; it grows only when a
  // larger rectangle is asked for. The pixels come in the server's B, G, R, X order. Refuses
  // pixel layouts other than 24-bit colour in 32-bit little-endian pixels.
  Result<RgbaPixels, PlatformError> grab(const PixelRect& rect, std::chrono::milliseconds timeout) override;
  // The root window of an X11 display is grabbed, whatever monitor the crop is on.
  std::string monitor_name() const override { return "X11 screenshot crop"; }

 private:
  std::string display_name_;
};

}  // namespace qm::platform
