/*
 * Gives an empty packs folder its first packs and returns a runtime opened on the result.
 * prepare_runtime_with_starter_dictionaries opens the folder and returns at once if a pack is
 * installed; otherwise it loads a catalog, picks ids by language, installs them one by one and
 * opens the folder again, because the first runtime was built before the new files existed. The
 * first failing step ends the run with its error, and packs installed before it are not rolled
 * back here.
 */
#include "dictionary/starter.h"

#include <algorithm>

#include "log/log.h"
#include "dictionary/install.h"
#include "qm/language.h"

namespace qm::dictionary {

namespace {

constexpr std::string_view kStarterLog = "quimbral_desktop_vexa::dictionary::starter";

enum class CacheWrite { Write, Skip };

// Returns the ids in install order, or the first error. The cache is written before the selection,
// so a catalog that offers nothing for these languages is still saved when no_starter_packs is
// returned.
Result<std::vector<std::string>, DictionaryRuntimeError> install_starters(
    const std::filesystem::path& packs_dir, const std::vector<DictionaryCatalogPack>& catalog,
    const std::vector<std::string>& starter_languages, const StartupProgressSink& progress,
    CacheWrite cache) {
  if (cache == CacheWrite::Write) {
    if (auto saved = save_catalog_cache(packs_dir, catalog); !saved) return Err{saved.error()};
  }
  const auto ids = select_starter_pack_ids(catalog, starter_languages);
  if (ids.empty()) return Err{DictionaryRuntimeError::no_starter_packs(starter_languages)};
  const auto count = static_cast<std::uint32_t>(ids.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    // The search cannot miss, since the ids were picked from this same catalog; that is why the
    // iterator is used without a test against end().
    const auto pack = std::find_if(catalog.begin(), catalog.end(), [&](const auto& p) { return p.id == ids[i]; });
    const auto plan = install_plan_from_catalog_pack(*pack);
    // The index is copied as i + 1, so the first of three packs reports 1 of 3. An empty progress
    // callback is allowed and the steps are then dropped.
    const InstallProgressSink sink = [&, index = i + 1](const DictionaryInstallPlan& p, DictionaryInstallPhase phase,
                                                        std::uint64_t bytes) {
      const auto numbers = install_progress_numbers(p, bytes);
      if (progress) {
        progress(DictionaryStartupProgress{p.id, p.title, index, count, numbers.done, numbers.total,
                                           static_cast<std::uint8_t>(phase), numbers.percent});
      }
    };
    if (auto installed = install_catalog_pack_from_plan(packs_dir, plan, sink); !installed) return Err{installed.error()};
  }
  return ids;
}

}  // namespace

std::vector<std::string> starter_language_keys(const std::vector<std::string>& tags) {
  std::vector<std::string> keys;
  for (const auto& tag : tags) {
    const std::string key = qm::language::language_key(tag);
    if (!key.empty()) push_unique(keys, key);
  }
  return keys;
}

// Tries language pairs in a fixed order and keeps those the catalog has. For the keys "de" and
// "fr" the order is en-en, en-de, de-en, de-de, en-fr, fr-en, fr-fr, de-fr, fr-de. With English
// alone, or no usable language, only en-en is tried, so the result may be empty.
std::vector<std::string> select_starter_pack_ids(const std::vector<DictionaryCatalogPack>& catalog,
                                                 const std::vector<std::string>& starter_languages) {
  using qm::language::language_key;
  std::vector<std::string> others;
  for (const auto& key : starter_language_keys(starter_languages)) {
    // English is left out because the fixed en-en request and the pairs below already cover it.
    if (!qm::language::same_language_key(key, "en")) others.push_back(key);
  }
  std::vector<std::string> ids;
  // Adds at most one pack per pair: the first match in catalog order wins, and a pair without a
  // match adds nothing. The catalog's tags are turned into keys before comparing, so both sides
  // have the same form.
  const auto take = [&](std::string_view source, std::string_view target) {
    for (const auto& pack : catalog) {
      if (language_key(pack.source_language) == source && language_key(pack.target_language) == target) {
        push_unique(ids, pack.id);
        return;
      }
    }
  };
  take("en", "en");
  for (const auto& k : others) {
    take("en", k);
    take(k, "en");
    take(k, k);
  }
  // Pairs between two non-English languages come last, in both directions: three such languages
  // give six requests.
  for (const auto& k1 : others) {
    for (const auto& k2 : others) {
      if (k1 != k2) take(k1, k2);
    }
  }
  return ids;
}

// This entry point stores the given catalog in the cache before installing, so it should not be
// handed the built-in one.
Result<std::vector<std::string>, DictionaryRuntimeError> install_starters_from_catalog(
    const std::filesystem::path& packs_dir, const std::vector<DictionaryCatalogPack>& catalog,
    const std::vector<std::string>& starter_languages, const StartupProgressSink& progress) {
  return install_starters(packs_dir, catalog, starter_languages, progress, CacheWrite::Write);
}

Result<PreparedDictionaries, DictionaryRuntimeError> prepare_runtime_with_starter_dictionaries(
    const std::filesystem::path& packs_dir, const DictionaryCatalogSource& source,
    const std::vector<std::string>& starter_languages, const StartupProgressSink& progress) {
  auto opened = DictionaryRuntime::open_dir(packs_dir, source);
  if (!opened) return Err{std::move(opened).error()};
  if (!opened->installed_packs.empty()) {
    // The count is read before the runtime is moved into the result.
    const std::size_t count = opened->installed_packs.size();
    return PreparedDictionaries{OpenedExisting{count}, std::move(*opened)};
  }
  std::error_code ec;
  // The folder may be missing here, since the scan takes a missing folder as one without packs. A
  // folder that already exists is not an error.
  std::filesystem::create_directories(packs_dir, ec);
  if (ec) return Err{DictionaryRuntimeError::create_pack_dir(packs_dir, ec.message())};

  auto catalog = load_catalog_from_active_source(source);
  CacheWrite cache = CacheWrite::Write;
  if (!catalog) {
    // The program carries a catalog and its pack: a first start without network (or with a
    // broken remote catalog) still ends with a working dictionary. A local index (development
    // root or file:// override) is the developer's own file, so its errors are reported instead.
    if (source.allows_local_pack_addresses()) return Err{std::move(catalog).error()};
    qm::log::warn(kStarterLog, "Dictionary catalog fetch failed; installing starter packs from the built-in catalog",
                  {{"operation", "dictionary_starter_prepare"}, {"error", catalog.error().message()}});
    // This assignment replaces the load error, so the error has to be logged before it.
    catalog = bundled_catalog();
    cache = CacheWrite::Skip;  // the cache holds fetched catalogs only
  }
  auto ids = install_starters(packs_dir, *catalog, starter_languages, progress, cache);
  if (!ids) return Err{std::move(ids).error()};
  auto reopened = DictionaryRuntime::open_dir(packs_dir, source);
  if (!reopened) return Err{std::move(reopened).error()};
  return PreparedDictionaries{InstalledStarters{std::move(*ids)}, std::move(*reopened)};
}

}  // namespace qm::dictionary
