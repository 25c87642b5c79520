#pragma once
// Which terms the selected packs hold as headwords: the term under the pointer in scripts written
// without spaces is the longest one of them. Made on the main thread from the runtime and the
// card order; self-contained afterwards, so the capture worker runs it without locks.
#include <filesystem>
#include <string>
#include <vector>

#include "dictionary/runtime.h"

namespace qm::dictionary {

struct DictionaryHeadwordProbe {
  std::vector<std::filesystem::path> packs;  // the selected packs, in card order

  // The candidates (as given) whose normal form leads to an entry of at least one pack, in the
  // candidates' order. Each pack answers one query of the whole set on the connection the card
  // reader keeps open for it (known_forms_with_kept_pack). A pack that cannot be opened or read
  // answers nothing; its card reports the fault. Blocking; any thread.
  [[nodiscard]] std::vector<std::string> known_terms(const std::vector<std::string>& candidates) const;
};

// The probe over the installed packs of `order`, normalised as the card lookup job does.
[[nodiscard]] DictionaryHeadwordProbe headword_probe(const DictionaryRuntime& runtime,
                                                     const std::vector<std::string>& order);

}  // namespace qm::dictionary
