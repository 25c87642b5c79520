#pragma once
// Where the lookup overlay stands: 480 x 320 points next to the pointer, in global display points
// (origin at the top left, y growing downward). Pure; any thread.
#include "qm/display_source.h"

namespace qm::lookup {

inline constexpr double kOverlayWidth = 480.0;
inline constexpr double kOverlayHeight = 320.0;
inline constexpr double kOverlayPointerGap = 8.0;
// Assumed when no display contains the pointer.
inline constexpr platform::RectF kFallbackDisplay{0, 0, 1440, 900};

// Centred horizontally on the anchor, 8 points below it, or above it only when it does not fit
// below and does fit above; then kept inside the display (on a display smaller than the overlay
// it sits at the left or top edge and overhangs the other one).
[[nodiscard]] platform::RectF lookup_overlay_frame_anchored(const platform::RectF& anchor,
                                                            const platform::RectF& display);

}  // namespace qm::lookup
