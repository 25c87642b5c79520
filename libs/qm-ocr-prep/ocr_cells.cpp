#include <algorithm>
#include <cmath>
#include <limits>

#include "qm/ocr_cells.h"

namespace qm::ocr_prep {
namespace {

// How dark a column is over the line's rows: the soft grey of a stroke's antialiased edge counts
// for little, a stroke's core for much, so a cut through the blank between two characters, or
// through the faint edge where they nearly touch, costs less than one through a stroke.
std::vector<double> column_darkness(const std::uint8_t* grey, int w, int h, const LineBox& core) {
  std::vector<double> dark(std::size_t(std::max(w, 0)), 0.0);
  const int y0 = std::clamp(core.y, 0, h), y1 = std::clamp(core.y + core.height, y0, h);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) dark[std::size_t(x)] += std::max(0, 200 - int(grey[std::size_t(y) * w + x]));
  return dark;
}

// The characters' boxes of a run: the whole run's ink in cells of one width.
struct Grid {
  double first = 0, pitch = 0;
};

// The grid over the ink from column `a` to column `b` (inclusive) for `count` characters: the
// cells hold every inked column; the last may be mostly blank (a full stop sits in the lower left
// of its cell) and so may the first (an opening bracket sits at the right of its own), up to
// three quarters of a cell each. Of those, the one whose cuts cross the least darkness, with a
// light pull toward cells whose bearings take a tenth or so of the run's cells.
Grid fit_grid(const std::vector<double>& dark, int a, int b, int count) {
  const double span = b - a + 1;
  const auto cut_cost = [&](double x) {
    const int c = int(std::floor(x));
    if (c < 0 || c >= int(dark.size())) return 0.0;
    return dark[std::size_t(c)];
  };
  Grid best{double(a), span / count};
  double best_cost = std::numeric_limits<double>::infinity();
  const double least = span / count, most = span / (count - 0.75);
  for (double pitch = least; pitch <= most + 1e-9; pitch += 0.05) {
    const double slack = count * pitch - span;  // blank columns the cells hold beyond the ink
    for (double offset = std::max(0.0, slack - 0.75 * pitch); offset <= std::min(slack, 0.75 * pitch) + 1e-9;
         offset += 0.25) {
      const double first = a - offset;
      double cost = 20.0 * std::fabs(slack - 0.15 * pitch);
      for (int k = 1; k < count && cost < best_cost; ++k) cost += cut_cost(first + k * pitch);
      if (cost < best_cost) best_cost = cost, best = {first, pitch};
    }
  }
  return best;
}

}  // namespace

std::vector<std::pair<double, double>> character_columns(const std::uint8_t* grey, int w, int h, const LineBox& core,
                                                         const std::vector<ReadCharacter>& characters) {
  std::vector<std::pair<double, double>> columns;
  for (const ReadCharacter& c : characters) columns.emplace_back(c.left, c.right);
  if (w <= 0 || h <= 0 || core.height <= 0) return columns;
  const std::vector<double> dark = column_darkness(grey, w, h, core);
  const auto inked = [&](int x) { return dark[std::size_t(x)] >= 200 - 128; };  // a pixel darker than 128 or so
  for (std::size_t i = 0; i < characters.size();) {
    if (!characters[i].full_width) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < characters.size() && characters[j].full_width) ++j;
    // The run's ink: between the characters of their own width round it, or the strip's ends.
    const int low = i > 0 ? std::clamp(int(std::ceil(characters[i - 1].right)), 0, w) : 0;
    const int high = j < characters.size() ? std::clamp(int(std::floor(characters[j].left)), low, w) : w;
    int a = low, b = high - 1;
    while (a < high && !inked(a)) ++a;
    while (b >= a && !inked(b)) --b;
    const int count = int(j - i);
    if (a <= b && b - a + 1 >= count) {
      if (count == 1) {
        columns[i] = {double(a), double(b + 1)};
      } else {
        const Grid grid = fit_grid(dark, a, b, count);
        for (int k = 0; k < count; ++k)
          columns[i + std::size_t(k)] = {grid.first + k * grid.pitch, grid.first + (k + 1) * grid.pitch};
      }
    }
    i = j;
  }
  return columns;
}

}  // namespace qm::ocr_prep
