/*
 * Reduces a list of dictionary ids to trimmed, non-empty ones of ASCII letters, digits, '-' and
 * '_', in their given order.
 */
#include "lookup/card_order.h"

#include <algorithm>

#include "qm/text.h"

namespace qm::lookup {

std::vector<std::string> normalized_dictionary_card_order(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const auto& raw : ids) {
    const std::string_view id = qm::text::trim(raw);
    if (id.empty()) continue;
    const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!allowed) continue;
    // Compared after trimming: "a" then " a " keeps one "a", at its first place.
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
    kept.emplace_back(id);
  }
  return kept;
}

}  // namespace qm::lookup
