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

// One screenshot of a display, shared and immutable. It may hold the pixels of only a part of the
// display (the part a caller asked for); width and height are the whole display's all the same.
// Pixels in the grabber's own order are converted to RGBA once, when they are first asked for.
class CapturedImage {
 public:
  CapturedImage() = default;
  explicit CapturedImage(platform::RgbaPixels pixels);
  // Pixels of the rectangle at (x, y) of a display image of width x height.
  CapturedImage(platform::RgbaPixels pixels, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                std::uint32_t y);
  [[nodiscard]] std::uint32_t width() const;
  [[nodiscard]] std::uint32_t height() const;
  // Where the held pixels lie in the image; the whole image unless the capture asked for less.
  [[nodiscard]] platform::PixelRect held() const;
  // The held pixels as tightly packed RGBA rows (held().width * 4 bytes each), or the screenshot
  // error when there are none. Converts on the first call; any thread.
  [[nodiscard]] Result<const std::vector<std::uint8_t>*, CaptureError> as_rgba() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

// A rectangle of a CapturedImage in image pixels; the origin need not be whole.
struct CapturedImageRegion {
  CapturedImage image;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The rectangle's RGBA rows: whole-pixel origin (truncated), clipped to the image, so a rectangle
  // reaching past an edge gives fewer bytes than its nominal size. Rows outside the held pixels
  // are clipped the same way.
  [[nodiscard]] Result<std::vector<std::uint8_t>, CaptureError> to_rgba() const;
};

struct CaptureTimings {
  double cursor_ms = 0;
  double display_ms = 0;
  double cache_ms = 0;
  double screenshot_ms = 0;
  double rgba_ms = 0;  // always 0: conversion is deferred to the first request for pixels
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

// Where a crop of a given size in points around a point lies in a display's image, in image
// pixels and in global points.
struct CropPlan {
  double scale_x = 1;  // image pixels per point
  double scale_y = 1;
  std::uint32_t pixel_width = 0;  // round(width points * sx), round(height points * sy)
  std::uint32_t pixel_height = 0;
  double x0 = 0;  // pixel origin, not rounded
  double y0 = 0;
  std::uint32_t point_width = 0;
  std::uint32_t point_height = 0;
  double origin_x = 0;  // global points
  double origin_y = 0;

  bool operator==(const CropPlan&) const = default;
};

// Rounds half away from zero and converts to u32 with saturation.
[[nodiscard]] std::uint32_t round_to_u32(double value);

// The crop of width x height points around the point (x, y in global points) on a W x H pixel
// screenshot of `bounds`: centred on the point unless that would cross the image's edge, then
// moved inside. `bounds` must have a positive size.
[[nodiscard]] CropPlan plan_crop(std::uint32_t image_width, std::uint32_t image_height, const platform::RectF& bounds,
                                 double x, double y, double width_points, double height_points);

// The pointer (global points) in crop pixels; outside the crop it is negative or past the size.
[[nodiscard]] platform::PointF pointer_in_crop(const CropPlan& plan, double x, double y);

// Why a capture holds no crop around the point asked for.
enum class CropRefusal {
  // The point lies on another display than the one the pointer was found on (the pointer moved
  // in between): the screenshot does not show it, and cropping it with the other display's
  // bounds would cut a wrong region.
  OtherDisplay,
  ZeroSizeDisplay,  // the display holding the point reports a zero size
};

struct CropCapture {
  CursorCapture shot;
  Result<CropPlan, CropRefusal> crop = Err{CropRefusal::OtherDisplay};  // in the shot's image
};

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
  // Chooses the part of a display's image (pixels from the display's top-left corner) that a
  // capture needs; none: the whole display.
  using RegionChooser = std::function<std::optional<platform::PixelRect>(const platform::DisplayInfo&)>;

  // Blocking; call it off the main thread. Reads the pointer, finds its display in the cache and
  // grabs that display: only the part `region` chooses (clipped to the display), else all of it.
  // An empty cache (no warm-up yet, or a failed one) is filled first; when that listing fails
  // too, the capture fails with its error.
  [[nodiscard]] Result<CursorCapture, CaptureError> capture_at_cursor(const RegionChooser& region = {});
  // The same, grabbing only the crop of width x height points around `point` (global points, the
  // position the caller was asked about), planned from the display the pointer is found on; and
  // the crop's plan in the shot, or why there is none. A point outside that display grabs it
  // whole and is refused. Blocking; off the main thread.
  [[nodiscard]] Result<CropCapture, CaptureError> capture_crop(platform::PointF point, double width_points,
                                                               double height_points);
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
