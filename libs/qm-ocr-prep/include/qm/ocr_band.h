#pragma once
// The line under the pointer found without a layout pass: from the ink rows of a band of columns
// around the pointer, in the grey image the recognizer reads (dark text on light). The rows
// between lines are those with little or no ink; a line is a run of inked rows with the thin rows
// of its descenders and accents, and it reaches sideways over its text run (gaps narrower than
// about its height). Pure: no engine.
#include <cstddef>
#include <optional>
#include <vector>

#include "qm/ocr_prep.h"

namespace qm::ocr_prep {

// The text lines around a point, top to bottom, and which of them holds the point.
struct PointerLines {
  std::vector<LineBox> lines;
  std::size_t pointer = 0;  // index in `lines`
  // The pointer's line's own columns where larger text lies beside it on its rows, a word space
  // away or more (more than 1.3 times its height: the large word before a caption), up to the
  // near edge of that text (the image's edge on a side without it); none where there is no such
  // text. Its strip reads no further (Strip::own).
  std::optional<ColumnSpan> own;
};

// The lines found in the columns within `half_width` pixels of (x, y), each reaching sideways over
// its own text run and split where its text changes size sharply (split_line_bands); the pointer's
// line is the one whose rows hold y (or the nearest within `grow` pixels) and whose run holds x
// (or is nearest, within `grow` of its edge). The pointer's line grows over the rows of letter
// tips beyond the band's columns (a capital, an accent, a descender elsewhere on it) where it is
// not set apart without them, the size split left it whole and its text is of one size; small
// text whose run reaches into the lower part of a larger word beside it (a space before the word,
// whose strokes go on past the small text's rows by more than half their height) is a line of its
// own, set apart over its own columns, and the larger word one beside it; so is small text a word
// space beside a larger word on its baseline that is too close in size for either (a 20 px word
// before 14 px text), where the larger word's runs of letters are clearly larger in body and in
// height, and so is a short word after a large number even where the band's rows and the size
// split keep the two one line set apart (its digits, each too narrow to measure its body, stand
// more than 1.7 times as high as the word, which is measured by its own height); and, the pointer on the larger word, the larger word is a line of its own over its own
// columns, grown over its capitals and descenders beyond the band's columns, where the text beside
// it is clearly smaller in body and in height. None when
// no line is that near the point, when the pointer's line is not set apart even so (the rows right
// above and below it, over its columns widened by its height, hold ink: a frame round it, a rule
// under it, a neighbour touching it, a larger word beside it), or when the image is empty: the
// layout then has to tell the lines apart. Only lines within `rows_around` lines of the pointer's are kept, plus one more
// on each side, so a strip cut for the outermost can keep clear of its neighbour.
[[nodiscard]] std::optional<PointerLines> lines_at_pointer(const GreyPlane& grey, double x, double y,
                                                           std::size_t rows_around, int half_width = 60,
                                                           double grow = 3.0);

}  // namespace qm::ocr_prep
