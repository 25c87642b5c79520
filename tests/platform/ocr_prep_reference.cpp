// The grey steps as they were first written: a float root of every pixel's distance, flood fills
// pixel by pixel on explicit stacks, the colours copied out. Kept only here, as the definition the
// fast steps in libs/qm-ocr-prep must match byte for byte (ocr_prep_same_output_test.cpp).
#include "ocr_prep_reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

namespace qm::ocr_prep_reference {
using namespace qm::ocr_prep;
namespace {

// Colours further apart than this are not one surface; and a gradual fill may change by this much
// from one pixel to the next.
constexpr float kRegion = 24, kStep = 8;

int squared_distance(std::uint32_t a, std::uint32_t b) {
  const int dr = int(a >> 16) - int(b >> 16), dg = int((a >> 8) & 255) - int((b >> 8) & 255),
            db = int(a & 255) - int(b & 255);
  return dr * dr + dg * dg + db * db;
}
// Whether two colours are nearer than `limit` (a whole number): the squares compared, no root.
bool nearer_than(std::uint32_t a, std::uint32_t b, float limit) {
  return squared_distance(a, b) < int(limit) * int(limit);
}
bool at_most(std::uint32_t a, std::uint32_t b, float limit) {
  return squared_distance(a, b) <= int(limit) * int(limit);
}

// The image as seen from the point of interest: its colours as 0xRRGGBB and the windows around
// the point, clipped to the image.
struct FocusView {
  const RgbaView& image;
  int width, height, px, py;

  [[nodiscard]] std::uint32_t rgb(int x, int y) const {
    const std::uint8_t* p = image.pixels + std::size_t(y) * image.bytes_per_line + std::size_t(x) * 4;
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }
  void window(int half_w, int half_h, auto&& visit) const {
    for (int y = std::max(0, py - half_h); y <= std::min(height - 1, py + half_h); ++y)
      for (int x = std::max(0, px - half_w); x <= std::min(width - 1, px + half_w); ++x) visit(x, y);
  }
};

struct Background {
  std::uint32_t colour = 0;
  // No colour repeats much next to the point: a textured surface (the grain of a photograph),
  // whose pixels differ from their neighbours, rather than a flat background or solid ink.
  bool textured = false;
};

// The most frequent exact colour in a window on the point, how many of its pixels have it, and
// how many it has.
std::tuple<std::uint32_t, int, int> most_frequent_in(const FocusView& view, int half_w, int half_h) {
  std::vector<std::pair<std::uint32_t, int>> counts;
  int window_pixels = 0;
  view.window(half_w, half_h, [&](int x, int y) {
    const std::uint32_t c = view.rgb(x, y);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == c; });
    if (it == counts.end()) counts.emplace_back(c, 1); else ++it->second;
    ++window_pixels;
  });
  const auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;
  });
  return {most->first, most->second, window_pixels};
}

// The most frequent exact colour in a 25 x 7 window on the point.
Background background_at(const FocusView& view) {
  const auto [colour, count, pixels] = most_frequent_in(view, 12, 3);
  return {colour, count * 10 < pixels};
}

// Where no colour repeats there, the most frequent one of the 25 x 25 window, where it covers a
// quarter of it: the surface around small letters filling the smaller window.
std::optional<std::uint32_t> surface_around_letters(const FocusView& view) {
  const auto [colour, count, pixels] = most_frequent_in(view, 12, 12);
  if (count * 4 < pixels) return std::nullopt;
  return colour;
}

std::vector<float> distances_from(const FocusView& view, std::uint32_t bg) {
  const double br = bg >> 16, bgg = (bg >> 8) & 255, bb = bg & 255;
  std::vector<float> distance(std::size_t(view.width) * view.height);
  for (int y = 0; y < view.height; ++y)
    for (int x = 0; x < view.width; ++x) {
      const std::uint32_t c = view.rgb(x, y);
      const double dr = double(c >> 16) - br, dg = double((c >> 8) & 255) - bgg, db = double(c & 255) - bb;
      distance[std::size_t(y) * view.width + x] = float(std::sqrt(dr * dr + dg * dg + db * db));
    }
  return distance;
}

// Pixels reached from `stack` through 4-connected neighbours that `joins(from, to)` accepts;
// `marked` says which are reached, and `visit(i, x, y)` is called once for each. (What is reached
// does not depend on the order: `joins` is symmetric or looks at `to` alone.)
void flood(const FocusView& view, std::vector<int> stack, std::vector<std::uint8_t>& marked, auto&& joins,
           auto&& visit) {
  const int W = view.width, H = view.height;
  const auto reach = [&](int i, int j) {
    if (!marked[std::size_t(j)] && joins(std::size_t(i), std::size_t(j))) marked[std::size_t(j)] = 1, stack.push_back(j);
  };
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int y = i / W, x = i - y * W;
    visit(i, x, y);
    if (x > 0) reach(i, i - 1);
    if (x + 1 < W) reach(i, i + 1);
    if (y > 0) reach(i, i - W);
    if (y + 1 < H) reach(i, i + W);
  }
}

// The background's connected region from the window on the point, and a second fill from the
// same seeds that follows the colour wherever it changes only gradually.
struct Region {
  std::vector<std::uint8_t> seen;  // in the region
  int left, top, right = -1, bottom = -1;
  std::size_t pixels = 0;
  std::size_t smooth_pixels = 0;  // reached by the gradual fill
};

Region background_region(const FocusView& view, const std::vector<float>& distance, int seed_w, int seed_h) {
  const int W = view.width, H = view.height;
  Region region{std::vector<std::uint8_t>(std::size_t(W) * H, 0), W, H};
  std::vector<int> seeds;
  view.window(seed_w, seed_h, [&](int x, int y) {
    const std::size_t i = std::size_t(y) * W + x;
    if (distance[i] < kRegion && !region.seen[i]) region.seen[i] = 1, seeds.push_back(int(i));
  });
  flood(view, seeds, region.seen, [&](std::size_t, std::size_t j) { return distance[j] < kRegion; },
        [&](int, int x, int y) {
    ++region.pixels;
    region.left = std::min(region.left, x), region.right = std::max(region.right, x);
    region.top = std::min(region.top, y), region.bottom = std::max(region.bottom, y);
  });
  std::vector<std::uint8_t> smooth(std::size_t(W) * H, 0);
  for (int i : seeds) smooth[std::size_t(i)] = 1;
  std::vector<std::uint32_t> colours(std::size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) colours[std::size_t(y) * W + x] = view.rgb(x, y);
  flood(view, std::move(seeds), smooth, [&](std::size_t a, std::size_t b) { return at_most(colours[a], colours[b], kStep); },
        [&](int, int, int) { ++region.smooth_pixels; });
  return region;
}

// The share of the pixels along the edges of the region's bounding box that lie in the region.
double edge_share(const Region& region, int W) {
  std::size_t in = 0, all = 0;
  const auto count = [&](int x, int y) { in += region.seen[std::size_t(y) * W + x], ++all; };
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
  std::vector<int> stack;
  std::size_t outside = 0, open = 0;
  const auto other = [&](int x, int y) { return !region.seen[std::size_t(y + region.top) * W + x + region.left]; };
  const auto reach = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= bw || y >= bh || reached[std::size_t(y) * bw + x] || !other(x, y)) return;
    reached[std::size_t(y) * bw + x] = 1, stack.push_back(y * bw + x);
  };
  for (int x = 0; x < bw; ++x) reach(x, 0), reach(x, bh - 1);
  for (int y = 0; y < bh; ++y) reach(0, y), reach(bw - 1, y);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    ++open;
    const int x = i % bw, y = i / bw;
    reach(x - 1, y), reach(x + 1, y), reach(x, y - 1), reach(x, y + 1);
  }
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
// touch that edge.
std::vector<std::uint8_t> beyond_the_corners(const FocusView& view, const Region& region) {
  const int W = view.width;
  std::vector<std::uint8_t> beyond(std::size_t(W) * view.height, 0);
  std::vector<int> stack;
  const int left = region.left, top = region.top, right = region.right, bottom = region.bottom;
  // Fills no wider and no taller than half the box's height (and a pixel) are rounded corners.
  const int round = (bottom - top + 1) / 2 + 1;
  std::vector<std::array<int, 4>> rounded;
  for (const auto& [cx, cy] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
    const std::uint32_t corner = view.rgb(cx, cy);
    int fl = right, ft = bottom, fr = left, fb = top;
    bool any = false;
    const auto reach = [&](int x, int y) {
      const std::size_t i = std::size_t(y) * W + x;
      if (!region.seen[i] && !beyond[i] && nearer_than(view.rgb(x, y), corner, kRegion)) {
        beyond[i] = 1, stack.push_back(int(i)), any = true;
        fl = std::min(fl, x), fr = std::max(fr, x), ft = std::min(ft, y), fb = std::max(fb, y);
      }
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
    if (any && fr - fl + 1 <= round && fb - ft + 1 <= round)
      rounded.push_back({std::max(left, fl - 2), std::max(top, ft - 2), std::min(right, fr + 2), std::min(bottom, fb + 2)});
  }
  // Then a rounded corner's soft edge: two rounds, each taking the pixels outside the region
  // within two pixels of that corner's fill next to (8 ways) what is beyond so far.
  for (int step = 0; step < 2 && !rounded.empty(); ++step) {
    std::vector<std::uint8_t> next = beyond;
    for (const auto& [x0, y0, x1, y1] : rounded)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const std::size_t i = std::size_t(y) * W + x;
          if (region.seen[i] || beyond[i]) continue;
          for (int ny = y - 1; ny <= y + 1; ++ny)
            for (int nx = x - 1; nx <= x + 1; ++nx)
              if (nx >= left && nx <= right && ny >= top && ny <= bottom && beyond[std::size_t(ny) * W + nx])
                next[i] = 1;
        }
    beyond = std::move(next);
  }
  return beyond;
}

}  // namespace

namespace {

// Steps 2 to 4 of grey_around_point, for a given background, its region grown from the window
// of seed_w x seed_h either side of the point.
FocusGrey grey_on(const FocusView& view, const Background& bg, int seed_w = 12, int seed_h = 3,
                  bool* bounded = nullptr) {
  const int W = view.width, H = view.height;
  const std::vector<float> distance = distances_from(view, bg.colour);
  // 2. Ink contrast in the rows of the word at the point sets the scale (at least 60, so noise is
  // not stretched to black).
  double dmax = 60;
  view.window(40, 3, [&](int x, int y) { dmax = std::max(dmax, double(distance[std::size_t(y) * W + x])); });
  // 3. The background's connected region (4-connected, distance below 24) from the window; its
  // bounding box is kept, everything outside is blanked. No margin: a frame would read as a box.
  // A second fill from the same seeds follows the colour wherever it changes only gradually from
  // pixel to pixel (at most 8 per step); text edges, panel borders and chips stop both alike.
  const Region region = background_region(view, distance, seed_w, seed_h);
  FocusGrey out;
  out.doubt = doubt_about(region, bg.textured, W, H);
  if (bounded)
    *bounded = out.doubt == FocusDoubt::None && region.right >= region.left && region.left > 0 && region.top > 0 &&
               region.right < W - 1 && region.bottom < H - 1;
  if (region.right < region.left || region.bottom < region.top) return out;
  // 4. What lies beyond the region's corners is blanked too.
  const std::vector<std::uint8_t> beyond = beyond_the_corners(view, region);
  out.grey.assign(std::size_t(W) * H, 255);
  for (int y = region.top; y <= region.bottom; ++y)
    for (int x = region.left; x <= region.right; ++x) {
      const std::size_t i = std::size_t(y) * W + x;
      if (!beyond[i]) out.grey[i] = std::uint8_t(255 - std::min(255.0, distance[i] * 255.0 / dmax));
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
  std::vector<std::pair<std::uint32_t, int>> counts;
  view.window(40, 12, [&](int x, int y) {
    const std::uint32_t c = view.rgb(x, y);
    if (nearer_than(c, first.colour, 2 * kRegion)) return;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == c; });
    if (it == counts.end()) counts.emplace_back(c, 1); else ++it->second;
  });
  if (counts.empty()) return {};
  const auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;
  });
  return grey_on(view, {most->first, false}, 40, 12);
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
  if (focus) at_focus = ocr_prep_reference::grey_around_point(image, focus->first, focus->second);
  CropGrey out;
  out.doubt = at_focus.doubt;
  if (!at_focus.grey.empty() && (at_focus.doubt == FocusDoubt::None || !doubt_focus)) {
    out.primary = std::move(at_focus.grey);
    out.polarity = "focus";
  } else if (!at_focus.grey.empty()) {
    out.primary = qm::ocr_prep::normalized_grey(image);
    out.alternate = std::move(at_focus.grey);
    if (at_focus.doubt == FocusDoubt::InkAsBackground) {
      // The colour next to the point is the ink: the word's background is the other colour there
      // (a filled button's fill under its bold label, the page under bold text).
      FocusGrey word = ocr_prep_reference::grey_of_word_background(image, focus->first, focus->second);
      if (!word.grey.empty() && word.doubt == FocusDoubt::None) out.alternate = std::move(word.grey);
    }
    out.polarity = at_focus.doubt == FocusDoubt::InkAsBackground ? "whole crop and focus (ink as background)"
                                                                 : "whole crop and focus (background cut short)";
    if (at_focus.doubt == FocusDoubt::RegionCutShort) {
      FocusGrey surface = ocr_prep_reference::grey_of_surface_around_letters(image, focus->first, focus->second);
      if (!surface.grey.empty()) {
        out.alternate = std::move(surface.grey);
        out.alternate_on_surface = true;
        out.polarity = "whole crop and the surface around the letters (background cut short)";
      }
    }
  } else {
    out.primary = qm::ocr_prep::normalized_grey(image);
    out.polarity = "whole crop";
  }
  return out;
}

}  // namespace qm::ocr_prep_reference
