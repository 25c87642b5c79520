#include "platform/word_split.h"

#include <QChar>
#include <algorithm>

#include "qm/text.h"

namespace qm::platform {

bool is_word_character(char32_t c) {
  if (c == U'\'' || c == U'-' || c == U'\u2019') return true;
  switch (QChar::category(static_cast<char32_t>(c))) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    // Combining marks are part of the letter they sit on (most of them are Alphabetic), so a
    // decomposed "é" does not split a word.
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
      return true;
    default:
      return false;
  }
}

UnspacedScript unspaced_script(char32_t c) {
  switch (c) {
    case U'\u30FC':  // KATAKANA-HIRAGANA PROLONGED SOUND MARK
    case U'\uFF70':  // its half-width form
    case U'\u3099':  // combining voiced and semi-voiced sound marks
    case U'\u309A':
    case U'\u309B':  // and their spacing forms
    case U'\u309C':
      return UnspacedScript::Joiner;
    default: break;
  }
  switch (QChar::script(c)) {
    case QChar::Script_Han: return UnspacedScript::Han;
    case QChar::Script_Hiragana: return UnspacedScript::Hiragana;
    case QChar::Script_Katakana: return UnspacedScript::Katakana;
    default: return UnspacedScript::None;
  }
}

namespace {
char32_t base_character(const std::string& text) {
  std::size_t pos = 0;
  return text.empty() ? U'\0' : text::decode_utf8(text, pos);  // a grapheme counts by its base character
}
bool symbol_is_word(const std::string& text) { return !text.empty() && is_word_character(base_character(text)); }
bool misread_apostrophe(const std::string& text) { return text == "\u2018" || text == "`" || text == "\u2032"; }

}  // namespace

std::vector<VisionWord> split_symbols_into_words(const std::vector<RecognizedSymbol>& symbols,
                                                 float line_confidence) {
  std::vector<VisionWord> words;
  bool open = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  std::string text;
  std::vector<VisionGlyph> glyphs;
  bool unspaced = false;
  auto close = [&] {
    if (!open) return;
    words.push_back({text, left, top, right - left, bottom - top, line_confidence});
    if (unspaced) words.back().glyphs = std::move(glyphs);
    open = false;
    unspaced = false;
    text.clear();
    glyphs.clear();
  };
  // The engine's symbol boxes are approximate: punctuation glued to the end of a word ("month,")
  // takes up to half the last letter's width, which would leave a pointer on that letter outside
  // the word. Such a word therefore reaches to the middle of the punctuation that follows it.
  // (Measured on rendered text: the right edge came 6-12 px short before, 2-3 px after. Leading
  // punctuation does not show the effect; borrowing there pushed "$12" 4-6 px too far left.)
  const RecognizedSymbol* previous = nullptr;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    RecognizedSymbol s = symbols[i];
    const bool starts_word = s.starts_word;
    const bool glued = !starts_word && previous;
    if (starts_word) close();
    // Between two letters of one word, a left quote, a grave accent or a prime is the engine's
    // reading of an apostrophe ("ma'am" read "ma\u2018am"): the word goes on through it.
    if (open && glued && i + 1 < symbols.size() && !symbols[i + 1].starts_word &&
        symbol_is_word(symbols[i + 1].text) && misread_apostrophe(s.text))
      s.text = "\u2019";
    if (!symbol_is_word(s.text)) {
      if (open && glued) right = std::max(right, (s.left + s.right) / 2);
      close();
      previous = &symbols[i];
      continue;
    }
    if (!open) {
      open = true;
      left = s.left, top = s.top, right = s.right, bottom = s.bottom;
    } else {
      left = std::min(left, s.left), top = std::min(top, s.top);
      right = std::max(right, s.right), bottom = std::max(bottom, s.bottom);
    }
    text += s.text;
    glyphs.push_back({std::uint32_t(text.size()), s.left, s.right});
    unspaced = unspaced || unspaced_script(base_character(s.text)) != UnspacedScript::None;
    previous = &symbols[i];
  }
  close();
  return words;
}

}  // namespace qm::platform
