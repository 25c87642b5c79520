#pragma once
// The word rule of text recognition: a word is a run of letters, numbers, apostrophes (U+0027,
// U+2019) and hyphen-minus; any other character ends it. Nothing is trimmed or case-folded, so a
// leading or trailing apostrophe stays and a lone hyphen is a word.
#include <string>
#include <vector>

#include "platform/text_recognizer.h"

namespace qm::platform {

[[nodiscard]] bool is_word_character(char32_t c);

// One recognised character (grapheme) with its box in image pixels. `starts_word` marks where the
// engine put a space before it.
struct RecognizedSymbol {
  std::string text;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool starts_word = false;
};

// Splits a line's symbols into words by the rule above; a word's box is the union of its symbols'
// boxes. An engine's word start also ends a word (it stands for a space).
[[nodiscard]] std::vector<VisionWord> split_symbols_into_words(const std::vector<RecognizedSymbol>& symbols,
                                                               float line_confidence);

}  // namespace qm::platform
