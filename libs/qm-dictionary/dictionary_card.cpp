/*
 * Turns card statuses into text, decides whether an AI entry is worth a second lookup, and builds
 * sample cards with fixed content. The sample builders form a chain: mock_dictionary_cards hands
 * both sample ids to mock_dictionary_cards_with_preferences, which normalises the list and asks
 * mock_dictionary_card for one card per id. Nothing here opens a pack or keeps state, so the
 * functions can be called in any order.
 */
#include "qm/dictionary_card.h"

#include <QString>

#include "qm/card_order.h"
#include "qm/text.h"

namespace qm::dictionary {

std::string_view dictionary_card_status_text(DictionaryCardStatus status) {
  switch (status) {
    case DictionaryCardStatus::Found: return "Found";
    case DictionaryCardStatus::NotFound: return "No results";
    case DictionaryCardStatus::Unavailable: return "Unavailable";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Unavailable";
}

std::string comparable_lookup_text(std::string_view text) {
  const std::string collapsed = qm::text::collapse_whitespace(text);
  // Lower-casing can change the byte count (U+0130 is two bytes, its mapping three), so the length
  // is taken from the result.
  const QByteArray lowered =
      QString::fromUtf8(collapsed.data(), static_cast<qsizetype>(collapsed.size())).toLower().toUtf8();
  return std::string(lowered.constData(), static_cast<std::size_t>(lowered.size()));
}

std::optional<std::string> ai_refined_dictionary_candidate(std::string_view selected_word, std::string_view ai_entry,
                                                           const std::vector<std::string>& dictionary_ids) {
  // A list such as {"", "a b"} normalises to nothing, so it counts as having no dictionary to ask.
  if (normalized_dictionary_card_order(dictionary_ids).empty()) return std::nullopt;
  const std::string_view entry = qm::text::trim(ai_entry);
  if (entry.empty()) return std::nullopt;
  // Both sides are folded, so "Serendipity" against " serendipity" asks for no second lookup.
  if (comparable_lookup_text(selected_word) == comparable_lookup_text(entry)) return std::nullopt;
  return std::string(entry);
}

DictionaryCard translation_dictionary_card(std::string_view headword) {
  DictionaryCard card;
  card.dictionary_id = std::string(kMockTranslationDictionaryId);
  card.title = "English → Russian";
  card.headword = std::string(headword);
  card.translations = {"удачная случайность", "счастливая находка", "везение"};
  card.definitions = {"A valuable discovery made by accident."};
  card.status = DictionaryCardStatus::Found;
  return card;
}

DictionaryCard mock_dictionary_card(std::string_view headword, std::string_view dictionary_id) {
  if (dictionary_id != kMockEnglishDictionaryId) return translation_dictionary_card(headword);
  DictionaryCard card;
  card.dictionary_id = std::string(kMockEnglishDictionaryId);
  card.title = std::string(kMockEnglishDictionaryTitle);
  card.headword = std::string(headword);
  card.definitions = {"A valuable discovery made by accident."};
  card.status = DictionaryCardStatus::Found;
  return card;
}

std::vector<DictionaryCard> mock_dictionary_cards(std::string_view headword) {
  return mock_dictionary_cards_with_preferences(headword, "", "",
                                                {std::string(kMockEnglishDictionaryId), std::string(kMockTranslationDictionaryId)});
}

std::vector<DictionaryCard> mock_dictionary_cards_with_preferences(std::string_view headword, std::string_view,
                                                                   std::string_view,
                                                                   const std::vector<std::string>& dictionary_ids) {
  std::vector<DictionaryCard> cards;
  // Repeated ids give one card, and an empty list gives none.
  for (const auto& id : normalized_dictionary_card_order(dictionary_ids)) cards.push_back(mock_dictionary_card(headword, id));
  return cards;
}

std::vector<DictionaryCard> mock_dictionary_miss_cards(std::string_view headword) {
  DictionaryCard card;
  card.dictionary_id = std::string(kMockTranslationDictionaryId);
  card.title = "English → Russian";
  card.headword = std::string(headword);
  // Found cards leave the reason absent; a miss sets it and leaves translations and definitions
  // empty.
  card.reason = std::string(kDictionaryMissReason);
  card.status = DictionaryCardStatus::NotFound;
  return {card};
}

}  // namespace qm::dictionary
