#include <gtest/gtest.h>

#include <set>

#include "lookup/unspaced_term.h"
#include "platform/word_split.h"
#include "qm/text.h"

using qm::lookup::choose_unspaced_term;
using qm::lookup::KnownHeadwords;
using qm::platform::VisionWord;

namespace {

constexpr double kCell = 22;  // each character 20 px wide with a 2 px gap, 20 px high

// A recognised line as an engine gives it: '|' is a word break of the engine with the usual
// narrow gap, ' ' a gap one character wide (a full-width punctuation mark, a column gap).
// Characters are counted from 0 over the whole line, breaks and gaps left out.
struct Line {
  std::vector<VisionWord> words;
  std::vector<std::pair<std::size_t, double>> char_at;  // character number -> (word, centre x)
};

Line line_of(std::string_view text, double y = 0) {
  Line line;
  double x = 0;
  bool open = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = qm::text::decode_utf8(text, pos);
    if (c == U'|' || c == U' ') {
      open = false;
      if (c == U' ') x += kCell;
      continue;
    }
    if (!open) line.words.push_back({"", x, y, 0, 20, 0.9f});
    open = true;
    VisionWord& w = line.words.back();
    qm::text::append_utf8(w.text, c);
    w.glyphs.push_back({std::uint32_t(w.text.size()), x, x + 20});
    w.width = x + 20 - w.x;
    line.char_at.emplace_back(line.words.size() - 1, x + 10);
    x += kCell;
  }
  // A word of Latin letters only carries no glyphs, as the word split gives it.
  for (auto& w : line.words) {
    std::size_t pos = 0;
    if (qm::platform::unspaced_script(qm::text::decode_utf8(w.text, pos)) == qm::platform::UnspacedScript::None &&
        w.text.size() == w.glyphs.size())
      w.glyphs.clear();
  }
  return line;
}

KnownHeadwords holding(std::set<std::string> headwords) {
  return [headwords](const std::vector<std::string>& candidates) {
    std::vector<std::string> held;
    for (const auto& c : candidates)
      if (headwords.contains(c)) held.push_back(c);
    return held;
  };
}

const std::set<std::string> kPack = {"図書", "図書館", "館", "東京", "東京都", "京都", "行く"};

std::optional<std::string> term_at(const Line& line, std::size_t character, const KnownHeadwords& known) {
  const auto [word, x] = line.char_at.at(character);
  const auto term = choose_unspaced_term(line.words, word, x, known);
  return term ? std::optional(term->text) : std::nullopt;
}

}  // namespace

TEST(UnspacedTerm, TakesTheLongestHeadwordUnderThePointer) {
  const struct {
    const char* description;
    const char* line;
    std::size_t pointer;  // character number
    std::set<std::string> pack;
    std::optional<std::string> term;
  } cases[] = {
      {"first character of a headword that holds a shorter one", "図書館に行く", 0, kPack, "図書館"},
      {"middle character of it", "図書館に行く", 1, kPack, "図書館"},
      {"last character: the longer headword beats the one-character one", "図書館に行く", 2, kPack, "図書館"},
      {"a headword of ideograph and kana after the particle", "図書館に行く", 4, kPack, "行く"},
      {"overlapping headwords: the longest covers the middle", "東京都に住む", 1, kPack, "東京都"},
      {"overlapping headwords: the longest covers the last", "東京都に住む", 2, kPack, "東京都"},
      {"overlap of equal length: the one starting nearest before the pointer", "東京都", 1, {"東京", "京都"}, "京都"},
      {"overlap of equal length, pointer on the first: only one covers it", "東京都", 0, {"東京", "京都"}, "東京"},
      {"overlap of equal length, pointer on the last", "東京都", 2, {"東京", "京都"}, "京都"},
      {"the engine's narrow word break does not split the text", "図書|館", 2, kPack, "図書館"},
      {"a gap one character wide does", "図書 館", 2, kPack, "館"},
      {"a headword longer than 16 characters is not tried", "あああああああああああああああああ", 16,
       {"あああああああああああああああああ", "ああああああああああああああああ"}, "ああああああああああああああああ"},
      {"Simplified Chinese", "我去图书馆", 3, {"图书", "图书馆", "去"}, "图书馆"},
      {"Traditional Chinese", "我去圖書館", 2, {"圖書", "圖書館"}, "圖書館"},
      {"no pack match: the run of ideographs", "新聞紙を読む", 1, kPack, "新聞紙"},
      {"no pack match: the run stops at the kana", "新聞紙を読む", 4, kPack, "読"},
      {"no pack match: the prolonged sound mark belongs to the katakana", "コーヒーを飲む", 2, kPack, "コーヒー"},
      {"no pack match: a run longer than 8 is cut around the pointer (start)", "一二三四五六七八九十", 0, kPack,
       "一二三四五六七八"},
      {"no pack match: cut around the pointer (middle)", "一二三四五六七八九十", 5, kPack, "三四五六七八九十"},
      {"no pack match: cut around the pointer (end)", "一二三四五六七八九十", 9, kPack, "三四五六七八九十"},
      {"no pack match on a Latin letter: the engine's word stands", "Qtの本", 0, kPack, std::nullopt},
      {"a Latin letter inside a headword the pack holds", "Tシャツを", 1, {"Tシャツ"}, "Tシャツ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(term_at(line_of(c.line), c.pointer, holding(c.pack)), c.term);
  }
}

// A pointer exactly between two characters is under both: on the edge two boxes share, or in the
// gap between them. (The character whose box came first, or whose centre was nearer, was taken
// alone before, and a headword starting at the other one was never tried.)
TEST(UnspacedTerm, APointerBetweenTwoCharactersCountsBoth) {
  Line touching = line_of("今日は");
  touching.words[0].glyphs[1].left = 20;  // 今 ends at 20, where 日 begins
  const Line gap = line_of("今日は");     // 今 ends at 20, 日 begins at 22
  const struct {
    const char* description;
    const Line& line;
    double x;
    std::set<std::string> pack;
    std::string term;
  } cases[] = {
      {"on the shared edge: a headword starting at the right one", touching, 20, {"日は"}, "日は"},
      {"in the gap: a headword starting at the right one", gap, 21, {"日は"}, "日は"},
      {"in the gap: a headword ending at the left one", gap, 21, {"今"}, "今"},
      {"a tie: the one starting before the pointer, not at the character after it", gap, 21, {"今日", "日は"}, "今日"},
      {"the longer still wins", gap, 21, {"今日", "日は", "今日は"}, "今日は"},
      {"inside a character: that one alone", gap, 26, {"今", "日は"}, "日は"},
      {"inside the first: the second is not under it", gap, 12, {"日は"}, "今日"},  // the script run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto term = choose_unspaced_term(c.line.words, 0, c.x, holding(c.pack));
    ASSERT_TRUE(term.has_value());
    EXPECT_EQ(term->text, c.term);
  }
}

TEST(UnspacedTerm, WithoutPacksTakesTheScriptRun) {
  const Line line = line_of("図書館に行く");
  EXPECT_EQ(term_at(line, 1, {}), "図書館");
  EXPECT_EQ(term_at(line, 3, {}), "に");
}

TEST(UnspacedTerm, AsksThePacksOnceWithBoundedCandidatesThatCoverThePointer) {
  std::string text;  // 40 different ideographs
  for (char32_t c = 0; c < 40; ++c) qm::text::append_utf8(text, U'\u4E00' + c * 7);
  std::string pointed;
  qm::text::append_utf8(pointed, U'\u4E00' + 20 * 7);
  const Line line = line_of(text);
  int calls = 0;
  std::vector<std::string> asked;
  const KnownHeadwords known = [&](const std::vector<std::string>& candidates) {
    ++calls;
    asked = candidates;
    return std::vector<std::string>{};
  };
  (void)term_at(line, 20, known);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked.size(), 136u);  // 16 starts, each with the ends that keep it to 16 characters
  for (const auto& a : asked) {
    EXPECT_LE(qm::text::count_code_points(a), qm::lookup::kMaxHeadwordCharacters);
    EXPECT_NE(a.find(pointed), std::string::npos) << a;
  }
}

TEST(UnspacedTerm, KeepsToThePointersLine) {
  // The line below starts right under the word's end: level words join, others never do.
  Line line = line_of("図書");
  const Line below = line_of("館", 30);
  VisionWord under = below.words[0];
  under.x = 44, under.glyphs[0].left = 44, under.glyphs[0].right = 64;
  line.words.push_back(under);
  EXPECT_EQ(term_at(line, 1, holding(kPack)), "図書");
}

TEST(UnspacedTerm, GlyphsThatDoNotFitTheTextLeaveTheEngineWord) {
  const struct { const char* description; std::vector<qm::platform::VisionGlyph> glyphs; } cases[] = {
      {"an end past the text", {{3, 0, 20}, {100, 22, 42}}},
      {"ends going backwards", {{6, 0, 20}, {3, 22, 42}}},
      {"an empty character", {{3, 0, 20}, {3, 22, 42}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<VisionWord> words = {{"図書", 0, 0, 42, 20, 0.9f, c.glyphs}};
    EXPECT_EQ(choose_unspaced_term(words, 0, 10, holding(kPack)), std::nullopt);
  }
}
