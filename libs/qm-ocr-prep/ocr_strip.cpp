#include <algorithm>
#include <cmath>
#include <vector>

#include "qm/ocr_prep.h"

namespace qm::ocr_prep {
namespace {

constexpr std::uint8_t kStripInk = 160;  // darker than this is ink, as for the line boxes
// Rules are often drawn light (a table's grey lines), yet the engine reads them as strokes.
constexpr std::uint8_t kRuleInk = 224;

struct Shape {
  int left, top, right, bottom;  // inclusive
  int ink = 0;
  [[nodiscard]] int width() const { return right - left + 1; }
  [[nodiscard]] int height() const { return bottom - top + 1; }
};

// The 8-connected shapes of ink in the strip.
std::vector<Shape> ink_shapes(const std::uint8_t* grey, int w, int h) {
  std::vector<int> label(std::size_t(w) * h, -1);
  std::vector<Shape> shapes;
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (grey[start] >= kStripInk || label[std::size_t(start)] >= 0) continue;
    Shape s{start % w, start / w, start % w, start / w};
    const int id = int(shapes.size());
    label[std::size_t(start)] = id;
    stack.push_back(start);
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % w, y = i / w;
      ++s.ink;
      s.left = std::min(s.left, x), s.right = std::max(s.right, x);
      s.top = std::min(s.top, y), s.bottom = std::max(s.bottom, y);
      for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
        for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
          const int j = ny * w + nx;
          if (grey[j] < kStripInk && label[std::size_t(j)] < 0) label[std::size_t(j)] = id, stack.push_back(j);
        }
    }
    shapes.push_back(s);
  }
  return shapes;
}

void blank(std::uint8_t* grey, int w, int h, int left, int top, int right, int bottom) {
  for (int y = std::max(0, top); y <= std::min(h - 1, bottom); ++y)
    for (int x = std::max(0, left); x <= std::min(w - 1, right); ++x) grey[std::size_t(y) * w + x] = 255;
}

// Filled all through its rows but the outermost sixths: no gap of two pixels or more between a
// row's first and last ink, which spans most of the shape's width (a circle's does; the bowls of a
// bold "s" or "e" do not).
bool solid_across(const std::uint8_t* grey, int w, const Shape& s) {
  for (int y = s.top + s.height() / 6; y <= s.bottom - s.height() / 6; ++y) {
    int first = -1, last = -1, ink = 0;
    for (int x = s.left; x <= s.right; ++x)
      if (grey[std::size_t(y) * w + x] < kStripInk) {
        if (first < 0) first = x;
        last = x, ++ink;
      }
    if (first < 0 || (last - first + 1) - ink >= 2 || (last - first + 1) * 10 < s.width() * 6) return false;
  }
  return true;
}

// The strip being cleared, and what has been cleared so far.
struct StripBeingCleared {
  std::uint8_t* grey;
  int w, h;
  LineBox core;
  StripClearing cleared;

  [[nodiscard]] bool ink_at(int x, int y) const { return y >= 0 && y < h && grey[std::size_t(y) * w + x] < kStripInk; }
};

// Vertical rules: columns inked in all but a few rows of the strip, which reaches past the line's
// box above and below; letters never reach into those margins. Only thin runs of such columns: a
// filled shape (a button around light letters) is left alone.
void clear_vertical_rules(StripBeingCleared& strip) {
  const int w = strip.w, h = strip.h, line_h = strip.core.height;
  std::uint8_t* grey = strip.grey;
  if (h < line_h + 4) return;
  const int needed = h - std::max(1, h / 20);
  std::vector<bool> ruled(std::size_t(w), false);
  for (int x = 0; x < w; ++x) {
    int ink = 0;
    for (int y = 0; y < h; ++y) ink += grey[std::size_t(y) * w + x] < kRuleInk;
    ruled[std::size_t(x)] = ink >= needed;
  }
  // A line on its own: beside it, above and below the text, lies background (not a darker fill or
  // a gradient that happens to pass for ink).
  const auto clear_beside = [&](int c) {
    if (c < 0 || c >= w) return true;
    int margin_rows = 0, clear = 0;
    for (int y = 0; y < h; ++y) {
      if (y >= strip.core.y && y < strip.core.y + strip.core.height) continue;
      ++margin_rows;
      clear += grey[std::size_t(y) * w + c] >= kRuleInk;
    }
    return clear * 10 >= margin_rows * 8;
  };
  const int thickest = std::max(2, line_h / 6);
  for (int x = 0; x < w;) {
    if (!ruled[std::size_t(x)]) {
      ++x;
      continue;
    }
    int end = x;
    while (end + 1 < w && ruled[std::size_t(end + 1)]) ++end;
    if (end - x + 1 <= thickest && clear_beside(x - 2) && clear_beside(end + 2)) {
      blank(grey, w, h, x - 1, 0, end + 1, h - 1);  // with its soft edge
      ++strip.cleared.rules;
    }
    x = end + 1;
  }
}

// A horizontal ink run of one row, with the vertical extent of the ink at its middle column.
struct InkRun {
  int x, end, first, last;
  [[nodiscard]] int length() const { return end - x + 1; }
  [[nodiscard]] int thickness() const { return last - first + 1; }
};

template <typename Take>
void each_run(const StripBeingCleared& strip, int y, const Take& take) {
  for (int x = 0; x < strip.w;) {
    if (!strip.ink_at(x, y)) {
      ++x;
      continue;
    }
    int end = x;
    while (end + 1 < strip.w && strip.ink_at(end + 1, y)) ++end;
    const int mid = (x + end) / 2;
    int first = y, last = y;
    while (strip.ink_at(mid, first - 1)) --first;
    while (strip.ink_at(mid, last + 1)) ++last;
    take(InkRun{x, end, first, last});
    x = end + 1;
  }
}

// Blanks a run's rows, except in the columns where a stroke crosses it (a descender).
void blank_run(StripBeingCleared& strip, const InkRun& run) {
  for (int c = run.x; c <= run.end; ++c)
    if (!strip.ink_at(c, run.first - 1) && !strip.ink_at(c, run.last + 1))
      for (int r = run.first; r <= run.last; ++r) strip.grey[std::size_t(r) * strip.w + c] = 255;
  ++strip.cleared.underlines;
}

int long_run(const StripBeingCleared& strip) { return 3 * strip.core.height; }
int thinnest_run(const StripBeingCleared& strip) { return std::max(2, strip.core.height / 8); }

// Horizontal rules and underlines: a row whose ink runs unbroken for more than three line heights
// (no letter is that wide) in the strip's margins or in the lower part of the line, below the
// baseline, is a rule or an underline. The run is blanked in that row only; letters that cross it
// (descenders) keep the rest of their strokes.
void clear_long_underlines(StripBeingCleared& strip) {
  const int lower_part = strip.core.y + strip.core.height * 6 / 10;
  for (int y = 0; y < strip.h; ++y) {
    if (y >= strip.core.y && y < lower_part) continue;
    // Thin: a filled shape (a button read the whole crop's way) has many such rows.
    each_run(strip, y, [&](const InkRun& run) {
      if (run.length() > long_run(strip) && run.thickness() <= thinnest_run(strip)) blank_run(strip, run);
    });
  }
}

// The baseline: the lowest row of the line's box with half of the fullest row's ink (the bottoms
// of the round letters); descenders hold far less. -1 when the box holds no ink.
int baseline_row(const StripBeingCleared& strip) {
  const int top = std::max(0, strip.core.y), bottom = std::min(strip.h, strip.core.y + strip.core.height);
  std::vector<int> ink(std::size_t(strip.h), 0);
  int most = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < strip.w; ++x) ink[std::size_t(y)] += strip.ink_at(x, y);
    most = std::max(most, ink[std::size_t(y)]);
  }
  int baseline = -1;
  for (int y = top; y < bottom; ++y)
    if (most > 0 && ink[std::size_t(y)] * 2 >= most) baseline = y;
  return baseline;
}

// Short underlines (a link of one short word, "A"): a thin run at least half a line height long,
// below the baseline with a blank row between, whose ends are free (the bowl of a "g" curves up at
// its ends).
void clear_short_underlines(StripBeingCleared& strip) {
  const int baseline = baseline_row(strip);
  const int short_run = std::max(4, strip.core.height / 2);
  for (int y = baseline + 2; baseline >= 0 && y < strip.h; ++y) {
    each_run(strip, y, [&](const InkRun& run) {
      int above = 0;
      for (int c = run.x; c <= run.end; ++c) above += strip.ink_at(c, run.first - 1);
      const auto free_end = [&](int c0, int c1) {
        for (int c = std::max(0, c0); c <= std::min(strip.w - 1, c1); ++c)
          if (strip.ink_at(c, run.first - 1)) return false;
        return true;
      };
      if (run.first == y && run.length() >= short_run && run.length() <= long_run(strip) &&
          run.thickness() <= thinnest_run(strip) && run.first > baseline + 1 && above * 10 <= run.length() * 3 &&
          free_end(run.x - 1, run.x + 1) && free_end(run.end - 1, run.end + 1))
        blank_run(strip, run);
    });
  }
}

// Icons: a shape of ink that fills most of its box, about square, as tall as the text's capitals
// or so, and solid across its middle (a button or chip holds light letters; a bold letter leaves
// gaps). Left alone when it is the only shape: then it is what the line is. A small bold letter
// ("a", "e" of a bold word at 10 px) is as solid, but it sits in the body of the word: a letter
// next to it reaches clearly higher (a capital, an ascender), where an icon is as tall as the
// capitals beside it; or letters lie close on both its sides ("a" between the "p" and the "r" of
// a bold "Compare" at 11 px), where an icon has the text on one side only. Those letters are no
// taller than the line: a rule beside an icon (a table's cell) reaches past it.
void clear_solid_icons(StripBeingCleared& strip) {
  const int w = strip.w, h = strip.h, line_h = strip.core.height;
  const std::vector<Shape> shapes = ink_shapes(strip.grey, w, h);
  const auto sits_in_a_word = [&](const Shape& s) {
    const int sh = s.height(), near = std::max(2, sh / 4);
    bool before = false, after = false;
    for (const Shape& t : shapes) {
      if (&t == &s || t.height() * 4 < line_h || t.bottom < s.top || t.top > s.bottom) continue;
      const int gap = std::max(t.left - s.right, s.left - t.right) - 1;
      if (gap <= near && s.top - t.top >= std::max(2, sh / 4)) return true;
      if (gap <= near && t.height() <= line_h) (t.left < s.left ? before : after) = true;
    }
    return before && after;
  };
  std::size_t others = 0;
  std::vector<const Shape*> icons;
  for (const Shape& s : shapes) {
    const int sw = s.width(), sh = s.height();
    const bool icon = s.ink * 10 >= sw * sh * 7 && sw * 10 >= sh * 6 && sw * 10 <= sh * 17 && sh * 2 >= line_h &&
                      sh * 10 <= line_h * 14 && solid_across(strip.grey, w, s) && !sits_in_a_word(s);
    if (icon) icons.push_back(&s);
    else if (sh * 4 >= line_h) ++others;
  }
  if (others == 0) return;
  for (const Shape* s : icons) {
    blank(strip.grey, w, h, s->left - 1, s->top - 1, s->right + 1, s->bottom + 1);
    ++strip.cleared.icons;
  }
}

}  // namespace

StripClearing separate_line_text(std::uint8_t* grey, int w, int h, const LineBox& core) {
  if (w <= 0 || h <= 0 || core.height <= 0) return {};
  StripBeingCleared strip{grey, w, h, core, {}};
  clear_vertical_rules(strip);
  clear_long_underlines(strip);
  clear_short_underlines(strip);
  clear_solid_icons(strip);
  return strip.cleared;
}

bool first_letter_stands_tall(const std::uint8_t* grey, int width, int height, const LineBox& word) {
  const int x0 = std::clamp(word.x, 0, width), x1 = std::clamp(word.x + word.width, x0, width);
  const int y0 = std::clamp(word.y, 0, height), y1 = std::clamp(word.y + word.height, y0, height);
  const auto ink = [&](int x, int y) { return grey[std::size_t(y) * width + x] < 128; };
  // Each column's top ink row (none: -1).
  const int h = y1 - y0;
  std::vector<int> tops(std::size_t(std::max(0, x1 - x0)), -1);
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1 && tops[std::size_t(x - x0)] < 0; ++y)
      if (ink(x, y)) tops[std::size_t(x - x0)] = y;
  // The first letter: the first run of inked columns.
  std::size_t start = 0;
  while (start < tops.size() && tops[start] < 0) ++start;
  std::size_t end = start;
  while (end < tops.size() && tops[end] >= 0) ++end;
  if (start == end || end == tops.size()) return false;
  int top = height, bottom = -1;
  for (std::size_t i = start; i < end; ++i) {
    top = std::min(top, tops[i]);
    for (int y = y1 - 1; y > bottom; --y)
      if (ink(x0 + int(i), y)) {
        bottom = y;
        break;
      }
  }
  // Two letters run together are no measure of one.
  if (int(end - start) * 10 > (bottom - top + 1) * 11) return false;
  // The small letters' top: the first row from the top where the rest of the word holds at least
  // two fifths of the ink of its fullest row (above it only ascenders and dots have ink). Small
  // text breaks into pieces when made black and white, so no single column is trusted.
  std::vector<int> count(std::size_t(h), 0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0 + int(end); x < x1; ++x) count[std::size_t(y - y0)] += ink(x, y);
  const int fullest = *std::max_element(count.begin(), count.end());
  if (fullest == 0) return false;
  int x_top = y0;
  while (count[std::size_t(x_top - y0)] * 5 < fullest * 2) ++x_top;
  const int small = bottom - x_top + 1, rise = x_top - top;
  if (small <= 0 || rise < 2 || rise * 100 < small * 22) return false;
  // A capital is a letter's width (a rule or a cell's border is not), and most of it rises that
  // high: a small letter run together with an ascender beside it ("st") rises only at the stem.
  const int columns = int(end - start);
  int tall = 0;
  for (std::size_t i = start; i < end; ++i) tall += tops[i] <= top + rise / 2;
  return columns * 10 >= small * 4 && tall * 10 >= columns * 4;
}

}  // namespace qm::ocr_prep
