#include "lookup/lookup_geometry.h"

#include <algorithm>

namespace qm::lookup {

platform::RectF lookup_overlay_frame_anchored(const platform::RectF& anchor, const platform::RectF& display) {
  const double x0 = anchor.x + anchor.width / 2.0 - kOverlayWidth / 2.0;
  const double below = anchor.y + anchor.height + kOverlayPointerGap;
  const double above = anchor.y - kOverlayPointerGap - kOverlayHeight;
  const bool fits_below = below + kOverlayHeight <= display.y + display.height;
  const double top = (!fits_below && above >= display.y) ? above : below;
  const double max_x = display.x + std::max(display.width - kOverlayWidth, 0.0);
  const double max_y = display.y + std::max(display.height - kOverlayHeight, 0.0);
  return {std::clamp(x0, display.x, max_x), std::clamp(top, display.y, max_y), kOverlayWidth, kOverlayHeight};
}

}  // namespace qm::lookup
