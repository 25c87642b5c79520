#include "lookup/elided_term.h"

#include <algorithm>
#include <array>

#include "platform/word_split.h"
#include "qm/text.h"

namespace qm::lookup {
namespace {

// French: the articles and pronouns le/la (l'), je, me, te, se, ce (c', ç'), ne, the preposition
// de (d'), que and the conjunctions built on it (jusqu', lorsqu', puisqu', quoiqu'). Words that
// hold an elision of their own and stand in dictionaries whole ("aujourd'hui", "quelqu'un",
// "presqu'île", "prud'homme") begin with none of these.
constexpr std::array<std::string_view, 14> kFrench = {
    "l", "d", "j", "qu", "n", "s", "c", "\u00e7", "m", "t", "jusqu", "lorsqu", "puisqu", "quoiqu"};
// Italian: the articles lo/la (l'), una (un'), gli before i (gl'), and each preposition joined
// with them (all', dall', dell', nell', sull', coll', and agl', dagl', degl', negl', sugl');
// the demonstratives and adjectives that drop their end before a vowel (quell', quest', bell',
// sant', buon', nessun', alcun', ciascun'); the pronouns mi, ti, si, ci, vi, ne, che (m', t',
// s', c', v', n', ch') and the preposition di (d'). Truncations with nothing after the
// apostrophe ("po'") are no elisions and keep their token.
constexpr std::array<std::string_view, 30> kItalian = {
    "l",     "un",    "gl",    "all",   "dall",    "dell",  "nell",  "sull",  "coll",    "agl",
    "dagl",  "degl",  "negl",  "sugl",  "quell",   "quest", "bell",  "sant",  "buon",    "nessun",
    "alcun", "ciascun", "m",   "t",     "s",       "c",     "v",     "n",     "ch",      "d"};

constexpr std::array<ElidedForms, 2> kElidedForms = {{{"fr", kFrench}, {"it", kItalian}}};

const ElidedForms* forms_of(std::string_view language) {
  for (const ElidedForms& entry : kElidedForms)
    if (entry.language == language) return &entry;
  return nullptr;
}

// The token's characters up to its first apostrophe, lower-cased (ASCII, and Ç), and where the
// text after that apostrophe begins; none without an apostrophe.
struct Split {
  std::string head;
  std::size_t rest = 0;
};
std::optional<Split> split_at_apostrophe(std::string_view token) {
  Split split;
  for (std::size_t pos = 0; pos < token.size();) {
    const std::size_t at = pos;
    const char32_t c = text::decode_utf8(token, pos);
    if (c == U'\'' || c == U'\u2019') {
      split.rest = pos;
      return split;
    }
    // The longest form has seven letters: a longer head is no elided form.
    if (at > 16) return std::nullopt;
    text::append_utf8(split.head, c == U'\u00C7' ? U'\u00E7' : c < 0x80 ? char32_t(text::ascii_lower(char(c))) : c);
  }
  return std::nullopt;
}

bool is_form(const ElidedForms& forms, std::string_view head) {
  return std::find(forms.forms.begin(), forms.forms.end(), head) != forms.forms.end();
}

}  // namespace

std::span<const ElidedForms> elided_forms_table() { return kElidedForms; }

std::optional<std::string> word_after_elision(std::string_view language, std::string_view token) {
  const ElidedForms* forms = forms_of(language);
  if (!forms) return std::nullopt;
  const std::optional<Split> split = split_at_apostrophe(token);
  if (!split || !is_form(*forms, split->head)) return std::nullopt;
  const std::string_view rest = token.substr(split->rest);
  std::size_t pos = 0;
  const char32_t first = rest.empty() ? U'\0' : text::decode_utf8(rest, pos);
  // The word after the form starts with a letter or digit, not with another apostrophe or a hyphen.
  if (first == U'\0' || first == U'\'' || first == U'\u2019' || first == U'-' || !platform::is_word_character(first))
    return std::nullopt;
  return std::string(rest);
}

bool is_bare_elision(std::string_view language, std::string_view token) {
  const ElidedForms* forms = forms_of(language);
  if (!forms) return false;
  const std::optional<Split> split = split_at_apostrophe(token);
  return split && split->rest == token.size() && is_form(*forms, split->head);
}

std::optional<std::string> elided_term(std::string_view language, const std::vector<platform::VisionWord>& words,
                                       std::size_t word) {
  if (word >= words.size()) return std::nullopt;
  const platform::VisionWord& w = words[word];
  if (auto after = word_after_elision(language, w.text)) return after;
  if (!is_bare_elision(language, w.text) || word + 1 >= words.size()) return std::nullopt;
  const platform::VisionWord& next = words[word + 1];
  const double right = w.x + w.width;
  const double overlap = std::min(w.y + w.height, next.y + next.height) - std::max(w.y, next.y);
  const bool same_line = overlap > 0.5 * std::min(w.height, next.height);
  const double gap = next.x - right;
  if (!same_line || gap < -0.5 * w.height || gap > 0.5 * w.height || next.text.empty()) return std::nullopt;
  // The next word is the rest of this one only when it could follow an apostrophe.
  if (word_after_elision(language, std::string(w.text) + next.text) != next.text) return std::nullopt;
  return next.text;
}

}  // namespace qm::lookup
