#pragma once
// Where the lookup overlay stands: 480 x 320 points next to the pointer, in global display points
// (origin at the top left, y growing downward; the space Qt reports screens and the pointer in).
// X11 reports native pixels; `points_from_native` converts them first. Pure; any thread.
#include <optional>
#include <span>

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

// What the overlay stands clear of: the pointer, grown to the recognised word's box when there is
// one (joined with the pointer, which may sit just outside a box it chose). Zero width at the
// pointer, so the overlay stays centred on it; the word's height decides how far below (or above)
// it opens, so a large word is neither cut nor loses its descenders.
[[nodiscard]] platform::RectF lookup_overlay_anchor(platform::PointF pointer,
                                                    const std::optional<platform::RectF>& word_box);

// The display that holds the point (left and top edges inclusive, right and bottom exclusive, so
// a point on the seam of two displays belongs to the right or lower one); kFallbackDisplay when
// none does.
[[nodiscard]] platform::RectF display_containing(double x, double y, std::span<const platform::RectF> displays);

// The frame for a pointer at (x, y): a zero-size anchor there, on the display that holds it.
[[nodiscard]] platform::RectF lookup_overlay_frame_for_pointer(double x, double y,
                                                               std::span<const platform::RectF> displays);

// Native X11 pixels to logical points at a device pixel ratio (a ratio of 0 or less is taken as 1).
[[nodiscard]] platform::RectF points_from_native(const platform::RectF& native, double device_pixel_ratio);

}  // namespace qm::lookup
