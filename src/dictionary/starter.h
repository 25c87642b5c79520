#pragma once
// Starter dictionaries: when the packs directory holds no valid pack, install packs for the
// user's languages chosen from the freshly fetched catalog, reporting each install step to the
// caller (the startup worker hands them to the startup store as they are).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "qm/result.h"
#include "dictionary/catalog.h"
#include "dictionary/errors.h"
#include "dictionary/runtime.h"

namespace qm::dictionary {

// One install step of one starter pack.
struct DictionaryStartupProgress {
  std::string pack_id;
  std::string title;
  std::uint32_t pack_index = 0;  // from 1
  std::uint32_t pack_count = 0;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t bytes_total = 0;
  std::uint8_t phase = 0;
  std::uint8_t percent = 0;
  bool operator==(const DictionaryStartupProgress&) const = default;
};

// Called on the installing thread for every step, in order.
using StartupProgressSink = std::function<void(const DictionaryStartupProgress&)>;

struct OpenedExisting {
  std::size_t count = 0;
};
struct InstalledStarters {
  std::vector<std::string> ids;
};
using DictionaryPreparationOutcome = std::variant<OpenedExisting, InstalledStarters>;

struct PreparedDictionaries {
  DictionaryPreparationOutcome outcome;
  DictionaryRuntime runtime;
};

// The keys of the tags in order, without empty keys and repeats.
[[nodiscard]] std::vector<std::string> starter_language_keys(const std::vector<std::string>& tags);

// Blocks the calling thread for the whole download and installation. Whatever the sink does with
// a step (a send to a startup worker that is gone fails quietly) does not stop it.
[[nodiscard]] Result<PreparedDictionaries, DictionaryRuntimeError> prepare_runtime_with_starter_dictionaries(
    const std::filesystem::path& packs_dir, const DictionaryCatalogSource& source,
    const std::vector<std::string>& starter_languages, const StartupProgressSink& progress);

[[nodiscard]] Result<std::vector<std::string>, DictionaryRuntimeError> install_starters_from_catalog(
    const std::filesystem::path& packs_dir, const std::vector<DictionaryCatalogPack>& catalog,
    const std::vector<std::string>& starter_languages, const StartupProgressSink& progress);

// The ids the starter rule picks from the catalog for those languages (in install order).
[[nodiscard]] std::vector<std::string> select_starter_pack_ids(const std::vector<DictionaryCatalogPack>& catalog,
                                                               const std::vector<std::string>& starter_languages);

}  // namespace qm::dictionary
