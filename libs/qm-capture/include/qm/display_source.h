#pragma once
// The displays of the desktop and the pointer, in the global space of points: origin at the
// top-left corner of the virtual screen, y growing downwards. A display also tells where it lies
// in device pixels, and its scale (device pixels per point).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qm/result.h"

namespace qm::platform {

struct PointF {
  double x = 0;
  double y = 0;
  bool operator==(const PointF&) const = default;
};

struct RectF {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const RectF&) const = default;
};

struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct DisplayInfo {
  std::uint32_t id = 0;
  RectF bounds;        // points
  PixelRect pixels;    // where the display's pixels lie on the screen
  double scale = 1.0;  // device pixels per point
  bool operator==(const DisplayInfo&) const = default;
};

struct PlatformError {
  std::string message;
};

// Stops a watch when dropped; the callback is not called any more once the destructor returns.
class Subscription {
 public:
  virtual ~Subscription() = default;
};

class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  // Any thread. Fails after `timeout` when the display server does not answer.
  [[nodiscard]] virtual Result<std::vector<DisplayInfo>, PlatformError> list_displays(
      std::chrono::milliseconds timeout) = 0;
  [[nodiscard]] virtual Result<PointF, PlatformError> pointer_position(std::chrono::milliseconds timeout) = 0;
  // Calls `on_change` from a platform thread after each change of the display configuration.
  // Null when changes cannot be watched.
  [[nodiscard]] virtual std::unique_ptr<Subscription> watch_changes(std::function<void()> on_change) = 0;
};

}  // namespace qm::platform
