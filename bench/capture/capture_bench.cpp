// Grab times through the X11 grabber: the 320 x 180 crop a lookup needs against the whole display
// (the floor the crop is compared with), and the first grab and recognition after a warm-up
// against the median of the following ones. Needs $DISPLAY, e.g. `Xvfb :90 -screen 0 1920x1080x24`.
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QtCore/QLineF>

#include "ocr_corpus.h"
#include "platform/linux/tesseract_recognizer.h"
#include "platform/linux/xcb_screen.h"
#include "qm/capture.h"

using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timed {
  double first = 0;
  std::vector<double> rest;
  double median() {
    std::sort(rest.begin(), rest.end());
    return rest.empty() ? 0 : rest[rest.size() / 2];
  }
  double p90() {
    std::sort(rest.begin(), rest.end());
    return rest.empty() ? 0 : rest[rest.size() * 9 / 10];
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  qm::platform::XcbScreenGrabber grabber;
  auto grab_times = [&](const qm::platform::PixelRect& rect, bool convert) -> Timed {
    Timed t;
    for (int i = 0; i < 41; ++i) {
      const auto start = Clock::now();
      auto pixels = grabber.grab(rect, std::chrono::milliseconds(2000));
      if (!pixels) {
        std::fprintf(stderr, "grab failed: %s\n", pixels.error().message.c_str());
        std::exit(1);
      }
      if (convert) (void)qm::capture::CapturedImage(std::move(*pixels)).as_rgba();
      const double elapsed = ms_since(start);
      if (i == 0) t.first = elapsed; else t.rest.push_back(elapsed);
    }
    return t;
  };
  const QSize screen = QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio();
  const qm::platform::PixelRect crop{100, 100, 320, 180};
  const qm::platform::PixelRect whole{0, 0, std::uint32_t(screen.width()), std::uint32_t(screen.height())};
  Timed c = grab_times(crop, false), cr = grab_times(crop, true);
  Timed w = grab_times(whole, false), wr = grab_times(whole, true);
  std::printf("grab, ms median / p90 over 40 (the first, which attaches the segment, apart):\n");
  std::printf("  crop 320x180:                     %.3f / %.3f   (first %.2f)\n", c.median(), c.p90(), c.first);
  std::printf("  crop 320x180, converted to RGBA:  %.3f / %.3f\n", cr.median(), cr.p90());
  std::printf("  whole %dx%d (floor):          %.3f / %.3f   crop / whole %.2fx\n", screen.width(), screen.height(),
              w.median(), w.p90(), c.median() / w.median());
  std::printf("  whole, converted to RGBA:         %.3f / %.3f\n", wr.median(), wr.p90());

  const auto init_start = Clock::now();
  qm::platform::TesseractTextRecognizer recognizer;
  if (!recognizer.warm_up()) {
    std::fprintf(stderr, "recognizer warm-up failed\n");
    return 1;
  }
  std::printf("recognizer warm-up (every engine): %.1f ms\n", ms_since(init_start));
  // The first lookup after the warm-up against the median of the next ones: each grabs the crop
  // as a lookup does and reads a different crop of dense text (the display itself shows none),
  // with the pointer on a word near the middle.
  std::vector<qm::ocr_corpus::CorpusCrop> texts;
  for (const auto& style : qm::ocr_corpus::default_styles()) texts.push_back(qm::ocr_corpus::render_crop(style, 3));
  Timed lookups;
  for (int i = 0; i < 11; ++i) {
    const auto& text = texts[std::size_t(i) % texts.size()];
    QPointF pointer(160, 90);
    double best = 1e9;
    for (const auto& word : text.words)
      if (const double d = QLineF(word.box.center(), QPointF(160, 90)).length(); d < best)
        best = d, pointer = word.box.center();
    const auto start = Clock::now();
    auto pixels = grabber.grab(crop, std::chrono::milliseconds(2000));
    if (!pixels) return 1;
    const qm::capture::CapturedImage image(std::move(*pixels));
    if (!image.as_rgba()) return 1;
    qm::platform::RecognitionRequest request;
    request.focus = std::pair{pointer.x(), pointer.y()};
    request.context_lines = 1;
    (void)recognizer.recognize({text.image.constBits(), 320, 180, std::uint32_t(text.image.bytesPerLine())}, request);
    const double elapsed = ms_since(start);
    if (i == 0) lookups.first = elapsed; else lookups.rest.push_back(elapsed);
  }
  std::printf("grab + recognition: first after warm-up %.1f ms, median of the next 10 %.1f ms (%.2fx)\n", lookups.first,
              lookups.median(), lookups.first / lookups.median());
  return 0;
}
