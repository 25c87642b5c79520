#include "lookup/unspaced_term.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_set>

#include "platform/word_split.h"
#include "qm/text.h"

namespace qm::lookup {
namespace {

using platform::UnspacedScript;
using platform::VisionWord;

struct LineCharacter {
  std::string text;
  double left = 0;
  double right = 0;
  UnspacedScript script = UnspacedScript::None;
};

// A word's glyphs as characters; empty when it has none or they do not fit its text (ends that
// go backwards or past the text), so that a faulty engine answer is never cut out of bounds.
std::vector<LineCharacter> characters_of(const VisionWord& w) {
  std::vector<LineCharacter> out;
  std::uint32_t begin = 0;
  for (const auto& g : w.glyphs) {
    if (g.end <= begin || g.end > w.text.size()) return {};
    LineCharacter c{w.text.substr(begin, g.end - begin), g.left, g.right, UnspacedScript::None};
    std::size_t pos = 0;
    c.script = platform::unspaced_script(text::decode_utf8(c.text, pos));
    out.push_back(std::move(c));
    begin = g.end;
  }
  return out;
}

double centre_y(const VisionWord& w) { return w.y + w.height / 2; }

bool level_with(const VisionWord& a, const VisionWord& b) {
  return std::fabs(centre_y(a) - centre_y(b)) <= std::max(a.height, b.height) / 2;
}

}  // namespace

std::optional<UnspacedTerm> choose_unspaced_term(const std::vector<VisionWord>& words, std::size_t word, double x,
                                                 const KnownHeadwords& known) {
  if (word >= words.size() || words[word].glyphs.empty()) return std::nullopt;
  const VisionWord& chosen = words[word];

  // The pointer's line, left to right: the words level with the chosen one that have glyphs.
  std::vector<std::size_t> line;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (i == word || (!words[i].glyphs.empty() && level_with(words[i], chosen))) line.push_back(i);
  std::stable_sort(line.begin(), line.end(), [&](std::size_t a, std::size_t b) { return words[a].x < words[b].x; });
  const auto at = std::size_t(std::find(line.begin(), line.end(), word) - line.begin());

  std::vector<LineCharacter> own = characters_of(chosen);
  if (own.empty()) return std::nullopt;
  // Joins the neighbours that continue the chosen word's run: both characters at the break are
  // of an unspaced script and the gap is narrow.
  const auto joins = [](const LineCharacter& left, const LineCharacter& right, double height) {
    return left.script != UnspacedScript::None && right.script != UnspacedScript::None &&
           right.left - left.right < kJoinGapFactor * height;
  };
  std::vector<LineCharacter> chars = own;
  std::size_t pointer_offset = 0;  // where the chosen word's characters start in `chars`
  for (std::size_t k = at; k-- > 0;) {
    std::vector<LineCharacter> left = characters_of(words[line[k]]);
    if (left.empty() || !joins(left.back(), chars.front(), std::max(words[line[k]].height, chosen.height))) break;
    pointer_offset += left.size();
    chars.insert(chars.begin(), left.begin(), left.end());
  }
  for (std::size_t k = at + 1; k < line.size(); ++k) {
    std::vector<LineCharacter> right = characters_of(words[line[k]]);
    if (right.empty() || !joins(chars.back(), right.front(), std::max(words[line[k]].height, chosen.height))) break;
    chars.insert(chars.end(), right.begin(), right.end());
  }

  // The characters under the pointer, among the run's: those whose extent holds it (both, on the
  // edge two characters share), or both characters round a gap it lies in; else, beyond the run's
  // ends or where the boxes are out of order, the chosen word's one with the nearest centre.
  std::vector<std::size_t> under;
  for (std::size_t i = 0; i < chars.size(); ++i)
    if (chars[i].left <= x && x <= chars[i].right) under.push_back(i);
  for (std::size_t i = 0; under.empty() && i + 1 < chars.size(); ++i)
    if (chars[i].right < x && x < chars[i + 1].left) under = {i, i + 1};
  if (under.empty()) {
    std::size_t nearest = pointer_offset;
    double best = INFINITY;
    for (std::size_t i = pointer_offset; i < pointer_offset + own.size(); ++i)
      if (const double d = std::fabs((chars[i].left + chars[i].right) / 2 - x); d < best) best = d, nearest = i;
    under.push_back(nearest);
  }
  const std::size_t first_under = under.front(), last_under = under.back();
  // The run's script for the fallback: the character on the pointer's side that has one.
  std::size_t p = first_under;
  for (const std::size_t i : under)
    if (chars[i].script != UnspacedScript::None) {
      p = i;
      break;
    }

  const auto span = [&](std::size_t s, std::size_t e) {
    std::string out;
    for (std::size_t i = s; i < e; ++i) out += chars[i].text;
    return out;
  };
  if (known) {
    struct Candidate {
      std::size_t start, end;
    };
    std::vector<Candidate> spans;
    std::vector<std::string> texts;
    // Every span that covers a character under the pointer, once.
    const std::size_t first = first_under + 1 > kMaxHeadwordCharacters ? first_under + 1 - kMaxHeadwordCharacters : 0;
    for (std::size_t s = first; s <= last_under; ++s)
      for (std::size_t e = std::max(s, first_under) + 1; e <= std::min(chars.size(), s + kMaxHeadwordCharacters); ++e) {
        if (std::none_of(under.begin(), under.end(), [&](std::size_t i) { return s <= i && i < e; })) continue;
        spans.push_back({s, e});
        texts.push_back(span(s, e));
      }
    const std::vector<std::string> held = known(texts);
    const std::unordered_set<std::string> held_set(held.begin(), held.end());
    std::optional<Candidate> pick;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      if (!held_set.contains(texts[i])) continue;
      const Candidate c = spans[i];
      // On a tie, the one starting nearest before the pointer: at or before the character on its
      // left (one starting at the character on its right starts after it), the latest such start.
      const auto rank = [&](const Candidate& k) {
        return std::tuple(k.end - k.start, k.start <= first_under, k.start);
      };
      if (!pick || rank(c) > rank(*pick)) pick = c;
    }
    if (pick) return UnspacedTerm{span(pick->start, pick->end), true};
  }

  // No pack holds a candidate: the run of the pointer character's script. A joiner belongs to
  // the run it follows.
  std::vector<UnspacedScript> script(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i)
    script[i] = chars[i].script == UnspacedScript::Joiner && i > 0 ? script[i - 1] : chars[i].script;
  if (script[p] == UnspacedScript::None) return std::nullopt;
  std::size_t s = p, e = p + 1;
  while (s > 0 && script[s - 1] == script[p]) --s;
  while (e < chars.size() && script[e] == script[p]) ++e;
  if (e - s > kMaxScriptRunCharacters) {
    // A longer run is cut to the characters around the pointer, a few before it and the rest after.
    const std::size_t before = (kMaxScriptRunCharacters - 1) / 2;
    s = std::clamp(p >= before ? p - before : 0, s, e - kMaxScriptRunCharacters);
    e = s + kMaxScriptRunCharacters;
  }
  return UnspacedTerm{span(s, e), false};
}

}  // namespace qm::lookup
