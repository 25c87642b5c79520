// Usage: bench_ocr [--scale F] [--below W] [--nearest] [--psm N] [--focus]
// --focus passes the centre of the crop's middle word as the point of interest, as a lookup does.
// Recognises every crop of the rendered corpus and prints the median and p90 time per crop and the
// share of ground-truth words read exactly (’ and ' count as the same), overall and per size.
// Run with OMP_THREAD_LIMIT=1, as the program runs.
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "ocr_corpus.h"
#include "platform/linux/tesseract_recognizer.h"

namespace {
std::string normalized(std::string s) {
  for (std::size_t p; (p = s.find("\u2019")) != std::string::npos;) s.replace(p, 3, "'");
  return s;
}
double overlap(const QRectF& a, const qm::platform::VisionWord& w) {
  const QRectF r = a.intersected(QRectF(w.x, w.y, w.width, w.height));
  return r.isEmpty() ? 0 : r.width() * r.height();
}
}  // namespace

int main(int argc, char** argv) {
  qm::platform::TesseractOptions options;
  bool focus = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) options.upscale = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--below") && i + 1 < argc) options.upscale_below_width = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--nearest")) options.smooth_upscale = false;
    else if (!std::strcmp(argv[i], "--psm") && i + 1 < argc) options.page_segmentation_mode = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--focus")) focus = true;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  qm::platform::TesseractTextRecognizer recognizer(options);
  if (!recognizer.warm_up()) {
    std::fprintf(stderr, "engine unavailable\n");
    return 1;
  }
  std::vector<double> times;
  std::map<int, std::pair<int, int>> by_size;  // pixel size -> right, total
  int right = 0, total = 0;
  for (const auto& crop : qm::ocr_corpus::default_corpus()) {
    const QImage& img = crop.image;
    qm::platform::RecognitionRequest request;
    if (focus && !crop.words.empty()) {
      const QPointF c = crop.words[crop.words.size() / 2].box.center();
      request.focus = std::pair{c.x(), c.y()};
    }
    const auto start = std::chrono::steady_clock::now();
    auto result = recognizer.recognize({img.constBits(), std::uint32_t(img.width()), std::uint32_t(img.height()),
                                        std::uint32_t(img.bytesPerLine())},
                                       request);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    const auto words = result ? result->words() : std::vector<qm::platform::VisionWord>{};
    for (const auto& truth : crop.words) {
      const qm::platform::VisionWord* best = nullptr;
      double best_overlap = 0;
      for (const auto& w : words)
        if (const double o = overlap(truth.box, w); o > best_overlap) best = &w, best_overlap = o;
      const bool ok = best && normalized(best->text) == normalized(truth.text);
      right += ok;
      ++total;
      auto& s = by_size[crop.style.pixel_size];
      s.first += ok;
      ++s.second;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%sscale %.2f below %u %s psm %d: %zu crops, median %.1f ms, p90 %.1f ms, words %.2f %% (%d/%d)\n",
              focus ? "focus, " : "", options.upscale, options.upscale_below_width, options.smooth_upscale ? "bilinear" : "nearest",
              options.page_segmentation_mode, times.size(), times[times.size() / 2], times[times.size() * 9 / 10],
              100.0 * right / total, right, total);
  for (const auto& [size, s] : by_size) std::printf("  %d px: %.2f %%\n", size, 100.0 * s.first / s.second);
  return 0;
}
