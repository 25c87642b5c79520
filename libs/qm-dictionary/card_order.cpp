#include "qm/card_order.h"

#include <algorithm>

#include "qm/dictionary_pack.h"
#include "qm/text.h"

namespace qm::dictionary {

std::vector<std::string> normalized_dictionary_card_order(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const auto& raw : ids) {
    const std::string_view id = qm::text::trim(raw);
    if (!is_valid_pack_id(id)) continue;  // a card is a pack: the same id rule
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
    kept.emplace_back(id);
  }
  return kept;
}

}  // namespace qm::dictionary
