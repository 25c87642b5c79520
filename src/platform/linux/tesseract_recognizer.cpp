#include "platform/linux/tesseract_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "platform/word_split.h"
#include "qm/text.h"

namespace qm::platform {
namespace {

RecognitionError recognition_error(std::string message) {
  return {message, "Tesseract text recognition failed: " + message};
}

// One engine per thread and configuration, for the thread's life.
struct ThreadEngine {
  std::unique_ptr<tesseract::TessBaseAPI> api;
  std::string data_path;
  int page_segmentation_mode = -1;
};
thread_local ThreadEngine t_engine;

Result<tesseract::TessBaseAPI*, RecognitionError> engine_for(const TesseractOptions& options) {
  if (t_engine.api && t_engine.data_path == options.data_path) {
    if (t_engine.page_segmentation_mode != options.page_segmentation_mode) {
      t_engine.api->SetPageSegMode(static_cast<tesseract::PageSegMode>(options.page_segmentation_mode));
      t_engine.page_segmentation_mode = options.page_segmentation_mode;
    }
    return t_engine.api.get();
  }
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // No language correction: the word-list dictionaries are switched off at Init (they can only be
  // set there). Tesseract 5's LSTM recogniser still decodes with its own built-in word model; the
  // only switch for that (lstm_use_matrix=0) runs words together ("on this" -> "onthis") and costs
  // 1-2.5 points of word accuracy, so it stays on.
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
  std::vector<std::string> values = {"0", "0"};
  const char* path = options.data_path.empty() ? nullptr : options.data_path.c_str();
  if (api->Init(path, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
    return Err{recognition_error("could not load the English model")};
  api->SetVariable("debug_file", "/dev/null");  // no "Invalid resolution" lines on stderr
  api->SetPageSegMode(static_cast<tesseract::PageSegMode>(options.page_segmentation_mode));
  t_engine = {std::move(api), options.data_path, options.page_segmentation_mode};
  return t_engine.api.get();
}

std::string trimmed_text(char* raw) {
  std::unique_ptr<char[]> owned(raw);
  return raw ? std::string(text::trim(raw)) : std::string();
}

}  // namespace

std::vector<std::uint8_t> normalized_grey(const RgbaView& image) {
  std::vector<std::uint8_t> grey(std::size_t(image.width) * image.height);
  std::array<std::uint32_t, 256> histogram{};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* p = image.pixels + std::size_t(y) * image.bytes_per_line;
    for (std::uint32_t x = 0; x < image.width; ++x, p += 4) {
      // Rec. 601 luma in integers; no colour management, so mid-tone blues stay on their side.
      const std::uint8_t g = std::uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
      grey[std::size_t(y) * image.width + x] = g;
      ++histogram[g];
    }
  }
  int mode = 0;
  for (int i = 1; i < 256; ++i)
    if (histogram[i] > histogram[mode]) mode = i;
  std::uint64_t lighter = 0, darker = 0;
  for (int i = 0; i < 256; ++i) {
    if (i > mode + 48) lighter += histogram[i];
    if (i < mode - 48) darker += histogram[i];
  }
  if (lighter > darker)
    for (auto& g : grey) g = std::uint8_t(255 - g);
  return grey;
}

std::vector<std::uint8_t> grey_around_point(const RgbaView& image, double fx, double fy) {
  const int W = int(image.width), H = int(image.height);
  if (!(fx >= 0 && fy >= 0 && fx < W && fy < H)) return {};
  const int px = int(fx), py = int(fy);
  auto rgb = [&](int x, int y) {
    const std::uint8_t* p = image.pixels + std::size_t(y) * image.bytes_per_line + std::size_t(x) * 4;
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  };
  auto window = [&](int half_w, int half_h, auto&& visit) {
    for (int y = std::max(0, py - half_h); y <= std::min(H - 1, py + half_h); ++y)
      for (int x = std::max(0, px - half_w); x <= std::min(W - 1, px + half_w); ++x) visit(x, y);
  };
  // 1. The background: the most frequent exact colour in a 25 x 7 window on the point.
  std::vector<std::pair<std::uint32_t, int>> counts;
  window(12, 3, [&](int x, int y) {
    const std::uint32_t c = rgb(x, y);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == c; });
    if (it == counts.end()) counts.emplace_back(c, 1); else ++it->second;
  });
  const std::uint32_t bg = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                           })->first;
  const double br = bg >> 16, bgg = (bg >> 8) & 255, bb = bg & 255;
  std::vector<float> distance(std::size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint32_t c = rgb(x, y);
      const double dr = double(c >> 16) - br, dg = double((c >> 8) & 255) - bgg, db = double(c & 255) - bb;
      distance[std::size_t(y) * W + x] = float(std::sqrt(dr * dr + dg * dg + db * db));
    }
  // 2. Ink contrast near the point sets the scale (at least 60, so noise is not stretched to black).
  double dmax = 60;
  window(40, 12, [&](int x, int y) { dmax = std::max(dmax, double(distance[std::size_t(y) * W + x])); });
  // 3. The background's connected region (4-connected, distance below 24) from the window; its
  // bounding box is kept, everything outside is blanked. No margin: a frame would read as a box.
  std::vector<std::uint8_t> seen(std::size_t(W) * H, 0);
  std::vector<int> stack;
  window(12, 3, [&](int x, int y) {
    const std::size_t i = std::size_t(y) * W + x;
    if (distance[i] < 24 && !seen[i]) seen[i] = 1, stack.push_back(int(i));
  });
  int left = W, top = H, right = -1, bottom = -1;
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % W, y = i / W;
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& n : next) {
      if (n[0] < 0 || n[1] < 0 || n[0] >= W || n[1] >= H) continue;
      const std::size_t j = std::size_t(n[1]) * W + n[0];
      if (!seen[j] && distance[j] < 24) seen[j] = 1, stack.push_back(int(j));
    }
  }
  std::vector<std::uint8_t> grey(std::size_t(W) * H, 255);
  for (int y = std::max(0, top); y <= bottom; ++y)
    for (int x = std::max(0, left); x <= right; ++x) {
      const double d = distance[std::size_t(y) * W + x];
      grey[std::size_t(y) * W + x] = std::uint8_t(255 - std::min(255.0, d * 255.0 / dmax));
    }
  return grey;
}

TesseractTextRecognizer::TesseractTextRecognizer(TesseractOptions options) : options_(std::move(options)) {}

RecognizerLabels TesseractTextRecognizer::labels() const {
  return {"Tesseract OCR (English)", "Tesseract OCR miss", "Tesseract recognition failed: "};
}

Result<RecognizedText, RecognitionError> TesseractTextRecognizer::recognize(const RgbaView& image,
                                                                          const RecognitionRequest& request) {
  if (!image.pixels || image.width == 0 || image.height == 0) return Err{recognition_error("received an empty image")};
  if (request.language != "en-US" && request.language != "en")
    return Err{recognition_error("unsupported recognition language " + request.language)};
  auto engine = engine_for(options_);
  if (!engine) return Err{engine.error()};
  tesseract::TessBaseAPI& api = **engine;

  std::vector<std::uint8_t> grey;
  if (request.focus) grey = grey_around_point(image, request.focus->first, request.focus->second);
  if (grey.empty()) grey = normalized_grey(image);
  QImage source(grey.data(), int(image.width), int(image.height), int(image.width), QImage::Format_Grayscale8);
  const bool upscale = request.level == RecognitionLevel::Accurate && image.width < options_.upscale_below_width &&
                       options_.upscale > 1.0;
  const double factor = upscale ? options_.upscale : 1.0;
  const QImage scaled =
      upscale ? source.scaled(int(std::lround(image.width * factor)), int(std::lround(image.height * factor)),
                              Qt::IgnoreAspectRatio,
                              options_.smooth_upscale ? Qt::SmoothTransformation : Qt::FastTransformation)
              : source.copy();
  api.SetImage(scaled.constBits(), scaled.width(), scaled.height(), 1, int(scaled.bytesPerLine()));

  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(int(std::max<long long>(1, request.timeout.count())));
  const int status = api.Recognize(&monitor);
  if (monitor.deadline_exceeded()) {
    api.Clear();
    return Err{recognition_error("timed out after " + std::to_string(request.timeout.count()) + " ms")};
  }
  if (status != 0) {
    api.Clear();
    return Err{recognition_error("the engine could not recognise the image")};
  }

  // Boxes back to the image's pixels, then to the pixel size the caller asked for.
  const double sx = (request.box_width ? double(request.box_width) / image.width : 1.0) *
                    (double(image.width) / scaled.width());
  const double sy = (request.box_height ? double(request.box_height) / image.height : 1.0) *
                    (double(image.height) / scaled.height());

  RecognizedText result;
  std::vector<RecognizedSymbol> symbols;
  RecognizedLine line;
  bool line_open = false;
  auto finish_line = [&] {
    if (!line_open) return;
    line.words = split_symbols_into_words(symbols, line.confidence);
    if (!line.words.empty()) result.lines.push_back(std::move(line));
    line = RecognizedLine{};
    symbols.clear();
    line_open = false;
  };
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    it->Begin();
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        finish_line();
        line_open = true;
        line.confidence = float(std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f));
        line.text = trimmed_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      }
      const bool word_start = it->IsAtBeginningOf(tesseract::RIL_WORD);
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) continue;
      std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (!symbol) continue;
      symbols.push_back({symbol.get(), left * sx, top * sy, right * sx, bottom * sy, word_start});
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  finish_line();
  api.Clear();
  return result;
}

Result<void, RecognitionError> TesseractTextRecognizer::warm_up() {
  // A few dark bars on white: enough for the engine to load and run its recogniser once.
  constexpr std::uint32_t w = 96, h = 24;
  std::vector<std::uint8_t> rgba(w * h * 4, 255);
  for (std::uint32_t y = 6; y < 18; ++y)
    for (std::uint32_t x = 8; x < 88; ++x)
      if ((x / 4) % 3 == 0)
        for (int c = 0; c < 3; ++c) rgba[(y * w + x) * 4 + c] = 0;
  auto result = recognize({rgba.data(), w, h, w * 4}, RecognitionRequest{});
  if (!result) return Err{result.error()};
  return {};
}

}  // namespace qm::platform
