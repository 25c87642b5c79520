#include <gtest/gtest.h>

#include "platform/word_split.h"
#include "qm/text.h"

using qm::platform::RecognizedSymbol;
using qm::platform::split_symbols_into_words;

namespace {
// One symbol per code point, 10 px wide each; a space starts the next word as an engine would.
std::vector<RecognizedSymbol> symbols_of(std::string_view line) {
  std::vector<RecognizedSymbol> out;
  bool space = false;
  double x = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const char32_t c = qm::text::decode_utf8(line, pos);
    if (c == U' ') {
      space = true;
      x += 10;
      continue;
    }
    std::string text;
    qm::text::append_utf8(text, c);
    out.push_back({text, x, 0, x + 10, 12, space || out.empty()});
    space = false;
    x += 10;
  }
  return out;
}
std::vector<std::string> texts(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& w : split_symbols_into_words(symbols_of(line), 0.5f)) out.push_back(w.text);
  return out;
}
using Texts = std::vector<std::string>;
}  // namespace

TEST(WordSplit, FollowsTheWordRule) {
  const struct { const char* description; const char* line; Texts expected; } cases[] = {
      {"apostrophes and hyphens stay inside", "don't it\u2019s well-known", {"don't", "it\u2019s", "well-known"}},
      {"dots split abbreviations", "e.g. U.S.A.", {"e", "g", "U", "S", "A"}},
      {"an em dash separates", "one\u2014two", {"one", "two"}},
      {"a lone hyphen is a word", "a - b", {"a", "-", "b"}},
      {"leading and trailing marks are kept", "'quoted' -x-", {"'quoted'", "-x-"}},
      {"digits and letters mix", "A4 2nd 42%", {"A4", "2nd", "42"}},
      {"other scripts are letters", "Gr\u00f6\u00dfe \u0441\u043b\u043e\u0432\u043e",
       {"Gr\u00f6\u00dfe", "\u0441\u043b\u043e\u0432\u043e"}},
      {"brackets and quotes end words", "(word) \u201cUntitled-3\u201d", {"word", "Untitled-3"}},
      {"nothing but punctuation", "... !?", {}},
      // The engine reads an apostrophe as a left quote, a grave accent or a prime now and then.
      {"a quote-like mark between letters is an apostrophe", "ma\u2018am don`t it\u2032s",
       {"ma\u2019am", "don\u2019t", "it\u2019s"}},
      {"a left quote before or after a word still ends it", "\u2018quoted\u2018 a\u2018 \u2018b",
       {"quoted", "a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(texts(c.line), c.expected);
  }
}

TEST(WordSplit, BoxIsTheUnionOfItsSymbols) {
  std::vector<RecognizedSymbol> symbols = {
      {"a", 10, 5, 18, 15, true}, {"b", 17, 2, 26, 15, false}, {".", 30, 13, 32, 15, true},
      {"c", 40, 5, 48, 20, true}};
  const auto words = split_symbols_into_words(symbols, 0.75f);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (qm::platform::VisionWord{"ab", 10, 2, 16, 13, 0.75f}));
  EXPECT_EQ(words[1], (qm::platform::VisionWord{"c", 40, 5, 8, 15, 0.75f}));
}

TEST(WordSplit, GluedPunctuationLendsHalfItsBox) {
  // "(ab," as one engine word: the word reaches to the middle of the "," after it, not into "(".
  std::vector<RecognizedSymbol> symbols = {{"(", 0, 0, 6, 12, true}, {"a", 5, 2, 12, 12, false},
                                           {"b", 12, 2, 18, 12, false}, {",", 17, 8, 25, 13, false},
                                           {"c", 40, 2, 46, 12, true}};
  const auto words = split_symbols_into_words(symbols, 1.0f);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (qm::platform::VisionWord{"ab", 5, 2, 16, 10, 1.0f}));
  EXPECT_EQ(words[1].x, 40);  // after a space nothing is borrowed
}

TEST(WordSplit, WordsOfUnspacedScriptsKeepTheirCharacterBoxes) {
  // "図書館、Qt" with the engine's word break after 書: the ideographs keep a box per character
  // (where each one's text ends, and its extent), the Latin word none.
  const auto words = split_symbols_into_words(symbols_of("図書 館、Qt"), 0.5f);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "図書");
  EXPECT_EQ(words[0].glyphs, (std::vector<qm::platform::VisionGlyph>{{3, 0, 10}, {6, 10, 20}}));
  EXPECT_EQ(words[1].text, "館");
  EXPECT_EQ(words[1].glyphs, (std::vector<qm::platform::VisionGlyph>{{3, 30, 40}}));
  EXPECT_EQ(words[2].text, "Qt");
  EXPECT_TRUE(words[2].glyphs.empty());
  // A kana word with a prolonged sound mark and a mixed word keep theirs too.
  const auto kana = split_symbols_into_words(symbols_of("Tシャツ コーヒー"), 0.5f);
  ASSERT_EQ(kana.size(), 2u);
  EXPECT_EQ(kana[0].glyphs.size(), 4u);
  EXPECT_EQ(kana[1].glyphs.size(), 4u);
}

TEST(WordSplit, ScriptsWrittenWithoutSpaces) {
  using qm::platform::UnspacedScript;
  const struct { const char* description; char32_t c; UnspacedScript script; } cases[] = {
      {"an ideograph", U'館', UnspacedScript::Han},
      {"the iteration mark", U'々', UnspacedScript::Han},
      {"hiragana", U'の', UnspacedScript::Hiragana},
      {"katakana", U'カ', UnspacedScript::Katakana},
      {"half-width katakana", U'ｶ', UnspacedScript::Katakana},
      {"the prolonged sound mark joins the run before it", U'ー', UnspacedScript::Joiner},
      {"a Latin letter", U'a', UnspacedScript::None},
      {"Hangul is written with spaces", U'한', UnspacedScript::None},
      {"a full-width comma", U'、', UnspacedScript::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(qm::platform::unspaced_script(c.c), c.script);
  }
}
