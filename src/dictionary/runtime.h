#pragma once
// DictionaryRuntime: an immutable picture of the local dictionary library (packs directory, open
// catalog, installed packs and the merged library rows), built off the main thread and replaced
// whole. Also the installed-pack scan, hash sidecars and card lookup jobs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm/result.h"
#include "dictionary/catalog.h"
#include "dictionary/errors.h"
#include "qm/dictionary_card.h"

namespace qm::dictionary {

struct InstalledDictionary {
  std::string id;
  std::string title;
  std::string source_language;
  std::string target_language;
  std::uint64_t size_bytes = 0;
  bool operator==(const InstalledDictionary&) const = default;
};

struct InstalledDictionaryPack {
  InstalledDictionary record;
  std::optional<std::string> sidecar_sha256;
};

// A file in the packs folder that the scan of installed packs left out, and why, in the user's
// words ("Its id "en-ru" differs from its file name."). The Dictionary page names it.
struct SkippedDictionaryPack {
  std::string file_name;
  std::string reason;
  bool operator==(const SkippedDictionaryPack&) const = default;
};

enum class DictionaryLibraryPackState : std::uint8_t { Current = 0, Available = 1, UpdateAvailable = 2 };

struct DictionaryLibraryPack {
  InstalledDictionary record;
  DictionaryLibraryPackState library_state = DictionaryLibraryPackState::Available;
};

// One word looked up in an ordered list of packs; self-contained, run on a background thread.
// The packs are read side by side and stay open between jobs (dictionary/card_reader.h); the
// cards still come in the pairs' order. A pack not kept open is opened by its header and only the
// pages of the word are read; its whole-table checks are the warm-up's.
struct DictionaryCardLookupJob {
  std::string word;
  std::vector<std::pair<InstalledDictionary, std::filesystem::path>> packs;
  // `stop` is the lookup task's token. It is not polled yet: a started job reads every pack,
  // and a dropped task only discards the cards.
  [[nodiscard]] std::vector<qm::dictionary::DictionaryCard> run(std::stop_token stop = {}) const;
  // The warm-up of the job's packs (warm_packs_for_lookups in dictionary/card_reader.h): at idle
  // priority and giving way to every lookup, the full check of each pack not checked before at
  // its present identity (recorded, and remembered when it fails), the forms index read of each
  // other, and every pack kept open for the lookups. Returns how many are kept open; a pack that
  // fails is left for the lookup to report on its card. Ends once `stop` is requested.
  std::size_t open_packs_once(std::stop_token stop = {}) const;
};

struct DictionaryInstallPlan;

struct DictionaryRuntime {
  std::filesystem::path packs_dir;
  std::vector<DictionaryCatalogPack> catalog_packs;
  std::vector<InstalledDictionaryPack> installed_packs;
  std::vector<DictionaryLibraryPack> library_packs;
  // The pack files of the folder that were not taken in, in file-name order.
  std::vector<SkippedDictionaryPack> skipped_packs;

  [[nodiscard]] static DictionaryRuntime empty(std::filesystem::path packs_dir);
  [[nodiscard]] static Result<DictionaryRuntime, DictionaryRuntimeError> open_dir(const std::filesystem::path& packs_dir,
                                                                                 const DictionaryCatalogSource& source);

  [[nodiscard]] std::vector<std::string> normalize_dictionary_order(const std::vector<std::string>& ids) const;
  [[nodiscard]] DictionaryCardLookupJob lookup_cards_job(std::string word, const std::vector<std::string>& order) const;
  [[nodiscard]] Result<DictionaryInstallPlan, DictionaryRuntimeError> install_plan(std::string_view id) const;
  [[nodiscard]] std::vector<std::string> default_dictionary_order(std::string_view source_language,
                                                                  std::string_view target_language) const;
};

struct InstalledPackScan {
  std::vector<InstalledDictionaryPack> packs;  // by title, then id
  std::vector<SkippedDictionaryPack> skipped;  // by file name; each one also logged
};
// The packs in `packs_dir` (a missing folder has none), read with their metadata only. A pack file
// that does not open, or whose id is not its file name, is skipped: logged and listed.
[[nodiscard]] Result<InstalledPackScan, DictionaryRuntimeError> scan_installed_packs(const std::filesystem::path& packs_dir);
// scan_installed_packs' packs alone.
[[nodiscard]] Result<std::vector<InstalledDictionaryPack>, DictionaryRuntimeError> read_installed_packs(
    const std::filesystem::path& packs_dir);
[[nodiscard]] std::vector<DictionaryLibraryPack> build_library_packs(const std::vector<DictionaryCatalogPack>& catalog,
                                                                     const std::vector<InstalledDictionaryPack>& installed);
void write_pack_hash_sidecar_best_effort(const std::filesystem::path& pack_path, std::string_view digest);
// Removes what killed installs and catalog writes left in the packs directory and its catalog
// cache: the fixed-name download and pack temporaries, and the unique-name ones of processes that
// no longer run. Only the holder of the data folder's single-instance guard may call it, since
// the fixed names are those of its own install. Returns the files removed.
[[nodiscard]] std::vector<std::filesystem::path> sweep_leftover_pack_temporaries(const std::filesystem::path& packs_dir);
[[nodiscard]] Result<void, DictionaryRuntimeError> remove_file_if_exists(const std::filesystem::path& path);
[[nodiscard]] qm::dictionary::DictionaryCard lookup_card_at_path(const InstalledDictionary& record,
                                                             const std::filesystem::path& path, std::string_view word);
void push_unique(std::vector<std::string>& list, std::string_view text);

// The extension of an installed pack's file.
inline constexpr std::string_view kPackFileExtension = ".quimbraldict";
// File names beside a pack (a missing or non-UTF-8 file name reads as "dictionary.quimbraldict").
[[nodiscard]] std::filesystem::path pack_path_for_id(const std::filesystem::path& packs_dir, std::string_view id);
[[nodiscard]] std::filesystem::path sidecar_path_for(const std::filesystem::path& pack_path);
[[nodiscard]] std::filesystem::path with_file_name_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace qm::dictionary
