#pragma once
// The word rule of text recognition: a word is a run of letters, numbers, apostrophes (U+0027,
// U+2019) and hyphen-minus; any other character ends it. Nothing is trimmed or case-folded, so a
// leading or trailing apostrophe stays and a lone hyphen is a word.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text_recognizer.h"

namespace qm::platform {

[[nodiscard]] bool is_word_character(char32_t c);

// The scripts written without spaces between words, as the term under the pointer tells them
// apart. `Joiner` is a character of no script of its own that belongs to the run it follows
// (the prolonged sound mark, the voicing marks).
enum class UnspacedScript : std::uint8_t { None, Han, Hiragana, Katakana, Joiner };
[[nodiscard]] UnspacedScript unspaced_script(char32_t c);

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
// boxes. An engine's word start also ends a word (it stands for a space). A word that holds a
// character of an unspaced script keeps its symbols' boxes as its glyphs.
[[nodiscard]] std::vector<VisionWord> split_symbols_into_words(const std::vector<RecognizedSymbol>& symbols,
                                                               float line_confidence);

}  // namespace qm::platform
