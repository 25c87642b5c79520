#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "qm/ocr_prep.h"

namespace qm::ocr_prep {
namespace {

bool overlaps_horizontally(const LineBox& a, const LineBox& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width;
}

// A run of ink between blank columns of a band: its extent, and the top and bottom of the ink in
// each of its inked columns.
struct SizeRun {
  int left, right, top, bottom;
  std::vector<int> tops, bottoms;
};

// The top and bottom of the ink in column x within the band's rows; -1, -1 where it is blank.
std::pair<int, int> column_ink(const std::uint8_t* grey, int width, const LineBox& band, int x) {
  int top = -1, bottom = -1;
  for (int y = band.y; y < band.y + band.height; ++y)
    if (grey[std::size_t(y) * width + x] < 160) {
      if (top < 0) top = y;
      bottom = y;
    }
  return {top, bottom};
}

// The band's runs of ink, parted by gaps of a quarter of its height.
std::vector<SizeRun> ink_runs(const std::uint8_t* grey, int width, const LineBox& band) {
  std::vector<SizeRun> runs;
  const int gap = std::max(2, band.height / 4);
  int blank = gap;
  for (int x = band.x; x < band.x + band.width; ++x) {
    const auto [top, bottom] = column_ink(grey, width, band, x);
    if (top < 0) {
      ++blank;
      continue;
    }
    if (blank >= gap || runs.empty()) runs.push_back({x, x, top, bottom, {}, {}});
    SizeRun& r = runs.back();
    r.right = x, r.top = std::min(r.top, top), r.bottom = std::max(r.bottom, bottom);
    r.tops.push_back(top), r.bottoms.push_back(bottom);
    blank = 0;
  }
  return runs;
}

// One side of a gap inside a run: the body of its text, its height and width, and the extent of
// the ink in each of its inked columns.
struct RunSide {
  int body = 0, height = 0, width = 0;
  std::vector<int> extents;
  [[nodiscard]] std::size_t within(double rows) const {
    return std::size_t(std::count_if(extents.begin(), extents.end(), [rows](int e) { return e <= rows; }));
  }
};

// The columns [from, to) of `columns` (top and bottom per column, -1 where blank) as one side.
RunSide run_side(const std::vector<std::pair<int, int>>& columns, const LineBox& band, int from, int to) {
  std::vector<int> tops, bottoms, extents;
  int top = band.y + band.height, bottom = band.y - 1, first = -1, last = -1;
  for (int c = from; c < to; ++c)
    if (const auto [t, b] = columns[std::size_t(c)]; t >= 0) {
      tops.push_back(t), bottoms.push_back(b), extents.push_back(b - t + 1);
      top = std::min(top, t), bottom = std::max(bottom, b);
      if (first < 0) first = c;
      last = c;
    }
  if (tops.empty()) return RunSide{};
  std::nth_element(tops.begin(), tops.begin() + std::ptrdiff_t(tops.size() / 2), tops.end());
  std::nth_element(bottoms.begin(), bottoms.begin() + std::ptrdiff_t(bottoms.size() / 2), bottoms.end());
  return RunSide{std::max(1, bottoms[bottoms.size() / 2] - tops[tops.size() / 2] + 1), bottom - top + 1,
                 last - first + 1, std::move(extents)};
}

// The highest top and lowest bottom of the ink over any span of columns (top and bottom per column,
// -1 where blank, which count for nothing), each span's answer from two overlapping ones of a power
// of two columns: the size cut below asks for every column's neighbourhood at every gap it tries.
class ColumnSpans {
 public:
  explicit ColumnSpans(const std::vector<std::pair<int, int>>& columns) {
    const std::size_t n = columns.size();
    top_.emplace_back(n), bottom_.emplace_back(n);
    for (std::size_t c = 0; c < n; ++c) {
      const bool inked = columns[c].first >= 0;
      top_[0][c] = inked ? columns[c].first : std::numeric_limits<int>::max();
      bottom_[0][c] = inked ? columns[c].second : std::numeric_limits<int>::min();
    }
    for (std::size_t span = 2; span <= n; span *= 2) {
      const std::vector<int>& top = top_.back();
      const std::vector<int>& bottom = bottom_.back();
      std::vector<int> wider_top(n - span + 1), wider_bottom(n - span + 1);
      for (std::size_t c = 0; c + span <= n; ++c) {
        wider_top[c] = std::min(top[c], top[c + span / 2]);
        wider_bottom[c] = std::max(bottom[c], bottom[c + span / 2]);
      }
      top_.push_back(std::move(wider_top)), bottom_.push_back(std::move(wider_bottom));
    }
  }
  // Over the columns [from, to), from < to: the least top and the greatest bottom of the inked
  // ones (the int limits where none is).
  [[nodiscard]] std::pair<int, int> over(int from, int to) const {
    const int level = std::bit_width(unsigned(to - from)) - 1;
    const int second = to - (1 << level);
    return {std::min(top_[std::size_t(level)][std::size_t(from)], top_[std::size_t(level)][std::size_t(second)]),
            std::max(bottom_[std::size_t(level)][std::size_t(from)], bottom_[std::size_t(level)][std::size_t(second)])};
  }

 private:
  std::vector<std::vector<int>> top_, bottom_;  // level k: over the 2^k columns from each
};

// The gap that parts runs scales with the band's height, which a large word sets: the space
// between it and the small text after it ("Uptime Automatically") is narrower than that, and both
// would be one run. A run is cut again at the gap inside it where the body of the text (from the
// middle of its columns' tops to the middle of their bottoms, as below) on one side is more than
// 1.7 times that on the other, the smaller side being a few letters at least (one and a half
// times as wide as it is tall), and each side of one size: nearly every column of the smaller side
// within 1.6 times its body, most of the larger side's beyond that (a cut after a large word's
// first letter would leave the rest of it on the small side).
void cut_runs_where_the_size_changes(const std::uint8_t* grey, int width, const LineBox& band,
                                     std::vector<SizeRun>& runs) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const SizeRun r = runs[i];
    std::vector<std::pair<int, int>> columns;  // top and bottom per column, -1 where blank
    for (int x = r.left; x <= r.right; ++x) columns.push_back(column_ink(grey, width, band, x));
    const ColumnSpans spans(columns);
    int best_cut = -1, best_end = -1;
    double best_fit = 0;  // the share of columns on the side of their size, over both sides
    for (int c = 1; c + 1 < int(columns.size()); ++c) {
      if (columns[std::size_t(c)].first >= 0 || columns[std::size_t(c - 1)].first < 0) continue;  // a gap's first column
      int end = c;
      while (end < int(columns.size()) && columns[std::size_t(end)].first < 0) ++end;
      const RunSide left = run_side(columns, band, 0, c), right = run_side(columns, band, end, int(columns.size()));
      const RunSide& small = left.body < right.body ? left : right;
      const RunSide& large = left.body < right.body ? right : left;
      const double ratio = double(large.body) / small.body, size_line = 1.6 * small.body;
      const double small_fit = double(small.within(size_line)) / double(small.extents.size());
      // A large side's columns are measured over a small body's width either side: a light large
      // word's diagonals and arches ("v", the top of an "n") cross a column over a few rows only,
      // where the letter they belong to spans its full height.
      const int from = left.body < right.body ? end : 0, to = left.body < right.body ? int(columns.size()) : c;
      int tall = 0, inked = 0;
      for (int x = from; x < to; ++x) {
        if (columns[std::size_t(x)].first < 0) continue;
        ++inked;
        const auto [t, b] = spans.over(std::max(from, x - small.body), std::min(to, x + small.body + 1));
        const int top = std::min(band.y + band.height, t), bottom = std::max(band.y - 1, b);
        tall += bottom - top + 1 > size_line;
      }
      // Only on several letters (three times as wide as they are tall): a rule, or a letter or
      // two ("ey" of "survey", its "y" reaching down), is measured column by column.
      const double large_fit = large.width < large.height * 3
                                   ? 1.0 - double(large.within(size_line)) / double(large.extents.size())
                                   : inked ? double(tall) / inked : 0.0;
      // Where the sizes meet, every column is on the side of its size; a cut a letter too early
      // or too late fits less.
      if (small.width * 2 >= small.height * 3 && ratio > 1.7 && small_fit >= 0.85 && large_fit >= 0.7 &&
          small_fit + large_fit > best_fit)
        best_fit = small_fit + large_fit, best_cut = c, best_end = end;
    }
    if (best_cut < 0) continue;
    SizeRun head{r.left, r.left + best_cut - 1, band.y + band.height, band.y - 1, {}, {}};
    SizeRun tail{r.left + best_end, r.right, band.y + band.height, band.y - 1, {}, {}};
    for (int c = 0; c < int(columns.size()); ++c) {
      const auto [top, bottom] = columns[std::size_t(c)];
      if (top < 0) continue;
      SizeRun& part = c < best_cut ? head : tail;
      part.top = std::min(part.top, top), part.bottom = std::max(part.bottom, bottom);
      part.tops.push_back(top), part.bottoms.push_back(bottom);
    }
    runs[i] = std::move(head);
    runs.insert(runs.begin() + std::ptrdiff_t(i) + 1, std::move(tail));
    --i;  // each part may change size again inside
  }
}

// The band cut where its runs change between large text and not, each part in its own rows; the
// band alone where they do not.
std::vector<LineBox> parts_by_size(const std::uint8_t* grey, int width, const std::vector<SizeRun>& runs,
                                   const LineBox& band) {
  const auto middle = [](std::vector<int> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  // A body is measured on runs of a few letters at least (wider than one and a half times their
  // height): across one letter the middle of its tops says little ("u" has more columns ending at
  // its bowl than at its stems). Narrower runs have none (0). Letters of arches alone end most of
  // their columns at the arch ("nm" of "Unmute" on a button, set apart from the "U" and the "ute"
  // by two blank columns: a body of two rows, which made the rest of the word large and cut it
  // off). A body of a third of the run's height or less is no text's, so there the rows holding a
  // third of the run's fullest row's ink are counted instead, where they are more (the stems
  // between the arches hold that much; the tips of ascenders and descenders do not).
  std::vector<int> heights, bodies, known_bodies;
  std::vector<int> row_ink(std::size_t(std::max(0, band.height)));
  for (const SizeRun& r : runs) {
    const int height = r.bottom - r.top + 1;
    heights.push_back(height);
    const bool wide = (r.right - r.left + 1) * 2 > height * 3;
    if (!wide) {
      bodies.push_back(0);
      continue;
    }
    int body = std::max(1, middle(r.bottoms) - middle(r.tops) + 1);
    if (body * 3 <= height) {
      std::fill(row_ink.begin(), row_ink.end(), 0);
      for (int y = band.y; y < band.y + band.height; ++y) {
        const std::uint8_t* row = grey + std::size_t(y) * width;
        for (int x = r.left; x <= r.right; ++x) row_ink[std::size_t(y - band.y)] += row[x] < 160;
      }
      const int fullest = *std::max_element(row_ink.begin(), row_ink.end());
      body = std::max(body, int(std::count_if(row_ink.begin(), row_ink.end(), [&](int n) { return n * 3 >= fullest; })));
    }
    bodies.push_back(body);
    known_bodies.push_back(body);
  }
  // The lower middle: with two runs, a large word and the small text after it, the small one is
  // the line's usual size.
  const auto lower_middle = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[(v.size() - 1) / 2];
  };
  const int typical = lower_middle(heights), typical_body = lower_middle(known_bodies);
  std::vector<LineBox> parts;
  const auto is_large = [&](std::size_t i) {
    if (heights[i] * 10 > typical * 17) return true;
    if (bodies[i] == 0 || known_bodies.size() < 2) return false;
    return bodies[i] * 10 > typical_body * 17 || (heights[i] * 100 > typical * 145 && bodies[i] * 10 > typical_body * 13);
  };
  // A lone letter closer to its neighbour than half its height is a letter of the same word:
  // small bold text is set a column or two apart, its capital and descender making the rest
  // look large ("Sync" cut into "Syn" and "c", read "nc").
  const auto same_word = [&](std::size_t i) {
    const std::size_t smaller = heights[i] < heights[i - 1] ? i : i - 1;
    const SizeRun& r = runs[smaller];
    const bool lone_letter = (r.right - r.left + 1) * 2 <= heights[smaller] * 3;
    return lone_letter && (runs[i].left - runs[i - 1].right - 1) * 2 < heights[smaller];
  };
  bool part_large = is_large(0);
  int part_left = runs[0].left, part_right = runs[0].right;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const bool punctuation = heights[i] * 10 < typical * 4;
    const bool large = is_large(i);
    if (!punctuation && large != part_large && !same_word(i)) {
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
    for (const SizeRun& r : runs)
      if (r.left >= p.x && r.right < p.x + p.width) top = std::min(top, r.top), bottom = std::max(bottom, r.bottom);
    if (bottom >= top) p.y = top, p.height = bottom - top + 1;
  }
  return parts;
}

// Splits a band where the size of its text changes sharply: a large word followed by small text
// on one baseline reads badly as one line (the engine takes one text height for the line and
// breaks the large word into pieces). Ink runs are found between blank columns; a run's size is
// the height of its body, from the middle of its columns' tops to the middle of their bottoms (its
// rows of dense ink where that is too little: see parts_by_size), so that ascenders and
// descenders, which only some columns have, do not count (small text with a
// "d" and a "g" spans nearly as many rows as a large word without either). Runs more than 1.7
// times the band's median in height or in body are large text, and so are those clearly above it
// in both (1.45 and 1.3 times: a large serif word's small body); the band is cut where runs change
// between large and not. Runs of punctuation (under 40 % of the median height) join the part they
// are in.
std::vector<LineBox> split_size_runs(const std::uint8_t* grey, int width, const LineBox& band) {
  std::vector<SizeRun> runs = ink_runs(grey, width, band);
  cut_runs_where_the_size_changes(grey, width, band, runs);
  if (runs.size() < 2) return {band};
  return parts_by_size(grey, width, runs, band);
}


// Each box reaches on sideways over the rest of a word it cuts: the layout now and then leaves a
// word's last letters out of its line ("Heading" boxed as "Headi", its descender taken for
// something else), and the strip's margin then cuts the word. Only ink that goes on in the box's
// own rows within a letter's gap of its end (a word space stops it: the small text after a large
// word is the size split's line of its own, which the layout may have missed), that reaches
// over most of the box's height (not the lower-case tail of smaller text), and that is no solid
// block (a filled button beside the line); never into another box on its rows.
void reach_over_text(const GreyPlane& plane, std::vector<LineBox>& boxes) {
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    LineBox& b = boxes[i];
    const int y0 = std::max(0, b.y), y1 = std::min(plane.height, b.y + b.height);
    if (y1 <= y0) continue;
    const int gap = std::max(2, b.height / 5), solid_limit = std::max(3, b.height / 3);
    const auto other_box_at = [&](int x) {
      for (std::size_t j = 0; j < boxes.size(); ++j)
        if (j != i && x >= boxes[j].x && x < boxes[j].x + boxes[j].width && boxes[j].y < y1 && y0 < boxes[j].y + boxes[j].height)
          return true;
      return false;
    };
    int left = b.x, right = b.x + b.width - 1;
    for (const int dir : {-1, 1}) {
      int& edge = dir < 0 ? left : right;
      // Columns inked over all the box's rows are a stem, or, a few side by side, a block.
      int reached = edge, before_solid = edge, blank = 0, solid = 0, top = y1, bottom = y0 - 1;
      for (int x = edge + dir; x >= 0 && x < plane.width && !other_box_at(x); x += dir) {
        int inked = 0, first = -1, last = -1;
        for (int y = y0; y < y1; ++y)
          if (plane.row(y)[x] < 160) {
            ++inked, last = y;
            if (first < 0) first = y;
          }
        if (inked == 0) {
          solid = 0;
          if (++blank > gap) break;
          continue;
        }
        blank = 0;
        if (inked < y1 - y0) solid = 0;
        else if (solid++ == 0) before_solid = reached;
        if (solid > solid_limit) {
          reached = before_solid;
          break;
        }
        reached = x, top = std::min(top, first), bottom = std::max(bottom, last);
      }
      if (reached != edge && (bottom - top + 1) * 10 >= (y1 - y0) * 7) edge = reached;
    }
    b.x = left, b.width = right - left + 1;
  }
}

}  // namespace

std::vector<LineBox> solid_blobs(const std::uint8_t* grey, int width, int height, const LineBox& line,
                                 LineScript script) {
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
  // but with light letters inside, which must stay for the engine. Its middle is all its rows but
  // the outermost sixths: a small bold capital set a little apart from the word it begins ("S"
  // of "Scan", two blank columns before the "c") is as solid across its middle third, but the
  // openings of its bowls cut the rows above and below.
  const auto solid_middle = [&](const Run& r) {
    const int h = r.bottom - r.top + 1;
    for (int y = r.top + h / 6; y <= r.bottom - h / 6; ++y) {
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
  // Characters set in square cells fill them: a dense one at a small size, scaled up ("를" at
  // 12 px, its three bars and the gaps between them blurred together), is as solid as an icon and
  // as square, and was blanked ("가게를" read "가게"). Its strokes' shades stay inside it: the
  // middle's lightest and darkest pixels lay 160 to 180 apart on the Korean tuning pages, an
  // icon's fill is flat (bench_ocr --kinds: 97 apart at most, but for three of 84 icons).
  const auto flat_middle = [&](const Run& r) {
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    int darkest = 255, lightest = 0;
    for (int y = r.top + h / 6; y <= r.bottom - h / 6; ++y)
      for (int x = r.left + w / 6; x <= r.right - w / 6; ++x) {
        const int g = grey[std::size_t(y) * width + x];
        darkest = std::min(darkest, g), lightest = std::max(lightest, g);
      }
    return lightest - darkest < 128;
  };
  std::vector<LineBox> blobs;
  for (const Run& r : runs) {
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    if (r.ink * 10 >= w * h * 7 && w * 10 >= h * 6 && w * 10 <= h * 17 && h * 2 >= y1 - y0 && solid_middle(r) &&
        (script == LineScript::Letters || flat_middle(r)))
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


std::vector<LineBox> text_lines(const GreyPlane& plane, std::vector<LineBox> found, double factor) {
  std::vector<LineBox> bands;
  for (const LineBox& line : mend_line_boxes(plane.pixels.data(), plane.width, plane.height, std::move(found)))
    for (const LineBox& band : split_line_bands(plane.pixels.data(), plane.width, plane.height, line))
      bands.push_back(band);
  reach_over_text(plane, bands);
  std::vector<LineBox> boxes;
  for (const LineBox& band : bands)
    boxes.push_back({int(std::floor(band.x * factor)), int(std::floor(band.y * factor)),
                     int(std::ceil(band.width * factor)), int(std::ceil(band.height * factor))});
  std::sort(boxes.begin(), boxes.end(), [](const LineBox& a, const LineBox& b) {
    return a.y + a.height / 2 != b.y + b.height / 2 ? a.y + a.height / 2 < b.y + b.height / 2 : a.x < b.x;
  });
  return boxes;
}

void clear_icons(GreyPlane& plane, std::vector<LineBox>& boxes, LineScript script) {
  for (LineBox& box : boxes) {
    const std::vector<LineBox> blobs = solid_blobs(plane.pixels.data(), plane.width, plane.height, box, script);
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

Strip strip_for(const std::vector<LineBox>& boxes, std::size_t index, int width, int height, int margin) {
  const LineBox& core = boxes[index];
  int top = std::max(0, core.y - margin);
  int bottom = std::min(height, core.y + core.height + margin);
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
  const int right = std::min(width, core.x + core.width + 3 * margin);
  return {core, {left, top, right - left, bottom - top}, std::nullopt};
}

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

std::optional<std::size_t> line_at(const std::vector<LineBox>& boxes, double x, double y, double grow) {
  // A box within another's rows and columns is a piece of that line the layout set apart (the
  // lower halves of Korean syllables' stacks, "ㅠ" of "메뉴를" at 16 px): the line holding it is the
  // pointer's. Near a line's start the piece lay nearer the pointer than the line's middle does
  // and was read alone ("메뉴를" read "1ㅠ").
  const auto inside = [](const LineBox& a, const LineBox& b) {
    return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height &&
           (a.width < b.width || a.height < b.height);
  };
  std::optional<std::size_t> best;
  double best_distance = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const LineBox& b = boxes[i];
    if (x < b.x - grow || x > b.x + b.width + grow || y < b.y - grow || y > b.y + b.height + grow) continue;
    if (std::any_of(boxes.begin(), boxes.end(), [&](const LineBox& outer) { return inside(b, outer); })) continue;
    const double d = std::fabs(x - (b.x + b.width / 2.0)) + 2 * std::fabs(y - (b.y + b.height / 2.0));
    if (!best || d < best_distance) best = i, best_distance = d;
  }
  return best;
}

std::vector<std::size_t> reading_order(const std::vector<LineBox>& boxes, double factor,
                                       std::optional<std::size_t> focus_line, std::optional<std::size_t> context_rows) {
  const std::vector<int> rows = text_rows(boxes, factor);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (!focus_line || i != *focus_line) order.push_back(i);
  if (focus_line) {
    const int focus_row = rows[*focus_line];
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::abs(rows[a] - focus_row) < std::abs(rows[b] - focus_row);
    });
    if (context_rows)
      std::erase_if(order, [&](std::size_t i) { return std::size_t(std::abs(rows[i] - focus_row)) > *context_rows; });
  }
  return order;
}

}  // namespace qm::ocr_prep
