#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qm/ocr_cells.h"

namespace {

using qm::ocr_prep::character_columns;
using qm::ocr_prep::LineBox;
using qm::ocr_prep::ReadCharacter;

// A line of square characters on a 12 px grid from column 8, each inked over its cell but for a
// pixel of bearing each side; some split by a blank column of their own, as い or 川 are.
struct GridLine {
  static constexpr int kWidth = 120, kHeight = 20, kFirst = 8, kPitch = 12;
  std::vector<std::uint8_t> grey = std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight, 255);
  LineBox core{0, 4, kWidth, 12};

  // Character `k`'s strokes: its cell less the bearings, a blank column inside it when `split`.
  void ink(int k, bool split = false) {
    const int left = kFirst + k * kPitch + 1, right = kFirst + (k + 1) * kPitch - 1;
    for (int y = core.y; y < core.y + core.height; ++y)
      for (int x = left; x < right; ++x)
        if (!split || x != left + 4) grey[std::size_t(y) * kWidth + x] = 0;
  }
  [[nodiscard]] static double cell_left(int k) { return kFirst + k * kPitch; }
};

TEST(CharacterColumns, SetsARunOfSquareCharactersOnTheGridOfItsInk) {
  const struct {
    const char* description;
    std::vector<double> engine_lefts;  // the engine's columns, each 6 px wide
    std::vector<bool> split;           // which characters have a blank column inside
  } cases[] = {
      {"the engine's columns run late by up to a character", {11, 21, 34, 48, 56}, {false, true, false, false, true}},
      {"and early", {8, 14, 25, 30, 40}, {true, false, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    GridLine line;
    std::vector<ReadCharacter> read;
    for (std::size_t k = 0; k < c.engine_lefts.size(); ++k) {
      line.ink(int(k), c.split[k]);
      read.push_back({c.engine_lefts[k], c.engine_lefts[k] + 6, true});
    }
    const auto columns = character_columns(line.grey.data(), GridLine::kWidth, GridLine::kHeight, line.core, read);
    ASSERT_EQ(columns.size(), read.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      SCOPED_TRACE(k);
      // The cell holds the character's strokes and no other's.
      EXPECT_LE(columns[k].first, GridLine::cell_left(int(k)) + 1);
      EXPECT_GT(columns[k].first, GridLine::cell_left(int(k)) - 1);
      EXPECT_GE(columns[k].second, GridLine::cell_left(int(k) + 1) - 1);
      EXPECT_LT(columns[k].second, GridLine::cell_left(int(k) + 1) + 1);
    }
  }
}

TEST(CharacterColumns, LeavesCharactersOfTheirOwnWidthAndRunsWithTooLittleInk) {
  GridLine line;
  line.ink(0), line.ink(1);
  // Two square characters, then a Latin letter the engine put past them.
  const std::vector<ReadCharacter> read = {{10, 18, true}, {19, 30, true}, {40, 46, false}};
  const auto columns = character_columns(line.grey.data(), GridLine::kWidth, GridLine::kHeight, line.core, read);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[2], (std::pair<double, double>{40, 46})) << "a character of its own width keeps its columns";
  EXPECT_NEAR(columns[0].first, GridLine::cell_left(0), 1.0);
  EXPECT_NEAR(columns[1].second, GridLine::cell_left(2), 1.0);

  // More characters read than columns of ink: the engine's columns stand.
  GridLine blank;
  const std::vector<ReadCharacter> unread = {{10, 18, true}, {19, 30, true}};
  const auto kept = character_columns(blank.grey.data(), GridLine::kWidth, GridLine::kHeight, blank.core, unread);
  EXPECT_EQ(kept[0], (std::pair<double, double>{10, 18}));
  EXPECT_EQ(kept[1], (std::pair<double, double>{19, 30}));
}

}  // namespace
