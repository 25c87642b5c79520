// The image steps before recognition on any small image: any pixels (RGBA with a padded row),
// a point of interest anywhere (outside the image too), layout boxes anywhere for the steps that
// clip them, and boxes inside the image for those that are given the layout's. Beyond not
// crashing: every grey image has the image's size, what is split or cut stays inside what it
// came from, strips stay on the plane, and the reading order names each other line once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "qm/ocr_prep.h"

using qm::fuzz::check;
using namespace qm::ocr_prep;

namespace {

// The far edges are exclusive: a box at x 2 with width 3 fits when x1 is 5. A box of zero or
// negative size fails wherever it lies.
bool inside(const LineBox& box, int x0, int y0, int x1, int y1) {
  return box.width > 0 && box.height > 0 && box.x >= x0 && box.y >= y0 && box.x + box.width <= x1 &&
         box.y + box.height <= y1;
}

// A box with a size inside a width x height image, as the layout gives them.
LineBox box_inside(qm::fuzz::InputReader& in, int width, int height) {
  // x is below width and y below height, so neither remainder below divides by zero. With width 10
  // and x 7 the box gets a width of 1 to 3 and ends at 10 at the latest.
  const int x = in.byte() % width, y = in.byte() % height;
  return {x, y, 1 + in.byte() % (width - x), 1 + in.byte() % (height - y)};
}

// Runs the layout steps in a chain, each fed with the boxes of the one before: the mended boxes
// bound the narrowed ones, and also feed the strips, rows and reading order.
void check_boxes(const std::vector<std::uint8_t>& grey, int width, int height, const std::vector<LineBox>& boxes,
                 double factor) {
  GreyPlane plane{width, height, grey};
  const auto lines = text_lines(plane, boxes, factor);
  for (const auto& line : lines)
    check(line.x >= 0 && line.y >= 0 && line.width >= 0 && line.height >= 0, "a text line with a negative edge");
  const auto mended = mend_line_boxes(grey.data(), width, height, boxes);
  for (const auto& box : mended) check(inside(box, 0, 0, width, height), "a mended box off the image");

  // A copy, since clear_icons changes the boxes it is given and mended is still needed as the
  // bound for each of them.
  std::vector<LineBox> narrowed = mended;
  clear_icons(plane, narrowed);
  check(plane.pixels.size() == grey.size(), "clearing icons changed the plane's size");
  for (std::size_t i = 0; i < narrowed.size(); ++i)
    check(inside(narrowed[i], mended[i].x, mended[i].y, mended[i].x + mended[i].width, mended[i].y + mended[i].height),
          "a line narrowed past its own box");

  for (std::size_t i = 0; i < mended.size(); ++i) {
    const Strip strip = strip_for(mended, i, width, height, 6);
    check(strip.core == mended[i], "a strip of another line");
    check(inside(strip.copy, 0, 0, width, height), "a strip off the plane");
  }
  const auto rows = text_rows(mended, factor);
  check(rows.size() == mended.size(), "a row for each line");
  // The first row is 0 and each later one is equal or one higher: 0, 0, 1, 2 passes, while 0, 2
  // and 1, 0 fail.
  for (std::size_t i = 0; i < rows.size(); ++i)
    check(rows[i] == (i == 0 ? 0 : rows[i - 1]) || (i > 0 && rows[i] == rows[i - 1] + 1), "rows skip or go back");
  // The middle line stands for the focus, index 2 of five; without lines there is none.
  const std::optional<std::size_t> focus_line = mended.empty() ? std::nullopt : std::optional(mended.size() / 2);
  for (const std::optional<std::size_t> context : {std::optional<std::size_t>(), std::optional<std::size_t>(1)}) {
    auto order = reading_order(mended, factor, focus_line, context);
    // Sorting brings duplicates side by side for adjacent_find. It also loses the order itself, so
    // what is checked is which lines are named.
    std::sort(order.begin(), order.end());
    check(std::adjacent_find(order.begin(), order.end()) == order.end(), "a line read twice");
    for (std::size_t i : order) check(i < mended.size() && i != focus_line, "the focus's line or none read again");
    // Without a limit, five lines with a focus must give four others. With a limit the count is
    // left open.
    if (!context) check(order.size() + (focus_line ? 1 : 0) == mended.size(), "a line left out with no limit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::fuzz::InputReader in(data, size);
  // The padding is 0, 4 or 8 bytes a row, so steps that take the stride for width * 4 go wrong on
  // some inputs.
  const int width = 1 + in.byte() % 64, height = 1 + in.byte() % 48, padding = in.byte() % 3 * 4;
  // x runs from -60 to just under 140 and y from -40 to 109, so the point can miss the image on
  // every side.
  const double x = (in.u16() % 200) - 60.0 + in.byte() / 256.0, y = (in.u16() % 150) - 40.0;
  const bool doubt_focus = in.byte() & 1;
  const double factor = 1.0 + (in.byte() % 5) / 2.0;
  std::vector<LineBox> anywhere, layout;
  // The cast to 16 signed bits makes positions and sizes negative too: 65535 becomes -1.
  for (int n = in.byte() % 8; n > 0; --n)
    anywhere.push_back({std::int16_t(in.u16()), std::int16_t(in.u16()), std::int16_t(in.u16()), std::int16_t(in.u16())});
  for (int n = in.byte() % 12; n > 0; --n) layout.push_back(box_inside(in, width, height));
  const std::size_t stride = std::size_t(width) * 4 + padding;
  std::vector<std::uint8_t> rgba(stride * height);
  for (auto& byte : rgba) byte = in.byte();
  const RgbaView image{rgba.data(), std::uint32_t(width), std::uint32_t(height), std::uint32_t(stride)};
  const std::size_t pixels = std::size_t(width) * height;

  const auto grey = normalized_grey(image);
  check(grey.size() == pixels, "a whole-crop grey of another size");
  const FocusGrey focus = grey_around_point(image, x, y);
  // A point off the image must give an empty focus grey, which also skips the second check_boxes
  // below.
  const bool on_image = x >= 0 && y >= 0 && x < width && y < height;
  check(focus.grey.size() == (on_image ? pixels : 0), "a focus grey of another size");
  const CropGrey crop = crop_grey(image, std::pair{x, y}, doubt_focus);
  check(crop.primary.size() == pixels, "a crop grey of another size");
  check(crop.alternate.empty() || crop.alternate.size() == pixels, "an alternate grey of another size");

  for (const auto& box : anywhere) {
    // The part of the box on the image: x -5 with width 20 on a 10 pixel wide image gives 0 to 10.
    // A negative width puts x1 at or before x0, where inside() accepts nothing.
    const int x0 = std::clamp(box.x, 0, width), x1 = std::clamp(box.x + box.width, 0, width);
    const int y0 = std::clamp(box.y, 0, height), y1 = std::clamp(box.y + box.height, 0, height);
    // A box may come back unsplit exactly as given, even when it reaches off the image; a band
    // that differs must lie in the clipped part.
    for (const auto& band : split_line_bands(grey.data(), width, height, box))
      check(band == box || inside(band, x0, y0, x1, y1), "a band outside its box");
    for (const auto& blob : solid_blobs(grey.data(), width, height, box))
      check(inside(blob, x0, y0, x1, y1), "a blob outside its line");
  }
  if (const auto line = line_at(anywhere, x, y, 3 * factor)) check(*line < anywhere.size(), "a line that is not there");
  check_boxes(grey, width, height, layout, factor);
  if (!focus.grey.empty()) check_boxes(focus.grey, width, height, layout, factor);
  return 0;
}
