/*
 * Pins down how a pointer position picks one recognised word, and how a word index marks that word
 * in the text joined from the whole list. Both functions share the index into the same word list,
 * so list order matters in either case.
 */
#include <gtest/gtest.h>

#include "lookup/ocr_word.h"

using qm::lookup::build_ocr_context;
using qm::lookup::select_cursor_word;
using qm::platform::VisionWord;

namespace {
// Two boxes on one line: [0,20]x[0,10] and [24,44]x[0,10].
std::vector<VisionWord> two_boxes() {
  // The 4 px gap is narrower than two 3 px margins, so the grown boxes overlap from x = 21 to 23
  // and centre distance has to decide there.
  return {{"left", 0, 0, 20, 10, 0.9f}, {"right", 24, 0, 20, 10, 0.9f}};
}
}  // namespace

TEST(WordChoice, PicksTheWordUnderThePointer) {
  // The centres lie at x = 10 and 34, so the tie is at 22: 21.9 is 11.9 from the first and 12.1
  // from the second.
  const struct { const char* description; double x, y; std::optional<std::size_t> chosen; } cases[] = {
      {"inside the first box", 5, 5, 0},
      {"on the right edge of the first box", 20, 10, 0},
      {"on the left edge of the second box", 24, 0, 1},
      {"between the boxes, nearer the first centre", 21.9, 5, 0},
      {"between the boxes, nearer the second centre", 22.1, 5, 1},
      {"exactly between the centres keeps the earlier word", 22, 5, 0},
      {"within 3 px above the first box", 10, -3, 0},
      {"just past the grown boxes", 47.01, 5, std::nullopt},
      {"below everything", 10, 13.5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(select_cursor_word(two_boxes(), c.x, c.y), c.chosen);
  }
}

TEST(WordChoice, FirstContainingBoxWinsOverNearerCentre) {
  // Overlapping boxes: the first one in list order that contains the pointer wins.
  const std::vector<VisionWord> words = {{"wide", 0, 0, 100, 10, 1}, {"small", 40, 0, 10, 10, 1}};
  // The pointer sits on the centre of "small" and 5 px from that of "wide", yet index 0 wins.
  EXPECT_EQ(select_cursor_word(words, 45, 5), 0u);
  EXPECT_EQ(select_cursor_word({}, 0, 0), std::nullopt);
}

TEST(OcrContext, MarksTheChosenWordAndSkipsBlankWords) {
  const std::vector<VisionWord> words = {{"The", 0, 10, 30, 20, 1},
                                         {" ", 35, 10, 5, 20, 1},
                                         {"quick", 40, 10, 50, 20, 1},
                                         {"brown", 0, 40, 50, 20, 1},
                                         {"fox", 60, 40, 30, 20, 1}};
  // Index 4 counts the blank entry, although it adds no text or extra space.
  EXPECT_EQ(build_ocr_context(words, 4), "The quick\n\nbrown [[fox]]");
  EXPECT_EQ(build_ocr_context(words, 1), "The quick\n\nbrown fox");  // a blank target marks nothing
}
