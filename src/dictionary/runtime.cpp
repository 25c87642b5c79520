/*
 * Builds a snapshot of the dictionaries in a folder and answers questions from it. open_dir loads
 * the catalog, scans the folder for packs and merges the two into library rows with a state; a
 * later change on disk shows up only in a newly opened runtime. Lookups are split in two: the
 * runtime resolves ids to records and paths, and the resulting job reads the packs later. The name
 * helpers and the digest sidecar link this code to the installer: the digest left beside a pack
 * lets a scan recognise an outdated one whose size and metadata are unchanged.
 */
#include "dictionary/runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include "log/log.h"
#include "dictionary/card_reader.h"
#include "dictionary/install.h"
#include "dictionary/starter.h"
#include "qm/atomic_file.h"
#include "qm/read_file.h"
#include "qm/dictionary_pack.h"
#include "qm/language.h"
#include "qm/text.h"

namespace qm::dictionary {

namespace {
constexpr std::string_view kRuntimeLog = "quimbral_desktop_vexa::dictionary::runtime";

// 64 hex digits are the 32 bytes of a SHA-256 in text form. Both letter cases pass.
bool is_hex64_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A sidecar holds one digest and a line break; nothing real comes near this.
constexpr std::size_t kMaxSidecarBytes = 4096;

// nullopt covers a missing, an unreadable and a malformed sidecar alike, and build_library_packs
// then judges the pack without a digest. A missing file is normal and not logged; the other two
// leave a warning. None of them keeps the pack out of the library.
std::optional<std::string> read_pack_hash_sidecar(const std::filesystem::path& pack_path) {
  const auto sidecar = sidecar_path_for(pack_path);
  auto read = qm::fs::read_regular_file(sidecar, kMaxSidecarBytes);
  if (!read) {
    if (read.error() != ENOENT) {
      qm::log::warn(kRuntimeLog, "Ignoring unreadable dictionary hash sidecar",
                    {{"operation", "dictionary_hash_sidecar_read"}, {"path", sidecar.string()}, {"error", io_error_text(read.error())}});
    }
    return std::nullopt;
  }
  // Drops the line break that write_pack_hash_sidecar_best_effort puts after the digest; with it
  // the length would be 65 and the check would fail.
  const std::string_view trimmed = qm::text::trim(*read);
  if (!is_hex64_digest(trimmed)) {
    qm::log::warn(kRuntimeLog, "Ignoring invalid dictionary hash sidecar",
                  {{"operation", "dictionary_hash_sidecar_read"}, {"path", sidecar.string()}});
    return std::nullopt;
  }
  return std::string(trimmed);
}

// Sort key of the library list: up-to-date packs, then those with an update, then those not
// installed. The return after the switch is for values outside the enum.
int state_rank(DictionaryLibraryPackState state) {
  switch (state) {
    case DictionaryLibraryPackState::Current: return 0;
    case DictionaryLibraryPackState::UpdateAvailable: return 1;
    case DictionaryLibraryPackState::Available: return 2;
  }
  return 2;
}

}  // namespace

std::filesystem::path with_file_name_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::string name = path.filename().string();
  if (name.empty() || !qm::text::is_valid_utf8(name)) name = "dictionary.quimbraldict";
  return path.parent_path() / (name + std::string(suffix));
}

// The id is used as it is, so callers must pass one that was validated or comes from a scanned
// pack.
std::filesystem::path pack_path_for_id(const std::filesystem::path& packs_dir, std::string_view id) {
  return packs_dir / (std::string(id) + ".quimbraldict");
}

std::filesystem::path sidecar_path_for(const std::filesystem::path& pack_path) {
  return qm::dictionary::pack_digest_path(pack_path);
}

// Keeps the order of first appearance; a repeated text leaves the list unchanged.
void push_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

// Success means that the name is gone, whether or not it was there before.
Result<void, DictionaryRuntimeError> remove_file_if_exists(const std::filesystem::path& path) {
  if (std::remove(path.c_str()) == 0 || errno == ENOENT) return {};
  // Saved first, because the lstat below may overwrite errno and the message must tell why the
  // removal failed.
  const int error = errno;
  // A read-only disk refuses to unlink even a name that is not there; such a file is gone all
  // the same, and the caller's next step meets the disk's real fault with its own words.
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link still counts as present.
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return {};
  return Err{DictionaryRuntimeError::remove_pack(path, io_error_text(error))};
}

// A pack that cannot be used does not fail the scan: it lands in skipped with a reason, so one
// damaged file does not hide the others.
Result<InstalledPackScan, DictionaryRuntimeError> scan_installed_packs(const std::filesystem::path& packs_dir) {
  InstalledPackScan scan;
  std::vector<InstalledDictionaryPack>& packs = scan.packs;
  std::error_code ec;
  std::filesystem::directory_iterator it(packs_dir, ec);
  if (ec) {
    // No folder means no packs yet; the installer creates it when it is needed.
    if (ec == std::errc::no_such_file_or_directory) return scan;
    return Err{DictionaryRuntimeError::read_pack_dir(packs_dir, ec.message())};
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto path = it->path();
    if (path.extension() != kPackFileExtension) continue;
    auto pack = DictionaryPack::open_trusted(path);
    std::optional<DictionaryRuntimeError> skip;
    std::string reason;
    if (!pack) {
      skip = DictionaryRuntimeError::validate_starter_pack(path, pack.error());
      reason = "It cannot be read as a dictionary pack: " + pack.error().message() + ".";
    } else if (path.stem().string() != pack->meta().id) {
      // The file name must be the id plus the ending, because lookup_cards_job rebuilds the path
      // from the id alone: a pack with id a stored as b.quimbraldict would be looked for in
      // a.quimbraldict.
      skip = DictionaryRuntimeError::validate_starter_pack(
          path, DictionaryPackError::invalid_metadata_field("meta.id", std::string(kReasonMatchFileName)));
      reason = "Its id \"" + pack->meta().id + "\" differs from its file name.";
    }
    if (skip) {
      qm::log::warn(kRuntimeLog, "Skipping invalid dictionary pack",
                    {{"operation", "dictionary_pack_scan"}, {"path", path.string()}, {"error", skip->message()}});
      scan.skipped.push_back({path.filename().string(), std::move(reason)});
      continue;
    }
    InstalledDictionaryPack installed;
    installed.sidecar_sha256 = read_pack_hash_sidecar(path);
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    // A size that cannot be read is stored as 0 and does not fail the scan; the pack then differs
    // from a catalog entry of any other size and is listed with an update.
    installed.record = {pack->meta().id, pack->meta().title, pack->meta().source_language,
                        pack->meta().target_language, size_error ? 0 : static_cast<std::uint64_t>(size)};
    packs.push_back(std::move(installed));
  }
  // A folder is listed in no particular order, so sorting by title, then id, makes scans
  // repeatable. default_dictionary_order depends on this, as it takes the first match.
  std::stable_sort(packs.begin(), packs.end(), [](const auto& a, const auto& b) {
    return std::tie(a.record.title, a.record.id) < std::tie(b.record.title, b.record.id);
  });
  std::sort(scan.skipped.begin(), scan.skipped.end(),
            [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
  return scan;
}

// For callers that need just the usable packs; the list of skipped files is dropped.
Result<std::vector<InstalledDictionaryPack>, DictionaryRuntimeError> read_installed_packs(
    const std::filesystem::path& packs_dir) {
  auto scan = scan_installed_packs(packs_dir);
  if (!scan) return Err{std::move(scan).error()};
  return std::move(scan->packs);
}

// Gives one row per catalog entry plus one per installed pack the catalog lacks. With a catalog of
// A, B, C and installed B (matching), C (outdated) and D (unlisted), the result is B, D, C, A.
std::vector<DictionaryLibraryPack> build_library_packs(const std::vector<DictionaryCatalogPack>& catalog,
                                                       const std::vector<InstalledDictionaryPack>& installed) {
  std::map<std::string, const InstalledDictionaryPack*> by_id;
  // The map points into installed, which must not change while it is in use. emplace keeps the
  // first pack of an id and ignores a later one.
  for (const auto& pack : installed) by_id.emplace(pack.record.id, &pack);
  std::vector<DictionaryLibraryPack> rows;
  for (const auto& entry : catalog) {
    const auto found = by_id.find(entry.id);
    if (found == by_id.end()) {
      rows.push_back({{entry.id, entry.title, entry.source_language, entry.target_language, entry.size_bytes},
                      DictionaryLibraryPackState::Available});
      continue;
    }
    const InstalledDictionaryPack& pack = *found->second;
    // Taken out so that the map ends up with just the packs the catalog does not list. The
    // reference stays valid, since it leads into installed and not into the map.
    by_id.erase(found);
    // The digest counts only when there is a sidecar; without one, equal size and metadata are
    // enough. The row shows the installed record, so the user sees what is on the disk and not
    // what the update would bring.
    const bool current = pack.record.id == entry.id && pack.record.title == entry.title &&
                         pack.record.source_language == entry.source_language &&
                         pack.record.target_language == entry.target_language &&
                         pack.record.size_bytes == entry.size_bytes &&
                         (!pack.sidecar_sha256 || *pack.sidecar_sha256 == entry.sha256_hex);
    rows.push_back({pack.record, current ? DictionaryLibraryPackState::Current : DictionaryLibraryPackState::UpdateAvailable});
  }
  // These have no catalog entry to differ from, so they count as current. The map yields them in
  // id order.
  for (const auto& [id, pack] : by_id) rows.push_back({pack->record, DictionaryLibraryPackState::Current});
  // Stable, so within a state the catalog's order holds, followed by the unlisted packs.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return state_rank(a.library_state) < state_rank(b.library_state); });
  return rows;
}

// The two endings are those install_catalog_pack_from_plan adds through with_file_name_suffix; a
// change there has to be made here as well. The catalog's cache folder is swept separately, and
// the removed paths of both are returned as one list.
std::vector<std::filesystem::path> sweep_leftover_pack_temporaries(const std::filesystem::path& packs_dir) {
  auto removed = qm::fs::sweep_orphan_temporaries(packs_dir, {".quimbraldict.zst.tmp", ".quimbraldict.tmp"});
  for (auto& path : qm::fs::sweep_orphan_temporaries(catalog_cache_dir(packs_dir))) removed.push_back(std::move(path));
  return removed;
}

// Failures are only logged, since a pack is usable without its sidecar. The folder flush is left
// at its default: the installer turns it off for the pack and relies on the one made here to make
// both renames durable.
void write_pack_hash_sidecar_best_effort(const std::filesystem::path& pack_path, std::string_view digest) {
  const auto sidecar = sidecar_path_for(pack_path);
  qm::fs::AtomicWriteOptions options;
  options.mode = 0666;
  auto written = qm::fs::write_file_atomically(sidecar, std::string(digest) + "\n", options);
  if (written) return;
  const auto& error = written.error();
  // After a failed rename both names matter, the temporary and the intended one, so this case has
  // its own log entry.
  if (error.kind == qm::fs::AtomicWriteError::Kind::Rename) {
    qm::log::warn(kRuntimeLog, "Failed to install dictionary hash sidecar",
                  {{"operation", "dictionary_hash_sidecar_write"},
                   {"temporary_path", error.temporary.string()},
                   {"sidecar_path", sidecar.string()},
                   {"error", io_error_text(error.code)}});
    return;
  }
  qm::log::warn(kRuntimeLog, "Failed to write dictionary hash sidecar",
                {{"operation", "dictionary_hash_sidecar_write"},
                 {"path", error.temporary.string()},
                 {"error", io_error_text(error.code)}});
}

// Does not look into packs_dir: the bundled catalog is listed with its packs as Available,
// whatever the folder holds.
DictionaryRuntime DictionaryRuntime::empty(std::filesystem::path packs_dir) {
  DictionaryRuntime runtime;
  runtime.packs_dir = std::move(packs_dir);
  runtime.catalog_packs = bundled_catalog();
  runtime.library_packs = build_library_packs(runtime.catalog_packs, {});
  return runtime;
}

// Fails when the catalog or the folder cannot be read. The catalog comes first, so its failure
// ends the opening before any pack is touched.
Result<DictionaryRuntime, DictionaryRuntimeError> DictionaryRuntime::open_dir(const std::filesystem::path& packs_dir,
                                                                             const DictionaryCatalogSource& source) {
  auto catalog = load_catalog_for_open(packs_dir, source);
  if (!catalog) return Err{std::move(catalog).error()};
  auto installed = scan_installed_packs(packs_dir);
  if (!installed) return Err{std::move(installed).error()};
  DictionaryRuntime runtime;
  runtime.packs_dir = packs_dir;
  runtime.catalog_packs = std::move(*catalog);
  runtime.installed_packs = std::move(installed->packs);
  runtime.skipped_packs = std::move(installed->skipped);
  // Built from the members, because the locals have been moved from by now.
  runtime.library_packs = build_library_packs(runtime.catalog_packs, runtime.installed_packs);
  return runtime;
}

// Keeps the caller's order and drops repeats and ids that are not installed: b, a, b, x with a and
// b installed gives b, a.
std::vector<std::string> DictionaryRuntime::normalize_dictionary_order(const std::vector<std::string>& ids) const {
  std::vector<std::string> result;
  if (ids.empty() || installed_packs.empty()) return result;
  for (const auto& id : ids) {
    if (std::find(result.begin(), result.end(), id) != result.end()) continue;
    const bool installed = std::any_of(installed_packs.begin(), installed_packs.end(),
                                       [&](const auto& pack) { return pack.record.id == id; });
    if (installed) result.push_back(id);
  }
  return result;
}

DictionaryCardLookupJob DictionaryRuntime::lookup_cards_job(std::string word, const std::vector<std::string>& order) const {
  DictionaryCardLookupJob job;
  job.word = std::move(word);
  for (const auto& id : normalize_dictionary_order(order)) {
    // The search finds a pack each time, since normalize_dictionary_order returns only installed
    // ids; that is why the result is used without a check.
    const auto pack = std::find_if(installed_packs.begin(), installed_packs.end(),
                                   [&](const auto& p) { return p.record.id == id; });
    job.packs.emplace_back(pack->record, pack_path_for_id(packs_dir, id));
  }
  return job;
}

// The token is unnamed and not passed on, so a lookup that has started does not react to a stop.
std::vector<qm::dictionary::DictionaryCard> DictionaryCardLookupJob::run(std::stop_token) const {
  return read_cards_in_card_order(packs, word);
}

std::size_t DictionaryCardLookupJob::open_packs_once(std::stop_token stop) const {
  return warm_packs_for_lookups(packs, stop);
}

// A pack that does not open gives a card with the error's text, so the caller gets a card in
// either case.
qm::dictionary::DictionaryCard lookup_card_at_path(const InstalledDictionary& record, const std::filesystem::path& path,
                                               std::string_view word) {
  auto pack = DictionaryPack::open(path);
  if (!pack) return unavailable_card(record, word, pack.error().message());
  return card_from_pack(record, *pack, word);
}

// Tells a malformed id from one the catalog lacks. Installed packs are not consulted: one that the
// catalog does not list has no plan, though it appears in the library.
Result<DictionaryInstallPlan, DictionaryRuntimeError> DictionaryRuntime::install_plan(std::string_view id) const {
  if (!is_valid_pack_id(id)) return Err{DictionaryRuntimeError::invalid_catalog_pack_field(id, "id")};
  for (const auto& pack : catalog_packs) {
    if (pack.id == id) return install_plan_from_catalog_pack(pack);
  }
  return Err{DictionaryRuntimeError::missing_catalog_pack(id)};
}

// Yields at most two ids: an English to English pack, then one from English into the first starter
// language that is not English. If that language is de and both packs are installed, the English
// pack leads and the one into de follows.
std::vector<std::string> DictionaryRuntime::default_dictionary_order(std::string_view source_language,
                                                                     std::string_view target_language) const {
  // The target comes first; the source is added only if it differs, so the same tag is not passed
  // twice.
  std::vector<std::string> languages{std::string(target_language)};
  if (source_language != target_language) languages.emplace_back(source_language);
  std::vector<std::string> order;
  const auto key = [](const std::string& tag) { return qm::language::language_key(tag); };
  for (const auto& pack : installed_packs) {
    if (key(pack.record.source_language) == "en" && key(pack.record.target_language) == "en") {
      order.push_back(pack.record.id);
      break;
    }
  }
  // English is passed over, as the loop above has dealt with it. Only the first other key is
  // tried: the closing break ends the loop whether or not an installed pack matched.
  for (const auto& k : starter_language_keys(languages)) {
    if (qm::language::same_language_key(k, "en")) continue;
    for (const auto& pack : installed_packs) {
      if (key(pack.record.source_language) == "en" && key(pack.record.target_language) == k) {
        push_unique(order, pack.record.id);
        break;
      }
    }
    break;
  }
  return order;
}

}  // namespace qm::dictionary
