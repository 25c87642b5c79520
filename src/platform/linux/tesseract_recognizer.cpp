#include "platform/linux/tesseract_recognizer.h"

#include <sched.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>

#include "platform/linux/tesseract_engines.h"
#include "platform/linux/tesseract_labels.h"
#include "platform/linux/tesseract_line_reads.h"
#include "platform/recognition_languages.h"
#include "platform/word_split.h"
#include "qm/ocr_band.h"
#include "qm/ocr_prep.h"

namespace qm::platform {
namespace {

using Clock = std::chrono::steady_clock;
using ocr_prep::GreyPlane;
using ocr_prep::LineBox;
using ocr_prep::Strip;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The English one-letter capitals ("A", "I") run into the word after them when the space
// between is narrow ("A well-known" read "Awell-known"), and the engine's boxes for the two
// letters overlap then. The crop's own pixels decide: a blank gap after the letter at least a
// fifth of the line's height wide, and twice as wide as any gap between the letters after it, is a
// word space. (A small "a" is left alone: in "are" and "and" its gap to the next letter passes.
// An "I" needs a wider gap: see below.)
// `symbols` are in plane pixels, `to_image` image pixels per plane pixel.
void split_lone_letters(std::vector<RecognizedSymbol>& symbols, const RgbaView& image, double to_image) {
  const auto colour = [&](int x, int y) {
    const std::uint8_t* p = image.pixels + std::size_t(y) * image.bytes_per_line + std::size_t(x) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    const RecognizedSymbol &letter = symbols[i], &next = symbols[i + 1];
    if ((i > 0 && !letter.starts_word) || next.starts_word || (letter.text != "A" && letter.text != "I") ||
        next.text.size() != 1 || next.text[0] < 'a' || next.text[0] > 'z')
      continue;
    std::size_t last = i + 1;
    while (last + 1 < symbols.size() && !symbols[last + 1].starts_word) ++last;
    double top = letter.top, bottom = letter.bottom;
    for (std::size_t k = i; k <= last; ++k) top = std::min(top, symbols[k].top), bottom = std::max(bottom, symbols[k].bottom);
    const int x0 = std::clamp(int(letter.left * to_image), 0, int(image.width) - 1);
    const int x1 = std::clamp(int(std::ceil(symbols[last].right * to_image)), 0, int(image.width) - 1);
    const int y0 = std::clamp(int(top * to_image), 0, int(image.height) - 1);
    const int y1 = std::clamp(int(std::ceil(bottom * to_image)), 0, int(image.height) - 1);
    if (x1 <= x0 || y1 <= y0) continue;
    // The background: the colour of the box's corners' row above the letters, taken as the most
    // frequent along the box's top and bottom rows.
    std::vector<std::pair<std::array<int, 3>, int>> counts;
    for (const int y : {y0, y1})
      for (int x = x0; x <= x1; ++x) {
        const auto c = colour(x, y);
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == c; });
        if (it == counts.end()) counts.emplace_back(c, 1); else ++it->second;
      }
    const auto bg = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                    })->first;
    const auto blank = [&](int x) {
      for (int y = y0; y <= y1; ++y) {
        const auto c = colour(x, y);
        const int dr = c[0] - bg[0], dg = c[1] - bg[1], db = c[2] - bg[2];
        if (dr * dr + dg * dg + db * db > 48 * 48) return false;
      }
      return true;
    };
    // Blank runs after the letter's middle: the first is the candidate space.
    std::vector<std::pair<int, int>> runs;  // [first, last] columns
    for (int x = int((letter.left + letter.right) / 2 * to_image); x <= x1; ++x)
      if (blank(x)) {
        if (!runs.empty() && runs.back().second == x - 1) runs.back().second = x;
        else runs.emplace_back(x, x);
      }
    if (runs.empty()) continue;
    const int gap = runs[0].second - runs[0].first + 1;
    int widest_after = 1;
    for (std::size_t k = 1; k < runs.size(); ++k)
      if (runs[k].second < x1) widest_after = std::max(widest_after, runs[k].second - runs[k].first + 1);
    if (gap * 5 < (y1 - y0 + 1) || gap < 2 * widest_after || runs[0].first >= (next.left + next.right) / 2 * to_image)
      continue;
    // An "I" stands apart from the small letters after it in its own word ("Income", "Into"): its
    // sidebearings are wide, about a quarter of its height between it and an "n". A space after
    // it is wider still, over half its height; the cut needs two fifths.
    if (letter.text == "I" && gap * 5 < 2 * (letter.bottom - letter.top) * to_image) continue;
    symbols[i].right = std::min(letter.right, runs[0].first / to_image);
    symbols[i + 1].left = std::max(next.left, (runs[0].second + 1) / to_image);
    symbols[i + 1].starts_word = true;
  }
}

// Whether two greys of a crop (dark ink on white) show the same ink around the focus, over the
// window of a word or two (81 x 25 px): at most a quarter of the pixels that are ink in either
// differ. Two ways of telling ink from background that agree there read the focus's line alike.
// (Measured on the Chinese and Japanese tuning pages where the colours at the focus were in
// doubt: the whole crop's grey against the word's background's differed at 1-13 % of the ink,
// where the two really disagreed at 84 %.)
bool same_ink_around(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int w, int h, double fx,
                     double fy) {
  if (a.size() != b.size() || a.size() != std::size_t(w) * std::size_t(h)) return false;
  const int x0 = std::clamp(int(fx) - 40, 0, w), x1 = std::clamp(int(fx) + 41, 0, w);
  const int y0 = std::clamp(int(fy) - 12, 0, h), y1 = std::clamp(int(fy) + 13, 0, h);
  int ink = 0, differ = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const bool in_a = a[std::size_t(y) * w + x] < 128, in_b = b[std::size_t(y) * w + x] < 128;
      ink += in_a || in_b;
      differ += in_a != in_b;
    }
  return ink > 0 && differ * 4 <= ink;
}

// The models of the scripts written in dense characters without spaces: Chinese and Japanese.
bool dense_script(const TesseractModel& model) {
  const RecognitionLanguage* language = language_reading(model.models);
  return language && language->writing == Writing::DenseCells;
}

// How much the pointer's line alone is scaled up before it is read (the plane stays at the
// crop's size), where its box is less than kSmallDenseLine pixels high. The Japanese and
// Simplified Chinese models mistake the small characters of running text for others with more or
// fewer strokes ("電車" read "二車", "隣" "隊", "聚会" "孙会") less often at one and a half times their
// size (bench_ocr --every-word --split tuned, the word under the pointer right at 1x | 1.5x below
// 16 px | 1.5x always: Japanese 98.8 | 99.6 | 99.6 %, Simplified 98.3 | 99.1 | 98.9 %, 2x no
// better and slower). Traditional Chinese reads no better so (97.5 | 97.5 %) and stays as it is.
// The language table holds each one's scale.
constexpr int kSmallDenseLine = 16;
double focus_line_scale(const TesseractModel& model) {
  const RecognitionLanguage* language = language_reading(model.models);
  return language ? language->small_focus_scale : 1.0;
}

// The pointer's line is read across its whole row (Japanese).
bool whole_row_focus(const TesseractModel& model) {
  const RecognitionLanguage* language = language_reading(model.models);
  return language && language->whole_row_focus;
}

// Workers read beside the calling thread, which reads the line the lookup waits for: more of them
// than the cores this process may run on, less the caller's, would share its core and slow that
// read (bench_ocr on two cores: 43 ms for the pointer's line beside three workers, 25 ms beside
// one, as fast as plain Tesseract on that line alone). One core: the caller reads every line.
std::size_t workers_beside_caller(std::size_t wanted) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return wanted;
  return std::min(wanted, std::size_t(std::max(CPU_COUNT(&cores) - 1, 0)));
}

// Whether a core is free for a worker beside the calling thread now: the threads running or ready
// to run (the kernel's count, this one included) leave one of this process's cores idle. Where
// other programs keep them busy, a worker takes its share of the calling thread's core, so the
// other lines wait until the pointer's line is read (bench_ocr on two loaded cores: the pointer's
// word after 1.2 times plain Tesseract's time on its line so, 1.3-1.6 times beside a worker).
bool core_to_spare() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return true;
  std::ifstream load("/proc/loadavg");
  double minute = 0, five = 0, fifteen = 0;
  int running = 0;
  if (!(load >> minute >> five >> fifteen >> running)) return true;
  return running < CPU_COUNT(&cores);
}

// Hands the line at the focus on, then holds the reads of the other lines that have not begun
// for as long as the caller's hold lasts: on two cores they would take the core the caller needs
// to show what that line gave (the overlay's first frame), and they are wanted only after it.
void hand_on_focus_line(const RecognitionRequest& request, const RecognizedLine& line, LineReads& others,
                        RecognitionTimings& timings) {
  timings.lines_begun_before_focus_handed_on = others.begun.load(std::memory_order_relaxed);
  request.on_focus_line(line);
  if (!request.hold_context_lines) return;
  struct Released {
    ReadHold& hold;
    ~Released() { hold.release(); }
  } released{others.hold};
  others.hold.hold();
  request.hold_context_lines();
}

void count_focus_read(RecognitionTimings& timings, const ReadLine& read) {
  timings.focus_strip_ms += read.strip_ms;
  timings.focus_engine_ms += read.engine_ms;
  ++timings.focus_reads;
}

// One recognize call on this thread's engine: the crop's grey plane at the reading size, how its
// boxes map back to the caller's pixels, and the reading order. The line at the focus is read
// here while the pool reads the others, nearest rows first.
class CropReading {
 public:
  CropReading(tesseract::TessBaseAPI& api, const TesseractOptions& options, TesseractModel model,
              const RgbaView& image, const RecognitionRequest& request, Clock::time_point start)
      : api_(api), options_(options), model_(std::move(model)), image_(image), request_(request), start_(start),
        deadline_(Clock::now() + request.timeout) {}  // a cold engine's making is not counted

  // `context` reads the lines around the focus where it has workers (see TesseractOptions).
  Result<RecognizedText, RecognitionError> read(EnginePool& engines, EnginePool& context);

 private:
  void prepare();
  // Reads by the alternate grey from now on; false when there is none.
  bool take_alternate();
  // The pointer's line found from the ink rows around it and read first; none when no line was
  // found there or it gave no word at the focus, and the layout's lines are read instead.
  std::optional<Result<RecognizedText, RecognitionError>> read_band_first(EnginePool& engines);
  // The pointer's band: its lines in plane pixels on a plane of their own, and the pointer's strip.
  struct PointerBand {
    std::vector<LineBox> boxes;
    std::size_t pointer = 0;
    std::shared_ptr<GreyPlane> plane;
    Strip focus_strip;
  };
  // The reads of the lines other than the pointer's, shared with the workers.
  struct OtherReads {
    std::shared_ptr<LineReads> reads;
    std::shared_ptr<EngineBatch> batch;
    std::shared_ptr<LayoutForOthers> layout;  // none when the band's own lines are read
    bool shared = false;                      // with the workers already; else once the band is read
    bool background = false;                  // read by the context workers alone
  };
  // Whether the lines around the focus go to the context workers: only they read them then.
  [[nodiscard]] bool context_in_background() const { return request_.focus && context_->size() > 0; }
  // Waits for the lines of `batch` (those of `reads`) and adds the ones `keep` accepts to `lines`.
  // Read here too unless `background`; read by the context workers, they are waited for until the
  // caller no longer wants them (the line at the focus alone is kept then), and past
  // kContextGrace the lines they have not finished are read here: on a machine kept busy they
  // would not get a core before the call's deadline. Some error when time ran out.
  template <typename Keep>
  std::optional<RecognitionError> await_lines(EngineBatch& batch, LineReads& reads, bool background,
                                              std::vector<ReadLine>& lines, Keep keep);
  std::optional<PointerBand> find_band();
  OtherReads start_other_reads(const PointerBand& band, EnginePool& engines);
  // Waits for the other lines and adds them to `lines`, leaving out what the band already read.
  Result<RecognizedText, RecognitionError> gather_other_reads(std::vector<ReadLine> lines, const OtherReads& others,
                                                              const LineBox& band);
  Result<RecognizedText, RecognitionError> read_after_layout(EnginePool& engines);
  // With no band found: the whole crop laid out on a worker while this thread lays out only the
  // rows around the pointer and reads the line it finds there; that read is kept only where the
  // whole crop's layout gives the same strip of the same pixels, so the words are those of
  // read_after_layout, else the layout's own strip is read.
  Result<RecognizedText, RecognitionError> read_rows_first(EnginePool& engines);
  // The whole crop's layout job, for a worker: the pointer's line and the lines around it.
  std::shared_ptr<LayoutAtFocus> focus_layout_job();
  // The pointer's line as laid out among the rows near it only, read; nothing when those rows
  // are too few or hold no line at the pointer.
  struct RowsGuess {
    std::optional<ReadLine> line;
    Strip strip;
    std::shared_ptr<GreyPlane> plane;
    double layout_ms = 0;  // this thread's layout of the rows
  };
  Result<RowsGuess, RecognitionError> read_rows_near_focus(const LayoutAtFocus& job);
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
  const TesseractModel model_;  // what the workers' engines load for this crop's lines
  // How the pointer's line is read (the lines around it are read as laid out).
  const StripRead focus_read_ = whole_row_focus(model_) ? StripRead::WholeRow : StripRead::AsLaidOut;
  const bool dense_script_ = dense_script(model_);
  // How much the pointer's line is scaled up where it is small (see focus_line_scale).
  const double small_focus_scale_ = focus_line_scale(model_);
  [[nodiscard]] double focus_scale(const Strip& strip) const {
    return strip.core.height < kSmallDenseLine * factor_ ? small_focus_scale_ : 1.0;
  }
  // Where the focus's line is read, in plane pixels, for read_strip to mend dropped letters near
  // it: the scripts with spaces between words.
  [[nodiscard]] std::optional<double> mend_x() const {
    if (dense_script_ || !request_.focus) return std::nullopt;
    return request_.focus->first * factor_;
  }
  const RgbaView& image_;
  const RecognitionRequest& request_;
  EnginePool* context_ = nullptr;  // set by read()
  const Clock::time_point start_;
  const Clock::time_point deadline_;
  RecognizedText result_;
  ocr_prep::CropGrey colours_;
  // The word's own background's grey where it showed the same ink around the focus as the whole
  // crop's (prepare): laid out only where the whole crop's layout has no line at the focus.
  std::vector<std::uint8_t> same_alternate_;
  double factor_ = 1.0;
  // The whole crop's grey at the reading size, made when first wanted: the pointer's band is
  // scaled on its own, and a lookup that reads only the lines around the pointer never needs it.
  GreyPlane& plane();
  std::shared_ptr<GreyPlane> plane_;
  int plane_width_ = 0, plane_height_ = 0;
  double sx_ = 1, sy_ = 1;            // plane pixels to the caller's box pixels
  double focus_x_ = 0, focus_y_ = 0;  // the focus in the caller's box pixels
};

void CropReading::prepare() {
  const ocr_prep::RgbaView pixels{image_.pixels, image_.width, image_.height, image_.bytes_per_line};
  colours_ = ocr_prep::crop_grey(pixels, request_.focus, options_.doubt_focus);
  // A pointer on a dense character or a bold word often has its strokes all round it, so the
  // colour there is taken for the ink and the line would be laid out and read both ways. Where
  // the whole crop's grey and the other one show the same ink around the pointer, one read does
  // (bench_ocr --language zh-Hant, tuning pages: 47 of 92 lookups read twice after a layout, time
  // to the word 1.6 times the floor's; now 1 lookup, 0.9-1.0 times, the same words read. Bold
  // words on browser-rendered tuning screens: 2.4 times the floor's time, now 1.4, 99.1 % read
  // right before, 99.3 % now).
  if (colours_.doubt == ocr_prep::FocusDoubt::InkAsBackground && request_.focus &&
      same_ink_around(colours_.primary, colours_.alternate, int(image_.width), int(image_.height),
                      request_.focus->first, request_.focus->second)) {
    same_alternate_ = std::move(colours_.alternate);
    colours_.alternate.clear();
    colours_.polarity += ", the same at the focus";
  }
  result_.timings.polarity = colours_.polarity;
  // Chinese and Japanese are read at the crop's own size: their models read the 12-16 px
  // characters of running text as well or better so, and faster (bench_ocr, tuning pages, the
  // word under the pointer right at 1x | 2x: Simplified 96.7 | 96.7 %, Traditional 100 | 97.8 %,
  // Japanese 100 | 100 %; at 1.5x, 2.5x and 3x no better).
  const bool upscale = request_.level == RecognitionLevel::Accurate && image_.width < options_.upscale_below_width &&
                       options_.upscale > 1.0 && !dense_script_;
  factor_ = upscale ? options_.upscale : 1.0;
  plane_width_ = scaled_length(int(image_.width), factor_);
  plane_height_ = scaled_length(int(image_.height), factor_);
  const double box_x = request_.box_width ? double(request_.box_width) / image_.width : 1.0;
  const double box_y = request_.box_height ? double(request_.box_height) / image_.height : 1.0;
  sx_ = box_x * double(image_.width) / plane_width_;
  sy_ = box_y * double(image_.height) / plane_height_;
  focus_x_ = request_.focus ? request_.focus->first * box_x : 0;
  focus_y_ = request_.focus ? request_.focus->second * box_y : 0;
  result_.timings.preprocess_ms = ms_between(start_, Clock::now());
}

bool CropReading::take_alternate() {
  // The same ink around the focus both ways does not make the line the same: a light bold label
  // on a row of filled buttons, whose neighbours' fills come out as dark blocks the whole crop's
  // way, can have no line of its own there ("Like" read nothing).
  if (colours_.alternate.empty()) colours_.alternate = std::move(same_alternate_);
  if (colours_.alternate.empty()) return false;
  colours_.primary = std::move(colours_.alternate);
  colours_.alternate.clear();
  plane_.reset();
  result_.timings.polarity += ", focus read kept";
  return true;
}

GreyPlane& CropReading::plane() {
  if (!plane_)
    plane_ = std::make_shared<GreyPlane>(
        scaled_plane(colours_.primary, int(image_.width), int(image_.height), factor_, options_.smooth_upscale));
  return *plane_;
}

RecognizedLine CropReading::to_line(const ReadLine& read) const {
  std::vector<RecognizedSymbol> symbols = read.symbols;
  split_lone_letters(symbols, image_, double(image_.width) / plane_width_);
  for (auto& s : symbols) s.left *= sx_, s.right *= sx_, s.top *= sy_, s.bottom *= sy_;
  std::vector<VisionWord> words = split_symbols_into_words(symbols, read.confidence);
  // The engine's box for a word's last letter can run on over the whole of a short word after it
  // (an underlined link: "Select" reached over all of "a"); the next word's start is the surer
  // edge then. Boxes that only overlap are left: the later one may be the one reaching back.
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (VisionWord &w = words[i], &next = words[i + 1]; w.x < next.x && w.x + w.width >= next.x + next.width)
      w.width = next.x - w.x;
  return RecognizedLine{read.text, read.confidence, std::move(words)};
}

// Adds the lines the workers read to `lines`, those `keep` accepts (it may trim them first). A
// line the engine could not read is left out; running out of time fails the whole call.
template <typename Keep>
std::optional<RecognitionError> take_worker_lines(std::vector<std::optional<Result<ReadLine, RecognitionError>>>& results,
                                                  Clock::time_point deadline, std::vector<ReadLine>& lines, Keep keep) {
  for (auto& read : results) {
    if (!read) continue;
    if (!*read) {
      if (Clock::now() >= deadline) return read->error();
      continue;
    }
    if (keep(**read)) lines.push_back(std::move(**read));
  }
  return std::nullopt;
}
constexpr auto kEveryLine = [](const ReadLine&) { return true; };

// How long the lines around the focus are left to the context workers, from when the caller
// begins to wait for them, before it reads those not yet read itself.
constexpr std::chrono::milliseconds kContextGrace{150};

template <typename Keep>
std::optional<RecognitionError> CropReading::await_lines(EngineBatch& batch, LineReads& reads, bool background,
                                                         std::vector<ReadLine>& lines, Keep keep) {
  if (!background) {
    batch.drain();  // this thread reads lines too once its own is done
    batch.wait_for_all();
    return take_worker_lines(reads.results, deadline_, lines, keep);
  }
  if (batch.wait_for_all(request_.context_stop, std::min(deadline_, Clock::now() + kContextGrace)))
    return take_worker_lines(reads.results, deadline_, lines, keep);
  batch.abandon();
  if (request_.context_stop.stop_requested()) return std::nullopt;
  // The reads under way go on, unwaited: only finished ones are looked at, the others read here.
  std::vector<std::optional<Result<ReadLine, RecognitionError>>> results(reads.strips.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (reads.done[i].load(std::memory_order_acquire)) results[i] = std::move(reads.results[i]);
    else results[i] = read_strip(api_, *reads.plane, reads.strips[i], deadline_, request_.timeout);
  }
  return take_worker_lines(results, deadline_, lines, keep);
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
  const GreyPlane& whole = plane();
  auto lines = read_pixels(api_, whole.pixels.data(), whole.width, whole.height, whole.width,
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
  const Strip strip = strip_of(boxes, focus_line, plane());
  auto read = read_strip(api_, plane(), strip, deadline_, request_.timeout, focus_read_, focus_scale(strip), mend_x());
  if (!read) return Err{read.error()};
  count_focus_read(result_.timings, *read);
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
    ocr_prep::clear_icons(other, other_boxes, line_script(model_.models));
    if (const auto other_line = line_at_focus(other_boxes)) {
      const Strip other_strip = strip_of(other_boxes, *other_line, other);
      auto other_read =
          read_strip(api_, other, other_strip, deadline_, request_.timeout, focus_read_, focus_scale(other_strip), mend_x());
      if (!other_read) return Err{other_read.error()};
      count_focus_read(result_.timings, *other_read);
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

Result<RecognizedText, RecognitionError> CropReading::read(EnginePool& engines, EnginePool& context) {
  context_ = &context;
  prepare();
  if (!options_.line_first) return whole_crop("whole crop");
  // Colours in doubt are read both ways, each from its own layout.
  if (request_.focus && colours_.alternate.empty()) {
    if (auto read = read_band_first(engines)) return std::move(*read);
    if (options_.rows_first && engines.size() > 0) return read_rows_first(engines);
  }
  return read_after_layout(engines);
}

std::optional<CropReading::PointerBand> CropReading::find_band() {
  const auto band_start = Clock::now();
  const int w = int(image_.width), h = int(image_.height);
  const std::size_t around = request_.context_lines.value_or(0);
  // The grey is lent to the plane for the search and taken back: no copy of the whole crop.
  GreyPlane grey{w, h, std::move(colours_.primary)};
  const auto found = ocr_prep::lines_at_pointer(grey, request_.focus->first, request_.focus->second, around);
  colours_.primary = std::move(grey.pixels);
  if (!found) return std::nullopt;
  // The band's lines in plane pixels, on a plane of their own: the layout's path, taken when the
  // band gives no word, clears the icons of its own lines.
  PointerBand band;
  band.pointer = found->pointer;
  for (const LineBox& b : found->lines) band.boxes.push_back(scaled_box(b, factor_));
  // Only the band's rows are scaled, with room for the strips' margins and the icons' rims: no
  // strip of the band's lines, and no clearing of their icons, reaches further.
  const int reach = options_.strip_margin + 4;
  int first_row = plane_height_, end_row = 0;
  for (const LineBox& b : band.boxes)
    first_row = std::min(first_row, b.y - reach), end_row = std::max(end_row, b.y + b.height + reach);
  band.plane = plane_ ? std::make_shared<GreyPlane>(*plane_)
                      : std::make_shared<GreyPlane>(scaled_rows(colours_.primary, w, h, factor_, options_.smooth_upscale,
                                                                first_row, end_row));
  ocr_prep::clear_icons(*band.plane, band.boxes, line_script(model_.models));
  result_.timings.layout_ms = ms_between(band_start, Clock::now());
  band.focus_strip = strip_of(band.boxes, band.pointer, *band.plane);
  if (found->own) {
    // Larger text beside the pointer's line (the large word before a caption): the strip reads
    // none of it. Its margin takes in the edge of the word's last letter a word space away, read
    // as a mark of its own ("> open in the last week", "| solved by the team today") over a wider
    // image (bench_ocr --kinds, large and small at 0.85x: 1.27-1.33 times the floor's time to the
    // pointer's word before, the caption's words setting it).
    const LineBox& copy = band.focus_strip.copy;
    const ocr_prep::ColumnSpan own = *found->own;
    band.focus_strip.own = ocr_prep::ColumnSpan{std::max(copy.x, int(std::floor(own.first * factor_))),
                                                std::min(copy.x + copy.width, int(std::ceil(own.end * factor_)))};
  }
  return band;
}

// The other lines: with a number of context rows, the band's own lines within them, read by the
// workers at once; else every line of the crop, from a layout pass on a worker alongside.
CropReading::OtherReads CropReading::start_other_reads(const PointerBand& band, EnginePool& engines) {
  const int w = int(image_.width), h = int(image_.height);
  OtherReads others;
  auto& reads = others.reads = std::make_shared<LineReads>();
  reads->deadline = deadline_;
  reads->timeout = request_.timeout;
  if (request_.context_lines) {
    reads->plane = band.plane;
    for (std::size_t i : ocr_prep::reading_order(band.boxes, factor_, band.pointer, request_.context_lines))
      reads->strips.push_back(strip_of(band.boxes, i, *band.plane));
    reads->results.resize(reads->strips.size());
    reads->stop = request_.context_stop;
    others.batch = line_batch(reads, model_);
    // The context workers get them once the pointer's line has been handed on: on a busy machine
    // even an idle core's reads would fall before the word's cards.
    if ((others.background = context_in_background())) return others;
  } else {
    // The whole crop's plane is scaled by the worker that lays it out, off this thread's road to
    // the pointer's word.
    auto& layout = others.layout = std::make_shared<LayoutForOthers>();
    layout->grey = colours_.primary;
    layout->upscale = factor_;
    layout->smooth = options_.smooth_upscale;
    layout->width = w, layout->height = h;
    layout->factor = double(plane_width_) / w;
    layout->band = band.focus_strip.core;
    layout->strip_margin = options_.strip_margin;
    layout->model = model_;
    layout->reads = reads;
    others.batch = layout_batch(layout, engines);
  }
  if ((others.shared = core_to_spare())) engines.share(others.batch);
  return others;
}

std::optional<Result<RecognizedText, RecognitionError>> CropReading::read_band_first(EnginePool& engines) {
  const auto band = find_band();
  if (!band) return std::nullopt;
  const OtherReads others = start_other_reads(*band, engines);
  // Everything the workers touch is shared with them, so a return before they are done leaves
  // them only to finish what they took.
  struct Abandon {
    EngineBatch& batch;
    LayoutForOthers* layout;
    ~Abandon() {
      batch.abandon();
      if (layout) layout->abandoned = true;
    }
  } abandon_on_exit{*others.batch, others.layout.get()};

  auto read = read_strip(api_, *band->plane, band->focus_strip, deadline_, request_.timeout, focus_read_,
                         focus_scale(band->focus_strip), mend_x());
  if (!read) return Result<RecognizedText, RecognitionError>(Err{read.error()});
  count_focus_read(result_.timings, *read);
  if (fit_to_focus(to_line(*read).words, focus_x_, focus_y_) == 0) return std::nullopt;
  result_.timings.focus_line_ms = ms_between(start_, Clock::now());
  if (request_.on_focus_line) hand_on_focus_line(request_, to_line(*read), *others.reads, result_.timings);
  if (!others.shared) (others.background ? *context_ : engines).share(others.batch);
  std::vector<ReadLine> lines;
  lines.push_back(std::move(*read));
  return gather_other_reads(std::move(lines), others, band->focus_strip.core);
}

Result<RecognizedText, RecognitionError> CropReading::gather_other_reads(std::vector<ReadLine> lines,
                                                                         const OtherReads& others,
                                                                         const LineBox& band) {
  const auto& layout = others.layout;
  if (others.background) {
    if (auto late = await_lines(*others.batch, *others.reads, true, lines, kEveryLine)) return Err{std::move(*late)};
    return finish(std::move(lines), "lines");
  }
  others.batch->drain();  // this thread reads lines too once its own is done
  others.batch->wait_for_all();
  if (layout && layout->lines) {
    layout->lines->drain();
    layout->lines->wait_for_all();
  }
  const auto outside_band = [&](ReadLine& line) {
    if (layout && meets_band(line.box, band))
      std::erase_if(line.symbols, [&](const RecognizedSymbol& s) {
        const double cx = (s.left + s.right) / 2, cy = (s.top + s.bottom) / 2;
        return cx >= band.x && cx < band.x + band.width && cy >= band.y && cy < band.y + band.height;
      });
    return !line.symbols.empty();
  };
  if (auto late = take_worker_lines(others.reads->results, deadline_, lines, outside_band)) return Err{std::move(*late)};
  return finish(std::move(lines), "lines");
}

Result<RecognizedText, RecognitionError> CropReading::read_after_layout(EnginePool& engines) {
  // Layout, then the line at the focus.
  const auto layout_start = Clock::now();
  result_.timings.laid_out = true;
  const auto lay_out = [&] {
    std::vector<LineBox> found = layout_lines(api_, GreyPlane{int(image_.width), int(image_.height), colours_.primary},
                                              double(plane_width_) / image_.width);
    ocr_prep::clear_icons(plane(), found, line_script(model_.models));
    return found;
  };
  std::vector<LineBox> boxes = lay_out();
  std::optional<std::size_t> focus_line;
  if (request_.focus) {
    focus_line = line_at_focus(boxes);
    // No line there the whole crop's way, where the colour at the focus is the ink (light
    // letters on a filled button are a dark block then), or where small letters fill the window
    // next to it (dark ones on a light button can run into a dark page): the word's own
    // background is read before giving up on the line.
    if (!focus_line &&
        (colours_.doubt == ocr_prep::FocusDoubt::InkAsBackground || colours_.alternate_on_surface) &&
        take_alternate()) {
      boxes = lay_out();
      focus_line = line_at_focus(boxes);
    }
    if (!focus_line) return whole_crop("whole crop: no line at the focus");
  }
  result_.timings.layout_ms = ms_between(layout_start, Clock::now());

  // The other lines go to the workers while this thread reads the focus's.
  auto reads = std::make_shared<LineReads>();
  (void)plane();
  reads->plane = plane_;
  reads->deadline = deadline_;
  reads->timeout = request_.timeout;
  for (std::size_t i : ocr_prep::reading_order(boxes, factor_, focus_line, request_.context_lines))
    reads->strips.push_back(strip_of(boxes, i, *plane_));
  reads->results.resize(reads->strips.size());
  const bool background = focus_line && context_in_background();
  if (background) reads->stop = request_.context_stop;
  const auto batch = line_batch(reads, model_);
  // The context workers get them once the line at the focus has been handed on.
  const bool shared = !background && (!focus_line || core_to_spare());
  if (shared) engines.share(batch);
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
    if (request_.on_focus_line) hand_on_focus_line(request_, to_line(**read), *reads, result_.timings);
    if (!shared) (background ? *context_ : engines).share(batch);
    lines.push_back(std::move(**read));
  }
  if (auto late = await_lines(*batch, *reads, background, lines, kEveryLine)) return Err{std::move(*late)};
  return finish(std::move(lines), "lines");
}

std::shared_ptr<LayoutAtFocus> CropReading::focus_layout_job() {
  const int w = int(image_.width), h = int(image_.height);
  auto job = std::make_shared<LayoutAtFocus>();
  job->grey = colours_.primary;
  job->width = w, job->height = h;
  job->factor = double(plane_width_) / w;
  job->upscale = factor_;
  job->smooth = options_.smooth_upscale;
  job->focus_x = request_.focus->first * factor_, job->focus_y = request_.focus->second * factor_;
  job->grow = 3 * factor_;
  job->context_lines = request_.context_lines;
  job->strip_margin = options_.strip_margin;
  job->model = model_;
  job->reads = std::make_shared<LineReads>();
  job->reads->deadline = deadline_;
  job->reads->timeout = request_.timeout;
  // The layout goes to a worker whatever the load: on this thread it would come before the
  // pointer's line. The other lines wait for that line where no core is free for them, and
  // always when the context workers read them.
  if (context_in_background()) job->reads->stop = request_.context_stop;
  job->read_lines = !context_in_background() && core_to_spare();
  return job;
}

Result<CropReading::RowsGuess, RecognitionError> CropReading::read_rows_near_focus(const LayoutAtFocus& job) {
  const int w = int(image_.width), h = int(image_.height);
  // The rows within a sixth of the crop's height of the pointer: a line or two each side at the
  // crop's usual sizes, a third of the layout's work.
  const int reach = std::max(8, h / 6);
  const int y0 = std::clamp(int(request_.focus->second) - reach, 0, h);
  const int y1 = std::clamp(int(request_.focus->second) + reach + 1, y0, h);
  RowsGuess guess;
  if (y1 - y0 < 8) return guess;
  const auto rows_start = Clock::now();
  std::vector<std::uint8_t> rows(colours_.primary.begin() + std::ptrdiff_t(y0) * w,
                                 colours_.primary.begin() + std::ptrdiff_t(y1) * w);
  std::vector<LineBox> boxes = layout_lines(api_, GreyPlane{w, y1 - y0, std::move(rows)}, job.factor);
  guess.layout_ms = ms_between(rows_start, Clock::now());
  const int offset = int(std::lround(y0 * job.factor));
  for (LineBox& b : boxes) b.y += offset;
  if (boxes.empty()) return guess;
  const int margin = options_.strip_margin + 4;
  guess.plane = std::make_shared<GreyPlane>(scaled_rows(colours_.primary, w, h, factor_, options_.smooth_upscale,
                                                        offset - margin, int(std::lround(y1 * job.factor)) + margin));
  ocr_prep::clear_icons(*guess.plane, boxes, line_script(model_.models));
  if (const auto at = ocr_prep::line_at(boxes, job.focus_x, job.focus_y, job.grow)) {
    guess.strip = strip_of(boxes, *at, *guess.plane);
    auto read =
        read_strip(api_, *guess.plane, guess.strip, deadline_, request_.timeout, focus_read_, focus_scale(guess.strip), mend_x());
    if (!read) return Err{read.error()};
    count_focus_read(result_.timings, *read);
    guess.line = std::move(*read);
  }
  return guess;
}

// Whether the two planes hold the same pixels in `r`.
bool same_pixels(const GreyPlane& a, const GreyPlane& b, const LineBox& r) {
  for (int y = r.y; y < r.y + r.height; ++y)
    if (!std::equal(a.row(y) + r.x, a.row(y) + r.x + r.width, b.row(y) + r.x)) return false;
  return true;
}

Result<RecognizedText, RecognitionError> CropReading::read_rows_first(EnginePool& engines) {
  const bool background = context_in_background();
  const std::shared_ptr<LayoutAtFocus> job = focus_layout_job();
  const auto layout = focus_layout_batch(job, background ? *context_ : engines);
  engines.share(layout);
  // The worker writes the job until the layout batch's wait; only after it may its lines be
  // abandoned here.
  struct Abandon {
    EngineBatch& batch;
    LayoutAtFocus& job;
    bool laid_out = false;
    ~Abandon() {
      batch.abandon();
      job.abandoned = true;
      if (laid_out && job.lines) job.lines->abandon();
    }
  } abandon_on_exit{*layout, *job};

  auto guess = read_rows_near_focus(*job);
  if (!guess) return Err{std::move(guess).error()};

  const auto wait_start = Clock::now();
  layout->drain();  // this thread lays the crop out itself where no worker has begun to
  layout->wait_for_all();
  abandon_on_exit.laid_out = true;
  // This thread's waits for layouts: its own of the rows, then the worker's.
  result_.timings.layout_ms = guess->layout_ms + ms_between(wait_start, Clock::now());
  if (!job->plane) return read_after_layout(engines);  // the worker had no engine
  plane_ = job->plane;  // cleared of the layout's icons, as the whole crop is read below
  if (!job->focus_line) {
    result_.timings.laid_out = true;
    return whole_crop("whole crop: no line at the focus");
  }
  const Strip strip = strip_of(job->boxes, *job->focus_line, *plane_);
  std::optional<ReadLine> read;
  if (guess->line && guess->strip == strip && same_pixels(*guess->plane, *plane_, strip.copy)) {
    result_.timings.rows_laid_out = true;
    read = std::move(guess->line);
  } else {
    result_.timings.laid_out = true;
    auto again = read_strip(api_, *plane_, strip, deadline_, request_.timeout, focus_read_, focus_scale(strip), mend_x());
    if (!again) return Err{again.error()};
    count_focus_read(result_.timings, *again);
    read = std::move(*again);
  }
  if (fit_to_focus(to_line(*read).words, focus_x_, focus_y_) == 0)
    return whole_crop("whole crop: the line at the focus gave no word");
  result_.timings.focus_line_ms = ms_between(start_, Clock::now());
  if (request_.on_focus_line) hand_on_focus_line(request_, to_line(*read), *job->reads, result_.timings);
  std::vector<ReadLine> lines;
  lines.push_back(std::move(*read));
  if (job->lines) {
    if (!job->read_lines) (background ? *context_ : engines).share(job->lines);
    if (auto late = await_lines(*job->lines, *job->reads, background, lines, kEveryLine)) return Err{std::move(*late)};
  }
  return finish(std::move(lines), "lines");
}

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer(TesseractOptions options)
    : options_(std::move(options)),
      engines_(std::make_unique<EnginePool>(options_.line_first ? workers_beside_caller(options_.line_workers) : 0)),
      context_engines_(std::make_unique<EnginePool>(options_.line_first ? options_.context_workers : 0,
                                                    EnginePriority::Background)) {}

TesseractTextRecognizer::~TesseractTextRecognizer() = default;

Result<TesseractModel, RecognitionError> TesseractTextRecognizer::model_for(std::string_view language) const {
  const RecognitionLanguage* read = recognition_language(language);
  if (!read) return Err{recognition_error("unsupported recognition language " + std::string(language))};
  return TesseractModel{options_.data_path, tesseract_models(*read, options_.data_path)};
}

Result<void, RecognitionError> TesseractTextRecognizer::check_model() {
  return check_model_loads(TesseractModel{options_.data_path, "eng"});
}

Result<void, RecognitionError> TesseractTextRecognizer::check_model_for(std::string_view language) {
  auto model = model_for(language);
  if (!model) return Err{model.error()};
  return check_model_loads(*model);
}

bool TesseractTextRecognizer::stop_workers(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  engines_->request_stop();
  context_engines_->request_stop();
  const bool lines_ended = engines_->wait_stopped(deadline);
  return context_engines_->wait_stopped(deadline) && lines_ended;
}

RecognizerLabels TesseractTextRecognizer::labels() const { return tesseract_labels(); }

RecognizerLabels TesseractTextRecognizer::labels_for(std::string_view language) const {
  return tesseract_labels_for(language);
}

Result<RecognizedText, RecognitionError> TesseractTextRecognizer::recognize(const RgbaView& image,
                                                                          const RecognitionRequest& request) {
  if (!image.pixels || image.width == 0 || image.height == 0) return Err{recognition_error("received an empty image")};
  auto model = model_for(request.language);
  if (!model) return Err{model.error()};
  const auto start = Clock::now();
  auto engine = engine_for(*model);
  if (!engine) return Err{engine.error()};
  return CropReading(**engine, options_, std::move(*model), image, request, start).read(*engines_, *context_engines_);
}

Result<void, RecognitionError> TesseractTextRecognizer::warm_language(std::string_view language, std::stop_token stop) {
  auto model = model_for(language);
  if (!model) return Err{model.error()};
  context_engines_->warm_workers(*model, options_.page_segmentation_mode);
  auto warmed = engines_->warm_everywhere(*model, options_.page_segmentation_mode, stop);
  if (!warmed) return warmed;
  if (stop.stop_requested()) return {};
  // Then one read of a lookup-sized crop: the first one at that size pays for buffers, scaling
  // and layout that the small image of the engines' warm-up never needed.
  const WarmUpCrop crop = warm_up_crop();
  RecognitionRequest request;
  request.language = std::string(language);
  request.focus = crop.focus;
  request.timeout = std::chrono::seconds(30);
  if (auto read = recognize({crop.rgba.data(), crop.width, crop.height, crop.width * 4}, request); !read)
    return Err{read.error()};
  return {};
}

Result<void, RecognitionError> TesseractTextRecognizer::warm_up(std::stop_token stop) {
  return warm_language("en-US", std::move(stop));
}

}  // namespace qm::platform
