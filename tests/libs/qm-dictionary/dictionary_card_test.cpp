/*
 * Checks the rules that decide when an AI-suggested entry differs enough from the selected text to
 * be offered, and the fixed cards that stand for lookup results. Both depend on which dictionary
 * ids are usable.
 */
#include <gtest/gtest.h>

#include "qm/card_order.h"
#include "qm/dictionary_card.h"

using namespace qm::dictionary;

TEST(DictionaryCardRules, ComparableTextAndRefinedCandidate) {
  EXPECT_EQ(comparable_lookup_text("  Serendipity \u3000"), "serendipity");
  EXPECT_EQ(comparable_lookup_text("\u0130"), "i\u0307");
  const std::vector<std::string> ids{"english-sample"};
  // An entry is offered only if its comparable form is not blank and differs from the selection's,
  // and at least one id is usable. The result is trimmed but keeps its capitals: "  Run Away "
  // gives "Run Away".
  const struct {
    const char* description;
    const char* selected;
    const char* entry;
    std::vector<std::string> ids;
    std::optional<std::string> expected;
  } cases[] = {
      {"capital and trailing spaces only", "Run  ", "run", ids, std::nullopt},
      {"inner spacing only", "ice  cream", "Ice cream", ids, std::nullopt},
      {"different entry kept as written", "ran", "  Run Away ", ids, "Run Away"},
      {"blank entry", "ran", " \t", ids, std::nullopt},
      {"no usable dictionary", "ran", "run", {"a b", "é", "", " "}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(ai_refined_dictionary_candidate(c.selected, c.entry, c.ids), c.expected);
  }
}

TEST(DictionaryCardRules, MockCards) {
  const auto cards = mock_dictionary_cards("serendipity");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].dictionary_id, kMockEnglishDictionaryId);
  EXPECT_TRUE(cards[0].translations.empty());
  EXPECT_EQ(cards[1].dictionary_id, "english-russian");
  EXPECT_EQ(cards[1].title, "English → Russian");
  EXPECT_EQ(cards[1].translations.size(), 3u);
  // The repeated id counts once, so there is one card, and its id follows the language pair.
  const auto other = mock_dictionary_cards_with_preferences("x", "en", "ru", {"custom", "custom"});
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].dictionary_id, "english-russian");
  // The space makes the only id unusable, so no card is left.
  EXPECT_TRUE(mock_dictionary_cards_with_preferences("x", "en", "ru", {"bad id"}).empty());
  const auto miss = mock_dictionary_miss_cards("word");
  ASSERT_EQ(miss.size(), 1u);
  EXPECT_EQ(miss[0].status, DictionaryCardStatus::NotFound);
  EXPECT_EQ(miss[0].reason, "No local dictionary entry matched the captured word.");
  EXPECT_EQ(dictionary_card_status_text(DictionaryCardStatus::NotFound), "No results");
  EXPECT_EQ(dictionary_card_status_text(DictionaryCardStatus::Unavailable), "Unavailable");
}
