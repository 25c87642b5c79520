// Times a grab of a whole 1920 x 1080 display through the X11 grabber, and the recognizer's
// first-use cost (engine init and warm-up). Needs $DISPLAY, e.g. `Xvfb :90 -screen 0 1920x1080x24`.
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/linux/tesseract_recognizer.h"
#include "platform/linux/xcb_screen.h"

using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  qm::platform::XcbScreenGrabber grabber;
  const qm::platform::PixelRect rect{0, 0, 1920, 1080};
  std::vector<double> times;
  for (int i = 0; i < 41; ++i) {
    const auto start = Clock::now();
    auto pixels = grabber.grab(rect, std::chrono::milliseconds(2000));
    const double elapsed = ms_since(start);
    if (!pixels) {
      std::fprintf(stderr, "grab failed: %s\n", pixels.error().message.c_str());
      return 1;
    }
    if (i > 0) times.push_back(elapsed);  // the first grab sets up the shared memory
  }
  std::sort(times.begin(), times.end());
  std::printf("capture 1920x1080: median %.2f ms, p90 %.2f ms over %zu grabs\n", times[times.size() / 2],
              times[times.size() * 9 / 10], times.size());

  const auto init_start = Clock::now();
  qm::platform::TesseractTextRecognizer recognizer;
  if (!recognizer.warm_up()) {
    std::fprintf(stderr, "recognizer warm-up failed\n");
    return 1;
  }
  std::printf("recognizer init and warm-up: %.1f ms\n", ms_since(init_start));
  return 0;
}
