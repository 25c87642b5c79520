// The pointer's line found from the ink rows around it, on small grey fixtures drawn here: the
// pointer on a line, between lines, on a descender, on a crop of one line, beside text of another
// size, on an empty band, and on lines the layout must tell apart instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qm/ocr_band.h"

using namespace qm::ocr_prep;

namespace {
// White, with black rectangles; `text` draws letter-like strokes: 2-pixel stems every 4 pixels.
struct Page {
  GreyPlane grey;
  Page(int w, int h) : grey{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 255)} {}
  Page& box(int x, int y, int w, int h, std::uint8_t value = 0) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) grey.pixels[std::size_t(r) * grey.width + c] = value;
    return *this;
  }
  Page& text(int x, int y, int w, int h) {
    for (int c = x; c + 2 <= x + w; c += 4) box(c, y, 2, h);
    return *this;
  }
  // Words as the browser sets them: 2-pixel stems a column apart, so that only a word space parts them.
  Page& word(int x, int y, int w, int h) {
    for (int c = x; c + 2 <= x + w; c += 3) box(c, y, 2, h);
    return *this;
  }
};

std::optional<LineBox> pointer_line(const Page& page, double x, double y, std::size_t around = 0) {
  const auto found = lines_at_pointer(page.grey, x, y, around);
  if (!found) return std::nullopt;
  return found->lines.at(found->pointer);
}
}  // namespace

TEST(PointerLine, IsTheInkRowsUnderThePointerAndTheTextRunAcrossIt) {
  // Three lines of 10 rows, 10 blank rows apart; two words on the middle one.
  Page page(200, 80);
  page.text(10, 10, 150, 10).text(10, 30, 58, 10).text(74, 30, 70, 10).text(10, 50, 118, 10);
  struct Case {
    const char* description;
    double x, y;
    std::optional<LineBox> line;
  } cases[] = {
      {"on a stroke of the middle line", 40, 35, LineBox{10, 30, 134, 10}},
      {"on the white between two strokes", 41.5, 31, LineBox{10, 30, 134, 10}},
      {"in the space between its two words", 71, 35, LineBox{10, 30, 134, 10}},
      {"just under a line, within reach", 40, 41.5, LineBox{10, 30, 134, 10}},
      {"just above a line, within reach", 40, 27.5, LineBox{10, 30, 134, 10}},
      {"halfway between two lines", 40, 25, std::nullopt},
      {"beside a line's end, out of reach", 190, 35, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(pointer_line(page, c.x, c.y), c.line);
  }
  // With context rows: the lines around, top to bottom, and one more each side.
  const auto found = lines_at_pointer(page.grey, 40, 35, 1);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->lines.size(), 3u);
  EXPECT_EQ(found->pointer, 1u);
  EXPECT_EQ(found->lines[0], (LineBox{10, 10, 150, 10}));
  EXPECT_EQ(found->lines[2], (LineBox{10, 50, 118, 10}));
  EXPECT_EQ(found->own, std::nullopt) << "no larger text beside it: its strip reads its whole margin";
  EXPECT_EQ(lines_at_pointer(page.grey, 40, 35, 0)->lines.size(), 3u);  // the neighbours are kept for the strip
}

TEST(PointerLine, TakesInDescendersAccentsAndTheWholeOfAOneLineCrop) {
  // A line with one descender (a thin stroke under it) and a dot over it (an i's).
  Page page(120, 40);
  page.text(10, 10, 78, 10).box(30, 20, 2, 3).box(50, 7, 2, 2);
  EXPECT_EQ(pointer_line(page, 31, 21.5), (LineBox{10, 7, 78, 16})) << "on the descender";
  EXPECT_EQ(pointer_line(page, 51, 8), (LineBox{10, 7, 78, 16})) << "on the dot";
  // A crop of one line, its rows reaching the crop's edges.
  Page strip(100, 12);
  strip.text(4, 0, 90, 12);
  const auto one = lines_at_pointer(strip.grey, 50, 6, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->lines, (std::vector<LineBox>{{4, 0, 90, 12}}));
}

TEST(PointerLine, KeepsTextOfAnotherSizeApart) {
  // A 24-row word on the baseline of 10-row text, and a small line 5 rows under a heading.
  Page page(220, 80);
  page.box(10, 6, 40, 24).text(60, 20, 100, 10);
  page.box(10, 40, 120, 20, 0).text(10, 65, 100, 10);
  const auto small = pointer_line(page, 80, 25);
  ASSERT_TRUE(small.has_value());
  EXPECT_GE(small->x, 50) << "the small text without the large word";
  EXPECT_EQ(small->height, 10);
  EXPECT_EQ(pointer_line(page, 40, 70), (LineBox{10, 65, 98, 10})) << "the line under the heading, alone";
}

// A dashboard tile: a light 8-row label (soft grey strokes, hardly a dark pixel) five blank rows
// over a heavy 20-row number. The number's rows set what counts as ink; the label must still be a
// line of its own, not the top of the number's.
TEST(PointerLine, KeepsALightLabelOverALargeNumberApart) {
  Page page(200, 50);
  page.text(10, 5, 60, 8);
  for (int x = 10; x < 70; x += 4) page.box(x, 5, 2, 8, 130);
  page.box(20, 9, 1, 1).box(40, 9, 1, 1);
  page.text(10, 18, 80, 20);
  EXPECT_EQ(pointer_line(page, 30, 9), (LineBox{10, 5, 58, 8})) << "on the label";
  EXPECT_EQ(pointer_line(page, 30, 28), (LineBox{10, 18, 78, 20})) << "on the number";
}

TEST(PointerLine, LeavesToTheLayoutWhatItsRowsCannotTellApart) {
  struct Case {
    const char* description;
    Page page;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing but white", Page(120, 40)});
  cases.push_back({"a link's underline under the line", std::move(Page(120, 40).text(10, 10, 80, 10).box(10, 21, 80, 1))});
  cases.push_back({"a frame round the line", std::move(Page(120, 40).text(10, 10, 80, 10).box(4, 6, 92, 1).box(4, 23, 92, 1)
                                                           .box(4, 6, 1, 18).box(95, 6, 1, 18))});
  cases.push_back({"a neighbour touching the line", std::move(Page(120, 40).text(10, 10, 80, 10).box(30, 20, 2, 1)
                                                                .text(10, 21, 80, 10))});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(pointer_line(c.page, 41, 15), std::nullopt);
  }
  Page page(120, 40);
  page.text(10, 10, 80, 10);
  EXPECT_EQ(lines_at_pointer(page.grey, -1, 15, 0), std::nullopt) << "a point outside the image";
  EXPECT_EQ(lines_at_pointer(GreyPlane{}, 0, 0, 0), std::nullopt) << "an empty image";
}

// A line whose rows round the pointer hold only small letters, where a capital, an accent or a
// descender elsewhere on it reaches a row or more further, is still found: its rows grow to the
// blank rows over its whole width. Where the ink beyond them is a larger word's body beside
// small text, the lines are not grown into one: the small text is its own line where the larger
// word clearly stands out of its rows, else the layout tells them apart.
TEST(PointerLine, GrowsOverLetterTipsBeyondThePointersColumnsButNotOverALargerWord) {
  struct Case {
    const char* description;
    Page page;
    std::optional<LineBox> line;  // the pointer's, at (40, 25)
  };
  const auto small_line = [] { return Page(340, 50).text(10, 20, 300, 10); };
  std::vector<Case> cases;
  cases.push_back({"a capital rising three rows", std::move(small_line().box(200, 17, 2, 3)), LineBox{10, 17, 298, 13}});
  cases.push_back({"a descender hanging three rows", std::move(small_line().box(250, 30, 2, 3)), LineBox{10, 20, 298, 13}});
  cases.push_back({"an accent on a letter and a descender", std::move(small_line().box(150, 18, 4, 2).box(290, 30, 2, 2)),
                   LineBox{10, 18, 298, 14}});
  cases.push_back({"a tip reaching further than half the line's height",
                   std::move(small_line().box(200, 12, 2, 8)), std::nullopt});
  // The small text's rows, grown, would take in the larger word's top: 15 rows against 10, too
  // close in size for the size split to part them.
  cases.push_back({"small text on the baseline of a word half as tall again",
                   std::move(Page(340, 50).text(200, 15, 100, 15).text(10, 20, 186, 10)), std::nullopt});
  cases.push_back({"small text a space before a word two and a half times as tall",
                   std::move(Page(340, 50).text(200, 5, 100, 25).text(10, 20, 184, 10)), LineBox{10, 20, 182, 10}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(pointer_line(c.page, 40, 25), c.line);
  }
  // The larger word beside the small text is a line of its own, for the lines around the pointer.
  const auto found = lines_at_pointer(cases.back().page.grey, 40, 25, 1);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->lines, (std::vector<LineBox>{{200, 5, 98, 25}, {10, 20, 182, 10}}));
}

// Small text a word space beside a larger word on its baseline, the two too close in size for the
// size split to part them, or parted by it where the larger word's rows are the band's: the small
// text is a line of its own over its own columns, the larger word another beside it, where the
// layout was needed before.
TEST(PointerLine, SetsSmallTextApartFromAWordOfAnotherSizeOnItsBaseline) {
  struct Case {
    const char* description;
    Page page;
    double x;  // the pointer's column, on row 25
    std::vector<LineBox> lines;
    std::size_t pointer;
    std::optional<ColumnSpan> own;  // the columns its strip may read
  };
  // The small text: three words of 10 rows (20-29) from column 76 to 222.
  const auto small_text = [](Page page) {
    return std::move(page.word(76, 20, 40, 10).word(120, 20, 40, 10).word(164, 20, 60, 10));
  };
  std::vector<Case> cases;
  cases.push_back({"after a word half as tall again, the pointer on the small text",
                   small_text(std::move(Page(340, 50).word(10, 15, 60, 15))), 140,
                   {{10, 15, 59, 15}, {76, 20, 147, 10}}, 1, ColumnSpan{69, 340}});
  // Only a letter's gap (2 columns) after the larger part: it may be the rest of the pointer's word.
  cases.push_back({"a letter's gap after a word two and a half times as tall: its strip reads on over it",
                   small_text(std::move(Page(340, 50).word(10, 5, 60, 25).box(72, 5, 2, 25))), 100,
                   {{10, 5, 64, 25}, {76, 20, 147, 10}}, 1, std::nullopt});
  cases.push_back({"after a word two and a half times as tall, the band's rows the larger word's",
                   small_text(std::move(Page(340, 50).word(10, 5, 60, 25))), 100,
                   {{10, 5, 59, 25}, {76, 20, 147, 10}}, 1, ColumnSpan{69, 340}});
  cases.push_back({"before a word half as tall again",
                   std::move(Page(340, 50).word(10, 20, 40, 10).word(54, 20, 40, 10).word(98, 20, 60, 10)
                                 .word(164, 15, 60, 15)), 70,
                   {{164, 15, 59, 15}, {10, 20, 147, 10}}, 1, ColumnSpan{0, 164}});
  // A word of a 13-row body whose capital, beyond the band's columns, rises six rows higher, and
  // small text of a 7-row body, ascenders to 11 rows, close after it: in the band's rows the two
  // are of one height; over their own columns the word's ink is 19 rows high against 11, and its
  // caption's strip reads none of it.
  Page capital(340, 50);
  capital.word(10, 17, 100, 13).box(10, 11, 2, 6).box(13, 11, 2, 6).word(114, 23, 40, 7).word(160, 23, 60, 7);
  for (int c = 114; c < 220; c += 15) capital.box(c, 19, 2, 4);
  cases.push_back({"after a word whose capital beyond the band's columns rises out of its rows", std::move(capital), 140,
                   {{10, 17, 98, 13}, {114, 19, 107, 11}}, 1, ColumnSpan{108, 340}});
  // A large number's digits, 26 rows high (4-29), each a run of its own 6 blank columns from the
  // next, too narrow to measure its body; then a short word of 10 rows on their baseline, too
  // narrow for the band's height but wide for its own: the band's rows and the size split keep the
  // two one line, set apart from the rest.
  Page number(340, 50);
  for (int c = 10; c < 90; c += 20) number.word(c, 4, 14, 26);
  number.word(94, 20, 23, 10);
  cases.push_back({"a short word after a large number of narrow digits, in the number's rows", std::move(number), 105,
                   {{10, 4, 74, 26}, {94, 20, 23, 10}}, 1, ColumnSpan{84, 340}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto found = lines_at_pointer(c.page.grey, c.x, 25, 1);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->lines, c.lines);
    EXPECT_EQ(found->pointer, c.pointer);
    EXPECT_EQ(found->own, c.own);
  }
  // A frame round the small text still leaves it to the layout.
  Page framed = small_text(std::move(Page(340, 50).word(10, 15, 60, 15)));
  framed.box(72, 17, 160, 1).box(72, 32, 160, 1);
  EXPECT_EQ(pointer_line(framed, 140, 25), std::nullopt) << "a frame round the small text";
}

// The pointer on a larger word with smaller text on its baseline: the larger word is a line of its
// own over its own columns, and the smaller text another beside it, where the layout was needed
// before. The band's columns (60 either side of the pointer) hold none of the larger word's
// capitals: the size split parts the two within the band's rows only, or not at all.
TEST(PointerLine, SetsALargerWordApartFromSmallTextOnItsBaseline) {
  struct Case {
    const char* description;
    Page page;
    double x, y;  // the pointer, on the larger word
    std::vector<LineBox> lines;
    std::size_t pointer;
  };
  // A 25-row word (rows 10-34) whose capital rises four rows higher, and small 10-row text on its
  // baseline from column 170.
  const auto capital_then_small = [](Page page) {
    return std::move(page.word(10, 10, 150, 25).box(10, 6, 2, 4).word(170, 25, 100, 10));
  };
  // A word with a 16-row body (rows 14-29), its capital rising to row 4; small text of a 10-row
  // body with ascenders to row 16 on its baseline: too close in the band's rows for the size split.
  const auto lower_case_then_small = [](Page page) {
    page.word(10, 14, 200, 16).box(10, 4, 2, 10).box(13, 4, 2, 10);
    return std::move(page);
  };
  const auto small_text = [](Page page, int x) {
    page.word(x, 20, 40, 10).word(x + 46, 20, 60, 10);
    for (int c = x; c < x + 100; c += 15) page.box(c, 16, 2, 4);
    return std::move(page);
  };
  std::vector<Case> cases;
  cases.push_back({"cut off by the size split in the band's rows, short of its capital",
                   capital_then_small(Page(340, 50)), 100, 20, {{10, 6, 149, 29}, {170, 25, 98, 10}}, 0});
  cases.push_back({"one part with the small text in the band's rows",
                   small_text(lower_case_then_small(Page(400, 40)), 220), 110, 22, {{10, 4, 200, 26}, {220, 16, 105, 14}}, 0});
  cases.push_back({"a short word of the small text first, too narrow to be measured",
                   small_text(std::move(lower_case_then_small(Page(400, 40)).word(220, 20, 12, 10)), 240), 110, 22,
                   {{10, 4, 200, 26}, {220, 16, 125, 14}}, 0});
  cases.push_back({"a letter of the larger word set apart at its end",
                   small_text(std::move(lower_case_then_small(Page(400, 40)).word(215, 14, 8, 16)), 234), 110, 22,
                   {{10, 4, 213, 26}, {234, 16, 105, 14}}, 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto found = lines_at_pointer(c.page.grey, c.x, c.y, 1);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->lines, c.lines);
    EXPECT_EQ(found->pointer, c.pointer);
    EXPECT_EQ(found->own, std::nullopt) << "the larger word's strip reads its whole margin";
  }
}
