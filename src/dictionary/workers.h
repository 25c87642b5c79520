#pragma once
// The remove and catalog-refresh jobs: short file jobs run once on a background thread, each
// returning a new runtime or the typed error, so the store chooses the user's text by kind.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "qm/result.h"
#include "dictionary/catalog.h"
#include "dictionary/errors.h"
#include "dictionary/runtime.h"

namespace qm::dictionary {

[[nodiscard]] Result<DictionaryRuntime, DictionaryRuntimeError> run_dictionary_remove_job(
    const std::filesystem::path& packs_dir, const std::string& pack_id, const std::string& title,
    const DictionaryCatalogSource& source);

struct DictionaryCatalogRefresh {
  std::size_t catalog_count = 0;
  DictionaryRuntime runtime;
};

[[nodiscard]] Result<DictionaryCatalogRefresh, DictionaryRuntimeError> run_dictionary_catalog_refresh_job(
    const std::filesystem::path& packs_dir, const DictionaryCatalogSource& source);

}  // namespace qm::dictionary
