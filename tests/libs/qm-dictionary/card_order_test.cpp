/*
 * Checks that card ids are trimmed, filtered by allowed characters and stripped of repeats while
 * keeping their order.
 */
#include <gtest/gtest.h>

#include "qm/card_order.h"

using qm::dictionary::normalized_dictionary_card_order;
using Ids = std::vector<std::string>;

// Trimming comes before the comparison, so " a" counts as a repeat of "a", while "A" stays a
// separate id.
TEST(CardOrderTest, NormalizesIds) {
  const struct { const char* description; Ids input; Ids expected; } cases[] = {
      {"trims and keeps order", {" b ", "a"}, {"b", "a"}},
      {"drops empty and blank", {"", " \u00A0", "a"}, {"a"}},
      {"drops ids with other characters", {"a b", "a.b", "\u00E9", "ok_1-x"}, {"ok_1-x"}},
      {"first occurrence wins, case counts", {"a", " a", "A"}, {"a", "A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(normalized_dictionary_card_order(c.input), c.expected);
  }
}
