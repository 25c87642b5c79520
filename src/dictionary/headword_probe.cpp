/*
 * Normalizes the candidate terms, asks each pack in turn which of them it knows, and returns the
 * matching candidates in their original spelling.
 */
#include "dictionary/headword_probe.h"

#include <algorithm>
#include <unordered_set>

#include "dictionary/card_reader.h"
#include "qm/dictionary_pack.h"

namespace qm::dictionary {

std::vector<std::string> DictionaryHeadwordProbe::known_terms(const std::vector<std::string>& candidates) const {
  std::vector<std::string> normalized;
  normalized.reserve(candidates.size());
  for (const auto& c : candidates) normalized.push_back(normalize_lookup_term(c));
  std::unordered_set<std::string> known;
  for (const auto& path : packs) {
    auto forms = known_forms_with_kept_pack(path, normalized);
    if (!forms) continue;
    known.insert(forms->begin(), forms->end());
    // Candidates that share a normal form count twice in normalized but once in known, so this
    // early stop is then not reached; the remaining packs are queried and the answer is the same.
    if (known.size() == normalized.size()) break;  // every candidate is known already
  }
  std::vector<std::string> out;
  // Index i pairs each candidate with its normal form, so the two lists must stay parallel.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (known.contains(normalized[i])) out.push_back(candidates[i]);
  return out;
}

DictionaryHeadwordProbe headword_probe(const DictionaryRuntime& runtime, const std::vector<std::string>& order) {
  DictionaryHeadwordProbe probe;
  for (const std::string& id : runtime.normalize_dictionary_order(order))
    probe.packs.push_back(pack_path_for_id(runtime.packs_dir, id));
  return probe;
}

}  // namespace qm::dictionary
