#pragma once
// The columns of each character of a line of Chinese or Japanese, from the line's ink: these
// scripts set every character in a square cell of one width (the font's em), so a run of them
// is a grid over the line, whose cuts fall in the blank columns between characters. The engine's
// own boxes for such characters stray by up to a character's width (the LSTM's steps are coarse),
// which puts the pointer on the wrong character and opens gaps inside words. Pure: no engine;
// any thread.
#include <cstdint>
#include <vector>

#include "qm/ocr_prep.h"

namespace qm::ocr_prep {

// One character as read: its columns as the engine gave them, and whether it is set in a full
// cell (Han, kana, the CJK punctuation and full-width forms) or at its own width (Latin letters,
// digits, ASCII punctuation).
struct ReadCharacter {
  double left = 0, right = 0;
  bool full_width = false;
};

// Each character's columns (left, right) in `grey` (w x h, dark ink on light), the line's own
// rows `core`. Each run of full-width characters becomes a grid over the ink between its
// neighbours: as many cells as characters, of the width and at the offset whose cuts cross the
// least ink, the cells holding all of the run's ink. The other characters keep the engine's
// columns. A run whose ink cannot hold its characters (fewer columns than one per character)
// keeps them too.
[[nodiscard]] std::vector<std::pair<double, double>> character_columns(const std::uint8_t* grey, int w, int h,
                                                                       const LineBox& core,
                                                                       const std::vector<ReadCharacter>& characters);

}  // namespace qm::ocr_prep
