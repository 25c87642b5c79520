#include "qm/capture.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qm::capture {
namespace {

std::atomic<std::uint64_t> NEXT_ID{1};

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Plain float form: shortest text that reads back as the same value ("1440", "0.5", "inf").
std::string plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
    return buffer;
  }
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
    if (std::strtod(buffer, nullptr) == v) break;
  }
  return buffer;
}

CaptureError monitor_error(std::string message) { return {CaptureErrorKind::Monitor, std::move(message)}; }
CaptureError screenshot_error(std::string message) { return {CaptureErrorKind::Screenshot, std::move(message)}; }

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : (std::isnan(v) ? 0 : v)); }

}  // namespace

std::string CaptureError::display() const {
  switch (kind) {
    case CaptureErrorKind::Cursor: return "Failed to get cursor position: " + message;
    case CaptureErrorKind::Monitor: return "Failed to find monitor at cursor: " + message;
    case CaptureErrorKind::Screenshot: return "Failed to capture screenshot: " + message;
  }
  return message;
}

CapturedImage::CapturedImage(platform::RgbaPixels pixels)
    : pixels_(std::make_shared<const platform::RgbaPixels>(std::move(pixels))) {}

Result<const std::vector<std::uint8_t>*, CaptureError> CapturedImage::as_rgba() const {
  if (!pixels_) return Err{screenshot_error("RGBA cache unexpectedly empty")};
  return &pixels_->bytes;
}

std::uint32_t to_u32(double value) {
  if (!(value > 0)) return 0;  // negative and NaN
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

Result<std::vector<std::uint8_t>, CaptureError> CapturedImageRegion::to_rgba() const {
  auto rgba = image.as_rgba();
  if (!rgba) return Err{rgba.error()};
  const std::vector<std::uint8_t>& bytes = **rgba;
  const std::uint64_t W = image.width(), H = image.height();
  const std::uint64_t x0 = std::min<std::uint64_t>(to_u32(x), W == 0 ? 0 : W - 1);
  const std::uint64_t y0 = std::min<std::uint64_t>(to_u32(y), H == 0 ? 0 : H - 1);
  const std::uint64_t w = std::min<std::uint64_t>(to_u32(width), W - x0);
  const std::uint64_t h = std::min<std::uint64_t>(to_u32(height), H - y0);
  std::vector<std::uint8_t> out;
  out.reserve(w * 4 * h);
  for (std::uint64_t r = y0; r < y0 + h; ++r) {
    const std::uint64_t start = x0 * 4 + r * W * 4;
    if (start + w * 4 > bytes.size()) continue;  // a row past the end of the data
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(start + w * 4));
  }
  return out;
}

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

ScreenCapture::ScreenCapture(platform::DisplaySource& displays, platform::ScreenGrabber& grabber,
                             DisplayRefreshObserver on_refresh)
    : displays_(displays), grabber_(grabber), on_refresh_(std::move(on_refresh)) {}

ScreenCapture::~ScreenCapture() { watch_.reset(); }  // no refresh may run past this point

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
  watch_ = displays_.watch_changes([this] { (void)refresh_displays(); });
  fill.watching = watch_ != nullptr;
  return fill;
}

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

std::optional<platform::RectF> ScreenCapture::display_bounds_containing(double x, double y) const {
  std::shared_lock lock(cache_mutex_);
  if (!cache_) return std::nullopt;
  for (const auto& d : *cache_) {
    const auto& b = d.bounds;
    if (b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height) return b;
  }
  return std::nullopt;
}

Result<CursorCapture, CaptureError> ScreenCapture::capture_at_cursor() {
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
  auto grabbed = grabber_.grab(display.pixels, kPlatformTimeout);
  if (!grabbed) return Err{screenshot_error("Screenshot capture failed: " + grabbed.error().message)};
  out.timings.screenshot_ms = ms_since(step);
  lock.unlock();

  out.image = CapturedImage(std::move(*grabbed));
  out.image_id = NEXT_ID.fetch_add(1);
  const auto& b = display.bounds;
  out.pointer_in_image = {out.image.width() * clamp01((pointer->x - b.x) / b.width),
                          out.image.height() * clamp01((pointer->y - b.y) / b.height)};
  out.timings.total_ms = ms_since(start);
  out.captured_at = std::chrono::system_clock::now();
  return out;
}

}  // namespace qm::capture
