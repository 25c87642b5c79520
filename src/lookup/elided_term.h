#pragma once
// The term under the pointer in French and Italian, where an article, a pronoun or a short
// preposition before a vowel loses its last vowel and is written onto the next word with an
// apostrophe ("l'hôtel", "qu'il", "dell'anno"): no dictionary holds the whole token, so the term is
// the word after the apostrophe. Other languages keep the whole token (English "it's", "don't").
// Pure; any thread.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_recognizer.h"

namespace qm::lookup {

// The elided forms of one language, each without its apostrophe, in lower case.
struct ElidedForms {
  std::string_view language;  // a code of the language table
  std::span<const std::string_view> forms;
};

// Every language whose words take elided forms, with those forms.
[[nodiscard]] std::span<const ElidedForms> elided_forms_table();

// The word after the elided form that `token` begins with, in `language`: the token is the form
// in any case ("L'", "QU'"), an apostrophe (U+0027 or U+2019) and at least one letter or digit
// more. Only the first form goes ("d'aujourd'hui" gives "aujourd'hui"). None when the language
// has no elided forms or the token does not begin with one.
[[nodiscard]] std::optional<std::string> word_after_elision(std::string_view language, std::string_view token);

// Whether `token` is an elided form and its apostrophe alone ("l'", "dell’"), as an engine gives
// it when it reads a break after the apostrophe.
[[nodiscard]] bool is_bare_elision(std::string_view language, std::string_view token);

// The term for the word at `word` among a line's `words` in `language`: the word after its
// elided form; for a bare elided form, the next word when it stands on the same line right after
// it (closer than half the form's height), so that a pointer on either side gives the same term.
// None when neither applies: the engine's word stands then.
[[nodiscard]] std::optional<std::string> elided_term(std::string_view language,
                                                     const std::vector<platform::VisionWord>& words, std::size_t word);

}  // namespace qm::lookup
