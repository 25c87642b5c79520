// End-to-end tests of the X11 display source and grabber against a real (Xvfb) display. They run
// only when $QUIMBRAL_TEST_DISPLAY names one; scripts/test.sh starts it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <thread>

#include "platform/linux/xcb_screen.h"
#include "qm/capture.h"
#include "x11_display.h"

using namespace qm::platform;
using namespace std::chrono_literals;

namespace {

using qm::testing::test_display;

// A borderless override-redirect window filled with one colour, mapped for the test's life.
struct ColourWindow {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  ColourWindow(const char* display, int x, int y, int w, int h, std::uint32_t rgb) {
    int screen_number = 0;
    c = xcb_connect(display, &screen_number);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has drawn it
  }
  void warp_pointer(int x, int y) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  ~ColourWindow() { xcb_disconnect(c); }
};
}  // namespace

TEST(XcbScreen, ListsTheScreenAndReadsThePointer) {
  if (test_display().empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  XcbDisplaySource source(test_display(), 2.0);
  auto displays = source.list_displays(2s);
  ASSERT_TRUE(displays.has_value()) << displays.error().message;
  ASSERT_FALSE(displays->empty());
  const DisplayInfo& first = displays->front();
  EXPECT_EQ(first.pixels.x, 0);
  EXPECT_GT(first.pixels.width, 0u);
  EXPECT_DOUBLE_EQ(first.bounds.width, first.pixels.width / 2.0);  // points at 2 pixels per point

  ColourWindow helper(test_display().c_str(), 0, 0, 1, 1, 0);
  helper.warp_pointer(301, 123);
  auto pointer = source.pointer_position(2s);
  ASSERT_TRUE(pointer.has_value()) << pointer.error().message;
  EXPECT_EQ(*pointer, (PointF{150.5, 61.5}));
}

TEST(XcbScreen, GrabsPixelsInServerOrderThatConvertToRgbaOnAnyThread) {
  if (test_display().empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  ColourWindow window(test_display().c_str(), 40, 30, 50, 20, 0x3584e4);
  XcbScreenGrabber grabber(test_display());
  auto check = [&] {
    auto pixels = grabber.grab({35, 25, 60, 30}, 2s);
    ASSERT_TRUE(pixels.has_value()) << pixels.error().message;
    ASSERT_EQ(pixels->bytes.size(), 60u * 30 * 4);
    ASSERT_EQ(pixels->order, PixelOrder::Bgrx);
    EXPECT_EQ(pixels->bytes[(5 * 60 + 5) * 4], 0xe4);  // blue first, as the server sends it
    // The capture library converts them when they are first asked for.
    const qm::capture::CapturedImage image(std::move(*pixels));
    auto rgba = image.as_rgba();
    ASSERT_TRUE(rgba.has_value());
    const std::vector<std::uint8_t>& bytes = **rgba;
    auto at = [&](int x, int y) {
      const std::size_t i = (std::size_t(y) * 60 + x) * 4;
      return std::array<int, 4>{bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    };
    EXPECT_EQ(at(5, 5), (std::array<int, 4>{0x35, 0x84, 0xe4, 255}));     // the window's first pixel
    EXPECT_EQ(at(54, 24), (std::array<int, 4>{0x35, 0x84, 0xe4, 255}));   // its last pixel
    EXPECT_NE(at(4, 4), (std::array<int, 4>{0x35, 0x84, 0xe4, 255}));     // just outside
  };
  check();
  std::thread worker(check);  // a second thread makes its own connection
  worker.join();
  check();  // and the first thread's connection (and segment) is reused
}

TEST(XcbScreen, WatchesDisplayChangesAndStopsPromptly) {
  if (test_display().empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
  XcbDisplaySource source(test_display());
  auto watch = source.watch_changes([] {});
  ASSERT_NE(watch, nullptr);
  const auto start = std::chrono::steady_clock::now();
  watch.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(XcbScreen, FailsCleanlyWithoutADisplay) {
  XcbDisplaySource source(":65000");
  auto displays = source.list_displays(500ms);
  EXPECT_FALSE(displays.has_value());
  XcbScreenGrabber grabber(":65000");
  EXPECT_FALSE(grabber.grab({0, 0, 10, 10}, 500ms).has_value());
}
