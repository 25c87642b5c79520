#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "qm/ocr_band.h"

namespace qm::ocr_prep {
namespace {

// Darker than this is ink here: the strokes of text, not the soft grey of their antialiased edges
// or of a frame's outline round them (a chip, a button), which the line boxes' 160 takes in.
constexpr std::uint8_t kInk = 100;

// Any mark at all: the soft grey of antialiased edges included.
constexpr std::uint8_t kAnyInk = 160;

struct Rows {
  int first = 0, last = 0;  // inclusive
  // Light text (a muted label at 10 px) whose strokes seldom reach the ink's darkness.
  bool faint = false;
  [[nodiscard]] int height() const { return last - first + 1; }
};

// Ink per row, over the columns [x0, x1): pixels darker than `darker`.
std::vector<int> row_ink(const GreyPlane& grey, int x0, int x1, std::uint8_t darker = kInk) {
  std::vector<int> ink(std::size_t(grey.height), 0);
  for (int y = 0; y < grey.height; ++y) {
    const std::uint8_t* row = grey.row(y);
    int n = 0;
    for (int x = x0; x < x1; ++x) n += row[x] < darker;
    ink[std::size_t(y)] = n;
  }
  return ink;
}

// The rows of each line: runs of rows with more than a tenth of the fullest row's ink. A small run
// (at most a third of a neighbour's height, and 3 rows) that nearly touches that neighbour (an
// accent, the dots over an i, an underline: few blank rows between, as below) joins it, where a small line under a heading does not; a lone run under three rows (a rule) is no line. Then the rows of thin ink
// (descenders, the tips of ascenders) join the nearest line within half its height, where few
// blank rows (`marks`, any mark per row, none) lie between: a descender hangs from its line, a dot
// sits a row or two over it. Thin rows set apart by more blank rows, three rows or more, are a
// faint line of their own (a light label over a large bold number, whose fullest rows set the
// tenth).
std::vector<Rows> line_rows(const std::vector<int>& ink, const std::vector<int>& marks) {
  const int most = ink.empty() ? 0 : *std::max_element(ink.begin(), ink.end());
  if (most == 0) return {};
  const int blank = std::max(1, most / 10);
  std::vector<Rows> runs;
  for (int y = 0; y < int(ink.size()); ++y) {
    if (ink[std::size_t(y)] <= blank) continue;
    if (!runs.empty() && runs.back().last == y - 1) runs.back().last = y;
    else runs.push_back({y, y});
  }
  const auto blank_rows = [&](int a, int b) {  // in [a, b]
    int n = 0;
    for (int y = std::min(a, b); y <= std::max(a, b); ++y) n += marks[std::size_t(y)] == 0;
    return n;
  };
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < runs.size() && !joined; ++i) {
      std::optional<std::size_t> into;
      int into_gap = 0;
      for (const std::size_t j : {i - 1, i + 1}) {
        if (j >= runs.size()) continue;  // i - 1 wraps round for the first run
        const int gap = j < i ? runs[i].first - runs[j].last - 1 : runs[j].first - runs[i].last - 1;
        const int small = std::max(3, runs[j].height() / 3);
        if (runs[i].height() * 2 >= runs[j].height() || runs[i].height() > small || gap > small ||
            blank_rows(j < i ? runs[j].last : runs[j].first, j < i ? runs[i].first : runs[i].last) >
                std::max(2, runs[j].height() / 5))
          continue;
        if (!into || gap < into_gap) into = j, into_gap = gap;
      }
      if (!into) continue;
      Rows& target = runs[*into];
      target.first = std::min(target.first, runs[i].first), target.last = std::max(target.last, runs[i].last);
      runs.erase(runs.begin() + std::ptrdiff_t(i));
      joined = true;
    }
  }
  std::erase_if(runs, [](const Rows& r) { return r.height() < 3; });
  std::vector<Rows> lines = runs;
  std::vector<char> taken(ink.size(), 0);
  for (const Rows& r : runs) std::fill(taken.begin() + r.first, taken.begin() + r.last + 1, char(1));
  for (int y = 0; y < int(ink.size()); ++y) {
    if (ink[std::size_t(y)] == 0) continue;
    std::optional<std::size_t> nearest;
    int nearest_d = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const int d = y < runs[i].first ? runs[i].first - y : (y > runs[i].last ? y - runs[i].last : 0);
      if (!nearest || d < nearest_d) nearest = i, nearest_d = d;
    }
    if (!nearest || nearest_d == 0 || nearest_d > std::max(2, runs[*nearest].height() / 2)) continue;
    const int edge = y < runs[*nearest].first ? runs[*nearest].first : runs[*nearest].last;
    if (blank_rows(y, edge) > std::max(2, runs[*nearest].height() / 5)) continue;
    lines[*nearest].first = std::min(lines[*nearest].first, y);
    lines[*nearest].last = std::max(lines[*nearest].last, y);
  }
  for (const Rows& l : lines) std::fill(taken.begin() + l.first, taken.begin() + l.last + 1, char(1));
  // The faint lines: runs of marked rows that hold ink and touch no line.
  for (int y = 0; y < int(marks.size());) {
    if (marks[std::size_t(y)] == 0) {
      ++y;
      continue;
    }
    int end = y;
    bool touches = false, inked = false;
    while (end < int(marks.size()) && marks[std::size_t(end)] > 0)
      touches |= taken[std::size_t(end)] != 0, inked |= ink[std::size_t(end)] > 0, ++end;
    if (!touches && inked && end - y >= 3) lines.push_back({y, end - 1, true});
    y = end;
  }
  std::sort(lines.begin(), lines.end(), [](const Rows& a, const Rows& b) { return a.first < b.first; });
  return lines;
}

// The columns [left, right] of the text run in `rows` nearest column x (looked for within
// `reach`): inked columns with gaps no wider than about the line's height between them.
std::optional<std::pair<int, int>> text_run(const GreyPlane& grey, const Rows& rows, int x, int reach) {
  std::vector<char> inked(std::size_t(grey.width), 0);
  const std::uint8_t darker = rows.faint ? kAnyInk : kInk;
  for (int y = rows.first; y <= rows.last; ++y) {
    const std::uint8_t* row = grey.row(y);
    for (int c = 0; c < grey.width; ++c) inked[std::size_t(c)] |= row[c] < darker;
  }
  std::optional<int> seed;
  for (int d = 0; d <= reach && !seed; ++d)
    for (const int c : {x - d, x + d})
      if (c >= 0 && c < grey.width && inked[std::size_t(c)]) {
        seed = c;
        break;
      }
  if (!seed) return std::nullopt;
  const int gap = std::max(4, rows.height());
  int left = *seed, right = *seed;
  for (int c = *seed - 1, blank = 0; c >= 0 && blank <= gap; --c)
    if (inked[std::size_t(c)]) left = c, blank = 0;
    else ++blank;
  for (int c = *seed + 1, blank = 0; c < grey.width && blank <= gap; ++c)
    if (inked[std::size_t(c)]) right = c, blank = 0;
    else ++blank;
  return std::pair{left, right};
}

int distance_to(int v, int low, int high) { return v < low ? low - v : (v > high ? v - high : 0); }

// The columns [first, end) round `line` that tell whether it is set apart: its own, widened by
// its height on each side, within `within`.
struct Columns {
  int first = 0, end = std::numeric_limits<int>::max();
};
Columns columns_round(const GreyPlane& grey, const LineBox& line, Columns within = {}) {
  return {std::max({0, within.first, line.x - line.height}),
          std::min({grey.width, within.end, line.x + line.width + line.height})};
}

// Whether row y holds ink over the columns.
bool row_inked(const GreyPlane& grey, int y, Columns c) {
  const std::uint8_t* row = grey.row(y);
  for (int x = c.first; x < c.end; ++x)
    if (row[x] < kInk) return true;
  return false;
}

// Whether the rows right above and below `line` hold no ink over `columns` (columns_round), and no
// frame encloses its text: a line set apart from the others. A frame round the text (a chip's
// outline, a button's border), a line touching its neighbour and a rule beneath it all put ink
// there.
bool set_apart(const GreyPlane& grey, const LineBox& line, Columns columns) {
  // A frame or a rule within those rows: a run of ink along half the line's width or more in
  // its top or bottom two rows (a chip's outline, an underline), where letters leave gaps.
  for (const int y : {line.y, line.y + 1, line.y + line.height - 2, line.y + line.height - 1}) {
    if (y < 0 || y >= grey.height) continue;
    const std::uint8_t* row = grey.row(y);
    int run = 0, longest = 0;
    for (int x = std::max(0, line.x); x < std::min(grey.width, line.x + line.width); ++x)
      longest = std::max(longest, run = row[x] < kInk ? run + 1 : 0);
    if (longest * 2 >= line.width) return false;
  }
  for (const int y : {line.y - 1, line.y + line.height})
    if (y >= 0 && y < grey.height && row_inked(grey, y, columns)) return false;
  return true;
}

// `line` grown row by row, up and down, to the first blank row over `columns`, at most `most` rows
// each way (half its height unless given); none when it meets no blank row so near.
std::optional<LineBox> grown_to_blank(const GreyPlane& grey, const LineBox& line, Columns columns, int most = 0) {
  if (most <= 0) most = std::max(1, line.height / 2);
  int top = line.y, bottom = line.y + line.height - 1;
  for (int n = 0; top > 0 && row_inked(grey, top - 1, columns); ++n, --top)
    if (n == most) return std::nullopt;
  for (int n = 0; bottom + 1 < grey.height && row_inked(grey, bottom + 1, columns); ++n, ++bottom)
    if (n == most) return std::nullopt;
  return LineBox{line.x, top, line.width, bottom - top + 1};
}

// The runs of a few letters across `line`: its columns parted by `gap` blank columns or more, each
// with the body of its text (from the middle of its columns' tops to the middle of their bottoms,
// as the size split measures it) and the middle of their bottoms (its baseline), or a body of 0
// where the run is too narrow to tell (not one and a half times as wide as `letters` is tall). A
// narrow run's baseline and height are measured all the same: a large digit is a run of its own.
struct SizedRun {
  int first = 0, last = 0, body = 0, bottom = 0;
  int top = 0, height = 0;  // its highest top, and from there to its baseline
};
std::vector<SizedRun> sized_runs(const GreyPlane& grey, const LineBox& line, int gap, int letters) {
  std::vector<SizedRun> runs;
  std::vector<int> tops, bottoms;
  int blank = gap;
  const auto end_run = [&] {
    if (!tops.empty()) {
      SizedRun& r = runs.back();
      std::nth_element(tops.begin(), tops.begin() + std::ptrdiff_t(tops.size() / 2), tops.end());
      std::nth_element(bottoms.begin(), bottoms.begin() + std::ptrdiff_t(bottoms.size() / 2), bottoms.end());
      r.bottom = bottoms[bottoms.size() / 2];
      r.top = *std::min_element(tops.begin(), tops.end());
      r.height = r.bottom - r.top + 1;
      if ((r.last - r.first + 1) * 2 > letters * 3) r.body = std::max(1, bottoms[bottoms.size() / 2] - tops[tops.size() / 2] + 1);
    }
    tops.clear(), bottoms.clear();
  };
  for (int x = std::max(0, line.x); x < std::min(grey.width, line.x + line.width); ++x) {
    int top = -1, bottom = -1;
    for (int y = std::max(0, line.y); y < std::min(grey.height, line.y + line.height); ++y)
      if (grey.row(y)[x] < kAnyInk) {
        if (top < 0) top = y;
        bottom = y;
      }
    if (top < 0) {
      ++blank;
      continue;
    }
    if (blank >= gap) end_run(), runs.push_back({x, x, 0});
    runs.back().last = x, blank = 0;
    tops.push_back(top), bottoms.push_back(bottom);
  }
  end_run();
  return runs;
}

// Whether two bodies are of one size: the larger within 1.3 times the smaller. The size split
// parts only sizes further apart (1.7 times).
bool same_size(int a, int b) { return std::max(a, b) * 10 <= std::min(a, b) * 13; }

// A part's height as its ink's over its own columns: the band's rows can cut a larger word short,
// its capitals and descenders lying beyond the band's columns ("Summary" before "solved by the
// team").
int ink_height(const GreyPlane& grey, const LineBox& box) {
  const auto grown = grown_to_blank(grey, box, Columns{box.x, box.x + box.width});
  return grown ? grown->height : box.height;
}

// Whether the text of `line` is all of one size: the body of each run of a few letters (runs
// parted by a quarter of the line's height) of one size with the smallest's.
bool one_size(const GreyPlane& grey, const LineBox& line) {
  std::optional<int> low, high;
  for (const SizedRun& r : sized_runs(grey, line, std::max(2, line.height / 4), line.height))
    if (r.body > 0) low = std::min(low.value_or(r.body), r.body), high = std::max(high.value_or(r.body), r.body);
  return !low || same_size(*low, *high);
}

// The pointer's part of its line (`parts`, as the size split left it) as a line set apart, if it
// can be one. The band's columns can hold only small letters where a capital, an accent or a
// descender elsewhere on the line reaches a row or two further (in Cyrillic above all): the line
// is then grown over those rows to blank ones. Only a line holding the pointer within its columns,
// and of one size once grown: rows grown from small text over a larger word beside it ("Profile
// for the coming days") would make the two one line, which the engine reads at one size, breaking
// the larger word ("Profi"); and a larger word grown where the pointer is on faint small text just
// past its end would be read in its stead. Only the columns `within` count. A part the size split
// cut off is grown only where the parts beside it are all clearly larger (by more than 1.3 times
// in height), and then only the columns up to them count: the end of a larger word a row over the
// small text's top is no neighbour touching it, and the small part's rows grow over its own
// columns alone. (Parts of one size with it may be a word the split cut wrongly.)
std::optional<LineBox> apart_line(const GreyPlane& grey, const std::vector<LineBox>& parts, std::size_t pointer, int px,
                                  Columns within = {}) {
  const LineBox& part = parts[pointer];
  const auto taller = [&](const LineBox& a, const LineBox& b) {
    const int ha = ink_height(grey, a), hb = ink_height(grey, b);
    return ha > hb && !same_size(ha, hb);
  };
  // Every part beside the pointer's clearly larger than it, or every one clearly smaller.
  const auto beside_all = [&](const auto& differs) {
    return parts.size() > 1 && (pointer == 0 || differs(parts[pointer - 1])) &&
           (pointer + 1 == parts.size() || differs(parts[pointer + 1]));
  };
  const bool apart_by_size = beside_all([&](const LineBox& other) { return taller(other, part); }) ||
                             beside_all([&](const LineBox& other) { return taller(part, other); });
  if (apart_by_size && pointer > 0) within.first = std::max(within.first, parts[pointer - 1].x + parts[pointer - 1].width);
  if (apart_by_size && pointer + 1 < parts.size()) within.end = std::min(within.end, parts[pointer + 1].x);
  const Columns columns = columns_round(grey, part, within);
  if (set_apart(grey, part, columns)) return part;
  if ((parts.size() > 1 && !apart_by_size) || px < part.x || px >= part.x + part.width) return std::nullopt;
  const auto grown = grown_to_blank(grey, part, columns);
  if (!grown || !set_apart(grey, *grown, columns_round(grey, *grown, within)) || !one_size(grey, *grown))
    return std::nullopt;
  return grown;
}

// The extent of the ink each column of `rows` is part of, over the columns [first, last]: per
// column, the top and the bottom row reached by the strokes (8-connected ink) that cross its rows,
// looked for up to twice the rows' height beyond them; the rows themselves where none does.
std::vector<std::pair<int, int>> stroke_extents(const GreyPlane& grey, const Rows& rows, int first, int last) {
  const int h = rows.height();
  const int y0 = std::max(0, rows.first - 2 * h), y1 = std::min(grey.height, rows.last + 1 + 2 * h);
  const int w = last - first + 1, rh = y1 - y0;
  std::vector<int> label(std::size_t(w) * rh, -1);
  std::vector<std::pair<int, int>> reach;  // per stroke: top, bottom
  std::vector<int> stack;
  for (int y = rows.first; y <= rows.last; ++y)
    for (int x = first; x <= last; ++x) {
      const std::size_t at = std::size_t(y - y0) * w + (x - first);
      if (grey.row(y)[x] >= kInk || label[at] >= 0) continue;
      const int id = int(reach.size());
      reach.emplace_back(y, y);
      label[at] = id;
      stack.assign(1, int(at));
      while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int cy = i / w + y0, cx = i % w + first;
        reach[std::size_t(id)].first = std::min(reach[std::size_t(id)].first, cy);
        reach[std::size_t(id)].second = std::max(reach[std::size_t(id)].second, cy);
        for (int ny = std::max(y0, cy - 1); ny <= std::min(y1 - 1, cy + 1); ++ny)
          for (int nx = std::max(first, cx - 1); nx <= std::min(last, cx + 1); ++nx) {
            const std::size_t n = std::size_t(ny - y0) * w + (nx - first);
            if (label[n] < 0 && grey.row(ny)[nx] < kInk) label[n] = id, stack.push_back(int(n));
          }
      }
    }
  std::vector<std::pair<int, int>> out(std::size_t(w), {rows.first, rows.last});
  for (int y = rows.first; y <= rows.last; ++y)
    for (int x = first; x <= last; ++x)
      if (const int id = label[std::size_t(y - y0) * w + (x - first)]; id >= 0) {
        auto& e = out[std::size_t(x - first)];
        e.first = std::min(e.first, reach[std::size_t(id)].first), e.second = std::max(e.second, reach[std::size_t(id)].second);
      }
  return out;
}

// The pointer's text in `rows` beside a larger word: where the text run reaches over the lower
// part of a larger word's letters (their ink goes on past the rows by more than half their
// height), the run up to them, its parts and the pointer's among them, with the larger word's
// columns as a box of their own; none where there is no larger word beside it, or the run up to
// it is not set apart.
struct Beside {
  std::vector<LineBox> parts;
  std::size_t pointer = 0;
};
std::optional<Beside> beside_larger(const GreyPlane& grey, const Rows& rows, int px, int reach, double grow) {
  if (rows.faint) return std::nullopt;
  const auto run = text_run(grey, rows, px, reach);
  if (!run) return std::nullopt;
  const int most = rows.height() / 2;
  const std::vector<std::pair<int, int>> extents = stroke_extents(grey, rows, run->first, run->second);
  const auto tall = [&](int x) {
    const auto [top, bottom] = extents[std::size_t(x - run->first)];
    return rows.first - top > most || bottom - rows.last > most;
  };
  // The run's columns up to the first tall one each side of the pointer.
  const int seed = std::clamp(px, run->first, run->second);
  if (tall(seed)) return std::nullopt;
  int left = seed, right = seed;
  while (left > run->first && !tall(left - 1)) --left;
  while (right < run->second && !tall(right + 1)) ++right;
  if (left == run->first && right == run->second) return std::nullopt;
  // The pointer's text ends at a space before the larger word (two blank columns at least: a
  // tall letter inside a word is no larger word), and that word is one: tall columns over as
  // many columns as the rows are high.
  const auto column_inked = [&](int x) {
    for (int y = rows.first; y <= rows.last; ++y)
      if (grey.row(y)[x] < kInk) return true;
    return false;
  };
  const int within_first = left, within_end = right + 1;
  while (left < right && !column_inked(left)) ++left;
  while (right > left && !column_inked(right)) --right;
  if (!column_inked(left)) return std::nullopt;
  const auto larger_word = [&](int from, int to, int space) {  // columns [from, to)
    int n = 0;
    for (int x = from; x < to; ++x) n += tall(x);
    return space >= 2 && n >= rows.height();
  };
  if (within_first > run->first && !larger_word(run->first, within_first, left - within_first)) return std::nullopt;
  if (within_end <= run->second && !larger_word(within_end, run->second + 1, within_end - 1 - right)) return std::nullopt;
  const LineBox box{left, rows.first, right - left + 1, rows.height()};
  std::vector<LineBox> parts = split_line_bands(grey.pixels.data(), grey.width, grey.height, box);
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (distance_to(px, parts[k].x, parts[k].x + parts[k].width - 1) <= grow &&
        (!best || distance_to(px, parts[k].x, parts[k].x + parts[k].width - 1) <
                      distance_to(px, parts[*best].x, parts[*best].x + parts[*best].width - 1)))
      best = k;
  if (!best) return std::nullopt;
  const auto apart = apart_line(grey, parts, *best, px, Columns{within_first, within_end});
  if (!apart) return std::nullopt;
  parts[*best] = *apart;
  Beside out;
  out.pointer = *best;
  // The larger word's columns, in the rows its ink reaches.
  const auto larger = [&](int from, int to) {  // columns [from, to)
    int top = rows.first, bottom = rows.last;
    for (int x = from; x < to; ++x)
      top = std::min(top, extents[std::size_t(x - run->first)].first),
      bottom = std::max(bottom, extents[std::size_t(x - run->first)].second);
    return LineBox{from, top, to - from, bottom - top + 1};
  };
  if (within_first > run->first) parts.insert(parts.begin(), larger(run->first, within_first)), ++out.pointer;
  if (within_end <= run->second) parts.push_back(larger(within_end, run->second + 1));
  out.parts = std::move(parts);
  return out;
}

// The rows [first, last] the ink over the columns [x0, x1) reaches within the rows of `within`.
std::pair<int, int> ink_rows(const GreyPlane& grey, int x0, int x1, const LineBox& within) {
  int first = within.y + within.height, last = within.y - 1;
  for (int y = within.y; y < within.y + within.height; ++y)
    for (int x = x0; x < x1; ++x)
      if (grey.row(y)[x] < kAnyInk) {
        first = std::min(first, y), last = std::max(last, y);
        break;
      }
  return last < first ? std::pair{within.y, within.y + within.height - 1} : std::pair{first, last};
}

// The runs of a few letters round the pointer in its part of the line (`parts[pointer]`), for the
// cut of its text from text of another size beside it: the part's ink taken in the rows it reaches
// over the part's own columns (up to twice the part's height each way), parted at the spaces
// between runs (a quarter of the part's height), the pointer's run among them and the run whose
// size is the pointer's (its own, else the nearest that has one). None where the part's ink
// reaches no blank rows so near, or no run has a size.
struct RunsAtPointer {
  Columns within;  // up to the parts beside the pointer's
  LineBox reach;
  std::vector<SizedRun> runs;
  std::size_t at = 0, sized = 0;
  bool lower = false;  // measured by the pointer's run, lower than the part
};
std::optional<RunsAtPointer> runs_at_pointer(const GreyPlane& grey, const std::vector<LineBox>& parts,
                                             std::size_t pointer, int px, bool lower_pointer = false) {
  const LineBox& part = parts[pointer];
  RunsAtPointer out;
  if (pointer > 0) out.within.first = parts[pointer - 1].x + parts[pointer - 1].width;
  if (pointer + 1 < parts.size()) out.within.end = parts[pointer + 1].x;
  const int h = part.height;
  const auto reach = grown_to_blank(grey, part, Columns{part.x, part.x + part.width}, 2 * h);
  if (!reach) return std::nullopt;
  out.reach = *reach;
  out.runs = sized_runs(grey, *reach, std::max(2, h / 4), h);
  const std::vector<SizedRun>& runs = out.runs;
  if (runs.size() < 2) return std::nullopt;
  std::size_t& at = out.at;
  for (std::size_t k = 1; k < runs.size(); ++k)
    if (distance_to(px, runs[k].first, runs[k].last) < distance_to(px, runs[at].first, runs[at].last)) at = k;
  // A short word of small text in the rows of a large number ("files" after "207,322") is too
  // narrow for the part's height, which the number sets, but wide for its own: where the pointer's
  // run stands no higher than the part's height over 1.7 (and a fifth of it at least, 4 rows: no
  // dash or dot), beside a digit on its baseline more than 1.7 times as high, the runs are
  // measured by its height (the same runs, the same spaces between them), if that gives it a body.
  const SizedRun& pointed = runs[at];
  const auto digit_beside = [&] {
    return std::any_of(runs.begin(), runs.end(), [&](const SizedRun& r) {
      return std::abs(r.bottom - pointed.bottom) <= std::max(1, h / 8) && r.height * 10 > pointed.height * 17 &&
             r.height * 10 >= h * 8;
    });
  };
  if (lower_pointer && pointed.body == 0 && pointed.height * 17 <= h * 10 && pointed.height >= std::max(4, h / 5) &&
      digit_beside()) {
    std::vector<SizedRun> own = sized_runs(grey, *reach, std::max(2, h / 4), pointed.height);
    if (own[at].body > 0) out.runs = std::move(own), out.lower = true;
  }
  std::optional<std::size_t> sized;
  if (runs[at].body > 0) sized = at;
  for (std::size_t d = 1; !sized && d < runs.size(); ++d)
    for (const std::size_t k : {at - d, at + d})
      if (k < runs.size() && runs[k].body > 0) {  // at - d wraps round past the first run
        sized = k;
        break;
      }
  if (!sized) return std::nullopt;
  out.sized = *sized;
  return out;
}

// The pointer's text, the runs [first, last] of `found`, cut from the rest of its part: a line
// where it is set apart over its own columns (grown as apart_line grows it; `words` gives its
// rows), and the rest of the part on each side a box of its own, in the rows its ink reaches.
std::optional<Beside> cut_from_part(const GreyPlane& grey, const RunsAtPointer& found, std::size_t first,
                                    std::size_t last, const LineBox& words, int px) {
  const std::vector<SizedRun>& runs = found.runs;
  const Columns own{first > 0 ? runs[first - 1].last + 1 : found.within.first,
                    last + 1 < runs.size() ? runs[last + 1].first : found.within.end};
  const auto apart = apart_line(grey, {words}, 0, px, own);
  if (!apart) return std::nullopt;
  Beside out;
  const auto rest = [&](int x0, int x1) {  // columns [x0, x1)
    const auto [top, bottom] = ink_rows(grey, x0, x1, found.reach);
    return LineBox{x0, top, x1 - x0, bottom - top + 1};
  };
  if (first > 0) out.parts.push_back(rest(runs.front().first, runs[first - 1].last + 1));
  out.pointer = out.parts.size();
  out.parts.push_back(*apart);
  if (last + 1 < runs.size()) out.parts.push_back(rest(runs[last + 1].first, runs.back().last + 1));
  return out;
}

// The pointer's words in its part of the line (`parts[pointer]`) where a larger word on their
// baseline shares their rows, too close in size for the size split (1.7 times) and for its strokes
// to stand out of the rows (beside_larger): a 20 px word before 14 px text, whose lower-case
// letters end a row or two over the small text's capitals. Over the runs round the pointer
// (runs_at_pointer), from the pointer's run, which must keep within the part's rows, the runs up
// to the first clearly larger one on each side are its text. That text, all of one size, is then
// cut from the part (cut_from_part). None where no larger word is beside it, or its text is not
// set apart even so. (Only the pointer on the smaller text: with the pointer on the larger word,
// this cut at a space inside it read "Downl"; beside_smaller_size cuts the larger word.) With
// `set_apart_whole`, the part is set apart as it is, and is cut only where it is not of one size or
// its pointer's run was measured by its own height beside a large number (runs_at_pointer); there
// a run too narrow to measure, a digit, more than 1.7 times as high as the pointer's text ends it.
std::optional<Beside> beside_other_size(const GreyPlane& grey, const std::vector<LineBox>& parts, std::size_t pointer,
                                        int px, bool set_apart_whole = false) {
  const LineBox& part = parts[pointer];
  const int h = part.height;
  const auto found = runs_at_pointer(grey, parts, pointer, px, true);
  if (!found) return std::nullopt;
  if (set_apart_whole && !found->lower && one_size(grey, part)) return std::nullopt;
  const std::vector<SizedRun>& runs = found->runs;
  const LineBox& reach = found->reach;
  const SizedRun& sized = runs[found->sized];
  // The pointer's text is the part's own, in its rows: a larger word is what reaches out of them.
  if (sized.top < part.y - std::max(1, h / 8)) return std::nullopt;
  // Only larger text on the pointer's baseline ends its text: larger both in its body and from its
  // top to its baseline than any run of the pointer's text so far (a short word of capitals and
  // ascenders, "Until", has a body as tall as a larger word's lower-case one). The underline of a
  // link beside it lowers its words' bottoms, and makes them no larger.
  int body = sized.body, height = sized.height;
  const auto with_pointer = [&, base = sized.bottom](std::size_t k) {
    const SizedRun& r = runs[k];
    if (std::abs(r.bottom - base) > std::max(1, h / 8)) return true;
    // A run too narrow to measure its body (a large digit, each a run of its own: "207,322 files")
    // is larger text where it stands more than 1.7 times as high as the pointer's text: capitals
    // and ascenders of the pointer's size ("I was") stand less than 1.5 times its lower-case height.
    if (r.body == 0) return !set_apart_whole || r.height * 10 <= height * 17;
    if (r.body > body && !same_size(r.body, body) && r.height > height && !same_size(r.height, height)) return false;
    body = std::max(body, r.body), height = std::max(height, r.height);
    return true;
  };
  std::size_t first = found->at, last = found->at;
  while (first > 0 && with_pointer(first - 1)) --first;
  body = sized.body, height = sized.height;
  while (last + 1 < runs.size() && with_pointer(last + 1)) ++last;
  if (first == 0 && last + 1 == runs.size()) return std::nullopt;
  LineBox words{runs[first].first, part.y, runs[last].last - runs[first].first + 1, part.height};
  // Measured by its own height, the pointer's text has rows of its own in the part's: a large
  // number's above it.
  if (found->lower) {
    const auto [top, bottom] = ink_rows(grey, words.x, words.x + words.width, reach);
    words.y = top, words.height = bottom - top + 1;
  }
  // All of one size over the rows the part's ink reaches: a larger word's letters set wide apart
  // ("Reve" "n" "u" "e") are runs of their own, the narrow ones of no size, and the cut before
  // the first would leave the rest with the pointer's text.
  if (!one_size(grey, LineBox{words.x, reach.y, words.width, reach.height})) return std::nullopt;
  return cut_from_part(grey, *found, first, last, words, px);
}

// The pointer's larger word in its part of the line (`parts[pointer]`) where smaller text on its
// baseline shares the part: where the band's columns hold only the larger word's lower-case
// letters, the smaller text's capitals and ascenders reach as high in the band's rows ("Summary
// by the team" at 44 px and 24 px), and the size split, measuring both within those rows, leaves
// them one part. Over the runs round the
// pointer (runs_at_pointer), the pointer's text ends on each side before the first run on its
// baseline that is clearly smaller both in body and from its top to its baseline than the
// pointer's text so far, at the widest space between that run and the last run of the pointer's
// size: the runs between are too narrow to be measured, a short word of the smaller text ("by")
// or the letters of a larger word set wide apart ("Reve" "n" "u" "e"), and the word space between
// the sizes is the wider. That text, of one size over the rows its ink reaches, is then a line
// where it is set apart over its own columns, and the rest of the part on each side a box of its
// own. None where no smaller text is beside it, or the larger word is not set apart even so.
std::optional<Beside> beside_smaller_size(const GreyPlane& grey, const std::vector<LineBox>& parts, std::size_t pointer,
                                          int px) {
  const int h = parts[pointer].height;
  const auto found = runs_at_pointer(grey, parts, pointer, px);
  if (!found) return std::nullopt;
  const std::vector<SizedRun>& runs = found->runs;
  const SizedRun& sized = runs[found->sized];
  int body = sized.body, height = sized.height;
  const auto smaller = [&, base = sized.bottom](std::size_t k) {
    const SizedRun& r = runs[k];
    if (r.body == 0 || std::abs(r.bottom - base) > std::max(1, h / 8)) return false;
    if (r.body < body && !same_size(r.body, body) && r.height < height && !same_size(r.height, height)) return true;
    body = std::max(body, r.body), height = std::max(height, r.height);
    return false;
  };
  const auto gap = [&](std::size_t k) { return runs[k + 1].first - runs[k].last - 1; };  // after run k
  // Leftwards first: the rest of a larger word before the pointer sets its size for the text after it.
  std::size_t first = found->at, last = found->at;
  std::size_t measured = std::min(found->at, found->sized);  // the leftmost run of the pointer's size
  while (first > 0 && !smaller(first - 1))
    if (runs[--first].body > 0) measured = first;
  if (first > 0) {
    // The widest space in the runs [first - 1, measured]: the text starts after it.
    std::size_t cut = first - 1;
    for (std::size_t k = first; k < measured; ++k)
      if (gap(k) > gap(cut)) cut = k;
    first = cut + 1;
  }
  measured = std::max(found->at, found->sized);
  while (last + 1 < runs.size() && !smaller(last + 1))
    if (runs[++last].body > 0) measured = last;
  if (last + 1 < runs.size()) {
    std::size_t cut = measured;  // the widest space in the runs [measured, last + 1]: the text ends before it
    for (std::size_t k = measured + 1; k <= last; ++k)
      if (gap(k) > gap(cut)) cut = k;
    last = cut;
  }
  if (first == 0 && last + 1 == runs.size()) return std::nullopt;
  if (found->at < first || found->at > last) return std::nullopt;
  const auto [top, bottom] = ink_rows(grey, runs[first].first, runs[last].last + 1, found->reach);
  const LineBox words{runs[first].first, top, runs[last].last - runs[first].first + 1, bottom - top + 1};
  if (!one_size(grey, words)) return std::nullopt;
  return cut_from_part(grey, *found, first, last, words, px);
}

// The columns of `parts[pointer]` up to the near edges of the parts of larger text beside it on
// its rows (the size split's, or the larger word a cut left beside it: more than 1.3 times its
// height), a word space away at least (a quarter of its own height); none where there is no such
// part. A word space after a large word is narrower than the strip's sideways margin, which takes
// in the edge of its last letter. A part closer than a word space may be the rest of the
// pointer's word, cut off where its letters change height, which the engine reads in the margin.
// Only larger text: the pointer on the larger word reads at its own size whatever small letters
// its margin takes in (large and small, the caption's words set the time). Heights are
// ink_height's, as in apart_line: the band's rows cut a larger word beside small text short
// ("puzzles" 11 rows high in the rows of "by the team", 9).
std::optional<ColumnSpan> own_columns(const GreyPlane& grey, const std::vector<LineBox>& parts, std::size_t pointer) {
  const LineBox& line = parts[pointer];
  const int height = ink_height(grey, line);
  const auto centre_within = [](const LineBox& a, const LineBox& b) {  // a's centre row in b's rows
    return a.y + a.height / 2 >= b.y && a.y + a.height / 2 < b.y + b.height;
  };
  const auto larger = [&](const LineBox& part) {
    const int other = ink_height(grey, part);
    const int gap = std::max(part.x, line.x) - std::min(part.x + part.width, line.x + line.width);
    return other > height && !same_size(other, height) && gap * 4 >= height &&
           (centre_within(line, part) || centre_within(part, line));
  };
  const bool before = pointer > 0 && larger(parts[pointer - 1]);
  const bool after = pointer + 1 < parts.size() && larger(parts[pointer + 1]);
  if (!before && !after) return std::nullopt;
  ColumnSpan own{0, grey.width};
  if (before) own.first = std::min(line.x, parts[pointer - 1].x + parts[pointer - 1].width);
  if (after) own.end = std::max(line.x + line.width, parts[pointer + 1].x);
  return own;
}

}  // namespace

std::optional<PointerLines> lines_at_pointer(const GreyPlane& grey, double x, double y, std::size_t rows_around,
                                             int half_width, double grow) {
  if (grey.width <= 0 || grey.height <= 0 || x < 0 || y < 0 || x >= grey.width || y >= grey.height) return std::nullopt;
  const int px = int(x), py = int(y);
  const int x0 = std::max(0, px - half_width), x1 = std::min(grey.width, px + half_width + 1);
  const std::vector<Rows> rows = line_rows(row_ink(grey, x0, x1), row_ink(grey, x0, x1, kAnyInk));
  // The pointer's row: the line whose rows hold it, else the nearest within `grow`.
  std::optional<std::size_t> at;
  int at_d = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (const int d = distance_to(py, rows[i].first, rows[i].last); d <= grow && (!at || d < at_d)) at = i, at_d = d;
  if (!at) return std::nullopt;

  PointerLines out;
  std::optional<std::size_t> pointer;
  const std::size_t keep = rows_around + 1;
  for (std::size_t i = (*at > keep ? *at - keep : 0); i < rows.size() && i <= *at + keep; ++i) {
    const auto run = text_run(grey, rows[i], px, half_width);
    if (!run) continue;
    const LineBox box{run->first, rows[i].first, run->second - run->first + 1, rows[i].height()};
    std::vector<LineBox> parts = split_line_bands(grey.pixels.data(), grey.width, grey.height, box);
    if (i == *at) {
      // The part holding the point, else the one nearest it; none when even that is out of reach.
      std::optional<std::size_t> best;
      double best_d = 0;
      for (std::size_t k = 0; k < parts.size(); ++k) {
        const LineBox& p = parts[k];
        const double d = std::max(distance_to(px, p.x, p.x + p.width - 1), 0) +
                         2.0 * std::max(distance_to(py, p.y, p.y + p.height - 1), 0);
        if (!best || d < best_d) best = k, best_d = d;
      }
      if (!best || distance_to(px, parts[*best].x, parts[*best].x + parts[*best].width - 1) > grow)
        return std::nullopt;
      auto apart = apart_line(grey, parts, *best, px);
      // A part set apart may still hold text of two sizes the size split left together: small
      // text after a large number, whose digits, each a run too narrow to measure its body, set the
      // line's usual size ("207,322 files").
      std::optional<Beside> other;
      if (apart) other = beside_other_size(grey, parts, *best, px, true);
      if (apart && !other) {
        parts[*best] = *apart;
        pointer = out.lines.size() + *best;
      } else if (other) {
        parts.erase(parts.begin() + std::ptrdiff_t(*best));
        parts.insert(parts.begin() + std::ptrdiff_t(*best), other->parts.begin(), other->parts.end());
        pointer = out.lines.size() + *best + other->pointer;
      } else if (auto beside = beside_larger(grey, rows[i], px, half_width, grow)) {
        parts = std::move(beside->parts);
        pointer = out.lines.size() + beside->pointer;
      } else if (auto other = beside_other_size(grey, parts, *best, px);
                 other || (other = beside_smaller_size(grey, parts, *best, px))) {
        parts.erase(parts.begin() + std::ptrdiff_t(*best));
        parts.insert(parts.begin() + std::ptrdiff_t(*best), other->parts.begin(), other->parts.end());
        pointer = out.lines.size() + *best + other->pointer;
      } else {
        return std::nullopt;
      }
    }
    if (i == *at) out.own = own_columns(grey, parts, *pointer - out.lines.size());
    out.lines.insert(out.lines.end(), parts.begin(), parts.end());
  }
  if (!pointer) return std::nullopt;
  // Top to bottom by centre row, then from the left, as the layout's lines are given.
  const LineBox pointer_box = out.lines[*pointer];
  std::stable_sort(out.lines.begin(), out.lines.end(), [](const LineBox& a, const LineBox& b) {
    return a.y + a.height / 2 != b.y + b.height / 2 ? a.y + a.height / 2 < b.y + b.height / 2 : a.x < b.x;
  });
  out.pointer = std::size_t(std::find(out.lines.begin(), out.lines.end(), pointer_box) - out.lines.begin());
  return out;
}

}  // namespace qm::ocr_prep
