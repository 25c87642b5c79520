// Where the overlay opens: the worked examples first, then every edge of a display, a display
// left of the primary one, a pointer on no display, and a display at a device pixel ratio of 2.
#include "lookup/lookup_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::lookup {
namespace {

using DisplayRect = platform::RectF;

constexpr DisplayRect kPrimary{0, 0, 1440, 900};

TEST(LookupOverlayAnchor, SpansTheWordAndThePointer) {
  const struct {
    const char* description;
    platform::PointF pointer;
    std::optional<DisplayRect> word;
    DisplayRect anchor;
  } cases[] = {
      {"no recognised word: the pointer alone", {700, 400}, std::nullopt, {700, 400, 0, 0}},
      {"a word around the pointer: its top and height", {700, 400}, DisplayRect{660, 380, 90, 40}, {700, 380, 0, 40}},
      {"a pointer just below the box it chose", {700, 402}, DisplayRect{660, 380, 90, 20}, {700, 380, 0, 22}},
      {"a pointer just above the box it chose", {700, 378}, DisplayRect{660, 380, 90, 20}, {700, 378, 0, 22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(lookup_overlay_anchor(c.pointer, c.word), c.anchor);
  }
}

TEST(LookupOverlayFrame, WorkedExamples) {
  const struct {
    const char* description;
    DisplayRect anchor;
    DisplayRect display;
    DisplayRect frame;
  } cases[] = {
      {"near the top left: x clamped from -140", {100, 100, 0, 0}, kPrimary, {0, 108, 480, 320}},
      {"near the bottom: no room below, room above", {700, 800, 0, 0}, kPrimary, {460, 472, 480, 320}},
      {"a low display: neither fits, stays below, clamped to the top", {700, 200, 0, 0}, {0, 0, 1440, 300},
       {460, 0, 480, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(lookup_overlay_frame_anchored(c.anchor, c.display), c.frame);
  }
}

TEST(LookupOverlayFrame, PointerNearEveryEdge) {
  const std::vector<DisplayRect> displays{kPrimary};
  const struct {
    const char* description;
    double x, y;
    DisplayRect frame;
  } cases[] = {
      {"middle of the display: centred, 8 below", 720, 400, {480, 408, 480, 320}},
      {"left edge", 0, 400, {0, 408, 480, 320}},
      {"right edge", 1439, 400, {960, 408, 480, 320}},
      {"top edge", 720, 0, {480, 8, 480, 320}},
      {"bottom edge: above", 720, 899, {480, 571, 480, 320}},
      {"exactly fits below (572 + 320 = 892 <= 900)", 720, 564, {480, 572, 480, 320}},
      {"one point short of fitting below: above", 720, 573, {480, 245, 480, 320}},
      {"bottom right corner: above, clamped left", 1439, 899, {960, 571, 480, 320}},
      {"top left corner", 0, 0, {0, 8, 480, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(lookup_overlay_frame_for_pointer(c.x, c.y, displays), c.frame);
  }
}

TEST(LookupOverlayFrame, ChoosesThePointersDisplay) {
  // A second display left of the primary one, and a third below-right of it, lower than the overlay.
  const std::vector<DisplayRect> displays{kPrimary, {-1280, 0, 1280, 1024}, {1440, 600, 800, 200}};
  const struct {
    const char* description;
    double x, y;
    DisplayRect frame;
  } cases[] = {
      {"inside the display left of the primary", -640, 500, {-880, 508, 480, 320}},
      {"at the left display's left edge", -1280, 10, {-1280, 18, 480, 320}},
      {"on the seam: the primary's left edge belongs to it", 0, 500, {0, 508, 480, 320}},
      {"just left of the seam: the left display, clamped to its right edge", -1, 500, {-480, 508, 480, 320}},
      {"on a display lower than the overlay: pinned to its top", 1800, 700, {1560, 600, 480, 320}},
      {"on no display: 1440 x 900 at the origin is assumed", 3000, 2000, {960, 580, 480, 320}},
      {"left of every display", -2000, 100, {0, 108, 480, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(lookup_overlay_frame_for_pointer(c.x, c.y, displays), c.frame);
  }
}

TEST(LookupOverlayFrame, NoDisplaysAssumesTheFallback) {
  EXPECT_EQ(lookup_overlay_frame_for_pointer(720, 400, {}), (DisplayRect{480, 408, 480, 320}));
}

TEST(LookupOverlayFrame, NativePixelsAtRatioTwoPlaceInPoints) {
  // A 2880 x 1800 pixel display at ratio 2 is 1440 x 900 points; a pointer at native (2800, 1700)
  // is at (1400, 850) points, so the overlay goes above it and is clamped to the right edge.
  const DisplayRect display = points_from_native({0, 0, 2880, 1800}, 2);
  EXPECT_EQ(display, kPrimary);
  const DisplayRect pointer = points_from_native({2800, 1700, 0, 0}, 2);
  EXPECT_EQ(lookup_overlay_frame_anchored(pointer, display), (DisplayRect{960, 522, 480, 320}));
  EXPECT_EQ(points_from_native({10, 20, 30, 40}, 0), (DisplayRect{10, 20, 30, 40})) << "a ratio of 0 is taken as 1";
}

}  // namespace
}  // namespace qm::lookup
