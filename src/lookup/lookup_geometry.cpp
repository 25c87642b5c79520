/*
 * Works out the overlay's frame by plain arithmetic, keeping no state between calls. The pointer,
 * alone or joined with a word's box, becomes an anchor; one placement function sets the frame
 * against it, and the pointer-only variant ends there too.
 */
#include "lookup/lookup_geometry.h"

#include <algorithm>

namespace qm::lookup {

platform::RectF lookup_overlay_frame_anchored(const platform::RectF& anchor, const platform::RectF& display) {
  const double x0 = anchor.x + anchor.width / 2.0 - kOverlayWidth / 2.0;
  const double below = anchor.y + anchor.height + kOverlayPointerGap;
  const double above = anchor.y - kOverlayPointerGap - kOverlayHeight;
  const bool fits_below = below + kOverlayHeight <= display.y + display.height;
  // Pointer at y = 600 on a display from 0 to 900: below is 608 and would end at 928, above is
  // 272, so 272 wins. When neither side fits, the clamp may slide the frame over the anchor.
  const double top = (!fits_below && above >= display.y) ? above : below;
  // Floored at zero because std::clamp needs its upper bound not to be under its lower one.
  const double max_x = display.x + std::max(display.width - kOverlayWidth, 0.0);
  const double max_y = display.y + std::max(display.height - kOverlayHeight, 0.0);
  return {std::clamp(x0, display.x, max_x), std::clamp(top, display.y, max_y), kOverlayWidth, kOverlayHeight};
}

platform::RectF lookup_overlay_anchor(platform::PointF pointer, const std::optional<platform::RectF>& word_box) {
  if (!word_box) return {pointer.x, pointer.y, 0, 0};
  // Pointer y 100 with a box from 104 to 124 gives top 100, height 24.
  const double top = std::min(pointer.y, word_box->y);
  const double bottom = std::max(pointer.y, word_box->y + word_box->height);
  return {pointer.x, top, 0, bottom - top};
}

platform::RectF display_containing(double x, double y, std::span<const platform::RectF> displays) {
  for (const platform::RectF& display : displays) {
    if (x >= display.x && x < display.x + display.width && y >= display.y && y < display.y + display.height) {
      return display;
    }
  }
  return kFallbackDisplay;
}

platform::RectF lookup_overlay_frame_for_pointer(double x, double y, std::span<const platform::RectF> displays) {
  return lookup_overlay_frame_anchored({x, y, 0, 0}, display_containing(x, y, displays));
}

platform::RectF points_from_native(const platform::RectF& native, double device_pixel_ratio) {
  const double ratio = device_pixel_ratio > 0 ? device_pixel_ratio : 1;
  return {native.x / ratio, native.y / ratio, native.width / ratio, native.height / ratio};
}

}  // namespace qm::lookup
