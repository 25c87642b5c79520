// The image steps before recognition on small fixtures drawn here: grey images for either
// polarity and for the colours at a point, line boxes split, mended and narrowed past icons,
// strips kept clear of their neighbours, and the order lines are read in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "qm/ocr_prep.h"

using namespace qm::ocr_prep;

namespace {
// A grey fixture for the line-box helpers: white, with black rectangles.
struct Ink {
  int width, height;
  std::vector<std::uint8_t> grey;
  Ink(int w, int h) : width(w), height(h), grey(std::size_t(w) * h, 255) {}
  Ink& box(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) grey[std::size_t(r) * width + c] = 0;
    return *this;
  }
  Ink& shade(int x, int y, int w, int h, std::uint8_t grey_level) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) grey[std::size_t(r) * width + c] = grey_level;
    return *this;
  }
  Ink& clear(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) grey[std::size_t(r) * width + c] = 255;
    return *this;
  }
  // Letter-like strokes: 2-pixel stems every 4 pixels, `h` rows tall from `y`.
  Ink& text(int x, int y, int w, int h) {
    for (int c = x; c + 2 <= x + w; c += 4) box(c, y, 2, h);
    return *this;
  }
};

// An RGBA fixture: one colour, with rectangles of others.
struct Rgba {
  int width, height;
  std::vector<std::uint8_t> bytes;
  Rgba(int w, int h, std::uint32_t rgb) : width(w), height(h), bytes(std::size_t(w) * h * 4) { fill(0, 0, w, h, rgb); }
  Rgba& fill(int x, int y, int w, int h, std::uint32_t rgb) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) set(c, r, rgb);
    return *this;
  }
  void set(int x, int y, std::uint32_t rgb) {
    std::uint8_t* p = bytes.data() + (std::size_t(y) * width + x) * 4;
    p[0] = std::uint8_t(rgb >> 16), p[1] = std::uint8_t(rgb >> 8), p[2] = std::uint8_t(rgb), p[3] = 255;
  }
  [[nodiscard]] RgbaView view() const {
    return {bytes.data(), std::uint32_t(width), std::uint32_t(height), std::uint32_t(width * 4)};
  }
};

// White bars ("letters") on a blue selection inside a white page.
Rgba selection() {
  return Rgba(60, 30, 0xffffff).fill(10, 5, 40, 20, 0x3584e4).fill(20, 10, 2, 10, 0xffffff).fill(30, 10, 2, 10, 0xffffff);
}
// A grain where no two pixels near each other share a colour.
Rgba grain() {
  Rgba image(60, 30, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) image.set(x, y, (std::uint32_t(x * 4) << 16) | (std::uint32_t(y * 8) << 8));
  return image;
}
std::uint8_t at(const std::vector<std::uint8_t>& grey, int width, int x, int y) { return grey[std::size_t(y) * width + x]; }
}  // namespace

TEST(Grey, TextComesOutDarkOnLightWhateverThePolarity) {
  const struct { const char* description; std::uint32_t page, ink; } cases[] = {
      {"dark text on a light page", 0xf6f5f4, 0x202020},
      {"light text on a dark page", 0x1e1e1e, 0xd4d4d4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const Rgba image = Rgba(40, 20, c.page).fill(5, 5, 30, 2, c.ink);
    const auto grey = normalized_grey(image.view());
    ASSERT_EQ(grey.size(), 40u * 20u);
    EXPECT_GT(at(grey, 40, 1, 1), 200);
    EXPECT_LT(at(grey, 40, 10, 5), 60);
  }
}

TEST(Grey, AroundAPointTheColoursThereDecideWhatIsInk) {
  const Rgba image = selection();
  const FocusGrey focus = grey_around_point(image.view(), 25, 15);
  EXPECT_EQ(focus.doubt, FocusDoubt::None);
  ASSERT_EQ(focus.grey.size(), 60u * 30u);
  EXPECT_EQ(at(focus.grey, 60, 20, 12), 0) << "white letters on blue are the ink";
  EXPECT_EQ(at(focus.grey, 60, 15, 15), 255) << "the blue is the background";
  EXPECT_EQ(at(focus.grey, 60, 2, 2), 255) << "the page outside the selection is blanked";
  // The whole crop's rule takes the page as the background and the selection as ink.
  EXPECT_LT(at(normalized_grey(image.view()), 60, 15, 15), 160);

  EXPECT_TRUE(grey_around_point(image.view(), 60, 15).grey.empty()) << "a point past the edge";
  EXPECT_TRUE(grey_around_point(image.view(), -0.5, 15).grey.empty());
  EXPECT_EQ(grey_around_point(grain().view(), 30, 15).doubt, FocusDoubt::RegionCutShort);
}

TEST(Grey, AMutedLabelOverALargeBrightNumberComesOutAsDarkAsTheNumber) {
  // A dashboard tile: a muted grey label, 6 rows tall, and 8 rows under it a white number's
  // strokes, on the tile's dark grey. Scaled by the number's contrast the label came out a
  // faint grey near 120, lighter than the line finder's ink.
  const Rgba image = Rgba(80, 40, 0x2d2e30)
                         .fill(10, 8, 2, 6, 0x9aa0a6).fill(16, 8, 2, 6, 0x9aa0a6).fill(22, 8, 2, 6, 0x9aa0a6)
                         .fill(10, 22, 4, 12, 0xffffff).fill(20, 22, 4, 12, 0xffffff);
  const FocusGrey focus = grey_around_point(image.view(), 17, 11);
  ASSERT_EQ(focus.grey.size(), 80u * 40u);
  EXPECT_EQ(at(focus.grey, 80, 16, 10), 0) << "the label's strokes are the ink at the point";
  EXPECT_EQ(at(focus.grey, 80, 11, 30), 0) << "the number is at least as dark";
  EXPECT_EQ(at(focus.grey, 80, 40, 10), 255) << "the tile is the background";
}

TEST(Grey, TheCropIsReadByTheFocusUnlessItsColoursAreInDoubt) {
  const Rgba plain = selection(), doubtful = grain();
  const struct {
    const char* description;
    const Rgba& image;
    std::optional<std::pair<double, double>> focus;
    bool doubt_focus;
    const char* polarity;
    bool alternate;
  } cases[] = {
      {"no focus", plain, std::nullopt, true, "whole crop", false},
      {"a focus outside the image", plain, std::pair{80.0, 15.0}, true, "whole crop", false},
      {"a focus on a flat background", plain, std::pair{25.0, 15.0}, true, "focus", false},
      {"a focus on grain", doubtful, std::pair{30.0, 15.0}, true, "whole crop and focus (background cut short)", true},
      {"a focus on grain, trusted", doubtful, std::pair{30.0, 15.0}, false, "focus", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const CropGrey grey = crop_grey(c.image.view(), c.focus, c.doubt_focus);
    EXPECT_EQ(grey.polarity, c.polarity);
    EXPECT_EQ(grey.primary.size(), std::size_t(c.image.width) * c.image.height);
    EXPECT_EQ(!grey.alternate.empty(), c.alternate);
  }
}

TEST(LineBands, SplitsBoxesOverTwoLinesAndKeepsAccentsWithTheirLine) {
  // Two bars of "text" 10 rows tall with a 1-row gap, and a 2-row dot above the first.
  const int W = 40, H = 30;
  std::vector<std::uint8_t> grey(W * H, 255);
  auto ink = [&](int y0, int y1, int x0, int x1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) grey[y * W + x] = 0;
  };
  ink(1, 3, 5, 7);     // the dot
  ink(4, 14, 2, 38);   // line one
  ink(15, 25, 2, 38);  // line two
  const auto bands = split_line_bands(grey.data(), W, H, {0, 0, W, H});
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].y, 1);  // the dot stays with line one
  EXPECT_EQ(bands[0].y + bands[0].height, 14);
  EXPECT_EQ(bands[1].y, 15);
  // A single line is left as it is.
  std::vector<std::uint8_t> one(W * H, 255);
  for (int y = 5; y < 15; ++y)
    for (int x = 2; x < 38; ++x) one[y * W + x] = 0;
  EXPECT_EQ(split_line_bands(one.data(), W, H, {0, 0, W, H}).size(), 1u);
}


TEST(LineBands, SplitsALargeWordFromTheSmallTextOnItsBaseline) {
  struct Case {
    const char* description;
    Ink ink;
    std::size_t parts;
  };
  const Case cases[] = {
      {"one large run, then one small run after a gap: two parts",
       Ink(120, 30).text(2, 2, 40, 24).text(50, 14, 60, 12), 2},
      // The space after a large word is narrower than a quarter of the large word's band.
      {"one large run, then small text after a narrow space: two parts",
       Ink(120, 30).text(2, 2, 40, 24).text(44, 14, 60, 12), 2},
      {"a large run, then a colon after a narrow space: one part",
       Ink(120, 30).text(2, 2, 40, 24).box(44, 14, 2, 2).box(44, 22, 2, 2), 1},
      {"small runs around a large one: three parts", Ink(160, 30).text(2, 14, 30, 12).text(40, 2, 40, 24).text(90, 14, 60, 12), 3},
      {"runs of one size, some with ascenders: one part", Ink(120, 30).text(2, 10, 30, 14).text(40, 14, 30, 10).text(78, 10, 30, 14), 1},
      // A large word without ascenders (its body 20 rows, one stem 3 rows above it) and small text
      // whose ascenders and descenders make it nearly as tall (body 8 rows, 18 in all).
      {"a large body beside small text as tall with its ascenders and descenders: two parts",
       Ink(120, 32).text(2, 6, 40, 20).box(18, 3, 2, 3).text(52, 18, 60, 8).box(60, 12, 2, 6).box(76, 12, 2, 6)
           .box(92, 26, 2, 4),
       2},
      // A light large word: most of its columns cross only the thin top of an arch (an "n"), where
      // its stems span the body; then small text after a narrow space.
      {"a light large word of arches, then small text after a narrow space: two parts",
       Ink(130, 30).box(2, 2, 2, 24).box(4, 2, 10, 2).box(14, 2, 2, 24).box(18, 2, 2, 24).box(20, 2, 10, 2)
           .box(30, 2, 2, 24).box(34, 2, 2, 24).box(36, 2, 10, 2).box(46, 2, 2, 24).text(52, 14, 60, 12),
       2},
      // Letters set 2 px apart are runs of their own; a "u" has more columns ending at its bowl
      // than at its stems, which says nothing about its size.
      {"narrow runs of one size, two of them shaped like a u: one part",
       Ink(60, 20).box(2, 5, 5, 10).box(10, 5, 2, 10).box(12, 13, 5, 2).box(17, 5, 2, 10)
           .box(22, 5, 2, 10).box(24, 13, 5, 2).box(29, 5, 2, 10),
       1},
      // A short word of small bold text: a capital, a descender, and its last letter two columns
      // after the rest, which its capital and descender make look large ("Sync" read "nc").
      {"a small word whose last letter stands two columns apart: one part",
       Ink(60, 11).box(2, 0, 3, 8).box(6, 2, 3, 9).box(10, 2, 3, 6).box(15, 2, 3, 6), 1},
      // "Unmute": a capital, then "nm" three blank columns apart, whose arches end most of their
      // columns two rows below the x-height (a body of two rows, by the middle of their bottoms),
      // then "ute" as far apart again, the stem of its "t" as tall as the capital.
      {"letters of arches alone between a capital and the rest of the word: one part",
       Ink(70, 12).box(1, 0, 2, 12).box(7, 0, 2, 12).box(1, 10, 8, 2)
           .box(12, 3, 2, 9).box(12, 3, 9, 2).box(19, 3, 2, 9)
           .box(23, 3, 2, 9).box(23, 3, 16, 2).box(30, 3, 2, 9).box(37, 3, 2, 9)
           .box(42, 3, 2, 9).box(42, 10, 7, 2).box(47, 3, 2, 9).box(51, 0, 2, 12).box(50, 3, 5, 1).box(56, 3, 6, 9)
           .clear(58, 5, 2, 2).clear(58, 8, 4, 2),
       1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_line_bands(c.ink.grey.data(), c.ink.width, c.ink.height, {0, 0, c.ink.width, c.ink.height}).size(),
              c.parts)
        << c.description;
}

// A strip 80 x 24 with a line of "text" (stems 12 rows tall from row 6, the core) and what may
// touch it. Each case blanks the one thing that is not text and keeps every stem.
TEST(LineText, BlanksRulesUnderlinesAndIconsTouchingTheWordButNotItsLetters) {
  const LineBox core{0, 6, 80, 14};
  struct Case {
    const char* description;
    Ink ink;
    StripClearing cleared;
    int blank_x, blank_y;  // a pixel that must come out blank
  };
  const Case cases[] = {
      {"a table's column line 2 px left of the first letter", Ink(80, 24).box(8, 0, 1, 24).text(11, 6, 40, 12),
       {1, 0, 0}, 8, 3},
      {"an underline below the baseline, crossed by a descender",
       Ink(80, 24).text(4, 6, 60, 12).box(4, 20, 60, 1).box(20, 17, 2, 5), {0, 1, 0}, 10, 20},
      {"a filled square icon 2 px before the word", Ink(80, 24).box(2, 7, 10, 10).text(14, 6, 40, 12), {0, 0, 1}, 6, 12},
      {"text alone", Ink(80, 24).text(4, 6, 60, 12), {0, 0, 0}, 3, 12},
      {"a short underline under a one-letter link", Ink(80, 24).text(4, 6, 60, 12).box(4, 19, 10, 1), {0, 1, 0}, 8,
       19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Ink ink = c.ink;
    const Ink before = ink;
    EXPECT_EQ(separate_line_text(ink.grey.data(), ink.width, ink.height, core), c.cleared);
    EXPECT_EQ(ink.grey[std::size_t(c.blank_y) * ink.width + c.blank_x], 255);
    // Every stem of the text keeps its middle row.
    for (int x = 0; x < ink.width; ++x)
      if (before.grey[std::size_t(12) * ink.width + x] == 0 && !(c.cleared.rules && x == 8) && !(c.cleared.icons && x < 13)) {
        EXPECT_EQ(ink.grey[std::size_t(12) * ink.width + x], 0) << "x " << x;
      }
  }
  // The bowl of a "g" below the baseline curves up at its ends: it is a letter's, not an underline.
  Ink bowl = Ink(80, 24).text(4, 6, 60, 12).box(30, 20, 9, 1).box(29, 18, 1, 2).box(39, 18, 1, 2);
  EXPECT_EQ(separate_line_text(bowl.grey.data(), 80, 24, core), StripClearing{});
  EXPECT_EQ(bowl.grey[std::size_t(20) * 80 + 34], 0);
  // A small bold letter is as solid as an icon, but a capital right before it reaches higher: it
  // is the body of a word ("Warning" read "W rning" with its "a" blanked).
  Ink bold = Ink(80, 24).text(4, 6, 8, 12).box(12, 10, 7, 8).text(21, 10, 20, 8);
  EXPECT_EQ(separate_line_text(bold.grey.data(), 80, 24, core), StripClearing{});
  EXPECT_EQ(bold.grey[std::size_t(14) * 80 + 15], 0);
  // Nor is it when small letters lie close on both its sides, none of them taller ("Compare"
  // read "Comp re" with its "a" blanked); an icon has the text on one side only.
  Ink among = Ink(80, 24).text(4, 10, 8, 8).box(12, 10, 7, 8).text(21, 10, 20, 8);
  EXPECT_EQ(separate_line_text(among.grey.data(), 80, 24, core), StripClearing{});
  EXPECT_EQ(among.grey[std::size_t(14) * 80 + 15], 0);
  Ink after = Ink(80, 24).text(4, 10, 8, 8).box(12, 10, 7, 8);
  EXPECT_EQ(separate_line_text(after.grey.data(), 80, 24, core).icons, 1);
  // A filled block (a button read the whole crop's way) is no rule, no underline, no icon.
  Ink block = Ink(80, 24).box(0, 0, 80, 24).clear(10, 8, 2, 8).clear(20, 8, 2, 8);
  EXPECT_EQ(separate_line_text(block.grey.data(), 80, 24, core), StripClearing{});
  // A rule on a gradient's edge (dark on both sides of it) is left alone.
  Ink edge = Ink(80, 24).box(40, 0, 40, 24).text(4, 6, 30, 12);
  EXPECT_EQ(separate_line_text(edge.grey.data(), 80, 24, core).rules, 0);
}

// Light bold letters on a filled button: next to the point the letters' colour is the most
// frequent, so the grey there takes the ink for the background; the word's own background is the
// button's fill.
TEST(Grey, OnABoldLabelTheWordsBackgroundIsTheOtherColour) {
  Rgba button(90, 30, 0xffffff);
  button.fill(2, 2, 86, 26, 0x3584e4);
  // A thick white stroke across the point, with thin strokes up and down from its ends: a shape
  // of strokes, which fill under half of their box.
  button.fill(20, 12, 51, 7, 0xffffff).fill(20, 4, 2, 22, 0xffffff).fill(69, 4, 2, 22, 0xffffff);
  const FocusGrey next_to_point = grey_around_point(button.view(), 44, 15);
  EXPECT_EQ(next_to_point.doubt, FocusDoubt::InkAsBackground);
  const FocusGrey word = grey_of_word_background(button.view(), 44, 15);
  EXPECT_EQ(word.doubt, FocusDoubt::None);
  ASSERT_EQ(word.grey.size(), 90u * 30u);
  EXPECT_LT(at(word.grey, 90, 44, 15), 60) << "the white stroke is ink";
  EXPECT_GT(at(word.grey, 90, 44, 7), 200) << "the blue is background";
  // The crop's reading keeps the word's background as its second grey.
  const CropGrey crop = crop_grey(button.view(), std::pair{44.0, 15.0}, true);
  EXPECT_EQ(crop.doubt, FocusDoubt::InkAsBackground);
  EXPECT_EQ(crop.alternate, word.grey);
  // A flat page has no other colour.
  EXPECT_TRUE(grey_of_word_background(Rgba(40, 20, 0xffffff).view(), 20, 10).grey.empty());
}

// A short word of small letters can fill the window next to the point, with only the soft edges of
// their strokes between them, each pixel of a shade of its own (colour fringes with subpixel
// antialiasing): no colour repeats there, and the focus's region is cut short. The surface above
// and below them is their background where it is a shape of its own, as a button is: the crop is
// read the whole crop's way and on that surface. On the page itself there is no such surface.
TEST(Grey, SmallLettersFillingTheWindowAreReadOnTheSurfaceAroundThem) {
  const auto letters = [](Rgba& image) {
    for (int y = 16; y <= 24; ++y)
      for (int x = 36; x <= 64; ++x)
        image.set(x, y, x % 4 == 0 ? 0xd8d8d8 + std::uint32_t((y - 16) << 16) + std::uint32_t(x & 7)
                                   : (std::uint32_t(x * 3) << 16) | (std::uint32_t(y * 5) << 8) | 0x30);
  };
  Rgba button(100, 40, 0x1e1e1e);
  button.fill(20, 6, 60, 28, 0xe0e0e0);
  letters(button);
  EXPECT_EQ(grey_around_point(button.view(), 50, 20).doubt, FocusDoubt::RegionCutShort);
  const FocusGrey surface = grey_of_surface_around_letters(button.view(), 50, 20);
  EXPECT_EQ(surface.doubt, FocusDoubt::None);
  ASSERT_EQ(surface.grey.size(), 100u * 40u);
  EXPECT_EQ(at(surface.grey, 100, 30, 10), 255) << "the button's fill is the background";
  EXPECT_LT(at(surface.grey, 100, 41, 20), 100) << "the letters are ink";
  EXPECT_EQ(at(surface.grey, 100, 5, 5), 255) << "the page beyond the button is blanked";
  const CropGrey crop = crop_grey(button.view(), std::pair{50.0, 20.0}, true);
  EXPECT_EQ(crop.polarity, "whole crop and the surface around the letters (background cut short)");
  EXPECT_TRUE(crop.alternate_on_surface);
  EXPECT_EQ(crop.alternate, surface.grey);

  Rgba page(100, 40, 0xe0e0e0);
  letters(page);
  EXPECT_TRUE(grey_of_surface_around_letters(page.view(), 50, 20).grey.empty()) << "the page reaches the edges";
  EXPECT_FALSE(crop_grey(page.view(), std::pair{50.0, 20.0}, true).alternate_on_surface);
  EXPECT_TRUE(grey_of_surface_around_letters(grain().view(), 30, 15).grey.empty()) << "no colour repeats";
  EXPECT_TRUE(grey_of_surface_around_letters(selection().view(), 25, 15).grey.empty()) << "a colour repeats at the point";
}

// Heavy light strokes on a filled button (a bold label at twice the density) can fill more than
// half of their box, so the share of the box alone does not show that they are ink; the surface
// between them reaching the box's edges does. A chip's background, which fills as little of its
// box once its letters and rounded ends are out, holds its letters as islands and runs along its
// edges: its colours are trusted.
TEST(Grey, HeavyStrokesAreInkEvenWhenTheyFillMostOfTheirBox) {
  Rgba button(90, 30, 0xffffff);
  button.fill(2, 2, 86, 26, 0xe01b24);
  // An "H" of 8 px stems, 14 rows tall, and a 6-row bar: 71 % of its box.
  button.fill(20, 8, 8, 14, 0xffffff).fill(44, 8, 8, 14, 0xffffff).fill(28, 12, 16, 6, 0xffffff);
  EXPECT_EQ(grey_around_point(button.view(), 36, 15).doubt, FocusDoubt::InkAsBackground);
  const CropGrey crop = crop_grey(button.view(), std::pair{36.0, 15.0}, true);
  EXPECT_EQ(crop.polarity, "whole crop and focus (ink as background)");
  ASSERT_FALSE(crop.alternate.empty());
  EXPECT_LT(at(crop.alternate, 90, 36, 15), 60) << "the white stroke is ink on the word's own background";

  Rgba chip(80, 30, 0xffffff);
  chip.fill(10, 5, 60, 20, 0x3584e4);
  for (const auto& [x, y] : {std::pair{10, 5}, {65, 5}, {10, 20}, {65, 20}}) chip.fill(x, y, 5, 5, 0xffffff);
  for (int x = 16; x < 64; x += 5) chip.fill(x, 9, 2, 12, 0xffffff);
  EXPECT_EQ(grey_around_point(chip.view(), 39, 15).doubt, FocusDoubt::None);
}

TEST(LineBands, MendsBoxesTheLayoutDrewAcrossOrAlongTightRows) {
  struct Case {
    const char* description;
    Ink ink;
    std::vector<LineBox> layout;
    std::vector<LineBox> mended;
  };
  // Two rows of text, rows 10-20 and 21-31, the middle piece (x 32-52) joined across the rows by
  // one thin stroke, as a descender touching an ascender.
  const Ink tight = Ink(100, 40).text(0, 10, 30, 11).text(0, 21, 30, 11).text(32, 10, 20, 9).text(32, 23, 20, 9)
                        .box(40, 19, 1, 4).text(54, 10, 40, 11).text(54, 21, 40, 11);
  const Case cases[] = {
      {"a box over two rows between pieces of them: cut, and each row joined", tight,
       {{0, 10, 30, 11}, {32, 10, 20, 22}, {54, 10, 40, 11}, {0, 21, 30, 11}, {54, 21, 40, 11}},
       {{0, 10, 94, 11}, {0, 21, 94, 11}}},
      {"a solid large word beside two small rows: no waist, left whole",
       Ink(100, 40).box(0, 10, 30, 22).text(34, 10, 60, 10).text(34, 22, 60, 10),
       {{0, 10, 30, 22}, {34, 10, 60, 10}, {34, 22, 60, 10}},
       {{0, 10, 30, 22}, {34, 10, 60, 10}, {34, 22, 60, 10}}},
      {"a sidebar label and the page's text on one row: far apart, left apart",
       Ink(200, 30).text(0, 10, 40, 12).text(100, 10, 90, 12),
       {{0, 10, 40, 12}, {100, 10, 90, 12}},
       {{0, 10, 40, 12}, {100, 10, 90, 12}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mend_line_boxes(c.ink.grey.data(), c.ink.width, c.ink.height, c.layout), c.mended) << c.description;
}

TEST(LineBands, ALineReachesOverTheRestOfAWordTheLayoutCut) {
  struct Case {
    const char* description;
    Ink ink;
    LineBox layout;
    LineBox line;
  };
  // Letters (stems x 10-47, rows 10-21) whose layout box ends after the sixth stem.
  const Case cases[] = {
      {"the word's last letters, a letter's gap on: taken in", Ink(100, 30).text(10, 10, 40, 12),
       {10, 10, 24, 12}, {10, 10, 38, 12}},
      {"the same from the left", Ink(100, 30).text(10, 10, 40, 12), {26, 10, 24, 12}, {10, 10, 40, 12}},
      {"smaller text right after it: the size split's own line, left out",
       Ink(100, 30).text(10, 10, 24, 12).text(36, 16, 20, 6), {10, 10, 24, 12}, {10, 10, 24, 12}},
      {"the next word after a space: left out", Ink(100, 30).text(10, 10, 24, 12).text(40, 10, 20, 12),
       {10, 10, 24, 12}, {10, 10, 24, 12}},
      {"a filled button beside it: left out", Ink(100, 30).text(10, 10, 24, 12).box(36, 6, 30, 20),
       {10, 10, 24, 12}, {10, 10, 24, 12}},
  };
  for (const auto& c : cases) {
    const GreyPlane plane{c.ink.width, c.ink.height, c.ink.grey};
    EXPECT_EQ(text_lines(plane, {c.layout}, 1.0), std::vector<LineBox>{c.line}) << c.description;
  }
}

TEST(LineBands, FindsSolidIconsButNotLettersOrOutlines) {
  struct Case {
    const char* description;
    Ink ink;
    std::vector<LineBox> blobs;
  };
  Ink outline(120, 20);
  outline.box(0, 2, 14, 2).box(0, 14, 14, 2).box(0, 2, 2, 14).box(12, 2, 2, 14).text(24, 4, 60, 12);
  const Case cases[] = {
      {"a filled square before a label", Ink(120, 20).box(0, 2, 14, 14).text(24, 4, 60, 12), {{0, 2, 14, 14}}},
      {"an outline square before a label", outline, {}},
      {"a filled square alone", Ink(40, 20).box(0, 2, 14, 14), {}},
      {"a filled chip with a light letter inside", Ink(120, 20).box(0, 2, 18, 14).clear(6, 5, 2, 8).clear(10, 5, 2, 8)
                                                       .text(28, 4, 60, 12), {}},
      {"letter strokes only", Ink(120, 20).text(0, 4, 100, 12), {}},
      {"a short dash between words", Ink(120, 20).text(0, 4, 40, 12).box(50, 10, 4, 2).text(60, 4, 40, 12), {}},
      // Bars, the stems between them and the ends of its bowls: solid across its middle third,
      // but the openings of its bowls cut the rows above and below.
      {"a small bold capital S set apart from the rest of its word",
       Ink(120, 20).box(0, 1, 14, 4).box(0, 1, 4, 9).box(10, 5, 4, 2).box(0, 8, 14, 4).box(10, 9, 4, 10)
           .box(0, 14, 4, 1).box(0, 15, 14, 4).text(20, 5, 60, 14),
       {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(solid_blobs(c.ink.grey.data(), c.ink.width, c.ink.height, {0, 0, c.ink.width, c.ink.height}), c.blobs)
        << c.description;
}

// Korean, Chinese and Japanese fill square cells: a dense character scaled up from a small size
// ("를" at 12 px, its bars and the gaps between them blurred together) is as solid and as square as
// an icon, but the gaps stay lighter than its bars; an icon's fill is flat.
TEST(LineBands, InSquareCellsADenseCharacterIsNoIcon) {
  // Four bars, three rows dark each, the two rows between them blurred to a light grey that is
  // still ink, and a stem down the right; a square of syllable-like strokes before it.
  Ink dense(120, 24);
  dense.text(0, 2, 20, 20).box(30, 2, 20, 20);
  for (int gap = 5; gap < 20; gap += 5) dense.shade(30, gap, 16, 2, 150);
  Ink flat(120, 24);
  flat.text(0, 2, 20, 20).box(30, 2, 20, 20);
  struct Case {
    const char* description;
    const Ink& ink;
    LineScript script;
    std::vector<LineBox> blobs;
  };
  const Case cases[] = {
      {"a dense character among square cells: kept for the engine", dense, LineScript::SquareCells, {}},
      {"the same shape beside letters: an icon as before", dense, LineScript::Letters, {{30, 2, 20, 20}}},
      {"a flat filled square among square cells: an icon", flat, LineScript::SquareCells, {{30, 2, 20, 20}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(solid_blobs(c.ink.grey.data(), c.ink.width, c.ink.height, {0, 0, c.ink.width, c.ink.height}, c.script),
              c.blobs)
        << c.description;

  GreyPlane plane{dense.width, dense.height, dense.grey};
  std::vector<LineBox> boxes = {{0, 0, 120, 24}};
  clear_icons(plane, boxes, LineScript::SquareCells);
  EXPECT_EQ(plane.pixels, dense.grey) << "the dense character is not blanked";
}

TEST(LineBands, ClearsIconsAndNarrowsTheLineToItsText) {
  const Ink ink = Ink(120, 20).box(0, 2, 14, 14).text(24, 4, 60, 12);
  GreyPlane plane{ink.width, ink.height, ink.grey};
  std::vector<LineBox> boxes = {{0, 0, 120, 20}};
  clear_icons(plane, boxes);
  EXPECT_EQ(boxes, (std::vector<LineBox>{{14, 0, 106, 20}}));
  EXPECT_EQ(plane.row(5)[5], 255) << "the icon is blanked";
  EXPECT_EQ(plane.row(1)[16], 255) << "with its rim";
  EXPECT_EQ(plane.row(5)[24], 0) << "the label stays";

  // A line of letters only is left as it was.
  const Ink letters = Ink(120, 20).text(0, 4, 100, 12);
  GreyPlane unchanged{letters.width, letters.height, letters.grey};
  std::vector<LineBox> same = {{0, 0, 120, 20}};
  clear_icons(unchanged, same);
  EXPECT_EQ(same, (std::vector<LineBox>{{0, 0, 120, 20}}));
  EXPECT_EQ(unchanged.pixels, letters.grey);
}

// The ring of a large bold "o" under the point: a region of one colour with its counter as an
// island, filling well over half of its box but touching its edges only at the curves. It is the
// ink, not the word's background; a pill-shaped button's fill, which runs along its box's top and
// bottom, is trusted.
TEST(Grey, TheRingOfALargeBoldLetterIsInkNotBackground) {
  const auto ring = [](std::uint32_t page, std::uint32_t ink) {
    Rgba image(100, 80, page);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) {
        const int d = (x - 50) * (x - 50) + (y - 40) * (y - 40);
        if (d <= 30 * 30 && d > 14 * 14) image.set(x, y, ink);
      }
    return image;
  };
  EXPECT_EQ(grey_around_point(ring(0x1e1e1e, 0xe8eaed).view(), 28, 40).doubt, FocusDoubt::InkAsBackground);
  EXPECT_EQ(grey_around_point(ring(0xffffff, 0x202124).view(), 28, 40).doubt, FocusDoubt::InkAsBackground);
  // Pills, long and short (its ends half of its width), with a label of white bars.
  for (const int half : {20, 11}) {
    Rgba pill(100, 40, 0xffffff);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 100; ++x) {
        const int cx = std::clamp(x, 50 - half, 50 + half);
        if ((x - cx) * (x - cx) + (y - 20) * (y - 20) <= 12 * 12) pill.set(x, y, 0x3584e4);
      }
    for (int x = 50 - half; x < 50 + half; x += 4) pill.fill(x, 13, 2, 15, 0xffffff);
    EXPECT_EQ(grey_around_point(pill.view(), 49, 20).doubt, FocusDoubt::None) << "a pill " << 2 * half + 24 << " wide";
  }
}

// A rounded button's soft rim, between its fill and the page beyond its corners, is neither: it
// is blanked with the page, where it would read as brackets round the label ("( Paste )" read
// "paste"). The label's strokes stay ink.
TEST(Grey, TheSoftRimOfARoundedButtonIsBlankedWithThePageBeyondIt) {
  Rgba button(80, 30, 0xffffff);
  button.fill(10, 5, 60, 20, 0x3584e4);
  for (const auto& [x, y] : {std::pair{10, 5}, {65, 5}, {10, 20}, {65, 20}}) button.fill(x, y, 5, 5, 0xffffff);
  // The rim: one pixel of a colour half-way between, along each corner's inner edges.
  const std::uint32_t rim = 0x9ac2f2;
  button.fill(15, 5, 1, 6, rim).fill(10, 10, 6, 1, rim).fill(64, 5, 1, 6, rim).fill(64, 10, 6, 1, rim);
  button.fill(15, 19, 1, 6, rim).fill(10, 19, 6, 1, rim).fill(64, 19, 1, 6, rim).fill(64, 19, 6, 1, rim);
  for (int x = 22; x < 60; x += 5) button.fill(x, 9, 2, 12, 0xffffff);
  const FocusGrey grey = grey_around_point(button.view(), 39, 15);
  ASSERT_EQ(grey.doubt, FocusDoubt::None);
  ASSERT_EQ(grey.grey.size(), 80u * 30u);
  for (const auto& [x, y] : {std::pair{15, 7}, {12, 10}, {64, 7}, {67, 10}, {15, 22}, {12, 19}, {64, 22}, {67, 19}})
    EXPECT_EQ(at(grey.grey, 80, x, y), 255) << "the rim at " << x << ", " << y;
  EXPECT_LT(at(grey.grey, 80, 22, 15), 60) << "the label's first stroke";
  EXPECT_LT(at(grey.grey, 80, 57, 15), 60) << "its last";

  // A selection's unselected part is no rounded corner: a selected letter touching its edge
  // through a soft pixel keeps its stroke ("meeting" read "meetinc").
  Rgba selected(80, 30, 0xffffff);
  selected.fill(10, 5, 60, 20, 0x3584e4).fill(50, 5, 20, 8, 0xffffff);
  for (int x = 20; x < 46; x += 5) selected.fill(x, 9, 2, 12, 0xffffff);
  selected.fill(47, 8, 2, 13, 0xffffff).fill(49, 8, 1, 5, rim);
  const FocusGrey on_selection = grey_around_point(selected.view(), 30, 18);
  ASSERT_EQ(on_selection.grey.size(), 80u * 30u);
  EXPECT_LT(at(on_selection.grey, 80, 48, 10), 60) << "the letter touching the unselected part";
}

TEST(Strips, KeepClearOfTheNeighbouringLines) {
  const std::vector<LineBox> three_rows = {{10, 0, 50, 10}, {10, 12, 50, 10}, {10, 24, 50, 10}};
  const std::vector<LineBox> beside = {{70, 0, 20, 10}, {10, 12, 50, 10}};
  const struct {
    const char* description;
    std::vector<LineBox> boxes;
    std::size_t index;
    int width, height;
    LineBox copy;
  } cases[] = {
      {"between two lines: stops at their near edges, three margins wide sideways", three_rows, 1, 100, 40, {0, 10, 78, 14}},
      {"a line beside it, not above: the full margin", beside, 1, 100, 40, {0, 6, 78, 22}},
      {"at the plane's edges: clipped", {{2, 2, 90, 10}}, 0, 100, 14, {0, 0, 100, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const Strip strip = strip_for(c.boxes, c.index, c.width, c.height, 6);
    EXPECT_EQ(strip.core, c.boxes[c.index]);
    EXPECT_EQ(strip.copy, c.copy);
  }
}

TEST(ReadingOrder, GroupsLinesIntoRowsAndReadsTheNearestRowsFirst) {
  const struct { const char* description; std::vector<LineBox> boxes; double factor; std::vector<int> rows; } rows[] = {
      {"centres 2 px apart: one row; 20 px: the next", {{0, 0, 40, 10}, {50, 2, 40, 10}, {0, 20, 40, 10}}, 1, {0, 0, 1}},
      {"centres 12 px apart at the crop's size: two rows", {{0, 0, 40, 10}, {0, 12, 40, 10}}, 1, {0, 1}},
      {"the same at twice the size: one row (8 px floor, scaled)", {{0, 0, 40, 10}, {0, 12, 40, 10}}, 2, {0, 0}},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(text_rows(c.boxes, c.factor), c.rows);
  }

  std::vector<LineBox> five;
  for (int i = 0; i < 5; ++i) five.push_back({0, i * 20, 100, 10});
  const struct {
    const char* description;
    std::optional<std::size_t> focus_line;
    std::optional<std::size_t> context;
    std::vector<std::size_t> order;
  } orders[] = {
      {"no focus: every line, top to bottom", std::nullopt, std::nullopt, {0, 1, 2, 3, 4}},
      {"no focus: a context limit changes nothing", std::nullopt, 1, {0, 1, 2, 3, 4}},
      {"the focus in the middle: nearest rows first, the upper first", 2, std::nullopt, {1, 3, 0, 4}},
      {"one row of context: only the rows beside it", 2, 1, {1, 3}},
      {"the focus on the first line", 0, 2, {1, 2}},
  };
  for (const auto& c : orders) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(reading_order(five, 1, c.focus_line, c.context), c.order);
  }
}

TEST(ReadingOrder, FindsTheLineAtAPoint) {
  const std::vector<LineBox> boxes = {{0, 0, 50, 10}, {0, 20, 50, 10}};
  const struct { const char* description; double x, y, grow; std::optional<std::size_t> line; } cases[] = {
      {"inside the first", 25, 5, 3, 0},
      {"just below the first, within its grown box", 25, 12, 3, 0},
      {"between the grown boxes", 25, 14, 3, std::nullopt},
      {"held by both: the nearer centre, a tie to the earlier", 25, 15, 6, 0},
      {"held by both, nearer the second", 25, 16, 6, 1},
      {"past the right end", 54, 5, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(line_at(boxes, c.x, c.y, c.grow), c.line);
  }
}

// The layout can set a piece of a line apart inside the line's own box (the lower halves of the
// stacked Korean syllables of a line's first word): the pointer on it is on the line, even at the
// line's start, where the piece's middle lies nearer the pointer than the line's does.
TEST(ReadingOrder, APieceInsideALineIsThatLine) {
  const std::vector<LineBox> boxes = {{10, 90, 310, 15}, {25, 98, 14, 7}, {10, 120, 310, 15}};
  const struct { const char* description; double x, y; std::optional<std::size_t> line; } cases[] = {
      {"on the piece near the line's start: the line", 32, 100, 0},
      {"on the line beside the piece", 60, 96, 0},
      {"on the line below: its own", 32, 126, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(line_at(boxes, c.x, c.y, 3), c.line);
  }
  // Two boxes of the same size in the same place are neither inside the other.
  EXPECT_EQ(line_at({{0, 0, 50, 10}, {0, 0, 50, 10}}, 25, 5, 3), std::optional<std::size_t>(0));
}

// A shaded button (Fusion's accent: light blue at the top to darker at the bottom, 2 steps of
// colour a row, a darker border) with white letters on a flat page: the button's own surface is
// the background, so the letters come out as ink and the surface as white, and the colours are
// not in doubt. A gradient that runs the crop's whole height is a page or a picture: still in doubt.
TEST(Grey, OnAShadedButtonTheSurfaceIsTheBackground) {
  Rgba button(200, 60, 0xf6f5f4);
  button.fill(30, 11, 120, 28, 0x4d9af3);
  for (int y = 12; y < 38; ++y) button.fill(31, y, 118, 1, 0xa3cefe - 0x020101 * std::uint32_t(y - 12));
  // Thin letters set close, each stem its own light grey (antialiased, as a label's are): no
  // colour next to the point is frequent, as on a grain.
  for (int x = 60; x < 110; x += 3) button.fill(x, 18, 1, 12, 0xffffff - 0x010101 * std::uint32_t(x - 60));
  const FocusGrey grey = grey_around_point(button.view(), 70, 26);
  EXPECT_EQ(grey.doubt, FocusDoubt::None);
  ASSERT_EQ(grey.grey.size(), 200u * 60u);
  EXPECT_LT(at(grey.grey, 200, 60, 24), 80) << "a white letter is ink";
  EXPECT_GT(at(grey.grey, 200, 61, 24), 200) << "the shaded surface is background, between the letters";
  EXPECT_GT(at(grey.grey, 200, 61, 14), 200) << "above them";
  EXPECT_GT(at(grey.grey, 200, 61, 36), 200) << "and below them";
  EXPECT_EQ(crop_grey(button.view(), std::pair{70.0, 26.0}, true).polarity, "focus");

  Rgba page(200, 60, 0);
  for (int y = 0; y < 60; ++y) page.fill(0, y, 200, 1, 0xc0c0c0 - 0x020202 * std::uint32_t(y));
  for (int x = 60; x < 110; x += 3) page.fill(x, 18, 1, 12, 0xffffff - 0x010101 * std::uint32_t(x - 60));
  EXPECT_EQ(grey_around_point(page.view(), 70, 26).doubt, FocusDoubt::RegionCutShort);
}

TEST(Capitals, TheFirstLetterStandsTallOnlyAsACapitalDoes) {
  // Letters as blocks on a baseline at row 30; the small ones 10 rows tall (x-height), 6 wide.
  struct Letter {
    int width, height, drop = 0;  // drop: rows below the baseline (a descender)
  };
  const auto stands_tall = [](std::vector<Letter> letters) {
    Ink word(80, 40);
    int x = 2;
    for (const Letter& l : letters) {
      word.box(x, 31 - l.height + l.drop, l.width, l.height);
      x += l.width + 2;
    }
    return first_letter_stands_tall(word.grey.data(), word.width, word.height, {0, 0, 80, 40});
  };
  const Letter small{6, 10}, wide{10, 10};
  const struct { const char* description; std::vector<Letter> letters; bool tall; } cases[] = {
      {"a capital's height", {{6, 13}, small, wide}, true},
      {"the small letter itself", {small, small, wide}, false},
      {"a small letter's overshoot", {{6, 11}, small, wide}, false},
      {"a fifth above is not enough", {{6, 12}, small, wide}, false},
      {"a descender after it still leaves the small letters", {{6, 13}, {6, 13, 3}, small}, true},
      {"only letters with ascenders beside it", {{6, 13}, {4, 12}}, false},
      {"only a descender beside it, at its x-height", {{6, 13}, {6, 13, 3}}, true},
      {"two letters run together", {{16, 13}, small}, false},
      {"a rule before the word", {{2, 13}, small, wide}, false},
      {"a lone letter", {{6, 13}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(stands_tall(c.letters), c.tall);
  }
  // A small "s" run together with a "t": only the stem rises.
  Ink st(80, 40);
  st.box(2, 21, 6, 10).box(8, 17, 2, 14).box(12, 21, 6, 10);
  EXPECT_FALSE(first_letter_stands_tall(st.grey.data(), 80, 40, {0, 0, 80, 40}));
  // The dot of an "i" is no letter, and outside the word's box nothing counts.
  Ink dotted(80, 40);
  dotted.box(2, 18, 6, 13).box(10, 21, 6, 10).box(18, 21, 2, 10).box(18, 17, 2, 2).box(70, 0, 8, 31);
  EXPECT_TRUE(first_letter_stands_tall(dotted.grey.data(), 80, 40, {0, 0, 60, 40}));
}
