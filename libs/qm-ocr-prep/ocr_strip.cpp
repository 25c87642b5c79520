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

}  // namespace

StripClearing separate_line_text(std::uint8_t* grey, int w, int h, const LineBox& core) {
  StripClearing cleared;
  if (w <= 0 || h <= 0 || core.height <= 0) return cleared;
  const int line_h = core.height;
  // 1. Vertical rules: columns inked in all but a few rows of the strip, which reaches past the
  // line's box above and below; letters never reach into those margins. Only thin runs of such
  // columns: a filled shape (a button around light letters) is left alone.
  if (h >= line_h + 4) {
    const int needed = h - std::max(1, h / 20);
    std::vector<bool> ruled(std::size_t(w), false);
    for (int x = 0; x < w; ++x) {
      int ink = 0;
      for (int y = 0; y < h; ++y) ink += grey[std::size_t(y) * w + x] < kRuleInk;
      ruled[std::size_t(x)] = ink >= needed;
    }
    const int thickest = std::max(2, line_h / 6);
    for (int x = 0; x < w;) {
      if (!ruled[std::size_t(x)]) {
        ++x;
        continue;
      }
      int end = x;
      while (end + 1 < w && ruled[std::size_t(end + 1)]) ++end;
      // A line on its own: beside it, above and below the text, lies background (not a darker
      // fill or a gradient that happens to pass for ink).
      const auto clear_beside = [&](int c) {
        if (c < 0 || c >= w) return true;
        int margin_rows = 0, clear = 0;
        for (int y = 0; y < h; ++y) {
          if (y >= core.y && y < core.y + core.height) continue;
          ++margin_rows;
          clear += grey[std::size_t(y) * w + c] >= kRuleInk;
        }
        return clear * 10 >= margin_rows * 8;
      };
      if (end - x + 1 <= thickest && clear_beside(x - 2) && clear_beside(end + 2)) {
        blank(grey, w, h, x - 1, 0, end + 1, h - 1);  // with its soft edge
        ++cleared.rules;
      }
      x = end + 1;
    }
  }
  // 2. Horizontal rules and underlines: a row whose ink runs unbroken for more than three line
  // heights (no letter is that wide) in the strip's margins or in the lower part of the line,
  // below the baseline, is a rule or an underline. The run is blanked in that row only; letters
  // that cross it (descenders) keep the rest of their strokes.
  const int long_run = 3 * line_h;
  const int lower_part = core.y + line_h * 6 / 10;
  const int thinnest = std::max(2, line_h / 8);
  const auto ink_at = [&](int x, int y) { return y >= 0 && y < h && grey[std::size_t(y) * w + x] < kStripInk; };
  // Each horizontal ink run of row y, with the vertical extent of the ink at its middle column.
  struct InkRun {
    int x, end, first, last;
    [[nodiscard]] int length() const { return end - x + 1; }
    [[nodiscard]] int thickness() const { return last - first + 1; }
  };
  const auto each_run = [&](int y, const auto& take) {
    for (int x = 0; x < w;) {
      if (!ink_at(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end + 1 < w && ink_at(end + 1, y)) ++end;
      const int mid = (x + end) / 2;
      int first = y, last = y;
      while (ink_at(mid, first - 1)) --first;
      while (ink_at(mid, last + 1)) ++last;
      take(InkRun{x, end, first, last});
      x = end + 1;
    }
  };
  // Blanks a run's rows, except in the columns where a stroke crosses it (a descender).
  const auto blank_run = [&](const InkRun& run) {
    for (int c = run.x; c <= run.end; ++c)
      if (!ink_at(c, run.first - 1) && !ink_at(c, run.last + 1))
        for (int r = run.first; r <= run.last; ++r) grey[std::size_t(r) * w + c] = 255;
    ++cleared.underlines;
  };
  for (int y = 0; y < h; ++y) {
    if (y >= core.y && y < lower_part) continue;
    // Thin: a filled shape (a button read the whole crop's way) has many such rows.
    each_run(y, [&](const InkRun& run) {
      if (run.length() > long_run && run.thickness() <= thinnest) blank_run(run);
    });
  }
  // 2b. Short underlines (a link of one short word, "A"): a thin run at least half a line height
  // long, below the baseline with a blank row between, whose ends are free (the bowl of a "g"
  // curves up at its ends). The baseline is the lowest row of the line's box with half of the
  // fullest row's ink (the bottoms of the round letters); descenders hold far less.
  int baseline = -1;
  {
    std::vector<int> ink(std::size_t(h), 0);
    int most = 0;
    for (int y = std::max(0, core.y); y < std::min(h, core.y + line_h); ++y) {
      for (int x = 0; x < w; ++x) ink[std::size_t(y)] += ink_at(x, y);
      most = std::max(most, ink[std::size_t(y)]);
    }
    for (int y = std::max(0, core.y); y < std::min(h, core.y + line_h); ++y)
      if (most > 0 && ink[std::size_t(y)] * 2 >= most) baseline = y;
  }
  const int short_run = std::max(4, line_h / 2);
  for (int y = baseline + 2; baseline >= 0 && y < h; ++y) {
    each_run(y, [&](const InkRun& run) {
      int above = 0;
      for (int c = run.x; c <= run.end; ++c) above += ink_at(c, run.first - 1);
      const auto free_end = [&](int c0, int c1) {
        for (int c = std::max(0, c0); c <= std::min(w - 1, c1); ++c)
          if (ink_at(c, run.first - 1)) return false;
        return true;
      };
      if (run.first == y && run.length() >= short_run && run.length() <= long_run && run.thickness() <= thinnest &&
          run.first > baseline + 1 && above * 10 <= run.length() * 3 && free_end(run.x - 1, run.x + 1) &&
          free_end(run.end - 1, run.end + 1))
        blank_run(run);
    });
  }
  // 3. Icons: a shape of ink that fills most of its box, about square, as tall as the text's
  // capitals or so, and solid across its middle (a button or chip holds light letters; a bold
  // letter leaves gaps). Left alone when it is the only shape: then it is what the line is. A
  // small bold letter ("a", "e" of a bold word at 10 px) is as solid, but it sits in the body of
  // the word: a letter next to it reaches clearly higher (a capital, an ascender), where an icon
  // is as tall as the capitals beside it.
  const std::vector<Shape> shapes = ink_shapes(grey, w, h);
  const auto sits_in_a_word = [&](const Shape& s) {
    const int sh = s.height(), near = std::max(2, sh / 4);
    for (const Shape& t : shapes) {
      if (&t == &s || t.height() * 4 < line_h || t.bottom < s.top || t.top > s.bottom) continue;
      const int gap = std::max(t.left - s.right, s.left - t.right) - 1;
      if (gap <= near && s.top - t.top >= std::max(2, sh / 4)) return true;
    }
    return false;
  };
  std::size_t others = 0;
  std::vector<const Shape*> icons;
  for (const Shape& s : shapes) {
    const int sw = s.width(), sh = s.height();
    const bool icon = s.ink * 10 >= sw * sh * 7 && sw * 10 >= sh * 6 && sw * 10 <= sh * 17 && sh * 2 >= line_h &&
                      sh * 10 <= line_h * 14 && solid_across(grey, w, s) && !sits_in_a_word(s);
    if (icon) icons.push_back(&s);
    else if (sh * 4 >= line_h) ++others;
  }
  if (others == 0) return cleared;
  for (const Shape* s : icons) {
    blank(grey, w, h, s->left - 1, s->top - 1, s->right + 1, s->bottom + 1);
    ++cleared.icons;
  }
  return cleared;
}

}  // namespace qm::ocr_prep
