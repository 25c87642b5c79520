// The floor a lookup's "hotkey to dictionary cards" is compared with, measured on the display the
// lookups ran on: the 320 x 180 crop grab around the pointer, plain Tesseract reading the
// pointer's line alone (its true box from the word page, 3 px margin, grey, 2x, single line), and
// mapping a 480 x 320 window until its first paint.
//
//   bench_walk_floor X Y LINE_X LINE_Y LINE_WIDTH LINE_HEIGHT [ROUNDS]
//
// Prints "floor_ms=<median of the three summed per round> grab_ms=.. ocr_ms=.. map_ms=..
// cpu_ms=<median of this process's CPU time over the three> ocr_cpu_ms=..", medians.
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <tesseract/baseapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/linux/xcb_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// This process's CPU time so far, every thread's, in milliseconds.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Waits (in the event loop) for the first paint of the window it watches.
class FirstPaint final : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s X Y LINE_X LINE_Y LINE_WIDTH LINE_HEIGHT [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int px = std::atoi(argv[1]), py = std::atoi(argv[2]);
  const QRect line(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  const int rounds = argc > 7 ? std::atoi(argv[7]) : 21;
  QApplication app(argc, argv);
  qm::platform::XcbScreenGrabber grabber;
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    std::fprintf(stderr, "tesseract init failed\n");
    return 1;
  }
  api.SetVariable("debug_file", "/dev/null");
  api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  const qm::platform::PixelRect crop{std::max(0, px - 160), std::max(0, py - 90), 320, 180};

  std::vector<double> grab_ms, ocr_ms, map_ms, sum_ms, cpu_sum_ms, ocr_cpu_ms;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up and is not counted
    const double cpu_start = cpu_ms();
    auto start = Clock::now();
    auto pixels = grabber.grab(crop, std::chrono::milliseconds(2000));
    if (!pixels) {
      std::fprintf(stderr, "grab failed: %s\n", pixels.error().message.c_str());
      return 1;
    }
    const double grab = ms_since(start);

    const QImage image(pixels->bytes.data(), int(pixels->width), int(pixels->height), int(pixels->width) * 4,
                       QImage::Format_RGBA8888);
    const QRect in_crop = line.translated(-int(crop.x), -int(crop.y)).adjusted(-3, -3, 3, 3).intersected(image.rect());
    start = Clock::now();
    const double ocr_cpu_start = cpu_ms();
    const QImage grey = image.copy(in_crop).convertToFormat(QImage::Format_Grayscale8);
    const QImage scaled = grey.scaled(grey.width() * 2, grey.height() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    api.SetImage(scaled.constBits(), scaled.width(), scaled.height(), 1, int(scaled.bytesPerLine()));
    api.Recognize(nullptr);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.Clear();
    const double ocr = ms_since(start);
    const double ocr_cpu = cpu_ms() - ocr_cpu_start;

    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                Qt::X11BypassWindowManagerHint);
    window.setAttribute(Qt::WA_ShowWithoutActivating, true);
    window.setGeometry(px - 240, py + 8, 480, 320);
    FirstPaint watch;
    window.installEventFilter(&watch);
    start = Clock::now();
    window.show();
    QElapsedTimer limit;
    limit.start();
    while (!watch.painted && limit.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double map = ms_since(start);
    const double cpu = cpu_ms() - cpu_start;
    window.hide();
    QCoreApplication::processEvents();
    if (round == 0) continue;
    grab_ms.push_back(grab);
    ocr_ms.push_back(ocr);
    map_ms.push_back(map);
    sum_ms.push_back(grab + ocr + map);
    cpu_sum_ms.push_back(cpu);
    ocr_cpu_ms.push_back(ocr_cpu);
  }
  std::printf("floor_ms=%.2f grab_ms=%.2f ocr_ms=%.2f map_ms=%.2f cpu_ms=%.2f ocr_cpu_ms=%.2f\n", median(sum_ms),
              median(grab_ms), median(ocr_ms), median(map_ms), median(cpu_sum_ms), median(ocr_cpu_ms));
  return 0;
}
