#pragma once
// Screenshots of the display under the pointer, without the pointer, in the display's own pixels.
// Keeps a process-wide view of the displays, filled once by init_early and refreshed whenever the
// display configuration changes, so a capture never waits for a display query. The library logs
// nothing: it returns what each step did and took, and its caller logs that.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qm/result.h"
#include "qm/display_source.h"
#include "qm/screen_grabber.h"

namespace qm::capture {

enum class CaptureErrorKind { Cursor = 0, Monitor = 1, Screenshot = 2 };

struct CaptureError {
  CaptureErrorKind kind;
  std::string message;

  // "Failed to get cursor position: …", "Failed to find monitor at cursor: …",
  // "Failed to capture screenshot: …".
  [[nodiscard]] std::string display() const;
  bool operator==(const CaptureError&) const = default;
};

// One screenshot: tightly packed RGBA rows (width * 4 bytes each), shared and immutable.
class CapturedImage {
 public:
  CapturedImage() = default;
  explicit CapturedImage(platform::RgbaPixels pixels);
  [[nodiscard]] std::uint32_t width() const { return pixels_ ? pixels_->width : 0; }
  [[nodiscard]] std::uint32_t height() const { return pixels_ ? pixels_->height : 0; }
  // The whole image's RGBA bytes, or the screenshot error when there are none.
  [[nodiscard]] Result<const std::vector<std::uint8_t>*, CaptureError> as_rgba() const;

 private:
  std::shared_ptr<const platform::RgbaPixels> pixels_;
};

// A rectangle of a CapturedImage in image pixels; the origin need not be whole.
struct CapturedImageRegion {
  CapturedImage image;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The rectangle's RGBA rows: whole-pixel origin (truncated), clipped to the image, so a rectangle
  // reaching past an edge gives fewer bytes than its nominal size.
  [[nodiscard]] Result<std::vector<std::uint8_t>, CaptureError> to_rgba() const;
};

struct CaptureTimings {
  double cursor_ms = 0;
  double display_ms = 0;
  double cache_ms = 0;
  double screenshot_ms = 0;
  double rgba_ms = 0;  // the grab converts to RGBA as it reads; counted in screenshot_ms
  double total_ms = 0;
};

// What filling the display cache did.
struct DisplayCacheFill {
  std::size_t display_count = 0;
  bool already_filled = false;  // an earlier fill is kept and nothing else was done
  bool watching = false;        // the change watch started; false when changes cannot be watched
  bool operator==(const DisplayCacheFill&) const = default;
};

// A refresh after a display change: the number of displays now cached, or the listing error (the
// previous list stays).
using DisplayRefresh = Result<std::size_t, platform::PlatformError>;
// Called on the platform thread of the change watch after each refresh.
using DisplayRefreshObserver = std::function<void(const DisplayRefresh&)>;

struct CursorCapture {
  std::string display_name;  // "Display {id}"
  std::uint32_t display_id = 0;
  platform::RectF display_bounds;  // points
  double display_scale = 1.0;      // image pixels per point
  std::uint64_t image_id = 0;
  CapturedImage image;
  platform::PointF pointer_in_image;
  platform::PointF pointer_on_screen;
  CaptureTimings timings;
  std::chrono::system_clock::time_point captured_at;
  std::size_t cached_display_count = 0;     // the displays searched for the pointer
  std::optional<DisplayCacheFill> cache_fill;  // set when this capture filled an empty cache first
};

// Truncation to unsigned 32-bit with saturation: negative and NaN give 0.
[[nodiscard]] std::uint32_t to_u32(double value);

// The first display (in list order) with x <= px < x + width and y <= py < y + height, or the
// monitor error: invalid geometry of any display met on the way stops the search.
[[nodiscard]] Result<platform::DisplayInfo, CaptureError> find_display_at(const std::vector<platform::DisplayInfo>& displays,
                                                                        platform::PointF point);

class ScreenCapture {
 public:
  static constexpr std::chrono::milliseconds kPlatformTimeout{2000};

  ScreenCapture(platform::DisplaySource& displays, platform::ScreenGrabber& grabber,
                DisplayRefreshObserver on_refresh = {});
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // Fills the display cache and starts watching display changes. A second call keeps the cache it
  // has (and says so). Any thread.
  [[nodiscard]] Result<DisplayCacheFill, CaptureError> init_early();
  // Blocking; call it off the main thread. Reads the pointer, finds its display in the cache and
  // grabs that whole display. An empty cache (no warm-up yet, or a failed one) is filled first;
  // when that listing fails too, the capture fails with its error.
  [[nodiscard]] Result<CursorCapture, CaptureError> capture_at_cursor();
  // The bounds (points) of the first cached display containing the point; none before init_early.
  [[nodiscard]] std::optional<platform::RectF> display_bounds_containing(double x, double y) const;
  [[nodiscard]] std::optional<std::vector<platform::DisplayInfo>> cached_displays() const;

  // Called by the change watch (any thread): lists the displays again and swaps them in under the
  // write lock, keeping the old list when the listing fails. Tells the refresh observer too.
  DisplayRefresh refresh_displays();

 private:
  platform::DisplaySource& displays_;
  platform::ScreenGrabber& grabber_;
  DisplayRefreshObserver on_refresh_;
  mutable std::shared_mutex cache_mutex_;
  std::optional<std::vector<platform::DisplayInfo>> cache_;
  std::unique_ptr<platform::Subscription> watch_;
};

}  // namespace qm::capture
