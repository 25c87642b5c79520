#include "dictionary/dictionary_snapshot.h"

#include "dictionary/dictionary_state.h"

namespace qm::dictionary {

DictionarySnapshot DictionarySnapshot::from_state(const DictionaryState& state) {
  DictionarySnapshot snapshot;
  for (const auto& pack : state.runtime()->installed_packs) {
    const auto& record = pack.record;
    snapshot.installed_packs.push_back(
        {record.id, record.title, record.source_language + " -> " + record.target_language});
  }
  snapshot.library_error = state.library_error();
  snapshot.catalog_refreshing = state.catalog_refreshing();
  snapshot.busy = state.busy();
  snapshot.catalog_refresh_count = state.catalog_refresh_count();
  return snapshot;
}

}  // namespace qm::dictionary
