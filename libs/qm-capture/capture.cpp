/*
 * Takes a screenshot of the display under the pointer, whole or cut to a region, and works out
 * which pixels of it belong to a crop given in screen points. A capture reads the pointer, finds
 * its display in a cached list, grabs the pixels and wraps them in an image that keeps the whole
 * display's size even when only a part was grabbed. The list is filled by init_early, or by the
 * first capture that finds it empty, and replaced by refresh_displays under a lock that captures
 * share. Colour conversion waits until the bytes are first asked for.
 */
#include "qm/capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qm::capture {
namespace {

// Shared by all ScreenCapture objects, so image ids are unique within the process. Atomic because
// captures hold only a shared lock and may finish together; the first id is 1, and a failed
// capture uses none.
std::atomic<std::uint64_t> NEXT_ID{1};

using Clock = std::chrono::steady_clock;
// The steady clock keeps durations from going negative when the system time is changed.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Plain float form: shortest text that reads back as the same value ("1440", "0.5", "inf").
std::string plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  // Whole numbers are printed directly because the search below would give 1440 as "1.44e+03", the
  // first form that reads back equal.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
    return buffer;
  }
  // Seventeen significant digits are enough to restore any double, so the loop ends with an exact
  // form; 0.25 already stops at two.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
    if (std::strtod(buffer, nullptr) == v) break;
  }
  return buffer;
}

// Both helpers take only the detail; display() puts the text for the kind in front of it.
CaptureError monitor_error(std::string message) { return {CaptureErrorKind::Monitor, std::move(message)}; }
CaptureError screenshot_error(std::string message) { return {CaptureErrorKind::Screenshot, std::move(message)}; }

// NaN fails both comparisons and reaches the last test, which turns it into 0.
double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : (std::isnan(v) ? 0 : v)); }

// max and min that ignore a NaN operand.
double nan_max(double a, double b) { return std::fmax(a, b); }
double nan_min(double a, double b) { return std::fmin(a, b); }

// Centres the crop on the point, then pushes it back inside the image. With an image of 1920 and a
// crop of 400, point 100 gives -100 and so 0, and point 1900 gives 1700 and so 1520. A crop as
// large as the image or larger starts at 0; testing that first keeps the upper limit from going
// negative.
double origin_on_axis(double point, std::uint32_t crop, std::uint32_t image) {
  const double upper = crop >= image ? 0.0 : double(image) - double(crop);
  return nan_min(nan_max(point - double(crop) / 2.0, 0.0), upper);
}

}  // namespace

std::string CaptureError::display() const {
  switch (kind) {
    case CaptureErrorKind::Cursor: return "Failed to get cursor position: " + message;
    case CaptureErrorKind::Monitor: return "Failed to find monitor at cursor: " + message;
    case CaptureErrorKind::Screenshot: return "Failed to capture screenshot: " + message;
  }
  return message;
}

// width and height describe the whole image, held the rectangle of it that pixels really covers.
// The once_flag can be neither copied nor moved, so the state lives behind a pointer.
struct CapturedImage::Inner {
  platform::RgbaPixels pixels;
  std::uint32_t width = 0, height = 0;
  platform::PixelRect held;
  std::once_flag converted;
};

CapturedImage::CapturedImage(platform::RgbaPixels pixels) : inner_(std::make_shared<Inner>()) {
  inner_->width = pixels.width, inner_->height = pixels.height;
  inner_->held = {0, 0, pixels.width, pixels.height};
  inner_->pixels = std::move(pixels);
}

// For a part grabbed at x, y of a larger image: 400x300 pixels taken at (760, 390) of a 1920x1080
// display give width() 1920 and held() {760, 390, 400, 300}.
CapturedImage::CapturedImage(platform::RgbaPixels pixels, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                             std::uint32_t y)
    : inner_(std::make_shared<Inner>()) {
  inner_->width = width, inner_->height = height;
  inner_->held = {std::int32_t(x), std::int32_t(y), pixels.width, pixels.height};
  inner_->pixels = std::move(pixels);
}

// An image without pixels reports zero sizes and an empty rectangle, while as_rgba returns an
// error for it.
std::uint32_t CapturedImage::width() const { return inner_ ? inner_->width : 0; }
std::uint32_t CapturedImage::height() const { return inner_ ? inner_->height : 0; }
platform::PixelRect CapturedImage::held() const { return inner_ ? inner_->held : platform::PixelRect{}; }

// The returned pointer refers to the image's own buffer, so it must not be used after that buffer
// is gone.
Result<const std::vector<std::uint8_t>*, CaptureError> CapturedImage::as_rgba() const {
  if (!inner_) return Err{screenshot_error("RGBA cache unexpectedly empty")};
  Inner& inner = *inner_;
  // Converts in place on the first call; callers arriving meanwhile wait for it to finish. It must
  // not run twice, since a second swap would restore the old order. Bytes 10 20 30 0 become 30 20
  // 10 255.
  std::call_once(inner.converted, [&inner] {
    if (inner.pixels.order != platform::PixelOrder::Bgrx) return;
    std::uint8_t* p = inner.pixels.bytes.data();
    for (std::size_t i = 0, n = inner.pixels.bytes.size() / 4; i < n; ++i, p += 4) {
      std::swap(p[0], p[2]);
      p[3] = 255;  // X leaves the padding byte 0
    }
    inner.pixels.order = platform::PixelOrder::Rgba;
  });
  return &inner.pixels.bytes;
}

// Saturates before casting, because converting an out-of-range double to an integer is undefined
// behaviour. The fraction is dropped: 12.9 gives 12.
std::uint32_t to_u32(double value) {
  if (!(value > 0)) return 0;  // negative and NaN
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

// Copies the region into tightly packed rows. The region is clipped to the image and to the held
// pixels, so the result can be shorter than width * height * 4, and the clipped size is not
// reported.
Result<std::vector<std::uint8_t>, CaptureError> CapturedImageRegion::to_rgba() const {
  auto rgba = image.as_rgba();
  if (!rgba) return Err{rgba.error()};
  const std::vector<std::uint8_t>& bytes = **rgba;
  const std::uint64_t W = image.width(), H = image.height();
  // The start is held at the last pixel so that W - x0 below cannot wrap; an empty image is
  // handled apart because W - 1 would wrap too.
  std::uint64_t x0 = std::min<std::uint64_t>(to_u32(x), W == 0 ? 0 : W - 1);
  std::uint64_t y0 = std::min<std::uint64_t>(to_u32(y), H == 0 ? 0 : H - 1);
  std::uint64_t w = std::min<std::uint64_t>(to_u32(width), W - x0);
  std::uint64_t h = std::min<std::uint64_t>(to_u32(height), H - y0);
  // From image coordinates to those of the held pixels, clipped to them.
  const platform::PixelRect held = image.held();
  const std::uint64_t hx = std::uint64_t(std::max(0, held.x)), hy = std::uint64_t(std::max(0, held.y));
  // With pixels held from 760 to 1160, a region from 700 to 900 is cut to 760 to 900: 140 columns,
  // starting at column 0 of the buffer.
  const std::uint64_t left = std::max(x0, hx), top = std::max(y0, hy);
  const std::uint64_t right = std::min(x0 + w, hx + held.width), bottom = std::min(y0 + h, hy + held.height);
  // No overlap is an empty result, not an error. This must come before the unsigned subtractions
  // below.
  if (right <= left || bottom <= top) return std::vector<std::uint8_t>{};
  x0 = left - hx, y0 = top - hy, w = right - left, h = bottom - top;
  const std::uint64_t stride = held.width;
  std::vector<std::uint8_t> out;
  out.reserve(w * 4 * h);
  for (std::uint64_t r = y0; r < y0 + h; ++r) {
    // Rows are as long as the held part, not the image: column 10 of row 2 in a 400 pixel wide
    // buffer starts at byte 40 + 3200 = 3240.
    const std::uint64_t start = x0 * 4 + r * stride * 4;
    if (start + w * 4 > bytes.size()) continue;  // a row past the end of the data
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(start + w * 4));
  }
  return out;
}

std::uint32_t round_to_u32(double value) { return to_u32(std::round(value)); }

// Turns a crop in points around (x, y) into pixels; bounds must have a positive size, as it is
// divided by. A 1440x900 display with 2880x1800 pixels has scale 2, so 200x100 points at (300,
// 200) become 400x200 pixels starting at (400, 300), with origin (200, 150) in points. The pixel
// size is not limited to the image; clipping happens when pixels are grabbed or copied.
CropPlan plan_crop(std::uint32_t W, std::uint32_t H, const platform::RectF& bounds, double x, double y,
                   double width_points, double height_points) {
  CropPlan p;
  p.scale_x = double(W) / bounds.width;
  p.scale_y = double(H) / bounds.height;
  p.pixel_width = round_to_u32(width_points * p.scale_x);
  p.pixel_height = round_to_u32(height_points * p.scale_y);
  const double px = (x - bounds.x) * p.scale_x;
  const double py = (y - bounds.y) * p.scale_y;
  p.x0 = origin_on_axis(px, p.pixel_width, W);
  p.y0 = origin_on_axis(py, p.pixel_height, H);
  // Computed back from the rounded pixel size, so the point size describes the crop actually
  // planned, not the one requested.
  p.point_width = round_to_u32(p.pixel_width / p.scale_x);
  p.point_height = round_to_u32(p.pixel_height / p.scale_y);
  p.origin_x = bounds.x + p.x0 / p.scale_x;
  p.origin_y = bounds.y + p.y0 / p.scale_y;
  return p;
}

// Uses the crop's own ratio of pixels to points: with origin 200 and 400 pixels for 200 points, x
// 300 lands at 200. Nothing is clamped, so a pointer outside the crop gives a position outside it.
// Both point sizes must be nonzero.
platform::PointF pointer_in_crop(const CropPlan& p, double x, double y) {
  return {(x - p.origin_x) * (double(p.pixel_width) / p.point_width),
          (y - p.origin_y) * (double(p.pixel_height) / p.point_height)};
}

// The first match wins. Right and bottom edges are excluded, so x 1440 belongs to the display
// starting there, not to the one ending there. Bad geometry met before a match fails the whole
// search, because callers divide by these sizes.
Result<platform::DisplayInfo, CaptureError> find_display_at(const std::vector<platform::DisplayInfo>& displays,
                                                          platform::PointF p) {
  for (const auto& d : displays) {
    const auto& b = d.bounds;
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !(b.width > 0) ||
        !std::isfinite(b.height) || !(b.height > 0))
      return Err{monitor_error("Invalid monitor geometry: origin=(" + plain(b.x) + ", " + plain(b.y) + "), size=(" +
                               plain(b.width) + "x" + plain(b.height) + ")")};
    if (b.x <= p.x && p.x < b.x + b.width && b.y <= p.y && p.y < b.y + b.height) return d;
  }
  return Err{monitor_error("No display found at cursor position")};
}

// Lists no displays yet; the cache stays empty until init_early or a refresh fills it.
ScreenCapture::ScreenCapture(platform::DisplaySource& displays, platform::ScreenGrabber& grabber,
                             DisplayRefreshObserver on_refresh)
    : displays_(displays), grabber_(grabber), on_refresh_(std::move(on_refresh)) {}

// The watcher's callback uses the mutex, the cache and the observer, so it has to end before those
// members are destroyed.
ScreenCapture::~ScreenCapture() { watch_.reset(); }  // no refresh may run past this point

// The list is fetched before locking, so a slow system call does not hold up others. If the cache
// was filled meanwhile, that list is kept and this one dropped. A failure leaves the cache empty
// for a later retry.
Result<DisplayCacheFill, CaptureError> ScreenCapture::init_early() {
  auto listed = displays_.list_displays(kPlatformTimeout);
  if (!listed) return Err{screenshot_error("Failed to get the display list: " + listed.error().message)};
  DisplayCacheFill fill;
  {
    std::unique_lock lock(cache_mutex_);
    if (cache_) {
      fill.already_filled = true;
      fill.display_count = cache_->size();
      return fill;
    }
    cache_ = std::move(*listed);
    fill.display_count = cache_->size();
  }
  // Registered after the lock is released, because the callback takes the same lock exclusively.
  watch_ = displays_.watch_changes([this] { (void)refresh_displays(); });
  fill.watching = watch_ != nullptr;
  return fill;
}

// A failed listing keeps the old cache, but the observer is told of it as well. The count is read
// before the list is moved away, and the observer runs after the lock is released, so it may read
// the cache.
DisplayRefresh ScreenCapture::refresh_displays() {
  auto listed = displays_.list_displays(kPlatformTimeout);
  DisplayRefresh refreshed = listed ? DisplayRefresh(listed->size()) : DisplayRefresh(Err{listed.error()});
  if (listed) {
    std::unique_lock lock(cache_mutex_);  // waits for running captures
    cache_ = std::move(*listed);
  }
  if (on_refresh_) on_refresh_(refreshed);
  return refreshed;
}

std::optional<std::vector<platform::DisplayInfo>> ScreenCapture::cached_displays() const {
  std::shared_lock lock(cache_mutex_);
  return cache_;
}

// Returns nothing for an unfilled cache or a point on no display. Unlike find_display_at it
// reports no bad geometry; a display of zero size simply contains no point.
std::optional<platform::RectF> ScreenCapture::display_bounds_containing(double x, double y) const {
  std::shared_lock lock(cache_mutex_);
  if (!cache_) return std::nullopt;
  for (const auto& d : *cache_) {
    const auto& b = d.bounds;
    if (b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height) return b;
  }
  return std::nullopt;
}

// The region chooser runs while the shared lock is held, so it must not call anything here that
// locks the cache; refresh_displays would wait for itself.
Result<CursorCapture, CaptureError> ScreenCapture::capture_at_cursor(const RegionChooser& region) {
  CursorCapture out;
  const auto start = Clock::now();
  auto step = start;
  auto pointer = displays_.pointer_position(kPlatformTimeout);
  if (!pointer) return Err{CaptureError{CaptureErrorKind::Cursor, pointer.error().message}};
  out.timings.cursor_ms = ms_since(step);
  out.pointer_on_screen = *pointer;

  // A warm-up that failed (or never ran) is retried here: without it every capture would fail
  // until the program restarts.
  step = Clock::now();
  // This has to happen before the shared lock is taken, since init_early needs the lock
  // exclusively.
  if (!cached_displays()) {
    auto filled = init_early();
    if (!filled) return Err{filled.error()};
    out.cache_fill = *filled;
  }
  // The read lock is held until the screenshot is taken, so a refresh never swaps the list under
  // a running capture.
  std::shared_lock lock(cache_mutex_);
  if (!cache_) return Err{screenshot_error("Display cache not initialized")};
  out.cached_display_count = cache_->size();
  out.timings.cache_ms = ms_since(step);

  step = Clock::now();
  auto found = find_display_at(*cache_, *pointer);
  if (!found) return Err{found.error()};
  const platform::DisplayInfo display = *found;
  out.display_id = display.id;
  out.display_name = "Display " + std::to_string(display.id);
  out.display_bounds = display.bounds;
  out.display_scale = display.scale;
  out.timings.display_ms = ms_since(step);

  step = Clock::now();
  // The whole display stays the choice when there is no chooser, when it returns nothing, or when
  // its rectangle clips to nothing.
  platform::PixelRect part{0, 0, display.pixels.width, display.pixels.height};  // in the display's image
  if (region)
    if (const auto chosen = region(display)) {
      const std::int64_t x0 = std::clamp<std::int64_t>(chosen->x, 0, display.pixels.width);
      const std::int64_t y0 = std::clamp<std::int64_t>(chosen->y, 0, display.pixels.height);
      // Added in 64 bits because a signed x plus an unsigned width could wrap. A rectangle at -50
      // with width 400 is cut to 0 to 350.
      const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t(chosen->x) + chosen->width, x0, display.pixels.width);
      const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t(chosen->y) + chosen->height, y0, display.pixels.height);
      if (x1 > x0 && y1 > y0)
        part = {std::int32_t(x0), std::int32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
    }
  // The part is relative to the display, the grabber's rectangle to the desktop: part x 100 on a
  // display at pixel 1920 becomes 2020.
  const platform::PixelRect on_screen{display.pixels.x + part.x, display.pixels.y + part.y, part.width, part.height};
  auto grabbed = grabber_.grab(on_screen, kPlatformTimeout);
  if (!grabbed) return Err{screenshot_error("Screenshot capture failed: " + grabbed.error().message)};
  out.timings.screenshot_ms = ms_since(step);
  lock.unlock();

  out.image = CapturedImage(std::move(*grabbed), display.pixels.width, display.pixels.height, std::uint32_t(part.x),
                            std::uint32_t(part.y));
  out.image_id = NEXT_ID.fetch_add(1);
  const auto& b = display.bounds;
  // Scales the pointer's fraction of the display to the image: 720 of 1440 points gives 1440 of
  // 2880 pixels. The position is in the whole image, even if only a part was grabbed.
  out.pointer_in_image = {out.image.width() * clamp01((pointer->x - b.x) / b.width),
                          out.image.height() * clamp01((pointer->y - b.y) / b.height)};
  out.timings.total_ms = ms_since(start);
  out.captured_at = std::chrono::system_clock::now();
  return out;
}

Result<CropCapture, CaptureError> ScreenCapture::capture_crop(platform::PointF point, double width_points,
                                                             double height_points) {
  const double x = point.x, y = point.y;
  // Only the crop is grabbed: the same plan the crop is cut by, made from the display found.
  auto shot = capture_at_cursor([&](const platform::DisplayInfo& display) -> std::optional<platform::PixelRect> {
    const platform::RectF& b = display.bounds;
    if (!(b.width > 0) || !(b.height > 0) || x < b.x || y < b.y || x >= b.x + b.width || y >= b.y + b.height)
      return std::nullopt;
    const CropPlan plan = plan_crop(display.pixels.width, display.pixels.height, b, x, y, width_points, height_points);
    // Fractional origins are cut down as to_rgba cuts its region's, 399.5 to 399; rounding up here
    // could leave the crop's first column out of the grab.
    return platform::PixelRect{std::int32_t(to_u32(plan.x0)), std::int32_t(to_u32(plan.y0)), plan.pixel_width,
                               plan.pixel_height};
  });
  if (!shot) return Err{shot.error()};
  CropCapture out{std::move(*shot)};
  // The library read the pointer itself; the point asked about must lie on the display captured.
  const auto bounds = display_bounds_containing(x, y);
  // Reached when the point lies on another display than the pointer, or when a refresh changed the
  // bounds after the capture released its lock. The screenshot is then returned without a plan.
  if (!bounds || *bounds != out.shot.display_bounds) return out;
  if (!(bounds->width > 0) || !(bounds->height > 0)) {
    out.crop = Err{CropRefusal::ZeroSizeDisplay};
    return out;
  }
  // Repeats the chooser's plan from equal inputs, since the image reports the display's full pixel
  // size, so the plan matches the pixels held.
  out.crop = plan_crop(out.shot.image.width(), out.shot.image.height(), *bounds, x, y, width_points, height_points);
  return out;
}

}  // namespace qm::capture
