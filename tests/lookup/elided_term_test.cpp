/*
 * Checks which word is looked up when a token begins with an elided form, such as the French l' in
 * l'hôtel. word_after_elision splits a single token by the rules of its language. elided_term
 * takes a line of recognised words and an index, and can also join a bare form with the word that
 * follows closely on the same line. Both give nullopt when there is nothing to split off. The last
 * test runs each form of the production table through the token rule.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lookup/elided_term.h"

using qm::lookup::elided_term;
using qm::lookup::word_after_elision;
using qm::platform::VisionWord;

TEST(ElidedTerm, TakesTheWordAfterAnElidedArticleOrPronoun) {
  const struct {
    const char* description;
    // The language decides, not the spelling alone: l'hôtel is split in French and left whole in
    // English and Spanish, and dell'anno is split in Italian but not in French.
    const char* language;
    // Only the first apostrophe can end a form. So d'aujourd'hui loses its d' and keeps the second
    // apostrophe, while aujourd'hui stays whole because the part before its apostrophe is no
    // elided form.
    const char* token;
    // The part after the apostrophe, in the case it was written in: forms match in upper and lower
    // case, but HÔTEL stays HÔTEL. nullopt means that no elision was found and the token stays
    // whole.
    std::optional<std::string> term;
  } cases[] = {
      {"French article, straight apostrophe", "fr", "l'hôtel", "hôtel"},
      {"French article, typographic apostrophe", "fr", "l\u2019hôtel", "hôtel"},
      {"French article in upper case", "fr", "L'Hôtel", "Hôtel"},
      {"French, the whole token in capitals", "fr", "L\u2019HÔTEL", "HÔTEL"},
      {"French de", "fr", "d'eau", "eau"},
      {"French de in upper case", "fr", "D'abord", "abord"},
      {"French je", "fr", "j'ai", "ai"},
      {"French que", "fr", "qu'il", "il"},
      {"French que in capitals", "fr", "QU'IL", "IL"},
      {"French ne", "fr", "n'est", "est"},
      {"French se", "fr", "s'appelle", "appelle"},
      {"French ce", "fr", "c'est", "est"},
      {"French ce before a", "fr", "\u00e7'a", "a"},
      {"French ce before a, capital cedilla", "fr", "\u00c7'a", "a"},
      {"French me", "fr", "m'appelle", "appelle"},
      {"French te", "fr", "t'aime", "aime"},
      {"French jusque", "fr", "jusqu'à", "à"},
      {"French lorsque", "fr", "lorsqu'elle", "elle"},
      {"French puisque", "fr", "puisqu'on", "on"},
      {"French quoique", "fr", "quoiqu\u2019il", "il"},
      {"French: only the first elision goes", "fr", "d'aujourd'hui", "aujourd'hui"},
      {"French word that holds an elision of its own stays whole", "fr", "aujourd'hui", std::nullopt},
      {"French quelqu'un is a word of its own", "fr", "quelqu'un", std::nullopt},
      {"French presqu'île is a word of its own", "fr", "presqu'île", std::nullopt},
      {"French word without an apostrophe", "fr", "hôtel", std::nullopt},
      {"French bare elided form, nothing after it", "fr", "l'", std::nullopt},
      {"French elided form before a hyphen", "fr", "l'-", std::nullopt},
      {"French elided form before another apostrophe", "fr", "l''", std::nullopt},
      {"French word ending in an apostrophe", "fr", "quelqu'", std::nullopt},
      {"Italian article", "it", "l'albero", "albero"},
      {"Italian article in upper case", "it", "L\u2019Italia", "Italia"},
      {"Italian una", "it", "un'amica", "amica"},
      {"Italian gli before i", "it", "gl'italiani", "italiani"},
      {"Italian della", "it", "dell'anno", "anno"},
      {"Italian dalla", "it", "dall'alto", "alto"},
      {"Italian nella", "it", "nell'acqua", "acqua"},
      {"Italian sulla", "it", "sull'isola", "isola"},
      {"Italian alla", "it", "all'ombra", "ombra"},
      {"Italian colla", "it", "coll'aiuto", "aiuto"},
      {"Italian degli before i", "it", "degl'italiani", "italiani"},
      {"Italian quello", "it", "quell'uomo", "uomo"},
      {"Italian questo", "it", "quest'anno", "anno"},
      {"Italian bello", "it", "bell'aspetto", "aspetto"},
      {"Italian santo", "it", "sant'Antonio", "Antonio"},
      {"Italian buona", "it", "buon'anima", "anima"},
      {"Italian nessuna", "it", "nessun'altra", "altra"},
      {"Italian ci", "it", "c'è", "è"},
      {"Italian che", "it", "ch'io", "io"},
      {"Italian di", "it", "d'oro", "oro"},
      {"Italian ne", "it", "n'ho", "ho"},
      {"Italian truncation with nothing after it", "it", "po'", std::nullopt},
      {"Italian: a French-only form is no elision", "it", "qu'il", std::nullopt},
      {"French: an Italian-only form is no elision", "fr", "dell'anno", std::nullopt},
      {"English keeps the whole token", "en", "it's", std::nullopt},
      {"English keeps the whole token (l')", "en", "l'hôtel", std::nullopt},
      {"Spanish has no elided forms", "es", "l'hôtel", std::nullopt},
      {"Portuguese keeps d'água whole", "pt", "d'água", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(word_after_elision(c.language, c.token), c.term);
    // A single word on its line gives the same term.
    const std::vector<VisionWord> line = {{c.token, 10, 10, 60, 20, 0.9f}};
    EXPECT_EQ(elided_term(c.language, line, 0), c.term);
  }
}

// The engine may read a break after the apostrophe: the bare elided form then takes the word
// right after it on its line, so that the pointer on either side gives one term.
TEST(ElidedTerm, ABareElidedFormTakesTheWordRightAfterIt) {
  const struct {
    const char* description;
    const char* language;
    // The numbers after the text start with left, top, width and height. A form at 10 with width
    // 10 ends at 20, so a word at 20 touches it, one at 26 leaves a gap of 6 and is still taken,
    // and one at 32 leaves 12 and is another word. A word with its top at 40 lies below a form
    // that ends at 30.
    std::vector<VisionWord> words;
    std::optional<std::string> term;
  } cases[] = {
      {"the next word touches the form", "fr", {{"l'", 10, 10, 10, 20, 0.9f}, {"hôtel", 20, 10, 50, 20, 0.9f}}, "hôtel"},
      {"a narrow gap", "fr", {{"d\u2019", 10, 10, 10, 20, 0.9f}, {"eau", 26, 11, 30, 18, 0.9f}}, "eau"},
      {"Italian", "it", {{"dell'", 10, 10, 30, 20, 0.9f}, {"anno", 44, 10, 40, 20, 0.9f}}, "anno"},
      {"a gap of a word space or more: another word", "fr", {{"l'", 10, 10, 10, 20, 0.9f}, {"hôtel", 32, 10, 50, 20, 0.9f}}, std::nullopt},
      {"the next word on the line below", "fr", {{"l'", 10, 10, 10, 20, 0.9f}, {"hôtel", 20, 40, 50, 20, 0.9f}}, std::nullopt},
      {"the next word starts with a hyphen", "fr", {{"l'", 10, 10, 10, 20, 0.9f}, {"-t", 20, 10, 20, 20, 0.9f}}, std::nullopt},
      {"the form is the last word", "fr", {{"l'", 10, 10, 10, 20, 0.9f}}, std::nullopt},
      {"English keeps the engine's word", "en", {{"l'", 10, 10, 10, 20, 0.9f}, {"hôtel", 20, 10, 50, 20, 0.9f}}, std::nullopt},
      {"a word that is no elided form", "fr", {{"quelqu'", 10, 10, 40, 20, 0.9f}, {"un", 50, 10, 20, 20, 0.9f}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Index 0 asks about the form itself; the word after it serves only as a candidate.
    EXPECT_EQ(elided_term(c.language, c.words, 0), c.term);
  }
}

TEST(ElidedTerm, OnlyFrenchAndItalianHaveElidedForms) {
  std::vector<std::string> languages;
  // Walks the production table, so a form added there is tested without a change here.
  for (const auto& entry : qm::lookup::elided_forms_table()) {
    languages.emplace_back(entry.language);
    for (std::string_view form : entry.forms) {
      SCOPED_TRACE(std::string(entry.language) + " " + std::string(form));
      // Every form of the table is found by the rule, in both apostrophes.
      EXPECT_EQ(word_after_elision(entry.language, std::string(form) + "'ora"), "ora");
      EXPECT_EQ(word_after_elision(entry.language, std::string(form) + "\u2019ora"), "ora");
    }
  }
  // An exact, ordered comparison: a new language or another order fails here, and so does an empty
  // table, for which the loop above would check nothing.
  EXPECT_EQ(languages, (std::vector<std::string>{"fr", "it"}));
}
