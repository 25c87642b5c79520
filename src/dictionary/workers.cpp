/*
 * Runs the remove and catalog refresh jobs on the calling thread. Each one changes files and then
 * builds a new DictionaryRuntime from the folder, so the caller gets a whole replacement instead
 * of a change to apply. The steps sit in a local lambda whose early returns all lead to one place,
 * where success or failure is logged with the time taken. A failed job returns no runtime,
 * although its earlier steps may already have changed the disk.
 */
#include "dictionary/workers.h"

#include <chrono>

#include "log/log.h"

namespace qm::dictionary {

namespace {
constexpr std::string_view kWorkersLog = "quimbral_desktop_vexa::dictionary::workers";

// Uses the steady clock, so a change of the system time cannot distort the duration. The cast cuts
// off fractions: 1.9 ms is logged as 1.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

Result<DictionaryRuntime, DictionaryRuntimeError> run_dictionary_remove_job(const std::filesystem::path& packs_dir,
                                                                           const std::string& pack_id,
                                                                           const std::string& title,
                                                                           const DictionaryCatalogSource& source) {
  const auto start = std::chrono::steady_clock::now();
  qm::log::info(kWorkersLog, "Dictionary remove worker started",
                {{"operation", "dictionary_remove"}, {"pack_id", pack_id}, {"title", title}, {"packs_dir", packs_dir.string()}});
  const auto run = [&]() -> Result<DictionaryRuntime, DictionaryRuntimeError> {
    // The id is checked before any path is built from it, so an invalid id ends the job without a
    // file being deleted.
    if (!is_valid_pack_id(pack_id)) return Err{DictionaryRuntimeError::invalid_catalog_pack_field(pack_id, "id")};
    const auto pack = pack_path_for_id(packs_dir, pack_id);
    const auto sidecar = sidecar_path_for(pack);
    // Besides the pack and its hash sidecar, the list names the temporaries an install may have
    // left for either. The pack comes first, so if it cannot be deleted its sidecar is still
    // there.
    const std::filesystem::path files[] = {pack, with_file_name_suffix(pack, ".tmp"), with_file_name_suffix(pack, ".zst.tmp"),
                                           sidecar, with_file_name_suffix(sidecar, ".tmp")};
    for (const auto& file : files) {
      // The first failure leaves the later files in place; another remove of the same id goes
      // through the whole list again.
      if (auto removed = remove_file_if_exists(file); !removed) return Err{removed.error()};
    }
    // An error from this open is returned as a failed removal, even though the files are already
    // gone.
    return DictionaryRuntime::open_dir(packs_dir, source);
  };
  auto result = run();
  if (!result) {
    qm::log::error(kWorkersLog, "Dictionary remove worker failed",
                   {{"operation", "dictionary_remove"},
                    {"pack_id", pack_id},
                    {"title", title},
                    {"elapsed_ms", elapsed_ms(start)},
                    {"error", result.error().message()}});
    return result;
  }
  qm::log::info(kWorkersLog, "Dictionary remove worker finished",
                {{"operation", "dictionary_remove"},
                 {"pack_id", pack_id},
                 {"title", title},
                 {"elapsed_ms", elapsed_ms(start)},
                 {"installed_count", result->installed_packs.size()},
                 {"library_count", result->library_packs.size()}});
  return result;
}

Result<DictionaryCatalogRefresh, DictionaryRuntimeError> run_dictionary_catalog_refresh_job(
    const std::filesystem::path& packs_dir, const DictionaryCatalogSource& source) {
  const auto start = std::chrono::steady_clock::now();
  qm::log::info(kWorkersLog, "Dictionary catalog refresh worker started",
                {{"operation", "dictionary_catalog_refresh"}, {"packs_dir", packs_dir.string()}});
  const auto run = [&]() -> Result<DictionaryCatalogRefresh, DictionaryRuntimeError> {
    // A failed load returns before the cache is written, so the previously saved catalog stays.
    // Unlike the starter installation, a refresh does not fall back to the built-in catalog.
    auto catalog = load_catalog_from_active_source(source);
    if (!catalog) return Err{std::move(catalog).error()};
    // Saving comes before opening, so a refresh that returns a runtime has also stored its
    // catalog.
    if (auto saved = save_catalog_cache(packs_dir, *catalog); !saved) return Err{saved.error()};
    auto runtime = DictionaryRuntime::open_dir(packs_dir, source);
    if (!runtime) return Err{std::move(runtime).error()};
    // The count is that of the catalog just loaded, not of the rows in the new runtime.
    return DictionaryCatalogRefresh{catalog->size(), std::move(*runtime)};
  };
  auto result = run();
  if (!result) {
    qm::log::error(kWorkersLog, "Dictionary catalog refresh worker failed",
                   {{"operation", "dictionary_catalog_refresh"},
                    {"elapsed_ms", elapsed_ms(start)},
                    {"error", result.error().message()}});
    return result;
  }
  // The catalog, installed and library counts are logged separately because the library rows merge
  // the other two lists and need not match either in number.
  qm::log::info(kWorkersLog, "Dictionary catalog refresh worker finished",
                {{"operation", "dictionary_catalog_refresh"},
                 {"elapsed_ms", elapsed_ms(start)},
                 {"catalog_count", result->catalog_count},
                 {"installed_count", result->runtime.installed_packs.size()},
                 {"library_count", result->runtime.library_packs.size()}});
  return result;
}

}  // namespace qm::dictionary
