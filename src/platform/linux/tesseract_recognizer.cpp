#include "platform/linux/tesseract_recognizer.h"

#include <dlfcn.h>
#include <pthread.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/word_split.h"
#include "qm/text.h"

namespace qm::platform {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

RecognitionError recognition_error(std::string message) {
  return {message, "Tesseract text recognition failed: " + message};
}

// Tesseract's inner loops ask OpenMP for a team of threads each. This recognizer runs one engine
// per thread and reads lines on several threads itself, so such teams only spin and burn CPU.
// Allowing no active parallel level makes every parallel region run on the thread that meets it.
// The setting belongs to the calling thread, so each engine thread makes it before its first use.
// (bench_ocr, loaded machine: 108 ms of CPU per lookup this way, 119 ms with OMP_THREAD_LIMIT=1
// set before start; without either the notes measured 3-4 times the CPU.)
void run_openmp_regions_on_this_thread() {
  using SetLevels = void (*)(int);
  static const auto set_levels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels) set_levels(0);  // absent: the library was built without OpenMP
}

// "debug_file" is one of Tesseract's process-wide parameters, not an engine's own: every engine
// shares it and its print function reads it on each call. So it is set once, before the first
// engine exists, and never by engine threads starting side by side. Init leaves it as set.
void send_tesseract_messages_nowhere() {
  static std::once_flag once;
  std::call_once(once, [] {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");  // no "Invalid resolution" lines on stderr
  });
}

// One engine per thread and configuration, for the thread's life.
struct ThreadEngine {
  std::unique_ptr<tesseract::TessBaseAPI> api;
  std::string data_path;
};
thread_local ThreadEngine t_engine;

Result<tesseract::TessBaseAPI*, RecognitionError> engine_for(const TesseractOptions& options) {
  if (t_engine.api && t_engine.data_path == options.data_path) return t_engine.api.get();
  run_openmp_regions_on_this_thread();
  send_tesseract_messages_nowhere();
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
  t_engine = {std::move(api), options.data_path};
  return t_engine.api.get();
}

std::string trimmed_text(char* raw) {
  std::unique_ptr<char[]> owned(raw);
  return raw ? std::string(text::trim(raw)) : std::string();
}

// A grey image, one byte per pixel, rows without padding.
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  [[nodiscard]] const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * width; }
};

Plane scaled_plane(const std::vector<std::uint8_t>& grey, int width, int height, double factor, bool smooth) {
  const QImage source(grey.data(), width, height, width, QImage::Format_Grayscale8);
  const QImage scaled = factor > 1.0 ? source.scaled(int(std::lround(width * factor)), int(std::lround(height * factor)),
                                                     Qt::IgnoreAspectRatio,
                                                     smooth ? Qt::SmoothTransformation : Qt::FastTransformation)
                                     : source;
  Plane plane{scaled.width(), scaled.height(), {}};
  plane.pixels.resize(std::size_t(plane.width) * plane.height);
  for (int y = 0; y < plane.height; ++y)
    std::copy_n(scaled.constScanLine(y), plane.width, plane.pixels.begin() + std::ptrdiff_t(y) * plane.width);
  return plane;
}

// One line as the engine read it, symbols in pixels of the plane.
struct ReadLine {
  std::string text;
  float confidence = 0;
  std::vector<RecognizedSymbol> symbols;
  LineBox box;  // where it was read from
};

// Runs the engine on `pixels` (a grey image of w x h with its own stride) and collects its lines,
// moving every box by (dx, dy) into plane pixels. Symbols whose centre lies outside [keep_top,
// keep_bottom) are dropped: they belong to a neighbouring line that reached into a strip.
Result<std::vector<ReadLine>, RecognitionError> read_pixels(tesseract::TessBaseAPI& api, const std::uint8_t* pixels,
                                                           int w, int h, int stride, tesseract::PageSegMode mode,
                                                           Clock::time_point deadline, std::chrono::milliseconds timeout,
                                                           int dx, int dy, double keep_top, double keep_bottom) {
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const auto timed_out = [&] {
    return Err{recognition_error("timed out after " + std::to_string(timeout.count()) + " ms")};
  };
  if (remaining.count() <= 0) return timed_out();
  api.SetPageSegMode(mode);
  api.SetImage(pixels, w, h, 1, stride);
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(int(std::max<long long>(1, remaining.count())));
  const int status = api.Recognize(&monitor);
  if (monitor.deadline_exceeded()) {
    api.Clear();
    return timed_out();
  }
  if (status != 0) {
    api.Clear();
    return Err{recognition_error("the engine could not recognise the image")};
  }
  std::vector<ReadLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    it->Begin();
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || lines.empty()) {
        ReadLine line;
        line.confidence = float(std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f));
        line.text = trimmed_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        line.box = {dx, dy, w, h};
        lines.push_back(std::move(line));
      }
      const bool word_start = it->IsAtBeginningOf(tesseract::RIL_WORD);
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) continue;
      const double centre = dy + (top + bottom) / 2.0;
      if (centre < keep_top || centre >= keep_bottom) continue;
      std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (!symbol) continue;
      lines.back().symbols.push_back(
          {symbol.get(), double(left + dx), double(top + dy), double(right + dx), double(bottom + dy), word_start});
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  api.Clear();
  std::erase_if(lines, [](const ReadLine& l) { return l.symbols.empty(); });
  return lines;
}

// The text lines of a plane as the engine's layout analysis finds them (sparse text: UI text runs
// come out as lines of their own), then split where a box covers rows of two lines. The layout
// runs at the crop's own size, four times cheaper than at twice the size and as good at finding
// lines; the boxes are then scaled by `factor` to the plane that is read.
std::vector<LineBox> layout_lines(tesseract::TessBaseAPI& api, const Plane& plane, double factor) {
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(plane.pixels.data(), plane.width, plane.height, 1, plane.width);
  std::vector<LineBox> found;
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  if (it) {
    it->Begin();
    do {
      int l = 0, t = 0, r = 0, b = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b) || r <= l || b <= t) continue;
      found.push_back({l, t, r - l, b - t});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.Clear();
  std::vector<LineBox> boxes;
  for (const LineBox& line : mend_line_boxes(plane.pixels.data(), plane.width, plane.height, std::move(found)))
    for (const LineBox& band : split_line_bands(plane.pixels.data(), plane.width, plane.height, line))
      boxes.push_back({int(std::floor(band.x * factor)), int(std::floor(band.y * factor)),
                       int(std::ceil(band.width * factor)), int(std::ceil(band.height * factor))});
  std::sort(boxes.begin(), boxes.end(), [](const LineBox& a, const LineBox& b) {
    return a.y + a.height / 2 != b.y + b.height / 2 ? a.y + a.height / 2 < b.y + b.height / 2 : a.x < b.x;
  });
  return boxes;
}

// Blanks the solid blobs of each line (icons beside sidebar and toolbar labels) in the plane and
// narrows the line's box to its text. A filled square beside a label makes the engine misjudge
// the line's text height (capitals read as small letters) and adds a stray symbol.
void clear_icons(Plane& plane, std::vector<LineBox>& boxes) {
  for (LineBox& box : boxes) {
    const std::vector<LineBox> blobs = solid_blobs(plane.pixels.data(), plane.width, plane.height, box);
    if (blobs.empty()) continue;
    int left = box.x, right = box.x + box.width;
    for (const LineBox& blob : blobs) {
      // With its soft edge: the antialiased rim, lighter than ink, still reads as a stroke.
      const int rim = 3;
      const int bx0 = std::max(0, blob.x - rim), bx1 = std::min(plane.width, blob.x + blob.width + rim);
      for (int y = std::max(0, blob.y - rim); y < std::min(plane.height, blob.y + blob.height + rim); ++y)
        std::fill_n(plane.pixels.begin() + std::ptrdiff_t(y) * plane.width + bx0, bx1 - bx0, std::uint8_t(255));
      if (blob.x <= left + 1) left = std::max(left, blob.x + blob.width);
      if (blob.x + blob.width >= right - 1) right = std::min(right, blob.x);
    }
    if (right > left) box.width = right - left, box.x = left;
  }
}

bool overlaps_horizontally(const LineBox& a, const LineBox& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width;
}

// A line's strip: its box with the margin, clipped to the plane, and never reaching past the
// near edge of a neighbouring line above or below it.
struct Strip {
  LineBox core;
  LineBox copy;
};

Strip strip_for(const std::vector<LineBox>& boxes, std::size_t index, const Plane& plane, int margin) {
  const LineBox& core = boxes[index];
  int top = std::max(0, core.y - margin);
  int bottom = std::min(plane.height, core.y + core.height + margin);
  for (std::size_t j = 0; j < boxes.size(); ++j) {
    const LineBox& other = boxes[j];
    if (j == index || !overlaps_horizontally(core, other)) continue;
    const int other_bottom = other.y + other.height;
    if (other.y + other.height / 2 < core.y + core.height / 2 && other_bottom <= core.y + core.height / 2)
      top = std::max(top, std::min(core.y, other_bottom));
    else if (other.y + other.height / 2 > core.y + core.height / 2 && other.y >= core.y + core.height / 2)
      bottom = std::min(bottom, std::max(core.y + core.height, other.y));
  }
  // Sideways there are no neighbouring lines to take in; a wider margin keeps the line's first and
  // last words clear of the strip's edge.
  const int left = std::max(0, core.x - 3 * margin);
  const int right = std::min(plane.width, core.x + core.width + 3 * margin);
  return {core, {left, top, right - left, bottom - top}};
}

Result<ReadLine, RecognitionError> read_strip(tesseract::TessBaseAPI& api, const Plane& plane, const Strip& strip,
                                               Clock::time_point deadline, std::chrono::milliseconds timeout) {
  // The strip is copied into an image of its own: on Tesseract 5.3 a rectangle set inside the
  // whole image read some lines as garbage that the same pixels read right on their own.
  const LineBox& c = strip.copy;
  std::vector<std::uint8_t> pixels(std::size_t(c.width) * c.height);
  for (int y = 0; y < c.height; ++y)
    std::copy_n(plane.row(c.y + y) + c.x, c.width, pixels.begin() + std::ptrdiff_t(y) * c.width);
  const double slack = (strip.copy.height - strip.core.height) / 4.0;
  auto lines = read_pixels(api, pixels.data(), c.width, c.height, c.width, tesseract::PSM_SINGLE_LINE, deadline,
                           timeout, c.x, c.y, strip.core.y - slack, strip.core.y + strip.core.height + slack);
  if (!lines) return Err{lines.error()};
  ReadLine merged;
  merged.box = strip.core;
  for (auto& line : *lines) {
    if (merged.symbols.empty()) merged.confidence = line.confidence;
    merged.text += (merged.text.empty() ? "" : " ") + line.text;
    if (!line.symbols.empty()) line.symbols.front().starts_word = true;
    merged.symbols.insert(merged.symbols.end(), line.symbols.begin(), line.symbols.end());
  }
  return merged;
}

// Lines of text rows, grouped the way the OCR context groups words: centres within
// max(0.75 x the taller height, 8 px at the crop's own size).
std::vector<int> text_rows(const std::vector<LineBox>& boxes, double factor) {
  std::vector<int> row(boxes.size(), 0);
  double centre = 0, height = 0;
  int current = -1;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const double c = boxes[i].y + boxes[i].height / 2.0, h = boxes[i].height;
    if (current >= 0 && std::fabs(c - centre) <= std::max(0.75 * std::max(height, h), 8.0 * factor)) {
      height = std::max(height, h);
    } else {
      ++current;
      centre = c, height = h;
    }
    row[i] = current;
  }
  return row;
}

// The lines waiting for the workers: taken one at a time, in order, up to `limit`.
struct LineBatch {
  std::shared_ptr<const Plane> plane;
  std::vector<Strip> strips;
  std::size_t limit = 0;
  TesseractOptions options;
  Clock::time_point deadline;
  std::chrono::milliseconds timeout{0};
  std::atomic<std::size_t> next{0};
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result<ReadLine, RecognitionError>>> results;
  std::size_t finished = 0;

  void drain() {
    for (;;) {
      if (abandoned.load()) return;
      std::size_t i = next.load();
      do {
        if (i >= limit) return;
      } while (!next.compare_exchange_weak(i, i + 1));
      auto engine = engine_for(options);
      // Making a cold engine is not reading: the time-out counts from when this thread can read,
      // and never past the call's own deadline by more than one line's time-out.
      const auto read_deadline = std::max(deadline, Clock::now() + timeout / 2);
      Result<ReadLine, RecognitionError> read = engine ? read_strip(**engine, *plane, strips[i], read_deadline, timeout)
                                                       : Result<ReadLine, RecognitionError>(Err{engine.error()});
      std::lock_guard lock(mutex);
      results[i] = std::move(read);
      ++finished;
      changed.notify_all();
    }
  }
  void wait_for_all() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished == limit; });
  }
};

float fit_to_focus(const std::vector<VisionWord>& words, double fx, double fy) {
  for (const auto& w : words)
    if (fx >= w.x - 3 && fx <= w.x + w.width + 3 && fy >= w.y - 3 && fy <= w.y + w.height + 3) return 1.0f;
  return 0.0f;
}

}  // namespace

// Line readers with an engine each. A job runs on whichever worker is free.
class TesseractTextRecognizer::Workers {
 public:
  explicit Workers(std::size_t count) {
    // Named here rather than by the thread itself, so the names are in place when this returns.
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this] { run(); });
      const std::string name = "quimbral-ocr-" + std::to_string(i + 1);
      pthread_setname_np(threads_.back().native_handle(), name.c_str());
    }
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  [[nodiscard]] std::size_t size() const { return threads_.size(); }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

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

FocusGrey grey_around_point(const RgbaView& image, double fx, double fy) {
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
  const auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;
  });
  const std::uint32_t bg = most->first;
  int window_pixels = 0;
  window(12, 3, [&](int, int) { ++window_pixels; });
  // No colour repeats much next to the point: a textured surface (the grain of a photograph),
  // whose pixels differ from their neighbours, rather than a flat background or solid ink.
  const bool textured = most->second * 10 < window_pixels;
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
  // A second fill from the same seeds follows the colour wherever it changes only gradually from
  // pixel to pixel (at most 8 per step); text edges, panel borders and chips stop both alike.
  constexpr float kRegion = 24, kStep = 8;
  std::vector<std::uint8_t> seen(std::size_t(W) * H, 0);
  std::vector<int> stack;
  window(12, 3, [&](int x, int y) {
    const std::size_t i = std::size_t(y) * W + x;
    if (distance[i] < kRegion && !seen[i]) seen[i] = 1, stack.push_back(int(i));
  });
  std::vector<int> seeds = stack;
  int left = W, top = H, right = -1, bottom = -1;
  std::size_t region_pixels = 0;
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    ++region_pixels;
    const int x = i % W, y = i / W;
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& n : next) {
      if (n[0] < 0 || n[1] < 0 || n[0] >= W || n[1] >= H) continue;
      const std::size_t j = std::size_t(n[1]) * W + n[0];
      if (!seen[j] && distance[j] < kRegion) seen[j] = 1, stack.push_back(int(j));
    }
  }
  std::vector<std::uint8_t> smooth(std::size_t(W) * H, 0);
  std::size_t smooth_pixels = 0;
  for (int i : seeds) smooth[std::size_t(i)] = 1;
  stack = std::move(seeds);
  auto step = [&](std::size_t a, std::size_t b) {
    const std::uint32_t ca = rgb(int(a % W), int(a / W)), cb = rgb(int(b % W), int(b / W));
    const int dr = int(ca >> 16) - int(cb >> 16), dg = int((ca >> 8) & 255) - int((cb >> 8) & 255),
              db = int(ca & 255) - int(cb & 255);
    return float(std::sqrt(double(dr * dr + dg * dg + db * db)));
  };
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    ++smooth_pixels;
    const int x = i % W, y = i / W;
    const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& n : next) {
      if (n[0] < 0 || n[1] < 0 || n[0] >= W || n[1] >= H) continue;
      const std::size_t j = std::size_t(n[1]) * W + n[0];
      if (!smooth[j] && step(std::size_t(i), j) <= kStep) smooth[j] = 1, stack.push_back(int(j));
    }
  }

  FocusGrey out;
  // The background of text surrounds it: its region fills most of its own bounding box (the text
  // takes a fifth to a third). Strokes of bold letters fill well under half of theirs.
  const double box_area = double(right - left + 1) * double(bottom - top + 1);
  if (textured) out.doubt = FocusDoubt::RegionCutShort;
  else if (region_pixels > 0 && double(region_pixels) / box_area < 0.5) out.doubt = FocusDoubt::InkAsBackground;
  // A gradient or a picture: the gradual fill reaches far beyond the region of the colour itself.
  else if (double(smooth_pixels) > 1.5 * double(region_pixels) + 0.05 * W * H) out.doubt = FocusDoubt::RegionCutShort;

  // 4. Inside the box, what lies outside the region and reaches a corner of the box without
  // crossing it is not text on this background: the page around a chip's or a button's rounded
  // corners, the unselected part of a selection's box. It is blanked too. Only the corners start
  // it: letters may touch the box's sides (a selection as wide as its words), never its corners.
  if (right < left || bottom < top) return out;
  // The fill keeps to the corner's own colour, so it stops at the shape's soft edge and never
  // runs into letters that touch that edge.
  std::vector<std::uint8_t> beyond(std::size_t(W) * H, 0);
  const auto colour_distance = [&](std::uint32_t a, std::uint32_t b) {
    const int dr = int(a >> 16) - int(b >> 16), dg = int((a >> 8) & 255) - int((b >> 8) & 255),
              db = int(a & 255) - int(b & 255);
    return std::sqrt(double(dr * dr + dg * dg + db * db));
  };
  for (const auto& [cx, cy] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
    const std::uint32_t corner = rgb(cx, cy);
    const auto reach = [&](int x, int y) {
      const std::size_t i = std::size_t(y) * W + x;
      if (!seen[i] && !beyond[i] && colour_distance(rgb(x, y), corner) < kRegion) beyond[i] = 1, stack.push_back(int(i));
    };
    stack.clear();
    reach(cx, cy);
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % W, y = i / W;
      if (x > left) reach(x - 1, y);
      if (x < right) reach(x + 1, y);
      if (y > top) reach(x, y - 1);
      if (y < bottom) reach(x, y + 1);
    }
  }
  out.grey.assign(std::size_t(W) * H, 255);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const std::size_t i = std::size_t(y) * W + x;
      if (!beyond[i]) out.grey[i] = std::uint8_t(255 - std::min(255.0, distance[i] * 255.0 / dmax));
    }
  return out;
}

namespace {

// Splits a band where the size of its text changes sharply: a large word followed by small text
// on one baseline reads badly as one line (the engine takes one text height for the line and
// breaks the large word into pieces). Ink runs are found between blank columns; runs more than
// 1.7 times the band's median run height are large text, and the band is cut where runs change
// between large and not. Runs of punctuation (under 40 % of the median) join the part they are in.
std::vector<LineBox> split_size_runs(const std::uint8_t* grey, int width, const LineBox& band) {
  struct Run {
    int left, right, top, bottom;
  };
  std::vector<Run> runs;
  const int gap = std::max(2, band.height / 4);
  int blank = gap;
  for (int x = band.x; x < band.x + band.width; ++x) {
    int top = -1, bottom = -1;
    for (int y = band.y; y < band.y + band.height; ++y)
      if (grey[std::size_t(y) * width + x] < 160) {
        if (top < 0) top = y;
        bottom = y;
      }
    if (top < 0) {
      ++blank;
      continue;
    }
    if (blank >= gap || runs.empty()) runs.push_back({x, x, top, bottom});
    else {
      Run& r = runs.back();
      r.right = x, r.top = std::min(r.top, top), r.bottom = std::max(r.bottom, bottom);
    }
    blank = 0;
  }
  if (runs.size() < 2) return {band};
  std::vector<int> heights;
  for (const Run& r : runs) heights.push_back(r.bottom - r.top + 1);
  std::vector<int> sorted = heights;
  std::sort(sorted.begin(), sorted.end());
  // The lower middle: with two runs, a large word and the small text after it, the small one is
  // the line's usual size.
  const int typical = sorted[(sorted.size() - 1) / 2];
  std::vector<LineBox> parts;
  bool part_large = heights[0] * 10 > typical * 17;
  int part_left = runs[0].left, part_right = runs[0].right;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const bool punctuation = heights[i] * 10 < typical * 4;
    const bool large = heights[i] * 10 > typical * 17;
    if (!punctuation && large != part_large) {
      parts.push_back({part_left, band.y, part_right - part_left + 1, band.height});
      part_left = runs[i].left, part_large = large;
    }
    part_right = runs[i].right;
  }
  parts.push_back({part_left, band.y, part_right - part_left + 1, band.height});
  if (parts.size() < 2) return {band};
  // Each part's own rows: a small part does not need the large word's height.
  for (auto& p : parts) {
    int top = band.y + band.height, bottom = band.y - 1;
    for (const Run& r : runs)
      if (r.left >= p.x && r.right < p.x + p.width) top = std::min(top, r.top), bottom = std::max(bottom, r.bottom);
    if (bottom >= top) p.y = top, p.height = bottom - top + 1;
  }
  return parts;
}

}  // namespace

std::vector<LineBox> solid_blobs(const std::uint8_t* grey, int width, int height, const LineBox& line) {
  const int x0 = std::clamp(line.x, 0, width), x1 = std::clamp(line.x + line.width, 0, width);
  const int y0 = std::clamp(line.y, 0, height), y1 = std::clamp(line.y + line.height, 0, height);
  if (x1 <= x0 || y1 <= y0) return {};
  // Ink runs between blank columns, as for the size runs, with their ink counted.
  struct Run {
    int left, right, top, bottom, ink;
  };
  std::vector<Run> runs;
  const int gap = std::max(2, (y1 - y0) / 4);
  int blank = gap;
  for (int x = x0; x < x1; ++x) {
    int top = -1, bottom = -1, ink = 0;
    for (int y = y0; y < y1; ++y)
      if (grey[std::size_t(y) * width + x] < 160) {
        if (top < 0) top = y;
        bottom = y, ++ink;
      }
    if (top < 0) {
      ++blank;
      continue;
    }
    if (blank >= gap || runs.empty()) runs.push_back({x, x, top, bottom, ink});
    else {
      Run& r = runs.back();
      r.right = x, r.top = std::min(r.top, top), r.bottom = std::max(r.bottom, bottom), r.ink += ink;
    }
    blank = 0;
  }
  // A blob fills most of its box, is about square and at least half the line's height; letters,
  // bold ones included, leave half of their box or more blank, and dots and dashes are small.
  // And it is solid across its middle: a button, a chip or a selected word is a filled shape too,
  // but with light letters inside, which must stay for the engine.
  const auto solid_middle = [&](const Run& r) {
    const int h = r.bottom - r.top + 1;
    for (int y = r.top + h / 3; y <= r.top + 2 * h / 3; ++y) {
      const std::uint8_t* row = grey + std::size_t(y) * width;
      int first = -1, last = -1, ink = 0;
      for (int x = r.left; x <= r.right; ++x)
        if (row[x] < 160) {
          if (first < 0) first = x;
          last = x, ++ink;
        }
      if (first >= 0 && (last - first + 1) - ink >= 2) return false;
    }
    return true;
  };
  std::vector<LineBox> blobs;
  for (const Run& r : runs) {
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    if (r.ink * 10 >= w * h * 7 && w * 10 >= h * 6 && w * 10 <= h * 17 && h * 2 >= y1 - y0 && solid_middle(r))
      blobs.push_back({r.left, r.top, w, h});
  }
  if (blobs.size() == runs.size()) return {};  // nothing but blobs: not a label with an icon
  return blobs;
}

std::vector<LineBox> mend_line_boxes(const std::uint8_t* grey, int width, int height, std::vector<LineBox> boxes) {
  const auto bottom = [](const LineBox& b) { return b.y + b.height; };
  const auto centre = [](const LineBox& b) { return b.y + b.height / 2.0; };
  // 1. A box over two rows: boxes beside it (not above or below it), clearly lower than it and
  // about within its rows, sit some in its upper half and some in its lower half. It is cut between
  // them, where its own ink thins out; a large word beside two small lines has no such waist.
  std::vector<LineBox> cut;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const LineBox& tall = boxes[i];
    int upper_bottom = -1, lower_top = -1;
    for (std::size_t j = 0; j < boxes.size(); ++j) {
      const LineBox& n = boxes[j];
      if (j == i || overlaps_horizontally(tall, n) || n.height * 10 > tall.height * 7) continue;
      // Ascenders and descenders can reach a little past the tall box's own ink.
      const int reach = 2 + tall.height / 4;
      if (n.y < tall.y - reach || bottom(n) > bottom(tall) + reach) continue;
      if (centre(n) < centre(tall)) upper_bottom = std::max(upper_bottom, bottom(n));
      else if (centre(n) > centre(tall)) lower_top = lower_top < 0 ? n.y : std::min(lower_top, n.y);
    }
    const int at = (upper_bottom + lower_top) / 2;
    if (upper_bottom < 0 || lower_top < 0 || at <= tall.y || at >= bottom(tall)) {
      cut.push_back(tall);
      continue;
    }
    std::vector<int> ink;
    const int x0 = std::clamp(tall.x, 0, width), x1 = std::clamp(tall.x + tall.width, 0, width);
    for (int y = std::max(0, tall.y); y < std::min(height, bottom(tall)); ++y) {
      int n = 0;
      for (int x = x0; x < x1; ++x) n += grey[std::size_t(y) * width + x] < 160;
      ink.push_back(n);
    }
    std::vector<int> inked;
    for (int n : ink)
      if (n > 0) inked.push_back(n);
    if (inked.empty()) {
      cut.push_back(tall);
      continue;
    }
    std::sort(inked.begin(), inked.end());
    int waist = 1 << 30;
    for (int y = at - 1; y <= at + 1; ++y)
      if (y - tall.y >= 0 && y - tall.y < int(ink.size())) waist = std::min(waist, ink[std::size_t(y - tall.y)]);
    if (waist * 2 > inked[inked.size() / 2]) {
      cut.push_back(tall);
      continue;
    }
    cut.push_back({tall.x, tall.y, tall.width, at - tall.y});
    cut.push_back({tall.x, at, tall.width, bottom(tall) - at});
  }
  // 2. Pieces of one row: boxes of like height that share most of their rows and nearly touch
  // sideways (closer than a word space or so) become one line. Columns, buttons and a sidebar
  // beside a page stay apart: their gaps are several text heights wide.
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < cut.size() && !joined; ++i)
      for (std::size_t j = i + 1; j < cut.size() && !joined; ++j) {
        const LineBox &a = cut[i], &b = cut[j];
        const int low = std::min(a.height, b.height), high = std::max(a.height, b.height);
        const int shared = std::min(bottom(a), bottom(b)) - std::max(a.y, b.y);
        const int gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
        if (shared * 10 < low * 6 || high * 10 > low * 15 || gap * 10 > high * 6) continue;
        const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
        const int right = std::max(a.x + a.width, b.x + b.width), low_edge = std::max(bottom(a), bottom(b));
        cut[i] = {left, top, right - left, low_edge - top};
        cut.erase(cut.begin() + std::ptrdiff_t(j));
        joined = true;
      }
  }
  return cut;
}

std::vector<LineBox> split_line_bands(const std::uint8_t* grey, int width, int height, const LineBox& box) {
  const int x0 = std::clamp(box.x, 0, width), x1 = std::clamp(box.x + box.width, 0, width);
  const int y0 = std::clamp(box.y, 0, height), y1 = std::clamp(box.y + box.height, 0, height);
  if (x1 <= x0 || y1 <= y0) return {box};
  const LineBox clipped{x0, y0, x1 - x0, y1 - y0};
  // Ink per row. Rows with little of it (under a tenth of the fullest row: descenders, the tips
  // of ascenders) separate bands; bands under half the tallest one's height (the ascender zone
  // of a serif face, accents, underlines) join their nearest line again.
  std::vector<int> ink(std::size_t(y1 - y0), 0);
  int most = 0;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = grey + std::size_t(y) * width;
    int n = 0;
    for (int x = x0; x < x1; ++x) n += row[x] < 160;
    ink[std::size_t(y - y0)] = n;
    most = std::max(most, n);
  }
  const int blank = std::max(1, most / 10);
  std::vector<std::pair<int, int>> bands;  // [first, last] rows
  for (int y = y0; y < y1; ++y) {
    if (ink[std::size_t(y - y0)] <= blank) continue;
    if (!bands.empty() && bands.back().second == y - 1) bands.back().second = y;
    else bands.emplace_back(y, y);
  }
  std::vector<std::pair<int, int>> lines;
  int tallest = 0;
  for (const auto& b : bands) tallest = std::max(tallest, b.second - b.first + 1);
  for (const auto& b : bands)
    if ((b.second - b.first + 1) * 2 >= tallest) lines.push_back(b);
  std::vector<LineBox> out;
  if (lines.size() < 2) return split_size_runs(grey, width, clipped);
  // Every row belongs to the nearest line, so no ink is lost between them.
  std::vector<std::pair<int, int>> extents = lines;
  for (int y = y0; y < y1; ++y) {
    if (ink[std::size_t(y - y0)] == 0) continue;
    std::size_t nearest = 0;
    int nearest_d = 1 << 30;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int d = y < lines[i].first ? lines[i].first - y : (y > lines[i].second ? y - lines[i].second : 0);
      if (d < nearest_d) nearest = i, nearest_d = d;
    }
    extents[nearest].first = std::min(extents[nearest].first, y);
    extents[nearest].second = std::max(extents[nearest].second, y);
  }
  for (const auto& l : extents)
    for (const LineBox& part : split_size_runs(grey, width, {x0, l.first, x1 - x0, l.second - l.first + 1}))
      out.push_back(part);
  return out;
}

TesseractTextRecognizer::TesseractTextRecognizer(TesseractOptions options) : options_(std::move(options)) {
  if (options_.line_first && options_.line_workers > 0) workers_ = std::make_unique<Workers>(options_.line_workers);
}

TesseractTextRecognizer::~TesseractTextRecognizer() = default;

Result<void, RecognitionError> TesseractTextRecognizer::check_model() {
  send_tesseract_messages_nowhere();
  tesseract::TessBaseAPI api;
  const char* path = options_.data_path.empty() ? nullptr : options_.data_path.c_str();
  if (api.Init(path, "eng", tesseract::OEM_LSTM_ONLY) == 0) return {};
  // The folder Tesseract settled on: the configured one, else $TESSDATA_PREFIX, else its own.
  const char* searched = api.GetDatapath();
  std::string message = "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng).";
  if (searched && *searched) message += std::string(" Searched: ") + searched + "eng.traineddata.";
  return Err{RecognitionError{message, message}};
}

RecognizerLabels TesseractTextRecognizer::labels() const {
  return {"Tesseract OCR (English)", "Tesseract OCR miss", "Tesseract recognition failed: "};
}

Result<RecognizedText, RecognitionError> TesseractTextRecognizer::recognize(const RgbaView& image,
                                                                          const RecognitionRequest& request) {
  if (!image.pixels || image.width == 0 || image.height == 0) return Err{recognition_error("received an empty image")};
  if (request.language != "en-US" && request.language != "en")
    return Err{recognition_error("unsupported recognition language " + request.language)};
  const auto start = Clock::now();
  auto engine = engine_for(options_);
  if (!engine) return Err{engine.error()};
  const auto deadline = Clock::now() + request.timeout;  // a cold engine's making is not counted
  tesseract::TessBaseAPI& api = **engine;
  RecognizedText result;
  RecognitionTimings& timings = result.timings;

  // Colours. The focus's own background decides what is ink, unless that cannot be right; then
  // the whole crop's rule decides, and the focus's reading of its line is tried as well.
  FocusGrey focus;
  if (request.focus) focus = grey_around_point(image, request.focus->first, request.focus->second);
  std::vector<std::uint8_t> alternate;
  std::vector<std::uint8_t> primary;
  if (!focus.grey.empty() && (focus.doubt == FocusDoubt::None || !options_.doubt_focus)) {
    primary = std::move(focus.grey);
    timings.polarity = "focus";
  } else if (!focus.grey.empty()) {
    primary = normalized_grey(image);
    alternate = std::move(focus.grey);
    timings.polarity = focus.doubt == FocusDoubt::InkAsBackground ? "whole crop and focus (ink as background)"
                                                                  : "whole crop and focus (background cut short)";
  } else {
    primary = normalized_grey(image);
    timings.polarity = "whole crop";
  }
  const bool upscale = request.level == RecognitionLevel::Accurate && image.width < options_.upscale_below_width &&
                       options_.upscale > 1.0;
  const double factor = upscale ? options_.upscale : 1.0;
  auto plane = std::make_shared<Plane>(
      scaled_plane(primary, int(image.width), int(image.height), factor, options_.smooth_upscale));
  // Boxes from plane pixels to the pixel size the caller asked for.
  const double sx = (request.box_width ? double(request.box_width) / image.width : 1.0) * double(image.width) / plane->width;
  const double sy =
      (request.box_height ? double(request.box_height) / image.height : 1.0) * double(image.height) / plane->height;
  const auto to_line = [&](const ReadLine& read) {
    std::vector<RecognizedSymbol> symbols = read.symbols;
    for (auto& s : symbols) s.left *= sx, s.right *= sx, s.top *= sy, s.bottom *= sy;
    return RecognizedLine{read.text, read.confidence, split_symbols_into_words(symbols, read.confidence)};
  };
  // The focus in the pixels the boxes are given in.
  const double focus_x = request.focus ? request.focus->first * (request.box_width ? double(request.box_width) / image.width : 1.0) : 0;
  const double focus_y = request.focus ? request.focus->second * (request.box_height ? double(request.box_height) / image.height : 1.0) : 0;
  timings.preprocess_ms = ms_between(start, Clock::now());

  const auto finish = [&](std::vector<ReadLine> lines, std::string path) -> RecognizedText {
    std::sort(lines.begin(), lines.end(), [](const ReadLine& a, const ReadLine& b) {
      const int ca = a.box.y + a.box.height / 2, cb = b.box.y + b.box.height / 2;
      return ca != cb ? ca < cb : a.box.x < b.box.x;
    });
    for (const auto& read : lines) {
      RecognizedLine line = to_line(read);
      if (!line.words.empty()) result.lines.push_back(std::move(line));
    }
    timings.lines_read = result.lines.size();
    timings.path = std::move(path);
    timings.total_ms = ms_between(start, Clock::now());
    return std::move(result);
  };
  const auto whole_crop = [&](std::string path) -> Result<RecognizedText, RecognitionError> {
    auto lines = read_pixels(api, plane->pixels.data(), plane->width, plane->height, plane->width,
                             static_cast<tesseract::PageSegMode>(options_.page_segmentation_mode), deadline,
                             request.timeout, 0, 0, -1e9, 1e9);
    if (!lines) return Err{lines.error()};
    return finish(std::move(*lines), std::move(path));
  };
  if (!options_.line_first) return whole_crop("whole crop");

  // Layout, then the line at the focus.
  const auto layout_start = Clock::now();
  std::vector<LineBox> boxes =
      layout_lines(api, Plane{int(image.width), int(image.height), primary}, double(plane->width) / image.width);
  clear_icons(*plane, boxes);
  timings.layout_ms = ms_between(layout_start, Clock::now());
  const double fx = request.focus ? request.focus->first * factor : 0, fy = request.focus ? request.focus->second * factor : 0;
  const auto line_at = [&](const std::vector<LineBox>& candidates) -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    double best_distance = 0;
    const double grow = 3 * factor;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const LineBox& b = candidates[i];
      if (fx < b.x - grow || fx > b.x + b.width + grow || fy < b.y - grow || fy > b.y + b.height + grow) continue;
      const double d = std::fabs(fx - (b.x + b.width / 2.0)) + 2 * std::fabs(fy - (b.y + b.height / 2.0));
      if (!best || d < best_distance) best = i, best_distance = d;
    }
    return best;
  };
  std::optional<std::size_t> focus_line;
  if (request.focus) {
    focus_line = line_at(boxes);
    if (!focus_line) return whole_crop("whole crop: no line at the focus");
  }

  // The other lines go to the workers, nearest rows first; with a context limit only the rows
  // the caller needs are read at all.
  auto batch = std::make_shared<LineBatch>();
  batch->plane = plane;
  batch->options = options_;
  batch->deadline = deadline;
  batch->timeout = request.timeout;
  const std::vector<int> rows = text_rows(boxes, factor);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (!focus_line || i != *focus_line) order.push_back(i);
  if (focus_line) {
    const int focus_row = rows[*focus_line];
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::abs(rows[a] - focus_row) < std::abs(rows[b] - focus_row);
    });
    if (request.context_lines)
      std::erase_if(order, [&](std::size_t i) { return std::size_t(std::abs(rows[i] - focus_row)) > *request.context_lines; });
  }
  for (std::size_t i : order) batch->strips.push_back(strip_for(boxes, i, *plane, options_.strip_margin));
  batch->limit = batch->strips.size();
  batch->results.resize(batch->limit);
  if (workers_)
    for (std::size_t k = 0; k < std::min(workers_->size(), batch->limit); ++k) workers_->post([batch] { batch->drain(); });
  struct Abandon {
    LineBatch& batch;
    ~Abandon() { batch.abandoned = true; }
  } abandon_on_exit{*batch};

  std::vector<ReadLine> lines;
  if (focus_line) {
    auto read = read_strip(api, *plane, strip_for(boxes, *focus_line, *plane, options_.strip_margin), deadline,
                           request.timeout);
    if (!read) return Err{read.error()};
    RecognizedLine as_line = to_line(*read);
    float fit = fit_to_focus(as_line.words, focus_x, focus_y);
    // Read both ways: the focus's own colours over the same line; the better fit to the focus
    // wins, then the engine's confidence. The focus's reading is the one in doubt here, so on
    // a like fit it must be clearly surer: a region cut short reads a fragment ("a" of "at")
    // with as high a confidence as the whole line.
    if (!alternate.empty()) {
      Plane other = scaled_plane(alternate, int(image.width), int(image.height), factor, options_.smooth_upscale);
      std::vector<LineBox> other_boxes =
          layout_lines(api, Plane{int(image.width), int(image.height), alternate}, double(other.width) / image.width);
      clear_icons(other, other_boxes);
      if (const auto other_line = line_at(other_boxes)) {
        auto other_read = read_strip(api, other, strip_for(other_boxes, *other_line, other, options_.strip_margin),
                                     deadline, request.timeout);
        if (!other_read) return Err{other_read.error()};
        const RecognizedLine other_as_line = to_line(*other_read);
        const float other_fit = fit_to_focus(other_as_line.words, focus_x, focus_y);
        if (other_fit > fit || (other_fit == fit && other_read->confidence > read->confidence + 0.1f)) {
          read = std::move(other_read);
          fit = other_fit;
          timings.polarity += ", focus read kept";
        }
      }
    }
    if (fit == 0) {
      batch->abandoned = true;
      return whole_crop("whole crop: the line at the focus gave no word");
    }
    timings.focus_line_ms = ms_between(start, Clock::now());
    lines.push_back(std::move(*read));
  }
  batch->drain();  // this thread reads lines too once its own is done
  batch->wait_for_all();
  for (auto& read : batch->results) {
    if (!read) continue;
    if (!*read) {
      // A line the engine could not read is left out; running out of time fails the whole call.
      if (Clock::now() >= deadline) return Err{read->error()};
      continue;
    }
    lines.push_back(std::move(**read));
  }
  return finish(std::move(lines), "lines");
}

Result<void, RecognitionError> TesseractTextRecognizer::warm_up(std::stop_token stop) {
  // A few dark bars on white: enough for an engine to load and run its recogniser once.
  constexpr std::uint32_t w = 96, h = 24;
  auto rgba = std::make_shared<std::vector<std::uint8_t>>(w * h * 4, 255);
  for (std::uint32_t y = 6; y < 18; ++y)
    for (std::uint32_t x = 8; x < 88; ++x)
      if ((x / 4) % 3 == 0)
        for (int c = 0; c < 3; ++c) (*rgba)[(y * w + x) * 4 + c] = 0;
  // Each step checks the stop first: making an engine cannot be interrupted, so a quit during the
  // warm-up waits for at most the one being made on each thread.
  const auto warm_here = [options = options_, rgba](const std::stop_token& stop) -> Result<void, RecognitionError> {
    if (stop.stop_requested()) return {};
    auto engine = engine_for(options);
    if (!engine) return Err{engine.error()};
    if (stop.stop_requested()) return {};
    std::vector<std::uint8_t> grey(std::size_t(w) * h);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = (*rgba)[i * 4];
    auto read = read_pixels(**engine, grey.data(), int(w), int(h), int(w), tesseract::PSM_SINGLE_LINE,
                            Clock::now() + std::chrono::seconds(30), std::chrono::seconds(30), 0, 0, -1e9, 1e9);
    if (!read) return Err{read.error()};
    if (stop.stop_requested()) return {};
    // The layout and the whole-crop read are first-time slow as well.
    const Plane plane{int(w), int(h), grey};
    (void)layout_lines(**engine, plane, 1.0);
    auto whole = read_pixels(**engine, grey.data(), int(w), int(h), int(w),
                             static_cast<tesseract::PageSegMode>(options.page_segmentation_mode),
                             Clock::now() + std::chrono::seconds(30), std::chrono::seconds(30), 0, 0, -1e9, 1e9);
    if (!whole) return Err{whole.error()};
    return {};
  };

  // The workers warm their engines while this thread makes its own, rather than after it: the
  // warm-up then costs about one engine's time instead of one per thread. Each job waits at the
  // latch until all have started, so that no worker takes two and leaves another cold.
  struct WorkerWarmUp {
    std::latch started;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::size_t finished = 0;
    std::optional<RecognitionError> failure;
    explicit WorkerWarmUp(std::size_t n) : started(std::ptrdiff_t(n)) {}
  };
  const std::size_t n = workers_ ? workers_->size() : 0;
  auto workers_warm = std::make_shared<WorkerWarmUp>(n);
  for (std::size_t i = 0; i < n; ++i)
    workers_->post([workers_warm, warm_here, stop] {
      workers_warm->started.arrive_and_wait();
      auto warmed = warm_here(stop);
      std::lock_guard lock(workers_warm->mutex);
      if (!warmed && !workers_warm->failure) workers_warm->failure = warmed.error();
      ++workers_warm->finished;
      workers_warm->changed.notify_all();
    });
  auto here = warm_here(stop);
  {
    // Workers never block for long, but a quit need not wait for them either.
    std::unique_lock lock(workers_warm->mutex);
    workers_warm->changed.wait(lock, stop, [&] { return workers_warm->finished == n; });
    if (stop.stop_requested()) return {};
    if (!here) return here;
    if (workers_warm->failure) return Err{*workers_warm->failure};
  }
  // Then one whole read of a lookup-sized crop: the first one at that size pays for buffers,
  // scaling and layout that the small image above never needed. Lines of word-like blocks, so
  // the layout finds lines and the workers read strips as in a lookup.
  constexpr std::uint32_t cw = 320, ch = 180;
  std::vector<std::uint8_t> crop(cw * ch * 4, 255);
  for (std::uint32_t line = 0; line < 7; ++line)
    for (std::uint32_t y = 12 + line * 23; y < 12 + line * 23 + 11; ++y)
      for (std::uint32_t x = 10; x < 300; ++x)
        if ((x / 3) % 2 == 0 && (x / 37) % 4 != 3)
          for (int c = 0; c < 3; ++c) crop[(y * cw + x) * 4 + c] = 20;
  RecognitionRequest request;
  request.focus = std::pair{120.0, 86.0};
  request.timeout = std::chrono::seconds(30);
  if (auto read = recognize({crop.data(), cw, ch, cw * 4}, request); !read) return Err{read.error()};
  return {};
}

}  // namespace qm::platform
