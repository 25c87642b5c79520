#pragma once
// Scripted displays, pointer and screen for tests. Thread-safe; the test sets the fields before
// handing the fake out, or under `mutex` while other threads use it.
#include <deque>
#include <mutex>
#include <optional>

#include "qm/display_source.h"
#include "qm/screen_grabber.h"

namespace qm::platform {

class FakeDisplaySource final : public DisplaySource {
 public:
  std::mutex mutex;
  Result<std::vector<DisplayInfo>, PlatformError> displays = std::vector<DisplayInfo>{};
  Result<PointF, PlatformError> pointer = PointF{};
  std::function<void()> change_callback;  // set by watch_changes, cleared when the watch is dropped
  int list_calls = 0;

  Result<std::vector<DisplayInfo>, PlatformError> list_displays(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex);
    ++list_calls;
    return displays;
  }
  Result<PointF, PlatformError> pointer_position(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex);
    return pointer;
  }
  std::unique_ptr<Subscription> watch_changes(std::function<void()> on_change) override;

  // Replaces the display list and reports the change, as a reconfiguration would.
  void change_displays(std::vector<DisplayInfo> next);

 private:
  class Watch;
};

// Draws every pixel from a function of its screen position, or fails as scripted.
class FakeScreenGrabber final : public ScreenGrabber {
 public:
  std::mutex mutex;
  std::optional<PlatformError> failure;
  std::vector<PixelRect> grabs;
  // Default: red = x % 256, green = y % 256, blue = 7.
  std::function<std::uint32_t(std::int32_t x, std::int32_t y)> pixel_at;  // 0xRRGGBB

  Result<RgbaPixels, PlatformError> grab(const PixelRect& rect, std::chrono::milliseconds) override;
  std::string monitor_name() const override { return "macOS screenshot crop"; }
};

// One display of `width` x `height` points at (x, y) with `scale` pixels per point.
[[nodiscard]] DisplayInfo make_display(std::uint32_t id, double x, double y, double width, double height,
                                       double scale = 1.0);

}  // namespace qm::platform
