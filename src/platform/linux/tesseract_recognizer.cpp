#include "platform/linux/tesseract_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/linux/tesseract_engines.h"
#include "platform/linux/tesseract_labels.h"
#include "platform/word_split.h"
#include "qm/ocr_band.h"
#include "qm/ocr_prep.h"
#include "qm/text.h"

namespace qm::platform {
namespace {

using Clock = std::chrono::steady_clock;
using ocr_prep::GreyPlane;
using ocr_prep::LineBox;
using ocr_prep::Strip;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string trimmed_text(char* raw) {
  std::unique_ptr<char[]> owned(raw);
  return raw ? std::string(text::trim(raw)) : std::string();
}

GreyPlane scaled_plane(const std::vector<std::uint8_t>& grey, int width, int height, double factor, bool smooth) {
  const QImage source(grey.data(), width, height, width, QImage::Format_Grayscale8);
  const QImage scaled = factor > 1.0 ? source.scaled(int(std::lround(width * factor)), int(std::lround(height * factor)),
                                                     Qt::IgnoreAspectRatio,
                                                     smooth ? Qt::SmoothTransformation : Qt::FastTransformation)
                                     : source;
  GreyPlane plane{scaled.width(), scaled.height(), {}};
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
// come out as lines of their own), then mended and split into bands (ocr_prep::text_lines). The layout
// runs at the crop's own size, four times cheaper than at twice the size and as good at finding
// lines; the boxes are then scaled by `factor` to the plane that is read.
std::vector<LineBox> layout_lines(tesseract::TessBaseAPI& api, const GreyPlane& plane, double factor) {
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
  return ocr_prep::text_lines(plane, std::move(found), factor);
}

Result<ReadLine, RecognitionError> read_strip(tesseract::TessBaseAPI& api, const GreyPlane& plane, const Strip& strip,
                                               Clock::time_point deadline, std::chrono::milliseconds timeout) {
  // The strip is copied into an image of its own: on Tesseract 5.3 a rectangle set inside the
  // whole image read some lines as garbage that the same pixels read right on their own.
  const LineBox& c = strip.copy;
  std::vector<std::uint8_t> pixels(std::size_t(c.width) * c.height);
  for (int y = 0; y < c.height; ++y)
    std::copy_n(plane.row(c.y + y) + c.x, c.width, pixels.begin() + std::ptrdiff_t(y) * c.width);
  ocr_prep::separate_line_text(pixels.data(), c.width, c.height,
                               {strip.core.x - c.x, strip.core.y - c.y, strip.core.width, strip.core.height});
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

float fit_to_focus(const std::vector<VisionWord>& words, double fx, double fy) {
  for (const auto& w : words)
    if (fx >= w.x - 3 && fx <= w.x + w.width + 3 && fy >= w.y - 3 && fy <= w.y + w.height + 3) return 1.0f;
  return 0.0f;
}

// The lines the workers read: each strip's reading lands at its index, written once by the
// thread that read it and looked at only after the batch's wait.
struct LineReads {
  std::shared_ptr<const GreyPlane> plane;
  std::vector<Strip> strips;
  Clock::time_point deadline;
  std::chrono::milliseconds timeout{0};
  std::vector<std::optional<Result<ReadLine, RecognitionError>>> results;
};

std::shared_ptr<EngineBatch> line_batch(const std::shared_ptr<LineReads>& reads, const std::string& data_path) {
  return std::make_shared<EngineBatch>(
      reads->strips.size(), data_path,
      [reads](std::size_t i, Result<tesseract::TessBaseAPI*, RecognitionError> engine) {
        // Making a cold engine is not reading: the time-out counts from when this thread can read,
        // and never past the call's own deadline by more than one line's time-out.
        const auto read_deadline = std::max(reads->deadline, Clock::now() + reads->timeout / 2);
        reads->results[i] = engine ? read_strip(**engine, *reads->plane, reads->strips[i], read_deadline, reads->timeout)
                                   : Result<ReadLine, RecognitionError>(Err{engine.error()});
      });
}

LineBox scaled_box(const LineBox& b, double factor) {
  return {int(std::floor(b.x * factor)), int(std::floor(b.y * factor)), int(std::ceil(b.width * factor)),
          int(std::ceil(b.height * factor))};
}

// Whether a layout line lies in the band's rows (its centre row within them) and overlaps it
// sideways; and whether it lies wholly within the band's columns (with `slack`): such a line is
// already read. One that reaches further is read too, and its symbols within the band left out.
bool meets_band(const LineBox& line, const LineBox& band) {
  const double centre = line.y + line.height / 2.0;
  return centre >= band.y && centre < band.y + band.height && line.x < band.x + band.width &&
         band.x < line.x + line.width;
}
bool covered_by(const LineBox& line, const LineBox& band, int slack) {
  return meets_band(line, band) && line.x >= band.x - slack && line.x + line.width <= band.x + band.width + slack;
}

// The layout pass for the lines other than the pointer's, on a worker while the caller reads the
// pointer's line: it lays out the crop, leaves out the lines the pointer's band covers, and hands
// the others to the workers (`lines`), nearest rows first. Written by the worker that runs it,
// looked at by the caller only after the layout batch's wait.
struct LayoutForOthers {
  std::vector<std::uint8_t> grey;  // the crop's own size, as the layout reads it
  int width = 0, height = 0;
  double factor = 1.0;
  LineBox band;  // the pointer's line, in plane pixels
  int strip_margin = 0;
  std::string data_path;
  std::shared_ptr<LineReads> reads;  // its plane is the one the caller keeps
  std::shared_ptr<EngineBatch> lines;
  std::atomic<bool> abandoned{false};
};

std::shared_ptr<EngineBatch> layout_batch(const std::shared_ptr<LayoutForOthers>& job, EnginePool& engines) {
  return std::make_shared<EngineBatch>(
      1, job->data_path, [job, &engines](std::size_t, Result<tesseract::TessBaseAPI*, RecognitionError> engine) {
        if (!engine || job->abandoned) return;
        // The plane is the reads' own: no strip is cut from it until the icons are cleared here.
        auto plane = std::const_pointer_cast<GreyPlane>(job->reads->plane);
        std::vector<LineBox> boxes =
            layout_lines(**engine, GreyPlane{job->width, job->height, std::move(job->grey)}, job->factor);
        ocr_prep::clear_icons(*plane, boxes);
        // Ordered around the band as if it were one of the layout's lines.
        std::vector<LineBox> merged;
        std::vector<std::size_t> source;
        for (std::size_t i = 0; i < boxes.size(); ++i)
          if (!covered_by(boxes[i], job->band, 3 * job->strip_margin)) merged.push_back(boxes[i]), source.push_back(i);
        const auto at = std::find_if(merged.begin(), merged.end(), [&](const LineBox& b) {
          const int cb = b.y + b.height / 2, cf = job->band.y + job->band.height / 2;
          return cb != cf ? cb > cf : b.x > job->band.x;
        });
        const std::size_t band_index = std::size_t(at - merged.begin());
        merged.insert(at, job->band);
        source.insert(source.begin() + std::ptrdiff_t(band_index), boxes.size());
        for (std::size_t i : ocr_prep::reading_order(merged, job->factor, band_index, std::nullopt))
          job->reads->strips.push_back(
              ocr_prep::strip_for(boxes, source[i], plane->width, plane->height, job->strip_margin));
        job->reads->results.resize(job->reads->strips.size());
        if (job->abandoned) return;
        job->lines = line_batch(job->reads, job->data_path);
        engines.share(job->lines);
        job->lines->drain();
      });
}

// One recognize call on this thread's engine: the crop's grey plane at the reading size, how its
// boxes map back to the caller's pixels, and the reading order. The line at the focus is read
// here while the pool reads the others, nearest rows first.
class CropReading {
 public:
  CropReading(tesseract::TessBaseAPI& api, const TesseractOptions& options, const RgbaView& image,
              const RecognitionRequest& request, Clock::time_point start)
      : api_(api), options_(options), image_(image), request_(request), start_(start),
        deadline_(Clock::now() + request.timeout) {}  // a cold engine's making is not counted

  Result<RecognizedText, RecognitionError> read(EnginePool& engines);

 private:
  void prepare();
  // Reads by the alternate grey from now on; false when there is none.
  bool take_alternate();
  // The pointer's line found from the ink rows around it and read first; none when no line was
  // found there or it gave no word at the focus, and the layout's lines are read instead.
  std::optional<Result<RecognizedText, RecognitionError>> read_band_first(EnginePool& engines);
  Result<RecognizedText, RecognitionError> read_after_layout(EnginePool& engines);
  [[nodiscard]] RecognizedLine to_line(const ReadLine& read) const;
  RecognizedText finish(std::vector<ReadLine> lines, std::string path);
  Result<RecognizedText, RecognitionError> whole_crop(std::string path);
  [[nodiscard]] std::optional<std::size_t> line_at_focus(const std::vector<LineBox>& boxes) const;
  [[nodiscard]] Strip strip_of(const std::vector<LineBox>& boxes, std::size_t i, const GreyPlane& plane) const {
    return ocr_prep::strip_for(boxes, i, plane.width, plane.height, options_.strip_margin);
  }
  // The line at the focus, read both ways when the colours are in doubt; none when it gave no word.
  Result<std::optional<ReadLine>, RecognitionError> read_focus_line(const std::vector<LineBox>& boxes,
                                                                    std::size_t focus_line);

  tesseract::TessBaseAPI& api_;
  const TesseractOptions& options_;
  const RgbaView& image_;
  const RecognitionRequest& request_;
  const Clock::time_point start_;
  const Clock::time_point deadline_;
  RecognizedText result_;
  ocr_prep::CropGrey colours_;
  double factor_ = 1.0;
  std::shared_ptr<GreyPlane> plane_;
  double sx_ = 1, sy_ = 1;            // plane pixels to the caller's box pixels
  double focus_x_ = 0, focus_y_ = 0;  // the focus in the caller's box pixels
};

void CropReading::prepare() {
  const ocr_prep::RgbaView pixels{image_.pixels, image_.width, image_.height, image_.bytes_per_line};
  colours_ = ocr_prep::crop_grey(pixels, request_.focus, options_.doubt_focus);
  result_.timings.polarity = colours_.polarity;
  const bool upscale = request_.level == RecognitionLevel::Accurate && image_.width < options_.upscale_below_width &&
                       options_.upscale > 1.0;
  factor_ = upscale ? options_.upscale : 1.0;
  plane_ = std::make_shared<GreyPlane>(
      scaled_plane(colours_.primary, int(image_.width), int(image_.height), factor_, options_.smooth_upscale));
  const double box_x = request_.box_width ? double(request_.box_width) / image_.width : 1.0;
  const double box_y = request_.box_height ? double(request_.box_height) / image_.height : 1.0;
  sx_ = box_x * double(image_.width) / plane_->width;
  sy_ = box_y * double(image_.height) / plane_->height;
  focus_x_ = request_.focus ? request_.focus->first * box_x : 0;
  focus_y_ = request_.focus ? request_.focus->second * box_y : 0;
  result_.timings.preprocess_ms = ms_between(start_, Clock::now());
}

bool CropReading::take_alternate() {
  if (colours_.alternate.empty()) return false;
  colours_.primary = std::move(colours_.alternate);
  colours_.alternate.clear();
  plane_ = std::make_shared<GreyPlane>(
      scaled_plane(colours_.primary, int(image_.width), int(image_.height), factor_, options_.smooth_upscale));
  result_.timings.polarity += ", focus read kept";
  return true;
}

RecognizedLine CropReading::to_line(const ReadLine& read) const {
  std::vector<RecognizedSymbol> symbols = read.symbols;
  for (auto& s : symbols) s.left *= sx_, s.right *= sx_, s.top *= sy_, s.bottom *= sy_;
  return RecognizedLine{read.text, read.confidence, split_symbols_into_words(symbols, read.confidence)};
}

// The lines in reading order (by centre row, then from the left), those with words only.
RecognizedText CropReading::finish(std::vector<ReadLine> lines, std::string path) {
  std::sort(lines.begin(), lines.end(), [](const ReadLine& a, const ReadLine& b) {
    const int ca = a.box.y + a.box.height / 2, cb = b.box.y + b.box.height / 2;
    return ca != cb ? ca < cb : a.box.x < b.box.x;
  });
  for (const auto& read : lines) {
    RecognizedLine line = to_line(read);
    if (!line.words.empty()) result_.lines.push_back(std::move(line));
  }
  RecognitionTimings& timings = result_.timings;
  timings.lines_read = result_.lines.size();
  timings.path = std::move(path);
  timings.total_ms = ms_between(start_, Clock::now());
  return std::move(result_);
}

Result<RecognizedText, RecognitionError> CropReading::whole_crop(std::string path) {
  auto lines = read_pixels(api_, plane_->pixels.data(), plane_->width, plane_->height, plane_->width,
                           static_cast<tesseract::PageSegMode>(options_.page_segmentation_mode), deadline_,
                           request_.timeout, 0, 0, -1e9, 1e9);
  if (!lines) return Err{lines.error()};
  return finish(std::move(*lines), std::move(path));
}

std::optional<std::size_t> CropReading::line_at_focus(const std::vector<LineBox>& boxes) const {
  return ocr_prep::line_at(boxes, request_.focus->first * factor_, request_.focus->second * factor_, 3 * factor_);
}

Result<std::optional<ReadLine>, RecognitionError> CropReading::read_focus_line(const std::vector<LineBox>& boxes,
                                                                               std::size_t focus_line) {
  auto read = read_strip(api_, *plane_, strip_of(boxes, focus_line, *plane_), deadline_, request_.timeout);
  if (!read) return Err{read.error()};
  float fit = fit_to_focus(to_line(*read).words, focus_x_, focus_y_);
  // Read both ways: the focus's own colours over the same line; the better fit to the focus
  // wins, then the engine's confidence. The focus's reading is the one in doubt here, so on
  // a like fit it must be clearly surer: a region cut short reads a fragment ("a" of "at")
  // with as high a confidence as the whole line.
  if (!colours_.alternate.empty()) {
    const std::vector<std::uint8_t>& alternate = colours_.alternate;
    GreyPlane other = scaled_plane(alternate, int(image_.width), int(image_.height), factor_, options_.smooth_upscale);
    std::vector<LineBox> other_boxes = layout_lines(api_, GreyPlane{int(image_.width), int(image_.height), alternate},
                                                    double(other.width) / image_.width);
    ocr_prep::clear_icons(other, other_boxes);
    if (const auto other_line = line_at_focus(other_boxes)) {
      auto other_read = read_strip(api_, other, strip_of(other_boxes, *other_line, other), deadline_, request_.timeout);
      if (!other_read) return Err{other_read.error()};
      const float other_fit = fit_to_focus(to_line(*other_read).words, focus_x_, focus_y_);
      if (other_fit > fit || (other_fit == fit && other_read->confidence > read->confidence + 0.1f)) {
        read = std::move(other_read);
        fit = other_fit;
        result_.timings.polarity += ", focus read kept";
      }
    }
  }
  if (fit == 0) return std::optional<ReadLine>();
  return std::optional<ReadLine>(std::move(*read));
}

Result<RecognizedText, RecognitionError> CropReading::read(EnginePool& engines) {
  prepare();
  if (!options_.line_first) return whole_crop("whole crop");
  // Colours in doubt are read both ways, each from its own layout.
  if (request_.focus && colours_.alternate.empty())
    if (auto read = read_band_first(engines)) return std::move(*read);
  return read_after_layout(engines);
}

std::optional<Result<RecognizedText, RecognitionError>> CropReading::read_band_first(EnginePool& engines) {
  const auto band_start = Clock::now();
  const int w = int(image_.width), h = int(image_.height);
  const std::size_t around = request_.context_lines.value_or(0);
  const auto found = ocr_prep::lines_at_pointer(GreyPlane{w, h, colours_.primary}, request_.focus->first,
                                                request_.focus->second, around);
  if (!found) return std::nullopt;
  // The band's lines in plane pixels, on a plane of their own: the layout's path, taken when the
  // band gives no word, clears the icons of its own lines.
  std::vector<LineBox> boxes;
  for (const LineBox& b : found->lines) boxes.push_back(scaled_box(b, factor_));
  auto band_plane = std::make_shared<GreyPlane>(*plane_);
  ocr_prep::clear_icons(*band_plane, boxes);
  result_.timings.layout_ms = ms_between(band_start, Clock::now());
  const Strip focus_strip = strip_of(boxes, found->pointer, *band_plane);

  // The other lines: with a number of context rows, the band's own lines within them, read by the
  // workers at once; else every line of the crop, from a layout pass on a worker alongside.
  auto reads = std::make_shared<LineReads>();
  reads->deadline = deadline_;
  reads->timeout = request_.timeout;
  std::shared_ptr<EngineBatch> batch;
  std::shared_ptr<LayoutForOthers> layout;
  if (request_.context_lines) {
    reads->plane = band_plane;
    for (std::size_t i : ocr_prep::reading_order(boxes, factor_, found->pointer, request_.context_lines))
      reads->strips.push_back(strip_of(boxes, i, *band_plane));
    reads->results.resize(reads->strips.size());
    batch = line_batch(reads, options_.data_path);
  } else {
    reads->plane = std::make_shared<GreyPlane>(*plane_);
    layout = std::make_shared<LayoutForOthers>();
    layout->grey = colours_.primary;
    layout->width = w, layout->height = h;
    layout->factor = double(plane_->width) / w;
    layout->band = focus_strip.core;
    layout->strip_margin = options_.strip_margin;
    layout->data_path = options_.data_path;
    layout->reads = reads;
    batch = layout_batch(layout, engines);
  }
  engines.share(batch);
  // Everything the workers touch is shared with them, so a return before they are done leaves
  // them only to finish what they took.
  struct Abandon {
    EngineBatch& batch;
    LayoutForOthers* layout;
    ~Abandon() {
      batch.abandon();
      if (layout) layout->abandoned = true;
    }
  } abandon_on_exit{*batch, layout.get()};

  auto read = read_strip(api_, *band_plane, focus_strip, deadline_, request_.timeout);
  if (!read) return Result<RecognizedText, RecognitionError>(Err{read.error()});
  if (fit_to_focus(to_line(*read).words, focus_x_, focus_y_) == 0) return std::nullopt;
  result_.timings.focus_line_ms = ms_between(start_, Clock::now());
  if (request_.on_focus_line) request_.on_focus_line(to_line(*read));
  std::vector<ReadLine> lines;
  lines.push_back(std::move(*read));
  batch->drain();  // this thread reads lines too once its own is done
  batch->wait_for_all();
  if (layout && layout->lines) {
    layout->lines->drain();
    layout->lines->wait_for_all();
  }
  const LineBox& band = focus_strip.core;
  for (auto& other : reads->results) {
    if (!other) continue;
    if (!*other) {
      if (Clock::now() >= deadline_) return Result<RecognizedText, RecognitionError>(Err{other->error()});
      continue;
    }
    ReadLine& line = **other;
    if (layout && meets_band(line.box, band))
      std::erase_if(line.symbols, [&](const RecognizedSymbol& s) {
        const double cx = (s.left + s.right) / 2, cy = (s.top + s.bottom) / 2;
        return cx >= band.x && cx < band.x + band.width && cy >= band.y && cy < band.y + band.height;
      });
    if (!line.symbols.empty()) lines.push_back(std::move(line));
  }
  return finish(std::move(lines), "lines");
}

Result<RecognizedText, RecognitionError> CropReading::read_after_layout(EnginePool& engines) {
  // Layout, then the line at the focus.
  const auto layout_start = Clock::now();
  const auto lay_out = [&] {
    std::vector<LineBox> found = layout_lines(api_, GreyPlane{int(image_.width), int(image_.height), colours_.primary},
                                              double(plane_->width) / image_.width);
    ocr_prep::clear_icons(*plane_, found);
    return found;
  };
  std::vector<LineBox> boxes = lay_out();
  std::optional<std::size_t> focus_line;
  if (request_.focus) {
    focus_line = line_at_focus(boxes);
    // No line there the whole crop's way, where the colour at the focus is the ink (light
    // letters on a filled button are a dark block then): the word's own background is read
    // before giving up on the line.
    if (!focus_line && colours_.doubt == ocr_prep::FocusDoubt::InkAsBackground && take_alternate()) {
      boxes = lay_out();
      focus_line = line_at_focus(boxes);
    }
    if (!focus_line) return whole_crop("whole crop: no line at the focus");
  }
  result_.timings.layout_ms = ms_between(layout_start, Clock::now());

  // The other lines go to the workers while this thread reads the focus's.
  auto reads = std::make_shared<LineReads>();
  reads->plane = plane_;
  reads->deadline = deadline_;
  reads->timeout = request_.timeout;
  for (std::size_t i : ocr_prep::reading_order(boxes, factor_, focus_line, request_.context_lines))
    reads->strips.push_back(strip_of(boxes, i, *plane_));
  reads->results.resize(reads->strips.size());
  const auto batch = line_batch(reads, options_.data_path);
  engines.share(batch);
  struct Abandon {
    EngineBatch& batch;
    ~Abandon() { batch.abandon(); }
  } abandon_on_exit{*batch};

  std::vector<ReadLine> lines;
  if (focus_line) {
    auto read = read_focus_line(boxes, *focus_line);
    if (!read) return Err{read.error()};
    if (!*read) {
      batch->abandon();
      return whole_crop("whole crop: the line at the focus gave no word");
    }
    result_.timings.focus_line_ms = ms_between(start_, Clock::now());
    if (request_.on_focus_line) request_.on_focus_line(to_line(**read));
    lines.push_back(std::move(**read));
  }
  batch->drain();  // this thread reads lines too once its own is done
  batch->wait_for_all();
  for (auto& read : reads->results) {
    if (!read) continue;
    if (!*read) {
      // A line the engine could not read is left out; running out of time fails the whole call.
      if (Clock::now() >= deadline_) return Err{read->error()};
      continue;
    }
    lines.push_back(std::move(**read));
  }
  return finish(std::move(lines), "lines");
}

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer(TesseractOptions options)
    : options_(std::move(options)),
      engines_(std::make_unique<EnginePool>(options_.line_first ? options_.line_workers : 0)) {}

TesseractTextRecognizer::~TesseractTextRecognizer() = default;

Result<void, RecognitionError> TesseractTextRecognizer::check_model() { return check_english_model(options_.data_path); }

RecognizerLabels TesseractTextRecognizer::labels() const { return tesseract_labels(); }

Result<RecognizedText, RecognitionError> TesseractTextRecognizer::recognize(const RgbaView& image,
                                                                          const RecognitionRequest& request) {
  if (!image.pixels || image.width == 0 || image.height == 0) return Err{recognition_error("received an empty image")};
  if (request.language != "en-US" && request.language != "en")
    return Err{recognition_error("unsupported recognition language " + request.language)};
  const auto start = Clock::now();
  auto engine = engine_for(options_.data_path);
  if (!engine) return Err{engine.error()};
  return CropReading(**engine, options_, image, request, start).read(*engines_);
}

Result<void, RecognitionError> TesseractTextRecognizer::warm_up(std::stop_token stop) {
  auto warmed = engines_->warm_everywhere(options_.data_path, options_.page_segmentation_mode, stop);
  if (!warmed) return warmed;
  if (stop.stop_requested()) return {};
  // Then one read of a lookup-sized crop: the first one at that size pays for buffers, scaling
  // and layout that the small image of the engines' warm-up never needed.
  const WarmUpCrop crop = warm_up_crop();
  RecognitionRequest request;
  request.focus = crop.focus;
  request.timeout = std::chrono::seconds(30);
  if (auto read = recognize({crop.rgba.data(), crop.width, crop.height, crop.width * 4}, request); !read)
    return Err{read.error()};
  return {};
}

}  // namespace qm::platform
