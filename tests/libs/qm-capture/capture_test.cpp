/*
 * Checks how a display is found, captured and cropped, using a fake display source and a fake
 * grabber in place of the real screen. Tests set the fakes' display list, pointer or failure, call
 * the capture object, then compare its results with the rectangles the grabber recorded. Positions
 * of pointers and displays are in points, while grabs and images are in pixels, so most expected
 * numbers come from multiplying by the display's scale. The crop arithmetic and the number
 * conversions are also tested alone, with no capture object.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/fake/fake_screen.h"
#include "qm/capture.h"

using namespace qm::capture;
using qm::platform::DisplayInfo;
using qm::platform::FakeDisplaySource;
using qm::platform::FakeScreenGrabber;
using qm::platform::make_display;
using qm::platform::PlatformError;
using qm::platform::PointF;
using qm::platform::RectF;

namespace {
// Members are initialised in declaration order, so the two fakes must stand before the capture
// object built from them. The displays touch at x = 1440: the first has 2 pixels per point, the
// second starts where the first ends.
struct Fixture {
  FakeDisplaySource displays;
  FakeScreenGrabber grabber;
  ScreenCapture capture{displays, grabber};
  Fixture() {
    displays.displays = std::vector<DisplayInfo>{make_display(1, 0, 0, 1440, 900, 2.0), make_display(2, 1440, 0, 800, 600)};
    displays.pointer = PointF{100, 50};
  }
};
}  // namespace

TEST(CaptureError, DisplayFormsCarryTheirPrefix) {
  EXPECT_EQ((CaptureError{CaptureErrorKind::Cursor, "x"}).display(), "Failed to get cursor position: x");
  EXPECT_EQ((CaptureError{CaptureErrorKind::Monitor, "x"}).display(), "Failed to find monitor at cursor: x");
  EXPECT_EQ((CaptureError{CaptureErrorKind::Screenshot, "x"}).display(), "Failed to capture screenshot: x");
}

TEST(FindDisplay, HalfOpenBoundsAndGeometryChecks) {
  // The displays share the edge x = 100. With half-open bounds the first covers 0 up to but not
  // including 100, so a point at x = 100 has exactly one owner.
  const std::vector<DisplayInfo> two = {make_display(1, 0, 0, 100, 100), make_display(2, 100, 0, 100, 100)};
  auto broken = make_display(9, 0, 0, 100, 100);
  // Ordered comparisons with NaN are false, so a check such as width <= 0 would not catch this
  // value.
  broken.bounds.width = NAN;
  // A case without an id expects a Monitor error with the given message. The broken display covers
  // the same area as a valid one behind it, which shows that the search reports the first bad
  // geometry instead of skipping it.
  const struct { const char* description; std::vector<DisplayInfo> displays; PointF p; std::optional<std::uint32_t> id; std::string error; } cases[] = {
      {"inside the first", two, {0, 0}, 1u, ""},
      {"on the right edge belongs to the next display", two, {100, 50}, 2u, ""},
      {"on the bottom edge belongs to none", two, {50, 100}, std::nullopt, "No display found at cursor position"},
      {"an earlier invalid display stops the search", {broken, make_display(2, 0, 0, 100, 100)}, {10, 10},
       std::nullopt, "Invalid monitor geometry: origin=(0, 0), size=(NaNx100)"},
      {"zero width is invalid", {make_display(1, 0, 0, 0, 100)}, {0, 0}, std::nullopt,
       "Invalid monitor geometry: origin=(0, 0), size=(0x100)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto found = find_display_at(c.displays, c.p);
    if (c.id) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->id, *c.id);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().kind, CaptureErrorKind::Monitor);
      EXPECT_EQ(found.error().message, c.error);
    }
  }
}

TEST(ScreenCapture, FillsAnEmptyCacheAtTheFirstCapture) {
  Fixture f;
  // The point lies on display 1, yet nothing is found, because this lookup reads the cache and
  // does not fill it.
  EXPECT_FALSE(f.capture.display_bounds_containing(10, 10).has_value());
  auto result = f.capture.capture_at_cursor();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(f.capture.cached_displays().has_value());
  // The caller learns that this capture filled the cache, so it can report it.
  EXPECT_EQ(result->cache_fill, (DisplayCacheFill{2, false, true}));
  EXPECT_EQ(result->cached_display_count, 2u);
  auto second = f.capture.capture_at_cursor();
  ASSERT_TRUE(second.has_value());
  // The list is already cached, so the second capture has no fill to report.
  EXPECT_FALSE(second->cache_fill.has_value());
}

TEST(ScreenCapture, CapturesTheWholeDisplayUnderThePointerInNativePixels) {
  Fixture f;
  ASSERT_TRUE(f.capture.init_early().has_value());
  auto result = f.capture.capture_at_cursor();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->display_name, "Display 1");
  EXPECT_EQ(result->image.width(), 2880u);
  EXPECT_EQ(result->image.height(), 1800u);
  // The pointer at (100, 50) points, times the scale of 2, is pixel (200, 100) of the image; 1440
  // x 900 points likewise become 2880 x 1800 pixels.
  EXPECT_EQ(result->pointer_in_image, (PointF{200, 100}));
  EXPECT_EQ(result->display_scale, 2.0);
  EXPECT_EQ(f.grabber.grabs.back(), (qm::platform::PixelRect{0, 0, 2880, 1800}));

  f.displays.pointer = PointF{1500, 10};
  auto second = f.capture.capture_at_cursor();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->display_name, "Display 2");
  // Consecutive captures get consecutive image ids, even when they come from different displays.
  EXPECT_EQ(second->image_id, result->image_id + 1);
  // The grab starts at the second display's own pixels.
  EXPECT_EQ(f.grabber.grabs.back(), (qm::platform::PixelRect{1440, 0, 800, 600}));
}

TEST(ScreenCapture, ReportsEachStageFailure) {
  Fixture f;
  ASSERT_TRUE(f.capture.init_early().has_value());
  // Left of and above both displays, so the pointer is read but belongs to no display.
  f.displays.pointer = PointF{-5, -5};
  EXPECT_EQ(f.capture.capture_at_cursor().error().display(),
            "Failed to find monitor at cursor: No display found at cursor position");
  f.displays.pointer = qm::Err{PlatformError{"no pointer"}};
  EXPECT_EQ(f.capture.capture_at_cursor().error().display(), "Failed to get cursor position: no pointer");
  // The pointer has to work again here: the grabber is reached only after the position is read and
  // a display found, so an earlier failure would hide this one.
  f.displays.pointer = PointF{1, 1};
  f.grabber.failure = PlatformError{"gone"};
  EXPECT_EQ(f.capture.capture_at_cursor().error().display(),
            "Failed to capture screenshot: Screenshot capture failed: gone");
}

TEST(ScreenCapture, RefreshesTheCacheOnDisplayChanges) {
  FakeDisplaySource displays;
  FakeScreenGrabber grabber;
  displays.displays = std::vector<DisplayInfo>{make_display(1, 0, 0, 1440, 900, 2.0), make_display(2, 1440, 0, 800, 600)};
  std::vector<DisplayRefresh> refreshes;
  ScreenCapture capture{displays, grabber, [&](const DisplayRefresh& r) { refreshes.push_back(r); }};
  auto first = capture.init_early();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (DisplayCacheFill{2, false, true}));
  // A second early start finds the list in place and reports the same count of 2, with the flags
  // the other way round.
  auto again = capture.init_early();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (DisplayCacheFill{2, true, false}));  // kept, not replaced

  displays.change_displays({make_display(7, 0, 0, 1920, 1080)});
  // One entry means that neither init_early call went through the callback; only the display
  // change did.
  ASSERT_EQ(refreshes.size(), 1u);
  ASSERT_TRUE(refreshes[0].has_value());
  EXPECT_EQ(*refreshes[0], 1u);
  // Neither old display holds (1500, 1000), since the one at x = 1440 ended at y = 600. Finding
  // bounds here proves that the new list is in use.
  EXPECT_EQ(capture.display_bounds_containing(1500, 1000), (qm::platform::RectF{0, 0, 1920, 1080}));

  // A failing refresh keeps the previous list.
  displays.displays = qm::Err{PlatformError{"busy"}};
  // An explicit refresh reports its failure twice: to the caller as the return value, and to the
  // callback as a second entry.
  auto failed = capture.refresh_displays();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "busy");
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_FALSE(refreshes[1].has_value());
  EXPECT_TRUE(capture.display_bounds_containing(1500, 1000).has_value());
}

TEST(CapturedImageRegion, CopiesRowsClippedToTheImage) {
  qm::platform::RgbaPixels pixels{4, 3, {}};
  // The first byte of each pixel is its index, y * 4 + x, so the copied values tell which pixels
  // were taken.
  for (int i = 0; i < 12; ++i) pixels.bytes.insert(pixels.bytes.end(), {std::uint8_t(i), 0, 0, 255});
  CapturedImage image(std::move(pixels));
  auto first_bytes = [](const std::vector<std::uint8_t>& rgba) {
    std::vector<int> out;
    for (std::size_t i = 0; i < rgba.size(); i += 4) out.push_back(rgba[i]);
    return out;
  };
  // The region at (1, 1) of size 2 x 2 takes indexes 5 and 6 from row 1, then 9 and 10 from row 2.
  // A start of 1.7 becomes column 1, and a width of 5 from column 3 leaves one pixel.
  const struct { const char* description; double x, y, w, h; std::vector<int> pixels; } cases[] = {
      {"inside", 1, 1, 2, 2, {5, 6, 9, 10}},
      {"fractional origin is truncated", 1.7, 0.2, 1, 1, {1}},
      {"past the right edge is clipped", 3, 0, 5, 1, {3}},
      {"past the bottom is clipped", 0, 2, 1, 9, {8}},
      {"negative origin starts at 0", -3, -1, 1, 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto rgba = CapturedImageRegion{image, c.x, c.y, c.w, c.h}.to_rgba();
    ASSERT_TRUE(rgba.has_value());
    EXPECT_EQ(first_bytes(*rgba), c.pixels);
  }
  // A default region yields no value at all, which callers can tell apart from an empty buffer.
  EXPECT_FALSE(CapturedImageRegion{}.to_rgba().has_value());
}

TEST(CropPlan, CentresOnThePointerAndStaysInsideTheImage) {
  const RectF display{0, 0, 1440, 900};
  // Expected values are, in order: pixels per point, crop size and origin in pixels, then size and
  // origin in points. At scale 2, x = 700 gives 1400 - 320 = 1080. At the corner the origin is
  // held at 1440 - 320 = 1120. On the second display 2000 is 560 points in, so the pixel origin is
  // 560 - 160 = 400, while the origin in points keeps the display's offset: 1440 + 400 = 1840.
  const struct { const char* description; std::uint32_t W, H; RectF bounds; double x, y; CropPlan expected; } cases[] = {
      {"1 pixel per point, centred", 1440, 900, display, 700, 400,
       {1, 1, 320, 180, 540, 310, 320, 180, 540, 310}},
      {"2 pixels per point: 640 x 360 pixels, 320 x 180 points", 2880, 1800, display, 700, 400,
       {2, 2, 640, 360, 1080, 620, 320, 180, 540, 310}},
      {"10 points from the left edge starts at the image's edge", 1440, 900, display, 10, 400,
       {1, 1, 320, 180, 0, 310, 320, 180, 0, 310}},
      {"at the bottom-right corner the crop is moved inside", 1440, 900, display, 1439, 899,
       {1, 1, 320, 180, 1120, 720, 320, 180, 1120, 720}},
      {"a display smaller than the crop starts at 0", 200, 100, RectF{0, 0, 200, 100}, 50, 50,
       {1, 1, 320, 180, 0, 0, 320, 180, 0, 0}},
      {"a second display to the right", 1920, 1080, RectF{1440, 0, 1920, 1080}, 2000, 500,
       {1, 1, 320, 180, 400, 410, 320, 180, 1840, 410}},
      {"fractional scale keeps a fractional origin", 2160, 1350, display, 700, 400,
       {1.5, 1.5, 480, 270, 810, 465, 320, 180, 540, 310}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(plan_crop(c.W, c.H, c.bounds, c.x, c.y, 320, 180), c.expected);
  }
}

TEST(CropPlan, PointerInCropFollowsTheMovedOrigin) {
  // The crop cannot start left of 0, so the pointer is off centre: x is 10 * 2 - 0 = 20, and y is
  // 400 * 2 - 620 = 180, still the middle of 360.
  const CropPlan p = plan_crop(2880, 1800, RectF{0, 0, 1440, 900}, 10, 400, 320, 180);
  EXPECT_EQ(pointer_in_crop(p, 10, 400), (PointF{20, 180}));  // left of the centre
  // A half rounds up to 3, not to the even 2, and negative input ends at 0.
  EXPECT_EQ(round_to_u32(2.5), 3u);
  EXPECT_EQ(round_to_u32(-0.5), 0u);
}

TEST(CropCapture, GrabsOnlyTheCropAroundThePointAndPlansItInOneCall) {
  Fixture f;
  f.displays.pointer = PointF{700, 400};
  // The pointer stays on display 1 and decides which display is captured; the point only decides
  // where the crop lies. A point on the other display therefore gives a refusal together with a
  // full shot of the pointer's display.
  const struct {
    const char* description;
    PointF point;
    qm::platform::PixelRect grabbed;  // in screen pixels
    std::optional<CropRefusal> refusal;
  } cases[] = {
      {"the pointer's own position: only the crop, planned in the shot", {700, 400}, {1080, 620, 640, 360}, std::nullopt},
      {"a point near the corner: the crop moved inside the display", {10, 10}, {0, 0, 640, 360}, std::nullopt},
      {"a point on the other display: the pointer's display whole, and no crop", {1500, 100}, {0, 0, 2880, 1800},
       CropRefusal::OtherDisplay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Grabs add up over calls, so the list is emptied to show that each call grabs exactly once.
    f.grabber.grabs.clear();
    auto captured = f.capture.capture_crop(c.point, 320, 180);
    ASSERT_TRUE(captured.has_value());
    ASSERT_EQ(f.grabber.grabs.size(), 1u);
    EXPECT_EQ(f.grabber.grabs[0], c.grabbed);
    EXPECT_EQ(captured->shot.display_id, 1u);
    if (c.refusal) {
      ASSERT_FALSE(captured->crop.has_value());
      EXPECT_EQ(captured->crop.error(), *c.refusal);
      continue;
    }
    ASSERT_TRUE(captured->crop.has_value());
    const CropPlan& plan = *captured->crop;
    // The plan is given in pixels of the whole 2880 x 1800 display, although only the crop was
    // grabbed. held() names the part of that display the image really contains, and the two must
    // agree.
    EXPECT_EQ(plan, plan_crop(2880, 1800, {0, 0, 1440, 900}, c.point.x, c.point.y, 320, 180));
    EXPECT_EQ(captured->shot.image.held(),
              (qm::platform::PixelRect{std::int32_t(plan.x0), std::int32_t(plan.y0), plan.pixel_width, plan.pixel_height}));
  }
  f.displays.pointer = qm::Err{PlatformError{"no pointer"}};
  EXPECT_EQ(f.capture.capture_crop({700, 400}, 320, 180).error().display(), "Failed to get cursor position: no pointer");
}

// Converting a floating value outside the target's range is undefined in C++, so NaN, negative and
// huge input need fixed answers: 0, 0 and 4294967295.
TEST(ToU32, TruncatesWithSaturation) {
  EXPECT_EQ(to_u32(-1), 0u);
  EXPECT_EQ(to_u32(NAN), 0u);
  EXPECT_EQ(to_u32(639.9), 639u);
  EXPECT_EQ(to_u32(1e12), 4294967295u);
}
