#pragma once
// Where the lookup overlay opens: 480 × 320 points next to the pointer, on the pointer's display.
// Pure functions on rectangles in global logical points (origin at the top left of the primary
// display, y downward), the space Qt reports screens and the pointer in. X11 reports native
// pixels; `points_from_native` converts them first.
#include <span>

#include "platform/display_rect.h"

namespace qm::lookup {

using platform::DisplayRect;

inline constexpr double kOverlayWidth = 480;
inline constexpr double kOverlayHeight = 320;
// The gap between the pointer and the overlay's near edge.
inline constexpr double kOverlayPointerGap = 8;
// Assumed when no display holds the pointer.
inline constexpr DisplayRect kFallbackDisplay{0, 0, 1440, 900};

// The overlay centred on the anchor, 8 points below it; above it only when it does not fit below
// but does fit above; then clamped into the display. A display smaller than the overlay keeps it
// at its left and top edges, overhanging the others.
[[nodiscard]] DisplayRect lookup_overlay_frame_anchored(const DisplayRect& anchor, const DisplayRect& display);

// The display that holds the point (left and top edges inclusive, right and bottom exclusive, so
// a point on the seam of two displays belongs to the right or lower one); kFallbackDisplay when
// none does.
[[nodiscard]] DisplayRect display_containing(double x, double y, std::span<const DisplayRect> displays);

// The frame for a pointer at (x, y): a zero-size anchor there, on the display that holds it.
[[nodiscard]] DisplayRect lookup_overlay_frame_for_pointer(double x, double y, std::span<const DisplayRect> displays);

// Native X11 pixels to logical points at a device pixel ratio (a ratio of 0 or less is taken as 1).
[[nodiscard]] DisplayRect points_from_native(const DisplayRect& native, double device_pixel_ratio);

}  // namespace qm::lookup
