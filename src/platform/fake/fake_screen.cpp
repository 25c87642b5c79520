/*
 * Plays scripted displays and computes screen pixels from their coordinates, so a test knows every
 * byte to expect. Each fake guards its fields with its own mutex, and a display change is stored
 * under the lock but reported after it.
 */
#include "platform/fake/fake_screen.h"

#include <cmath>

namespace qm::platform {

class FakeDisplaySource::Watch final : public Subscription {
 public:
  // Keeps a plain reference, so the display source must outlive the watch.
  explicit Watch(FakeDisplaySource& owner) : owner_(owner) {}
  ~Watch() override {
    std::lock_guard lock(owner_.mutex);
    owner_.change_callback = nullptr;
  }

 private:
  FakeDisplaySource& owner_;
};

std::unique_ptr<Subscription> FakeDisplaySource::watch_changes(std::function<void()> on_change) {
  std::lock_guard lock(mutex);
  change_callback = std::move(on_change);
  return std::make_unique<Watch>(*this);
}

void FakeDisplaySource::change_displays(std::vector<DisplayInfo> next) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex);
    displays = std::move(next);
    callback = change_callback;
  }
  // Called with the mutex released: a callback that calls list_displays locks the same
  // non-recursive mutex and would deadlock otherwise.
  if (callback) callback();
}

Result<RgbaPixels, PlatformError> FakeScreenGrabber::grab(const PixelRect& rect, std::chrono::milliseconds) {
  std::lock_guard lock(mutex);
  // Recorded before the failure test, so failed grabs are listed too.
  grabs.push_back(rect);
  if (failure) return Err{*failure};
  RgbaPixels out{rect.width, rect.height, {}};
  out.bytes.resize(std::size_t(rect.width) * rect.height * 4);
  std::size_t i = 0;
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    for (std::uint32_t col = 0; col < rect.width; ++col) {
      const std::int32_t x = rect.x + std::int32_t(col), y = rect.y + std::int32_t(row);
      // By default pixel (258, 3) gives 0x020307, stored as bytes 2, 3, 7, 255. The mask also
      // keeps negative coordinates in range: x = -1 gives red 255.
      const std::uint32_t rgb = pixel_at ? pixel_at(x, y) : (std::uint32_t(x & 255) << 16) | (std::uint32_t(y & 255) << 8) | 7u;
      out.bytes[i++] = std::uint8_t(rgb >> 16);
      out.bytes[i++] = std::uint8_t(rgb >> 8);
      out.bytes[i++] = std::uint8_t(rgb);
      out.bytes[i++] = 255;
    }
  }
  return out;
}

DisplayInfo make_display(std::uint32_t id, double x, double y, double width, double height, double scale) {
  DisplayInfo d;
  d.id = id;
  d.bounds = {x, y, width, height};
  // lround rounds halves away from zero: x = -101 at scale 1.5 is -151.5 and becomes -152.
  d.pixels = {std::int32_t(std::lround(x * scale)), std::int32_t(std::lround(y * scale)),
              std::uint32_t(std::lround(width * scale)), std::uint32_t(std::lround(height * scale))};
  d.scale = scale;
  return d;
}

}  // namespace qm::platform
