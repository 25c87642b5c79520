#pragma once
// The user's ordered list of selected dictionaries, as the lookup and the settings read it.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qm::dictionary {

// The two sample dictionaries of the development mock cards; a new settings file starts with them.
inline constexpr std::string_view kMockEnglishDictionaryId = "english-sample";
inline constexpr std::string_view kMockEnglishDictionaryTitle = "English Sample Dictionary";
inline constexpr std::string_view kMockTranslationDictionaryId = "english-russian";
inline constexpr std::array<std::string_view, 2> kMockDictionaryIds = {kMockEnglishDictionaryId,
                                                                        kMockTranslationDictionaryId};

// Trims each id; drops ids that are not valid pack ids (is_valid_pack_id: empty, or a character
// other than ASCII letters, digits, '-' and '_') and repeats of an id already kept
// (case-sensitive). Keeps the given order.
[[nodiscard]] std::vector<std::string> normalized_dictionary_card_order(const std::vector<std::string>& ids);

}  // namespace qm::dictionary
