#include "dictionary/card_reader.h"
#include "dictionary/card_reader_probe.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "core/executor.h"
#include "core/fan_out.h"
#include "qm/dictionary_pack.h"

namespace qm::dictionary {

namespace {

// More than any card order a user keeps; beyond it the pack used longest ago is closed.
constexpr std::size_t kMaxKeptPacks = 96;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct KeptPack {
  std::filesystem::path path;
  FileIdentity identity;
  DictionaryPack pack;
};

class KeptPacks {
 public:
  // The pack kept for this file as it is now, taken out of the keeping; packs kept for an older
  // state of the file are closed.
  std::optional<DictionaryPack> take(const std::filesystem::path& path, const FileIdentity& identity) {
    std::list<KeptPack> closing;  // closed after the lock is released
    std::lock_guard lock(mutex_);
    std::optional<DictionaryPack> found;
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->path != path) {
        ++it;
        continue;
      }
      auto here = it++;
      if (!found && here->identity == identity) {
        found.emplace(std::move(here->pack));
        kept_.erase(here);
      } else if (!(here->identity == identity)) {
        closing.splice(closing.end(), kept_, here);
      }
    }
    return found;
  }

  void give_back(std::filesystem::path path, FileIdentity identity, DictionaryPack pack) {
    std::list<KeptPack> closing;
    std::lock_guard lock(mutex_);
    kept_.push_front(KeptPack{std::move(path), identity, std::move(pack)});
    while (kept_.size() > kMaxKeptPacks) closing.splice(closing.end(), kept_, std::prev(kept_.end()));
  }

  // Closes the idle packs, outside `paths`, whose file is gone or replaced: a removed pack must
  // not keep its unlinked file (and its disk space) open for the rest of the run. The packs of
  // `paths` are checked by the lookups themselves.
  void close_stale_outside(const std::vector<std::pair<InstalledDictionary, std::filesystem::path>>& paths) {
    std::list<KeptPack> closing;
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      auto here = it++;
      const bool in_job = std::any_of(paths.begin(), paths.end(), [&](const auto& pair) { return pair.second == here->path; });
      if (in_job) continue;
      const std::optional<FileIdentity> now = identity_of(here->path);
      if (!now || !(*now == here->identity)) closing.splice(closing.end(), kept_, here);
    }
  }

  void close_all() {
    std::list<KeptPack> closing;
    std::lock_guard lock(mutex_);
    closing.splice(closing.end(), kept_);
  }

  void forget(const std::filesystem::path& path) {
    std::list<KeptPack> closing;
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      auto here = it++;
      if (here->path == path) closing.splice(closing.end(), kept_, here);
    }
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::list<KeptPack> kept_;  // most recently used first
};

KeptPacks& kept_packs() {
  static auto* packs = new KeptPacks;  // never destroyed: a reader may still run at exit
  return *packs;
}

// The cores this process may run on (its affinity, as taskset or a container sets it), not every
// core of the machine.
std::size_t reader_threads() {
  static const std::size_t threads = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::size_t(CPU_COUNT(&set));
    return std::size_t(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return threads;
}

qm::core::Executor& reader_pool() {
  // The calling thread reads too, so the pool holds one thread fewer than there are cores. It is
  // never destroyed, for the same reason as the kept packs.
  static auto* pool = new qm::core::ThreadPoolExecutor(std::max<std::size_t>(1, reader_threads() - 1), "quimbral-dict");
  return *pool;
}

}  // namespace

qm::dictionary::DictionaryCard unavailable_card(const InstalledDictionary& record, std::string_view word,
                                            std::string reason) {
  qm::dictionary::DictionaryCard card;
  card.dictionary_id = record.id;
  card.title = record.title;
  card.headword = std::string(word);
  card.reason = std::move(reason);
  card.status = qm::dictionary::DictionaryCardStatus::Unavailable;
  return card;
}

qm::dictionary::DictionaryCard card_from_pack(const InstalledDictionary& record, DictionaryPack& pack,
                                          std::string_view word) {
  using qm::dictionary::DictionaryCardStatus;
  auto lookup = pack.lookup(word);
  if (!lookup) return unavailable_card(record, word, lookup.error().message());
  qm::dictionary::DictionaryCard card;
  card.dictionary_id = record.id;
  card.title = record.title;
  card.headword = std::string(word);
  if (!lookup->has_value()) {
    card.reason = std::string(qm::dictionary::kDictionaryMissReason);
    card.status = DictionaryCardStatus::NotFound;
    return card;
  }
  const DictionaryLookup& found = **lookup;
  card.headword = found.entries.front().headword;
  for (const auto& entry : found.entries) {
    for (const auto& sense : entry.senses) (sense.monolingual ? card.definitions : card.translations).push_back(sense.text);
  }
  card.status = DictionaryCardStatus::Found;
  return card;
}

namespace {

// The pack kept for the file at `path` as it is now, taken out of the keeping, or the file opened
// afresh (validated, as every pack is before its first read).
Result<DictionaryPack, DictionaryPackError> take_or_open(const std::filesystem::path& path, const FileIdentity& identity) {
  if (std::optional<DictionaryPack> kept = kept_packs().take(path, identity)) return std::move(*kept);
  return DictionaryPack::open(path);
}

}  // namespace

qm::dictionary::DictionaryCard lookup_card_with_kept_pack(const InstalledDictionary& record,
                                                      const std::filesystem::path& path, std::string_view word) {
  const std::optional<FileIdentity> identity = identity_of(path);
  if (!identity) {
    // Gone or not a file: the open reports it on the card as it always has.
    kept_packs().forget(path);
    return lookup_card_at_path(record, path, word);
  }
  auto pack = take_or_open(path, *identity);
  if (!pack) return unavailable_card(record, word, pack.error().message());
  qm::dictionary::DictionaryCard card = card_from_pack(record, *pack, word);
  // A lookup that failed may have left the connection in a bad state: open afresh next time.
  if (card.status != qm::dictionary::DictionaryCardStatus::Unavailable) {
    kept_packs().give_back(path, *identity, std::move(*pack));
  }
  return card;
}

Result<std::vector<std::string>, DictionaryPackError> known_forms_with_kept_pack(
    const std::filesystem::path& path, const std::vector<std::string>& normalized_forms) {
  const std::optional<FileIdentity> identity = identity_of(path);
  if (!identity) {
    kept_packs().forget(path);
    return known_forms_at(path, normalized_forms);
  }
  auto pack = take_or_open(path, *identity);
  if (!pack) return Err{std::move(pack).error()};
  auto known = pack->known_forms(normalized_forms);
  if (known) kept_packs().give_back(path, *identity, std::move(*pack));
  return known;
}

std::vector<qm::dictionary::DictionaryCard> read_cards_in_card_order(
    const std::vector<std::pair<InstalledDictionary, std::filesystem::path>>& packs, std::string_view word) {
  kept_packs().close_stale_outside(packs);
  std::vector<qm::dictionary::DictionaryCard> cards(packs.size());
  qm::core::run_indexed(reader_pool(), reader_threads() - 1, packs.size(), [&](std::size_t i) {
    cards[i] = lookup_card_with_kept_pack(packs[i].first, packs[i].second, word);
  });
  return cards;
}

std::size_t keep_packs_open(const std::vector<std::pair<InstalledDictionary, std::filesystem::path>>& packs,
                            std::stop_token stop) {
  kept_packs().close_stale_outside(packs);
  std::size_t open = 0;
  for (const auto& [record, path] : packs) {
    if (stop.stop_requested()) break;
    const std::optional<FileIdentity> identity = identity_of(path);
    if (!identity) continue;  // the lookup reports it on the card
    std::optional<DictionaryPack> pack = kept_packs().take(path, *identity);
    if (!pack) {
      auto opened = DictionaryPack::open(path);
      if (!opened) continue;
      pack.emplace(std::move(*opened));
    }
    kept_packs().give_back(path, *identity, std::move(*pack));
    ++open;
  }
  return open;
}

std::size_t kept_pack_count() { return kept_packs().size(); }

void close_kept_packs() { kept_packs().close_all(); }

}  // namespace qm::dictionary
