#include "platform/linux/tesseract_line_reads.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/recognition_languages.h"
#include "qm/ocr_cells.h"
#include "qm/text.h"

namespace qm::platform {

using ocr_prep::GreyPlane;
using ocr_prep::LineBox;
using ocr_prep::Strip;
using Clock = std::chrono::steady_clock;

namespace {

std::string trimmed_text(char* raw) {
  std::unique_ptr<char[]> owned(raw);
  return raw ? std::string(text::trim(raw)) : std::string();
}

// The Korean model's engine starts a word at many syllables inside a word ("기차가" came back as
// the words "기" and "차가") while its line text keeps the spaces right: only a word start with a
// blank before it starts a word there. (bench_ocr --language ko, tuning pages, the word under the
// pointer right: 85.6 % by a gap of 0.3 of the syllables' height between their boxes, which are
// rough, 100 % by the engine's blanks.)
bool words_start_at_blanks(tesseract::TessBaseAPI& api) {
  const char* models = api.GetInitLanguagesAsString();
  return models && std::string_view(models) == "kor";
}

// Qt's smooth doubling samples a shade short of a quarter and three quarters of the way between
// two pixels: weights of 63 and 191 in 256 toward the second, the fraction of the sum dropped.
constexpr unsigned kNearQuarter = 63, kNearThreeQuarters = 191;

// One grey row doubled in width: the ends copied, each pair of neighbours mixed twice between.
void double_row(const std::uint8_t* in, int width, std::uint8_t* out) {
  out[0] = in[0];
  for (int k = 0; k + 1 < width; ++k) {
    const unsigned a = in[k], b = in[k + 1];
    out[2 * k + 1] = std::uint8_t((a * (256 - kNearQuarter) + b * kNearQuarter) >> 8);
    out[2 * k + 2] = std::uint8_t((a * (256 - kNearThreeQuarters) + b * kNearThreeQuarters) >> 8);
  }
  out[2 * width - 1] = in[width - 1];
}

// The models of the scripts set in square cells without spaces: Chinese and Japanese.
bool reads_dense_script(tesseract::TessBaseAPI& api) {
  const char* models = api.GetInitLanguagesAsString();
  if (!models) return false;
  const RecognitionLanguage* language = language_reading(models);
  return language && language->writing == Writing::DenseCells;
}

// Set in a full square cell: Han, kana (not the half-width forms), the CJK punctuation and the
// full-width forms.
bool full_width(const std::string& symbol) {
  std::size_t at = 0;
  const char32_t c = text::decode_utf8(symbol, at);
  if (c >= 0xFF61 && c <= 0xFF9F) return false;  // half-width katakana
  if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6)) return true;
  return unspaced_script(c) != UnspacedScript::None;
}

}  // namespace

void smooth_double_rows(const std::uint8_t* grey, int width, int height, std::uint8_t* out, int first_row,
                        int end_row) {
  if (width <= 0 || height <= 0) return;
  first_row = std::max(first_row, 0), end_row = std::min(end_row, 2 * height);
  std::vector<std::uint8_t> mixed(static_cast<std::size_t>(width));
  for (int y = first_row; y < end_row; ++y) {
    std::uint8_t* row = out + std::size_t(y) * 2 * width;
    // The first and last rows are the source's own; row 2k + 1 lies about a quarter of the way
    // from source row k to row k + 1, row 2k + 2 about three quarters. The rows are mixed first,
    // the columns after, each rounding down, as Qt's smooth scaling does on this machine.
    const int k = (y - 1) / 2;
    if (y == 0 || k >= height - 1) {
      double_row(grey + std::size_t(y == 0 ? 0 : height - 1) * width, width, row);
      continue;
    }
    const unsigned lower = y % 2 ? kNearQuarter : kNearThreeQuarters, upper = 256 - lower;
    const std::uint8_t* a = grey + std::size_t(k) * width;
    const std::uint8_t* b = a + width;
    for (int x = 0; x < width; ++x) mixed[std::size_t(x)] = std::uint8_t((a[x] * upper + b[x] * lower) >> 8);
    double_row(mixed.data(), width, row);
  }
}

GreyPlane scaled_plane(const std::vector<std::uint8_t>& grey, int width, int height, double factor, bool smooth) {
  if (factor == 2.0 && smooth) {
    GreyPlane plane{2 * width, 2 * height, std::vector<std::uint8_t>(std::size_t(4) * width * height)};
    smooth_double_rows(grey.data(), width, height, plane.pixels.data(), 0, plane.height);
    return plane;
  }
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

int scaled_length(int length, double factor) { return factor > 1.0 ? int(std::lround(length * factor)) : length; }

GreyPlane scaled_rows(const std::vector<std::uint8_t>& grey, int width, int height, double factor, bool smooth,
                      int first_row, int end_row) {
  const int f = factor > 1.0 ? int(factor) : 1;
  if (factor > 1.0 && f != factor) return scaled_plane(grey, width, height, factor, smooth);
  GreyPlane plane{width * f, height * f, std::vector<std::uint8_t>(std::size_t(width) * f * height * f, 255)};
  const int top = std::clamp(int(std::floor(double(first_row) / f)), 0, height);
  const int bottom = std::clamp(int(std::ceil(double(end_row) / f)), 0, height);
  if (bottom <= top) return plane;
  if (f == 2 && smooth) {
    smooth_double_rows(grey.data(), width, height, plane.pixels.data(), top * f, bottom * f);
    return plane;
  }
  // Two source rows more on either side: a row's smooth scaling reads its neighbours, and the
  // rows at a sub-image's edge are scaled as if the image ended there.
  const int from = std::max(0, top - 2), to = std::min(height, bottom + 2);
  const QImage source(grey.data() + std::size_t(from) * width, width, to - from, width, QImage::Format_Grayscale8);
  const QImage scaled = f > 1 ? source.scaled(width * f, (to - from) * f, Qt::IgnoreAspectRatio,
                                              smooth ? Qt::SmoothTransformation : Qt::FastTransformation)
                              : source;
  for (int y = top * f; y < bottom * f; ++y)
    std::copy_n(scaled.constScanLine(y - from * f), plane.width, plane.pixels.begin() + std::ptrdiff_t(y) * plane.width);
  return plane;
}

float fit_to_focus(const std::vector<VisionWord>& words, double fx, double fy) {
  for (const auto& w : words)
    if (fx >= w.x - 3 && fx <= w.x + w.width + 3 && fy >= w.y - 3 && fy <= w.y + w.height + 3) return 1.0f;
  return 0.0f;
}

ocr_prep::LineScript line_script(std::string_view models) {
  const RecognitionLanguage* language = language_reading(models);
  return language && language->writing != Writing::Letters ? ocr_prep::LineScript::SquareCells
                                                           : ocr_prep::LineScript::Letters;
}

LineBox scaled_box(const LineBox& b, double factor) {
  return {int(std::floor(b.x * factor)), int(std::floor(b.y * factor)), int(std::ceil(b.width * factor)),
          int(std::ceil(b.height * factor))};
}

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
  const bool at_blanks = words_start_at_blanks(api);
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
      const bool line_start = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
      const bool word_start =
          it->IsAtBeginningOf(tesseract::RIL_WORD) && (!at_blanks || line_start || it->BlanksBeforeWord() > 0);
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

int unread_ink_near(const std::vector<std::uint8_t>& pixels, int w, const LineBox& core,
                    const std::vector<RecognizedSymbol>& symbols, double x) {
  if (core.height <= 0 || w <= 0) return 0;
  const int y0 = std::max(0, core.y), y1 = core.y + core.height;
  const int pad = std::max(1, core.height / 10);
  std::vector<char> covered(std::size_t(w), 0);
  for (const RecognizedSymbol& s : symbols)
    for (int c = std::max(0, int(s.left) - pad); c <= std::min(w - 1, int(std::ceil(s.right)) + pad); ++c)
      covered[std::size_t(c)] = 1;
  double word_left = x, word_right = x;
  std::optional<double> best;
  for (std::size_t i = 0; i < symbols.size();) {
    std::size_t j = i + 1;
    while (j < symbols.size() && !symbols[j].starts_word) ++j;
    double left = symbols[i].left, right = symbols[i].right;
    for (std::size_t k = i; k < j; ++k) left = std::min(left, symbols[k].left), right = std::max(right, symbols[k].right);
    const double d = x < left ? left - x : (x > right ? x - right : 0);
    if (!best || d < *best) best = d, word_left = std::min(x, left), word_right = std::max(x, right);
    i = j;
  }
  const double reach = core.height * 0.6;
  const double near_left = word_left - reach, near_right = word_right + reach;
  int unread = 0;
  const int join = std::max(1, core.height / 4), least = std::max(2, core.height / 4);
  for (int c = 0; c < w;) {
    const auto inked = [&](int col) {
      for (int y = y0; y < y1; ++y)
        if (pixels[std::size_t(y) * w + col] < 128) return true;
      return false;
    };
    if (covered[std::size_t(c)] || !inked(c)) {
      ++c;
      continue;
    }
    int first = c, last = c, columns = 0;
    for (int blank = 0; c < w && !covered[std::size_t(c)] && blank <= join; ++c)
      if (inked(c)) last = c, blank = 0, ++columns;
      else ++blank;
    if (last - first + 1 >= least && first <= near_right && last >= near_left) unread += columns;
  }
  return unread;
}

namespace {

// The engine reads the capital of a short word as its small letter where the two differ only in
// size ("Sum" read "sum", "Cut" read "cut" on a button), and the case it picks there is a guess.
// The ink decides: a word read with its first letter among c o s u v w x z and a small letter
// without ascender after it (a c e m n o r s u v w x z) gets the capital where that first letter
// stands as tall as one (first_letter_stands_tall), in the strip the engine read (`copy` is where
// its pixels lie in the plane) over the line's rows (`core`) and the word's columns.
void restore_capitals(const std::vector<std::uint8_t>& pixels, const LineBox& copy, const LineBox& core,
                      std::vector<RecognizedSymbol>& symbols) {
  const auto is_one_of = [](const std::string& text, std::string_view letters) {
    return text.size() == 1 && letters.find(text[0]) != std::string_view::npos;
  };
  for (std::size_t first = 0; first < symbols.size();) {
    std::size_t end = first + 1;
    while (end < symbols.size() && !symbols[end].starts_word) ++end;
    RecognizedSymbol& letter = symbols[first];
    const bool in_doubt =
        is_one_of(letter.text, "cosuvwxz") &&
        std::any_of(symbols.begin() + std::ptrdiff_t(first) + 1, symbols.begin() + std::ptrdiff_t(end),
                    [&](const RecognizedSymbol& s) { return is_one_of(s.text, "acemnorsuvwxz"); });
    if (in_doubt) {
      double left = letter.left, right = letter.right;
      for (std::size_t k = first; k < end; ++k) left = std::min(left, symbols[k].left), right = std::max(right, symbols[k].right);
      const int x = int(std::floor(left)) - copy.x, y = core.y - copy.y;
      const LineBox word{x, y, int(std::ceil(right)) - copy.x - x, core.height};
      if (ocr_prep::first_letter_stands_tall(pixels.data(), copy.width, copy.height, word))
        letter.text[0] = char(letter.text[0] - 'a' + 'A');
    }
    first = end;
  }
}

// The strip's own pixels (`copy` is where they lie in the plane) scaled smoothly by `size` and
// read in `mode`, keeping the pieces between `keep_top` and `keep_bottom` (plane rows); the boxes
// come back in the plane's pixels. `scaled_at`, when given, receives when the scaling was done.
Result<std::vector<ReadLine>, RecognitionError> read_scaled(tesseract::TessBaseAPI& api,
                                                            const std::vector<std::uint8_t>& pixels,
                                                            const LineBox& copy, double size,
                                                            tesseract::PageSegMode mode, Clock::time_point deadline,
                                                            std::chrono::milliseconds timeout, double keep_top,
                                                            double keep_bottom, Clock::time_point* scaled_at = nullptr) {
  const QImage source(pixels.data(), copy.width, copy.height, copy.width, QImage::Format_Grayscale8);
  const QImage scaled = source.scaled(int(std::lround(copy.width * size)), int(std::lround(copy.height * size)),
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (scaled_at) *scaled_at = Clock::now();
  const double sx = double(scaled.width()) / copy.width, sy = double(scaled.height()) / copy.height;
  auto lines = read_pixels(api, scaled.constBits(), scaled.width(), scaled.height(), int(scaled.bytesPerLine()), mode,
                           deadline, timeout, 0, 0, (keep_top - copy.y) * sy, (keep_bottom - copy.y) * sy);
  if (lines)
    for (ReadLine& line : *lines)
      for (RecognizedSymbol& s : line.symbols) {
        s.left = s.left / sx + copy.x, s.right = s.right / sx + copy.x;
        s.top = s.top / sy + copy.y, s.bottom = s.bottom / sy + copy.y;
      }
  return lines;
}

}  // namespace

Result<ReadLine, RecognitionError> read_strip(tesseract::TessBaseAPI& api, const GreyPlane& plane, const Strip& laid_out,
                                               Clock::time_point deadline, std::chrono::milliseconds timeout,
                                               StripRead how, double scale, std::optional<double> mend_near_x) {
  Strip strip = laid_out;
  if (how == StripRead::WholeRow) {
    // The row's ink on either side of the laid-out line, within its rows, and the line's own box:
    // its text goes on over gaps narrower than a character and a half, and ends at a gap wider or
    // at ink that reaches past the line's rows both above and below (a window's edge, a panel, a
    // rule: no text of the line). The blank rest of the row is not read (bench_ocr --language ja:
    // the engine's read 23 ms where the whole row took 35, the same words). Reaching across the
    // whole plane took in the dark edge beside a page ("美術館" read "角較較 … 美術人錠").
    const LineBox& core = strip.core;
    const int gap = core.height * 3 / 2;
    const int above = core.y - 2, below = core.y + core.height + 1;
    const auto column = [&](int x) {  // 0 blank, 1 the line's ink, 2 no text of the line
      if (above >= 0 && below < plane.height && plane.row(above)[x] < 128 && plane.row(below)[x] < 128) return 2;
      for (int y = core.y; y < core.y + core.height; ++y)
        if (plane.row(y)[x] < 128) return 1;
      return 0;
    };
    int left = core.x, right = core.x + core.width;
    for (int x = left - 1, blank = 0; x >= 0 && blank <= gap; --x) {
      const int c = column(x);
      if (c == 2) break;
      if (c == 1) left = x, blank = 0;
      else ++blank;
    }
    for (int x = right, blank = 0; x < plane.width && blank <= gap; ++x) {
      const int c = column(x);
      if (c == 2) break;
      if (c == 1) right = x + 1, blank = 0;
      else ++blank;
    }
    const int pad = std::max(strip.core.x - strip.copy.x,
                             strip.copy.x + strip.copy.width - strip.core.x - strip.core.width);
    strip.core.x = left, strip.core.width = right - left;
    strip.copy.x = std::max(0, left - pad);
    strip.copy.width = std::min(plane.width, right + pad) - strip.copy.x;
  }
  if (scale > 1.0) {
    // The margins round the line keep the width they have at the plane's size in the pixels read:
    // scaled with the strip, they take in more of the neighbouring rows' ink.
    const LineBox core = strip.core, copy = strip.copy;
    const auto shrunk = [&](int margin) { return int(std::lround(margin / scale)); };
    const int left = core.x - shrunk(core.x - copy.x), top = core.y - shrunk(core.y - copy.y);
    const int right = core.x + core.width + shrunk(copy.x + copy.width - core.x - core.width);
    const int bottom = core.y + core.height + shrunk(copy.y + copy.height - core.y - core.height);
    strip.copy = {left, top, right - left, bottom - top};
  }
  // The strip is copied into an image of its own: on Tesseract 5.3 a rectangle set inside the
  // whole image read some lines as garbage that the same pixels read right on their own.
  const auto start = Clock::now();
  const LineBox& c = strip.copy;
  std::vector<std::uint8_t> pixels(std::size_t(c.width) * c.height);
  for (int y = 0; y < c.height; ++y)
    std::copy_n(plane.row(c.y + y) + c.x, c.width, pixels.begin() + std::ptrdiff_t(y) * c.width);
  if (strip.own) {
    const int first = std::clamp(strip.own->first - c.x, 0, c.width);
    const int end = std::clamp(strip.own->end - c.x, first, c.width);
    for (int y = 0; y < c.height; ++y) {
      std::uint8_t* row = pixels.data() + std::ptrdiff_t(y) * c.width;
      std::fill(row, row + first, std::uint8_t(255));
      std::fill(row + end, row + c.width, std::uint8_t(255));
    }
  }
  ocr_prep::separate_line_text(pixels.data(), c.width, c.height,
                               {strip.core.x - c.x, strip.core.y - c.y, strip.core.width, strip.core.height});
  const double slack = (strip.copy.height - strip.core.height) / 4.0;
  const tesseract::PageSegMode mode = how == StripRead::WholeRow ? tesseract::PSM_RAW_LINE : tesseract::PSM_SINGLE_LINE;
  const double keep_top = strip.core.y - slack, keep_bottom = strip.core.y + strip.core.height + slack;
  Result<std::vector<ReadLine>, RecognitionError> lines = std::vector<ReadLine>();
  auto cut = Clock::now();
  if (scale > 1.0) {
    lines = read_scaled(api, pixels, c, scale, mode, deadline, timeout, keep_top, keep_bottom, &cut);
  } else {
    lines = read_pixels(api, pixels.data(), c.width, c.height, c.width, mode, deadline, timeout, c.x, c.y, keep_top,
                        keep_bottom);
  }
  if (!lines) return Err{lines.error()};
  const auto merge = [&](std::vector<ReadLine>& pieces) {
    ReadLine merged;
    merged.box = strip.core;
    for (auto& line : pieces) {
      if (merged.symbols.empty()) merged.confidence = line.confidence;
      merged.text += (merged.text.empty() ? "" : " ") + line.text;
      if (!line.symbols.empty()) line.symbols.front().starts_word = true;
      merged.symbols.insert(merged.symbols.end(), line.symbols.begin(), line.symbols.end());
    }
    return merged;
  };
  ReadLine merged = merge(*lines);
  merged.strip_ms = std::chrono::duration<double, std::milli>(cut - start).count();
  if (mend_near_x) {
    // Now and then the engine leaves a word's last letters out of its read, or its first
    // ("Orders" read "Ord", "Finish" "inish", at a confidence as high as a right read), and the
    // same strip at another size reads the word whole. Where ink near the focus's word lies
    // outside every symbol read, the strip is read again a quarter larger, then a quarter
    // smaller, and the read leaving the least ink unread is kept.
    const LineBox core{strip.core.x - c.x, strip.core.y - c.y, strip.core.width, strip.core.height};
    const auto in_strip = [&](std::vector<RecognizedSymbol> symbols) {
      for (auto& s : symbols) s.left -= c.x, s.right -= c.x, s.top -= c.y, s.bottom -= c.y;
      return symbols;
    };
    const double x = *mend_near_x - c.x;
    int unread = unread_ink_near(pixels, c.width, core, in_strip(merged.symbols), x);
    for (const double size : {1.25, 0.75}) {
      if (unread == 0) break;
      auto again = read_scaled(api, pixels, c, size, tesseract::PSM_SINGLE_LINE, deadline, timeout, keep_top, keep_bottom);
      if (!again) return Err{again.error()};
      ReadLine other = merge(*again);
      const int other_unread = unread_ink_near(pixels, c.width, core, in_strip(other.symbols), x);
      if (other_unread < unread) {
        other.strip_ms = merged.strip_ms;
        merged = std::move(other);
        unread = other_unread;
      }
    }
  }
  if (reads_dense_script(api)) {
    // The engine's columns for Chinese and Japanese characters stray by up to a character's width
    // (the pointer fell on the character before or after its own, and gaps opened inside words:
    // "パスワ" "ード"); the line's ink sets them on their grid again.
    std::vector<ocr_prep::ReadCharacter> characters;
    for (const RecognizedSymbol& s : merged.symbols) characters.push_back({s.left - c.x, s.right - c.x, full_width(s.text)});
    const auto columns = ocr_prep::character_columns(
        pixels.data(), c.width, c.height, {strip.core.x - c.x, strip.core.y - c.y, strip.core.width, strip.core.height},
        characters);
    for (std::size_t i = 0; i < merged.symbols.size(); ++i)
      merged.symbols[i].left = columns[i].first + c.x, merged.symbols[i].right = columns[i].second + c.x;
  }
  restore_capitals(pixels, c, strip.core, merged.symbols);
  merged.engine_ms = std::chrono::duration<double, std::milli>(Clock::now() - cut).count();
  return merged;
}

void ReadHold::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void ReadHold::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

void ReadHold::wait_while_held() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !held_; });
}

std::shared_ptr<EngineBatch> line_batch(const std::shared_ptr<LineReads>& reads, const TesseractModel& model) {
  reads->done = std::make_unique<std::atomic<bool>[]>(reads->strips.size());
  return std::make_shared<EngineBatch>(
      reads->strips.size(), model,
      [reads](std::size_t i, Result<tesseract::TessBaseAPI*, RecognitionError> engine) {
        reads->hold.wait_while_held();
        if (reads->stop.stop_requested()) return;
        reads->begun.fetch_add(1, std::memory_order_relaxed);
        // Making a cold engine is not reading: the time-out counts from when this thread can read,
        // and never past the call's own deadline by more than one line's time-out.
        const auto read_deadline = std::max(reads->deadline, Clock::now() + reads->timeout / 2);
        reads->results[i] = engine ? read_strip(**engine, *reads->plane, reads->strips[i], read_deadline, reads->timeout)
                                   : Result<ReadLine, RecognitionError>(Err{engine.error()});
        reads->done[i].store(true, std::memory_order_release);
      });
}

bool meets_band(const LineBox& line, const LineBox& band) {
  const double centre = line.y + line.height / 2.0;
  return centre >= band.y && centre < band.y + band.height && line.x < band.x + band.width &&
         band.x < line.x + line.width;
}
bool covered_by(const LineBox& line, const LineBox& band, int slack) {
  return meets_band(line, band) && line.x >= band.x - slack && line.x + line.width <= band.x + band.width + slack;
}

namespace {

// The crop's lines as the layout finds them at the crop's own size (boxes scaled by `factor`),
// and its plane at the reading size with the icons beside those lines cleared: the plane is
// the reads' own, and no strip is cut from it before that.
struct LaidOutCrop {
  std::shared_ptr<GreyPlane> plane;
  std::vector<LineBox> boxes;
};
LaidOutCrop lay_out_crop(tesseract::TessBaseAPI& api, std::vector<std::uint8_t> grey, int width, int height,
                         double factor, double upscale, bool smooth) {
  auto plane = std::make_shared<GreyPlane>(scaled_plane(grey, width, height, upscale, smooth));
  std::vector<LineBox> boxes = layout_lines(api, GreyPlane{width, height, std::move(grey)}, factor);
  const char* models = api.GetInitLanguagesAsString();
  ocr_prep::clear_icons(*plane, boxes, line_script(models ? models : ""));
  return {std::move(plane), std::move(boxes)};
}

}  // namespace

std::shared_ptr<EngineBatch> layout_batch(const std::shared_ptr<LayoutForOthers>& job, EnginePool& engines) {
  return std::make_shared<EngineBatch>(
      1, job->model, [job, &engines](std::size_t, Result<tesseract::TessBaseAPI*, RecognitionError> engine) {
        if (!engine || job->abandoned) return;
        LaidOutCrop crop = lay_out_crop(**engine, std::move(job->grey), job->width, job->height, job->factor,
                                        job->upscale, job->smooth);
        const std::shared_ptr<GreyPlane>& plane = crop.plane;
        const std::vector<LineBox>& boxes = crop.boxes;
        job->reads->plane = plane;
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
        job->lines = line_batch(job->reads, job->model);
        engines.share(job->lines);
        job->lines->drain();
      });
}

std::shared_ptr<EngineBatch> focus_layout_batch(const std::shared_ptr<LayoutAtFocus>& job, EnginePool& engines) {
  return std::make_shared<EngineBatch>(
      1, job->model, [job, &engines](std::size_t, Result<tesseract::TessBaseAPI*, RecognitionError> engine) {
        if (!engine || job->abandoned) return;
        LaidOutCrop crop = lay_out_crop(**engine, std::move(job->grey), job->width, job->height, job->factor,
                                        job->upscale, job->smooth);
        const std::shared_ptr<GreyPlane>& plane = job->plane = std::move(crop.plane);
        job->boxes = std::move(crop.boxes);
        job->reads->plane = plane;
        job->focus_line = ocr_prep::line_at(job->boxes, job->focus_x, job->focus_y, job->grow);
        if (!job->focus_line) return;  // the whole crop is read instead
        for (std::size_t i : ocr_prep::reading_order(job->boxes, job->upscale, job->focus_line, job->context_lines))
          job->reads->strips.push_back(
              ocr_prep::strip_for(job->boxes, i, plane->width, plane->height, job->strip_margin));
        job->reads->results.resize(job->reads->strips.size());
        if (job->abandoned) return;
        job->lines = line_batch(job->reads, job->model);
        // Shared, not drained here: the caller waits for this batch, and only for the layout.
        if (job->read_lines) engines.share(job->lines);
      });
}

}  // namespace qm::platform
