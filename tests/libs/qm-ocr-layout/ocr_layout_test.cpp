/*
 * Checks how positioned OCR words become plain text, with expected strings that follow from the
 * box coordinates. Words are grouped into lines by vertical centre, limited to a window around the
 * target, and set on a character grid whose column width comes from the words themselves. Words
 * made by w() are 20 px high with 10 px characters, so where they set the width, x / 10 is the
 * column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qm/ocr_layout.h"

using qm::ocr_layout::OcrLayoutWord;
using qm::ocr_layout::render_ocr_layout_text;

namespace {
// A word 10 px per character, 20 px high.
OcrLayoutWord w(const char* text, double x, double y, bool target = false) {
  // The size counts bytes, so only single-byte characters come out at 10 px each.
  return {text, x, y, 10.0 * std::string(text).size(), 20, target};
}
}  // namespace

TEST(OcrLayout, WorkedExample) {
  const std::vector<OcrLayoutWord> words = {{"The", 0, 10, 30, 20, false},
                                            {"quick", 40, 10, 50, 20, false},
                                            {"brown", 0, 40, 50, 20, false},
                                            {"fox", 60, 40, 30, 20, true}};
  // "quick" at x = 40 is column 4, one past the end of "The". The second line starts at y = 40, 10
  // px below the first one's bottom, and 10 / 20 rounds up to one blank line.
  EXPECT_EQ(render_ocr_layout_text(words, 1), "The quick\n\nbrown [[fox]]");
}

TEST(OcrLayout, BlankLinesFollowTheVerticalGap) {
  // Line height 20: the gap is divided by 20 and rounded half away from zero, at most 3.
  const struct { const char* description; double gap; std::string expected; } cases[] = {
      {"touching lines", 0, "ab\ncd"},
      {"just under half", 9.9, "ab\ncd"},
      {"exactly half rounds up", 10, "ab\n\ncd"},
      {"just under one and a half", 29.9, "ab\n\ncd"},
      {"one and a half", 30, "ab\n\n\ncd"},
      {"two and a half", 50, "ab\n\n\n\ncd"},
      {"far apart is capped at three", 500, "ab\n\n\n\ncd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The first box ends at y = 20, so the second starts exactly the gap below it.
    const std::vector<OcrLayoutWord> words = {w("ab", 0, 0), w("cd", 0, 20 + c.gap)};
    EXPECT_EQ(render_ocr_layout_text(words, 1), c.expected);
  }
}

TEST(OcrLayout, OverlappingLinesCountAsNoGap) {
  // Centres 15.5 apart (past the 15 px tolerance), boxes overlapping by 4.5 px.
  const std::vector<OcrLayoutWord> words = {w("ab", 0, 0), {"cd", 0, 15.5, 20, 20, false}};
  EXPECT_EQ(render_ocr_layout_text(words, 1), "ab\ncd");
}

TEST(OcrLayout, GroupsWordsIntoLinesByCentre) {
  // Heights match within each row, so the difference in y is also the distance between centres. In
  // the last row "right" at x = 60 is column 6, hence two spaces after the four letters of "left".
  const struct { const char* description; std::vector<OcrLayoutWord> words; std::string expected; } cases[] = {
      {"slightly different y stays one line", {w("aa", 0, 0), w("bb", 30, 14)}, "aa bb"},
      {"centres apart by exactly the tolerance stay one line", {w("aa", 0, 0), w("bb", 30, 15)}, "aa bb"},
      {"just past the tolerance starts a new line", {w("aa", 0, 0), w("bb", 30, 15.01)}, "aa\n   bb"},
      {"the 8 px floor holds for small words",
       {{"aa", 0, 0, 20, 4, false}, {"bb", 30, 7.9, 20, 4, false}},
       "aa bb"},
      {"out-of-order words come out left to right", {w("right", 60, 0), w("left", 0, 1)}, "left  right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(render_ocr_layout_text(c.words, 1), c.expected);
  }
}

TEST(OcrLayout, WindowAroundTheTarget) {
  auto lines = [](int target) {
    std::vector<OcrLayoutWord> words;
    static const char* names[] = {"l0", "l1", "l2", "l3", "l4"};
    for (int i = 0; i < 5; ++i) words.push_back(w(names[i], 0, i * 20.0, i == target));
    return words;
  };
  const struct { const char* description; int target; std::string expected; } cases[] = {
      {"first line: the first two lines", 0, "[[l0]]\nl1"},
      {"middle line: one either side", 2, "l1\n[[l2]]\nl3"},
      {"last line: the last two lines", 4, "l3\n[[l4]]"},
      {"no target: every line", -1, "l0\nl1\nl2\nl3\nl4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(render_ocr_layout_text(lines(c.target), 1), c.expected);
  }
}

TEST(OcrLayout, ColumnsAndTargetRuns) {
  // A word goes to its column, or one space after the previous word if that column is already
  // taken. "city" at x = 90 is column 9, right after the eight columns of "New York" and a space;
  // counting the brackets would push it further. The cap turns column 500 into 160, leaving 159
  // spaces after "a". No result is nullopt, distinct from an empty string.
  const struct { const char* description; std::vector<OcrLayoutWord> words; std::optional<std::string> expected; } cases[] = {
      {"indent from the leftmost word of the window", {w("a", 0, 0), w("b", 50, 20)}, "a\n     b"},
      {"a column left of the position gets one space", {w("abcdef", 0, 0), w("x", 20, 0)}, "abcdef x"},
      {"adjacent targets are one run", {w("New", 0, 0, true), w("York", 40, 0, true), w("city", 90, 0)},
       "[[New York]] city"},
      {"markers take no columns", {w("ab", 0, 0, true), w("cd", 40, 0)}, "[[ab]]  cd"},
      {"columns are capped at 160", {w("a", 0, 0), w("b", 5000, 0)}, "a" + std::string(159, ' ') + "b"},
      {"texts are trimmed", {{" ab\n", 0, 0, 20, 20, false}}, "ab"},
      {"all blank gives none", {{"  ", 0, 0, 20, 20, false}, {"\t", 30, 0, 10, 20, false}}, std::nullopt},
      {"no usable character width gives none", {{"ab", 0, 0, 0, 20, false}}, std::nullopt},
      {"nothing at all gives none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(render_ocr_layout_text(c.words, 1), c.expected);
  }
}

TEST(OcrLayout, CharacterWidthIsTheUpperMedian) {
  // Widths per character 10, 20 (two words): the upper middle is 20, so x = 40 is column 2.
  const std::vector<OcrLayoutWord> words = {{"ab", 0, 0, 20, 20, false}, {"cd", 40, 0, 40, 20, false}};
  // The lower middle, 10, would put "cd" at column 4 and give two spaces.
  EXPECT_EQ(render_ocr_layout_text(words, 1), "ab cd");
  // Widths 10, 10, 40: the median is 10, so x = 60 is column 6.
  const std::vector<OcrLayoutWord> three = {
      {"ab", 0, 0, 20, 20, false}, {"c", 60, 0, 10, 20, false}, {"d", 100, 0, 40, 20, false}};
  // The mean, 20, would put "c" at column 3 with a single space, so one wide word must not stretch
  // the grid.
  EXPECT_EQ(render_ocr_layout_text(three, 1), "ab    c   d");
}

// NaN compares false with everything, which can upset sorting and minimum searches. Only the
// survival of the sound word is pinned, not where the NaN one lands.
TEST(OcrLayout, NanBoxesDoNotBreakTheLayout) {
  const std::vector<OcrLayoutWord> words = {{"ab", NAN, 0, 20, 20, false}, w("cd", 30, 0)};
  const auto text = render_ocr_layout_text(words, 1);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("cd"), std::string::npos);
}
