#pragma once
// Reads the pixels of a rectangle of the screen, without the pointer, as tightly packed RGBA rows.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "qm/result.h"
#include "qm/display_source.h"

namespace qm::platform {

// How the 4 bytes of a pixel are laid out.
enum class PixelOrder {
  Rgba,  // R, G, B, alpha 255
  Bgrx,  // B, G, R and a padding byte, as the X server sends them; converted when first needed
};

struct RgbaPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // width * 4 * height
  PixelOrder order = PixelOrder::Rgba;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // Any thread; each thread may keep its own connection to the display server. The rectangle is in
  // screen pixels and must lie on the screen. Fails after `timeout`.
  [[nodiscard]] virtual Result<RgbaPixels, PlatformError> grab(const PixelRect& rect,
                                                               std::chrono::milliseconds timeout) = 0;
  // What this backend's crops are called where a lookup is kept (the history's monitor name),
  // in the shape "{system} screenshot crop". Any thread; never blank.
  [[nodiscard]] virtual std::string monitor_name() const = 0;
};

}  // namespace qm::platform
