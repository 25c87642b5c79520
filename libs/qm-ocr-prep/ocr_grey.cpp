#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "qm/ocr_prep.h"

namespace qm::ocr_prep {
namespace {

// Colours further apart than this are not one surface; and a gradual fill may change by this much
// from one pixel to the next.
constexpr float kRegion = 24, kStep = 8;
// How deep a shape's antialiased rim is taken beyond its rounded corners.
constexpr int kRim = 2;

// The image as seen from the point of interest: its colours as 0xRRGGBB and the windows around
// the point, clipped to the image.
struct FocusView {
  const RgbaView& image;
  int width, height, px, py;

  [[nodiscard]] const std::uint8_t* row(int y) const { return image.pixels + std::size_t(y) * image.bytes_per_line; }
  [[nodiscard]] std::uint32_t rgb(int x, int y) const {
    const std::uint8_t* p = row(y) + std::size_t(x) * 4;
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }
  void window(int half_w, int half_h, auto&& visit) const {
    for (int y = std::max(0, py - half_h); y <= std::min(height - 1, py + half_h); ++y)
      for (int x = std::max(0, px - half_w); x <= std::min(width - 1, px + half_w); ++x) visit(x, y);
  }
};

// Whether two RGBA pixels have the same colour. Most pixels of a page are its background's colour
// and their neighbours': their distance, 0, is then known without being taken.
bool same_colour(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 3) == 0; }

// A colour 0xRRGGBB as the first three bytes of an RGBA pixel.
std::array<std::uint8_t, 4> pixel_of(std::uint32_t colour) {
  return {std::uint8_t(colour >> 16), std::uint8_t(colour >> 8), std::uint8_t(colour), 0};
}

// The squared distance of an RGBA pixel's colour from `bg` (0xRRGGBB).
int squared_distance_from(const std::uint8_t* p, std::uint32_t bg) {
  const int dr = int(p[0]) - int(bg >> 16), dg = int(p[1]) - int((bg >> 8) & 255), db = int(p[2]) - int(bg & 255);
  return dr * dr + dg * dg + db * db;
}

// The squared distance between two RGBA pixels' colours.
int squared_distance(const std::uint8_t* a, const std::uint8_t* b) {
  const int dr = int(a[0]) - int(b[0]), dg = int(a[1]) - int(b[1]), db = int(a[2]) - int(b[2]);
  return dr * dr + dg * dg + db * db;
}

struct Background {
  std::uint32_t colour = 0;
  // No colour repeats much next to the point: a textured surface (the grain of a photograph),
  // whose pixels differ from their neighbours, rather than a flat background or solid ink.
  bool textured = false;
};

// The most frequent of `colours` and how often it comes; of equally frequent ones, the one seen
// first. Counted on a sorted copy: a window of a photograph holds as many colours as pixels.
std::pair<std::uint32_t, int> most_frequent(const std::vector<std::uint32_t>& colours) {
  std::vector<std::uint32_t> sorted = colours;
  std::sort(sorted.begin(), sorted.end());
  int most = 0;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i + 1;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    most = std::max(most, int(j - i));
    i = j;
  }
  for (const std::uint32_t c : colours) {
    const auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), c);
    if (last - first == most) return {c, most};
  }
  return {0, 0};
}

// The most frequent exact colour in a 25 x 7 window on the point.
Background background_at(const FocusView& view) {
  std::vector<std::uint32_t> colours;
  view.window(12, 3, [&](int x, int y) { colours.push_back(view.rgb(x, y)); });
  const auto [colour, count] = most_frequent(colours);
  return {colour, count * 10 < int(colours.size())};
}

// Where no colour repeats in that window, a short word of small letters may fill it from side to
// side and top to bottom, only the soft edges of its strokes between them, in as many shades as
// pixels (and colour fringes, with subpixel antialiasing). Its surface is then the most frequent
// colour of the 25 x 25 window, which takes in the rows above and below the letters, where it
// covers a quarter of it; none where no colour does (a grain, a surface shaded row by row).
std::optional<std::uint32_t> surface_around_letters(const FocusView& view) {
  std::vector<std::uint32_t> colours;
  view.window(12, 12, [&](int x, int y) { colours.push_back(view.rgb(x, y)); });
  const auto [colour, count] = most_frequent(colours);
  if (count * 4 < int(colours.size())) return std::nullopt;
  return colour;
}

// What the fills below record per pixel, as bits of one plane.
enum Mark : std::uint8_t {
  kNear = 1,       // nearer the background's colour than kRegion
  kInRegion = 2,   // in the background's region
  kSmooth = 4,     // reached by the gradual fill
  kBeyond = 8,     // beyond the region's corners
};

struct Span {
  int y, left, right;  // inclusive
};

// A 4-connected fill by rows: from each pixel on `stack`, the run of its row that `joins` lets
// it reach, then the pixels of the rows above and below that the run's pixels reach, within the
// columns [x0, x1] and rows [y0, y1]. `joins(x, y, from_x, from_y)` says whether an unmarked
// pixel is reached from its reached neighbour; it must be symmetric or look at the pixel alone,
// so that what is reached is each seed's connected part whatever the order. Each pixel reached
// gets `mark`, and each run is passed to `visit` once.
void fill(std::vector<std::uint8_t>& marks, int W, int x0, int y0, int x1, int y1, std::uint8_t mark,
          std::vector<std::pair<int, int>>& stack, auto&& joins, auto&& visit) {
  const auto marked = [&](int x, int y) { return (marks[std::size_t(y) * W + x] & mark) != 0; };
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (marked(x, y)) continue;
    int left = x, right = x;
    while (left > x0 && !marked(left - 1, y) && joins(left - 1, y, left, y)) --left;
    while (right < x1 && !marked(right + 1, y) && joins(right + 1, y, right, y)) ++right;
    std::uint8_t* row = marks.data() + std::size_t(y) * W;
    for (int c = left; c <= right; ++c) row[c] |= mark;
    visit(Span{y, left, right});
    for (const int ny : {y - 1, y + 1}) {
      if (ny < y0 || ny > y1) continue;
      // A pixel whose left neighbour was just taken and which that neighbour reaches along the
      // row is reached from there; the others are taken one by one.
      bool previous = false;
      for (int c = left; c <= right; ++c) {
        const bool reached = !marked(c, ny) && joins(c, ny, c, y);
        if (reached && !(previous && joins(c, ny, c - 1, ny))) stack.emplace_back(c, ny);
        previous = reached;
      }
    }
  }
}

// The background's connected region from the window on the point, and a second fill from the
// same seeds that follows the colour wherever it changes only gradually.
struct Region {
  std::vector<std::uint8_t> marks;  // Mark bits per pixel
  int left, top, right = -1, bottom = -1;
  std::size_t pixels = 0;
  std::size_t smooth_pixels = 0;  // reached by the gradual fill
  int smooth_left, smooth_top, smooth_right = -1, smooth_bottom = -1;  // its bounding box
  [[nodiscard]] bool holds(std::size_t i) const { return (marks[i] & kInRegion) != 0; }
};

Region background_region(const FocusView& view, std::uint32_t bg, int seed_w, int seed_h) {
  const int W = view.width, H = view.height;
  Region region{std::vector<std::uint8_t>(std::size_t(W) * H, 0), W, H};
  region.smooth_left = W, region.smooth_top = H;
  // Distances below kRegion: the squares compared, no root (the distance is never stored).
  constexpr int kNearSquare = int(kRegion) * int(kRegion);
  const std::array<std::uint8_t, 4> bg_pixel = pixel_of(bg);
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* p = view.row(y);
    std::uint8_t* m = region.marks.data() + std::size_t(y) * W;
    for (int x = 0; x < W; ++x, p += 4)
      m[x] = same_colour(p, bg_pixel.data()) || squared_distance_from(p, bg) < kNearSquare ? kNear : 0;
  }
  std::vector<std::pair<int, int>> seeds;
  view.window(seed_w, seed_h, [&](int x, int y) {
    if (region.marks[std::size_t(y) * W + x] & kNear) seeds.emplace_back(x, y);
  });
  std::vector<std::pair<int, int>> stack = seeds;
  fill(region.marks, W, 0, 0, W - 1, H - 1, kInRegion, stack,
       [&](int x, int y, int, int) { return (region.marks[std::size_t(y) * W + x] & kNear) != 0; },
       [&](const Span& s) {
         region.pixels += std::size_t(s.right - s.left + 1);
         region.left = std::min(region.left, s.left), region.right = std::max(region.right, s.right);
         region.top = std::min(region.top, s.y), region.bottom = std::max(region.bottom, s.y);
       });
  constexpr int kStepSquare = int(kStep) * int(kStep);
  stack = std::move(seeds);
  fill(region.marks, W, 0, 0, W - 1, H - 1, kSmooth, stack,
       [&](int x, int y, int fx, int fy) {
         const std::uint8_t *p = view.row(y) + std::size_t(x) * 4, *from = view.row(fy) + std::size_t(fx) * 4;
         return same_colour(p, from) || squared_distance(p, from) <= kStepSquare;
       },
       [&](const Span& s) {
         region.smooth_pixels += std::size_t(s.right - s.left + 1);
         region.smooth_left = std::min(region.smooth_left, s.left);
         region.smooth_right = std::max(region.smooth_right, s.right);
         region.smooth_top = std::min(region.smooth_top, s.y), region.smooth_bottom = std::max(region.smooth_bottom, s.y);
       });
  return region;
}

// The share of the pixels along the edges of the region's bounding box that lie in the region.
double edge_share(const Region& region, int W) {
  std::size_t in = 0, all = 0;
  const auto count = [&](int x, int y) { in += region.holds(std::size_t(y) * W + x), ++all; };
  for (int x = region.left; x <= region.right; ++x) count(x, region.top), count(x, region.bottom);
  for (int y = region.top + 1; y < region.bottom; ++y) count(region.left, y), count(region.right, y);
  return all ? double(in) / double(all) : 0;
}

// The share of the pixels inside the region's bounding box but outside the region that are
// joined to the box's edges through other such pixels. Letters on a background are islands in it
// (a few may touch a side); the surface around the strokes of a bold letter reaches the edges.
double open_share(const Region& region, int W) {
  const int bw = region.right - region.left + 1, bh = region.bottom - region.top + 1;
  std::vector<std::uint8_t> reached(std::size_t(bw) * bh, 0);
  std::vector<std::pair<int, int>> stack;
  std::size_t outside = 0, open = 0;
  const auto other = [&](int x, int y) { return !region.holds(std::size_t(y + region.top) * W + x + region.left); };
  for (int x = 0; x < bw; ++x) stack.emplace_back(x, 0), stack.emplace_back(x, bh - 1);
  for (int y = 0; y < bh; ++y) stack.emplace_back(0, y), stack.emplace_back(bw - 1, y);
  std::erase_if(stack, [&](const auto& p) { return !other(p.first, p.second); });
  fill(reached, bw, 0, 0, bw - 1, bh - 1, 1, stack, [&](int x, int y, int, int) { return other(x, y); },
       [&](const Span& s) { open += std::size_t(s.right - s.left + 1); });
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) outside += other(x, y);
  return outside ? double(open) / double(outside) : 0;
}

FocusDoubt doubt_about(const Region& region, bool textured, int W, int H) {
  // The background of text surrounds it: its region fills most of its own bounding box (the text
  // takes a fifth to a third). Strokes of bold letters fill well under half of theirs.
  const double box_area = double(region.right - region.left + 1) * double(region.bottom - region.top + 1);
  if (textured) return FocusDoubt::RegionCutShort;
  const double filled = region.pixels > 0 ? double(region.pixels) / box_area : 1.0;
  if (filled < 0.5) return FocusDoubt::InkAsBackground;
  // A gradient or a picture: the gradual fill reaches far beyond the region of the colour itself.
  if (double(region.smooth_pixels) > 1.5 * double(region.pixels) + 0.05 * W * H) return FocusDoubt::RegionCutShort;
  // Heavy strokes (a bold label drawn at twice the density) can fill more than half of their
  // box, but they touch its edges only here and there, and the surface between them runs out to
  // the edges; a background runs along its box's edges (a pill's rounded ends aside) and holds
  // its letters as islands.
  // The ring of a large bold "o" or "e" under the point is such a region too, its counter an
  // island in it: about as wide as it is tall, it meets its box's edges only where its curves
  // touch them, on well under half of them. A short pill-shaped button is as round at its ends,
  // but wider.
  if (filled < 0.75) {
    const double edges = edge_share(region, W);
    const bool ring = edges < 0.5 && (region.right - region.left + 1) * 10 <= (region.bottom - region.top + 1) * 13;
    if (ring || (edges < 0.8 && open_share(region, W) > 0.6)) return FocusDoubt::InkAsBackground;
  }
  return FocusDoubt::None;
}

// Inside the region's box, what lies outside the region and reaches a corner of the box without
// crossing it is not text on this background: the page around a chip's or a button's rounded
// corners, the unselected part of a selection's box. Only the corners start it: letters may touch
// the box's sides (a selection as wide as its words), never its corners. The fill keeps to the
// corner's own colour, so it stops at the shape's soft edge and never runs into letters that
// touch that edge. Each corner's fill stops at what an earlier corner's took; then, at a rounded
// corner, the soft edge itself, kRim pixels deep from what its fill took. Marked kBeyond.
void mark_beyond_the_corners(const FocusView& view, Region& region) {
  const int W = view.width;
  std::vector<std::pair<int, int>> stack;
  const int left = region.left, top = region.top, right = region.right, bottom = region.bottom;
  // The rounded corners' fills, each within half the box's height of its corner: there the rim
  // is taken too (below). A larger fill is the unselected part of a selection's box, whose
  // edge the selected letters may touch.
  const int round = (bottom - top + 1) / 2 + 1;
  std::vector<std::array<int, 4>> rounded;  // left, top, right, bottom, widened by kRim
  for (const auto& [cx, cy] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
    const std::uint32_t corner = view.rgb(cx, cy);
    const auto joins = [&](int x, int y, int, int) {
      return !(region.marks[std::size_t(y) * W + x] & (kInRegion | kBeyond)) &&
             squared_distance_from(view.row(y) + std::size_t(x) * 4, corner) < int(kRegion) * int(kRegion);
    };
    if (!joins(cx, cy, cx, cy)) continue;
    stack.emplace_back(cx, cy);
    int fl = right, ft = bottom, fr = left, fb = top;
    fill(region.marks, W, left, top, right, bottom, kBeyond, stack, joins, [&](const Span& s) {
      fl = std::min(fl, s.left), fr = std::max(fr, s.right), ft = std::min(ft, s.y), fb = std::max(fb, s.y);
    });
    if (fr - fl + 1 <= round && fb - ft + 1 <= round)
      rounded.push_back({std::max(left, fl - kRim), std::max(top, ft - kRim), std::min(right, fr + kRim),
                         std::min(bottom, fb + kRim)});
  }
  // A rounded corner's soft edge between the two, kRim pixels deep outside the region: a
  // button's antialiased rim would read as brackets round its label ("( Paste )" read "paste").
  std::vector<std::size_t> rim;
  for (int step = 0; step < kRim && !rounded.empty(); ++step) {
    rim.clear();
    for (const auto& [x0, y0, x1, y1] : rounded)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const std::size_t i = std::size_t(y) * W + x;
          if (region.marks[i] & (kInRegion | kBeyond)) continue;
          bool touches = false;
          for (int ny = std::max(top, y - 1); ny <= std::min(bottom, y + 1) && !touches; ++ny)
            for (int nx = std::max(left, x - 1); nx <= std::min(right, x + 1) && !touches; ++nx)
              touches = (region.marks[std::size_t(ny) * W + nx] & kBeyond) != 0;
          if (touches) rim.push_back(i);
        }
    for (const std::size_t i : rim) region.marks[i] |= kBeyond;
  }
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

namespace {

// The grey of a surface whose colour changes gradually (a button's or a header's gradient): the
// region the gradual fill reached is the background, each of its rows against that row's own
// colour, so light letters on a shaded button come out dark on white like any other. Only for a
// bounded surface holding its letters as islands: a fill reaching both the top and the bottom of
// the crop, scattered over its box or smaller than a word is a page or a picture, not the word's
// own background.
std::optional<FocusGrey> grey_on_gradient(const FocusView& view, Region& region) {
  const int W = view.width, H = view.height;
  const int left = region.smooth_left, top = region.smooth_top, right = region.smooth_right, bottom = region.smooth_bottom;
  if (right < left || bottom < top) return std::nullopt;
  if (top == 0 && bottom == H - 1) return std::nullopt;
  // At least the window the background was taken from: a smooth patch of a photograph is smaller.
  if (right - left < 2 * 12 || bottom - top < 2 * 3) return std::nullopt;
  const double box_area = double(right - left + 1) * double(bottom - top + 1);
  if (double(region.smooth_pixels) < 0.6 * box_area) return std::nullopt;
  if (view.px < left || view.px > right || view.py < top || view.py > bottom) return std::nullopt;
  // Each row's colour: the most frequent one of the surface on it (the row above's on a row the
  // letters fill wholly, which a surface around them never leaves).
  std::vector<std::uint32_t> row_colour(std::size_t(bottom - top + 1), 0);
  std::vector<std::uint32_t> colours;
  for (int y = top; y <= bottom; ++y) {
    colours.clear();
    const std::uint8_t* m = region.marks.data() + std::size_t(y) * W;
    for (int x = left; x <= right; ++x)
      if (m[x] & kSmooth) colours.push_back(view.rgb(x, y));
    row_colour[std::size_t(y - top)] =
        colours.empty() ? (y > top ? row_colour[std::size_t(y - top - 1)] : view.rgb(view.px, view.py))
                        : most_frequent(colours).first;
  }
  // The surface stands in for the background's region: its box, and what lies beyond its corners.
  for (int y = top; y <= bottom; ++y) {
    std::uint8_t* m = region.marks.data() + std::size_t(y) * W;
    for (int x = left; x <= right; ++x) m[x] = (m[x] & kSmooth) ? std::uint8_t(m[x] | kInRegion) : std::uint8_t(m[x] & ~kInRegion);
  }
  region.left = left, region.top = top, region.right = right, region.bottom = bottom;
  mark_beyond_the_corners(view, region);
  int most = 0;
  for (int y = std::max(top, view.py - 12); y <= std::min(bottom, view.py + 12); ++y)
    for (int x = std::max(left, view.px - 40); x <= std::min(right, view.px + 40); ++x)
      most = std::max(most, squared_distance_from(view.row(y) + std::size_t(x) * 4, row_colour[std::size_t(y - top)]));
  const double dmax = std::max(60.0, std::sqrt(double(most)));
  FocusGrey out;
  out.grey.assign(std::size_t(W) * H, 255);
  for (int y = top; y <= bottom; ++y) {
    const std::uint8_t* p = view.row(y) + std::size_t(left) * 4;
    const std::uint8_t* m = region.marks.data() + std::size_t(y) * W;
    std::uint8_t* g = out.grey.data() + std::size_t(y) * W;
    const std::uint32_t colour = row_colour[std::size_t(y - top)];
    for (int x = left; x <= right; ++x, p += 4) {
      if (m[x] & kBeyond) continue;
      const double d = std::sqrt(double(squared_distance_from(p, colour)));
      g[x] = std::uint8_t(255 - std::min(255.0, d * 255.0 / dmax));
    }
  }
  return out;
}

// Steps 2 to 4 of grey_around_point, for a given background, its region grown from the window
// of seed_w x seed_h either side of the point. `bounded`, when given, says whether that region
// is a shape of its own, clear of the image's edges, that holds the point's letters as a
// background does (no doubt about it).
FocusGrey grey_on(const FocusView& view, const Background& bg, int seed_w = 12, int seed_h = 3,
                  bool* bounded = nullptr) {
  const int W = view.width, H = view.height;
  // A pixel's grey is 255 - 255 x (its colour's distance from the background) / dmax, the
  // distance a float root of the squared one. Only the squares are compared; the root and the
  // division are taken once per squared distance that comes up.
  const auto distance = [](int square) { return double(float(std::sqrt(double(square)))); };
  // 2. Ink contrast near the point sets the scale (at least 60, so noise is not stretched to black):
  // in the rows of the word at the point, not the lines above and below it. A muted label over
  // a large white number would be scaled by the number's contrast and come out as faint grey,
  // too light for its lines to be told apart from the number's, and its thin letters cut off.
  int most = 0;
  view.window(40, 3, [&](int x, int y) {
    most = std::max(most, squared_distance_from(view.row(y) + std::size_t(x) * 4, bg.colour));
  });
  const double dmax = std::max(60.0, distance(most));
  // 3. The background's connected region (4-connected, distance below 24) from the window; its
  // bounding box is kept, everything outside is blanked. No margin: a frame would read as a box.
  // A second fill from the same seeds follows the colour wherever it changes only gradually from
  // pixel to pixel (at most 8 per step); text edges, panel borders and chips stop both alike.
  Region region = background_region(view, bg.colour, seed_w, seed_h);
  FocusGrey out;
  out.doubt = doubt_about(region, bg.textured, W, H);
  if (bounded)
    *bounded = out.doubt == FocusDoubt::None && region.right >= region.left && region.left > 0 && region.top > 0 &&
               region.right < W - 1 && region.bottom < H - 1;
  // A vertical gradient repeats no colour beyond its row, so its window may look textured too.
  if (out.doubt == FocusDoubt::RegionCutShort)
    if (auto shaded = grey_on_gradient(view, region)) return std::move(*shaded);
  if (region.right < region.left || region.bottom < region.top) return out;
  // 4. What lies beyond the region's corners is blanked too.
  mark_beyond_the_corners(view, region);
  out.grey.assign(std::size_t(W) * H, 255);
  // The greys of the squared distances met, a few at a time: antialiased edges between one ink
  // and one background take a few hundred values at most.
  struct Known {
    int square = -1;
    std::uint8_t grey = 0;
  };
  std::array<Known, 1024> known{};
  const std::array<std::uint8_t, 4> bg_pixel = pixel_of(bg.colour);
  for (int y = region.top; y <= region.bottom; ++y) {
    const std::uint8_t* p = view.row(y) + std::size_t(region.left) * 4;
    const std::uint8_t* m = region.marks.data() + std::size_t(y) * W;
    std::uint8_t* g = out.grey.data() + std::size_t(y) * W;
    for (int x = region.left; x <= region.right; ++x, p += 4) {
      if ((m[x] & kBeyond) || same_colour(p, bg_pixel.data())) continue;  // the background itself stays 255
      const int square = squared_distance_from(p, bg.colour);
      Known& k = known[std::size_t(square) & (known.size() - 1)];
      if (k.square != square) k = {square, std::uint8_t(255 - std::min(255.0, distance(square) * 255.0 / dmax))};
      g[x] = k.grey;
    }
  }
  return out;
}

}  // namespace

FocusGrey grey_around_point(const RgbaView& image, double fx, double fy) {
  const int W = int(image.width), H = int(image.height);
  if (!(fx >= 0 && fy >= 0 && fx < W && fy < H)) return {};
  const FocusView view{image, W, H, int(fx), int(fy)};
  // 1. The background, and every pixel's distance from it; then steps 2 to 4 (grey_on).
  return grey_on(view, background_at(view));
}

FocusGrey grey_of_word_background(const RgbaView& image, double fx, double fy) {
  const int W = int(image.width), H = int(image.height);
  if (!(fx >= 0 && fy >= 0 && fx < W && fy < H)) return {};
  const FocusView view{image, W, H, int(fx), int(fy)};
  const Background first = background_at(view);
  // The colours over the word's box and around it (81 x 25, a word or two of UI text); the most
  // frequent one clearly apart from the colour next to the point.
  constexpr int kApartSquare = int(2 * kRegion) * int(2 * kRegion);
  std::vector<std::uint32_t> colours;
  view.window(40, 12, [&](int x, int y) {
    if (squared_distance_from(view.row(y) + std::size_t(x) * 4, first.colour) >= kApartSquare)
      colours.push_back(view.rgb(x, y));
  });
  if (colours.empty()) return {};
  return grey_on(view, {most_frequent(colours).first, false}, 40, 12);
}

FocusGrey grey_of_surface_around_letters(const RgbaView& image, double fx, double fy) {
  const int W = int(image.width), H = int(image.height);
  if (!(fx >= 0 && fy >= 0 && fx < W && fy < H)) return {};
  const FocusView view{image, W, H, int(fx), int(fy)};
  if (!background_at(view).textured) return {};
  const auto surface = surface_around_letters(view);
  if (!surface) return {};
  bool bounded = false;
  FocusGrey on_surface = grey_on(view, {*surface, false}, 12, 3, &bounded);
  if (!bounded) return {};
  return on_surface;
}

CropGrey crop_grey(const RgbaView& image, const std::optional<std::pair<double, double>>& focus, bool doubt_focus) {
  FocusGrey at_focus;
  if (focus) at_focus = grey_around_point(image, focus->first, focus->second);
  CropGrey out;
  out.doubt = at_focus.doubt;
  if (!at_focus.grey.empty() && (at_focus.doubt == FocusDoubt::None || !doubt_focus)) {
    out.primary = std::move(at_focus.grey);
    out.polarity = "focus";
  } else if (!at_focus.grey.empty()) {
    out.primary = normalized_grey(image);
    out.alternate = std::move(at_focus.grey);
    if (at_focus.doubt == FocusDoubt::InkAsBackground) {
      // The colour next to the point is the ink: the word's background is the other colour there
      // (a filled button's fill under its bold label, the page under bold text).
      FocusGrey word = grey_of_word_background(image, focus->first, focus->second);
      if (!word.grey.empty() && word.doubt == FocusDoubt::None) out.alternate = std::move(word.grey);
    }
    out.polarity = at_focus.doubt == FocusDoubt::InkAsBackground ? "whole crop and focus (ink as background)"
                                                                 : "whole crop and focus (background cut short)";
    if (at_focus.doubt == FocusDoubt::RegionCutShort) {
      // Small letters filling the window next to the point: the surface around them, where it is
      // a shape of its own (a button's fill), is the focus's background.
      FocusGrey surface = grey_of_surface_around_letters(image, focus->first, focus->second);
      if (!surface.grey.empty()) {
        out.alternate = std::move(surface.grey);
        out.alternate_on_surface = true;
        out.polarity = "whole crop and the surface around the letters (background cut short)";
      }
    }
  } else {
    out.primary = normalized_grey(image);
    out.polarity = "whole crop";
  }
  return out;
}

}  // namespace qm::ocr_prep
