#include "qm/card_order.h"

#include <string_view>
#include <unordered_set>

#include "qm/dictionary_pack.h"
#include "qm/text.h"

namespace qm::dictionary {

std::vector<std::string> normalized_dictionary_card_order(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  // Views into `ids`, which outlives this call: a settings file may hold any number of ids, and a
  // search of `kept` for each one made a long list take quadratic time.
  std::unordered_set<std::string_view> seen;
  for (const auto& raw : ids) {
    const std::string_view id = qm::text::trim(raw);
    if (!is_valid_pack_id(id)) continue;  // a card is a pack: the same id rule
    if (!seen.insert(id).second) continue;
    kept.emplace_back(id);
  }
  return kept;
}

}  // namespace qm::dictionary
