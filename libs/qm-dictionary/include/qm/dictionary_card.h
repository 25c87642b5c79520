#pragma once
// One selected dictionary's answer for one word, and the lookup-side rules around cards.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::dictionary {

enum class DictionaryCardStatus : std::uint8_t { Found = 0, NotFound = 1, Unavailable = 2 };

// "Found", "No results", "Unavailable".
[[nodiscard]] std::string_view dictionary_card_status_text(DictionaryCardStatus status);

struct DictionaryCard {
  std::string dictionary_id;
  std::string title;
  std::string headword;
  std::vector<std::string> translations;  // bilingual packs
  std::vector<std::string> definitions;   // monolingual packs
  std::optional<std::string> reason;      // absent when found
  DictionaryCardStatus status = DictionaryCardStatus::NotFound;
  bool operator==(const DictionaryCard&) const = default;
};

inline constexpr std::string_view kDictionaryMissReason = "No local dictionary entry matched the captured word.";

// White space collapsed to single spaces, ends trimmed, full Unicode lower-case mapping.
[[nodiscard]] std::string comparable_lookup_text(std::string_view text);
// The AI's headword when it calls for a second dictionary lookup: some usable dictionary id, a
// non-blank entry, and a comparable form different from the selected word's. Trimmed, case kept.
[[nodiscard]] std::optional<std::string> ai_refined_dictionary_candidate(std::string_view selected_word,
                                                                         std::string_view ai_entry,
                                                                         const std::vector<std::string>& dictionary_ids);

[[nodiscard]] DictionaryCard translation_dictionary_card(std::string_view headword);
[[nodiscard]] DictionaryCard mock_dictionary_card(std::string_view headword, std::string_view dictionary_id);
[[nodiscard]] std::vector<DictionaryCard> mock_dictionary_cards(std::string_view headword);
[[nodiscard]] std::vector<DictionaryCard> mock_dictionary_cards_with_preferences(
    std::string_view headword, std::string_view source_language, std::string_view target_language,
    const std::vector<std::string>& dictionary_ids);
[[nodiscard]] std::vector<DictionaryCard> mock_dictionary_miss_cards(std::string_view headword);

}  // namespace qm::dictionary
