#include "dictionary/card_reader.h"
#include "dictionary/card_reader_probe.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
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

  // Whether a pack is kept for this file as it is now.
  bool holds(const std::filesystem::path& path, const FileIdentity& identity) const {
    std::lock_guard lock(mutex_);
    return std::any_of(kept_.begin(), kept_.end(),
                       [&](const KeptPack& kept) { return kept.path == path && kept.identity == identity; });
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

// The packs whose full check failed, by path, with the file's identity then and the error: a
// lookup reads a pack before its full check has run, and from the check's failure on, until the
// file changes, it gives that pack's Unavailable card instead.
class FailedChecks {
 public:
  void remember(const std::filesystem::path& path, const FileIdentity& identity, DictionaryPackError error) {
    std::lock_guard lock(mutex_);
    failed_.insert_or_assign(path, Failure{identity, std::move(error)});
  }
  std::optional<DictionaryPackError> failure(const std::filesystem::path& path, const FileIdentity& identity) const {
    std::lock_guard lock(mutex_);
    const auto found = failed_.find(path);
    if (found == failed_.end() || !(found->second.identity == identity)) return std::nullopt;
    return found->second.error;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    failed_.clear();
  }

 private:
  struct Failure {
    FileIdentity identity;
    DictionaryPackError error;
  };
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Failure> failed_;
};

FailedChecks& failed_checks() {
  static auto* failed = new FailedChecks;  // never destroyed, as the kept packs
  return *failed;
}

// The packs, by path and identity, that a warm-up has already checked in full or read the forms
// index of: a warm-up started again after a lookup stopped one does not do it twice.
class WarmedPacks {
 public:
  void add(const std::filesystem::path& path, const FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    warmed_.insert_or_assign(path, identity);
  }
  bool contains(const std::filesystem::path& path, const FileIdentity& identity) const {
    std::lock_guard lock(mutex_);
    const auto found = warmed_.find(path);
    return found != warmed_.end() && found->second == identity;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    warmed_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, FileIdentity> warmed_;
};

WarmedPacks& warmed_packs() {
  static auto* warmed = new WarmedPacks;  // never destroyed, as the kept packs
  return *warmed;
}

// The packs, by path and identity, whose lookup trees a warm-up has read down to the leaves.
WarmedPacks& trees_read_packs() {
  static auto* read = new WarmedPacks;  // never destroyed, as the kept packs
  return *read;
}

// How many lookups are reading or about to read cards. A warm-up gives way while there is one.
class RunningLookups {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    idle_.notify_all();
  }
  // Returns at once when no lookup runs; otherwise waits until none does. True when `stop` was
  // requested (then it returns without waiting any longer).
  bool wait_for_none(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (count_ != 0) {
      if (const auto& hook = warm_up_hooks().gave_way) {
        lock.unlock();
        hook();
        lock.lock();
      }
      idle_.wait(lock, stop, [&] { return count_ == 0; });
    }
    return stop.stop_requested();
  }
  // Whether a lookup runs now; never waits.
  bool any() {
    std::lock_guard lock(mutex_);
    return count_ != 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any idle_;
  std::size_t count_ = 0;
};

RunningLookups& running_lookups() {
  static auto* running = new RunningLookups;  // never destroyed, as the kept packs
  return *running;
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
// afresh for this lookup: its header (schema and metadata) only, and then the pages of the word,
// whose rows the lookup checks as it reads them. The whole-table checks are the warm-up's, at
// idle priority (warm_packs_for_lookups); a pack that failed them gives its error instead.
Result<DictionaryPack, DictionaryPackError> take_or_open(const std::filesystem::path& path, const FileIdentity& identity) {
  if (std::optional<DictionaryPackError> failed = failed_checks().failure(path, identity)) return Err{std::move(*failed)};
  if (std::optional<DictionaryPack> kept = kept_packs().take(path, identity)) return std::move(*kept);
  return DictionaryPack::open_trusted(path);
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
  const CardLookupInProgress lookup;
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
  const CardLookupInProgress lookup;
  kept_packs().close_stale_outside(packs);
  std::vector<qm::dictionary::DictionaryCard> cards(packs.size());
  qm::core::run_indexed(reader_pool(), reader_threads() - 1, packs.size(), [&](std::size_t i) {
    cards[i] = lookup_card_with_kept_pack(packs[i].first, packs[i].second, word);
  });
  return cards;
}

CardLookupInProgress::CardLookupInProgress() { running_lookups().enter(); }
CardLookupInProgress::~CardLookupInProgress() { running_lookups().leave(); }

namespace {

// The calling thread at the lowest priority, for its CPU and its reads: the least share of the
// cores (nice 19), and reads that wait behind every other read of the disk (the idle I/O class).
// Not SCHED_IDLE: a thread of that class, preempted on a busy core while it holds one of SQLite's
// or the allocator's locks, could keep a lookup waiting on the lock until the core falls idle.
void lower_to_idle_priority() {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  constexpr int kIoPriorityWhoProcess = 1;  // with 0: the calling thread
  constexpr int kIoPriorityClassIdle = 3;
  constexpr int kIoPriorityClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kIoPriorityWhoProcess, 0, kIoPriorityClassIdle << kIoPriorityClassShift);
}

std::size_t warm_packs(const std::vector<std::pair<InstalledDictionary, std::filesystem::path>>& packs,
                       std::stop_token stop) {
  kept_packs().close_stale_outside(packs);
  // Asked between packs and every few milliseconds inside the reads: waits while a lookup runs,
  // and ends the warm-up once its stop is requested.
  const auto give_way = [&] { return running_lookups().wait_for_none(stop); };
  // First every pack's header, opened and kept, a millisecond or so each: a lookup soon after
  // Ready then finds them open.
  std::vector<bool> kept(packs.size(), false);
  for (std::size_t index = 0; index < packs.size(); ++index) {
    if (give_way()) return std::size_t(std::count(kept.begin(), kept.end(), true));
    const std::filesystem::path& path = packs[index].second;
    const std::optional<FileIdentity> identity = identity_of(path);
    if (!identity || failed_checks().failure(path, *identity)) continue;  // the lookup reports it on the card
    kept[index] = kept_packs().holds(path, *identity);
    if (kept[index]) continue;
    auto pack = DictionaryPack::open_trusted(path);
    if (!pack) continue;
    kept_packs().give_back(path, *identity, std::move(*pack));
    kept[index] = true;
  }
  // Then the pages above the leaves of each pack's lookup trees, a few dozen a pack: a lookup of
  // a word whose pages are not in the page cache then reads a leaf a tree, where it would read
  // three. All the packs' before any pack's full check or forms index, which read thousands of
  // pages each. On the kept connection, taken out of the keeping for the few milliseconds of
  // reads, which stop as soon as a lookup starts (that lookup opens its own connection to the
  // pack, as for one not kept, rather than wait).
  const auto lookup_started = [&] { return running_lookups().any() || stop.stop_requested(); };
  for (std::size_t index = 0; index < packs.size(); ++index) {
    if (give_way()) return std::size_t(std::count(kept.begin(), kept.end(), true));
    if (!kept[index]) continue;
    const std::filesystem::path& path = packs[index].second;
    const std::optional<FileIdentity> identity = identity_of(path);
    if (!identity || trees_read_packs().contains(path, *identity)) continue;
    std::optional<DictionaryPack> pack = kept_packs().take(path, *identity);
    if (!pack) continue;  // a lookup has it; a later warm-up reads it
    auto read = pack->read_lookup_tree_pages(lookup_started);
    kept_packs().give_back(path, *identity, std::move(*pack));
    if (read || read.error().kind != DictionaryPackError::Kind::Interrupted) trees_read_packs().add(path, *identity);
  }
  // Then each pack's full check, unless the record says it passed it at its present identity; a
  // pack that did has only its forms index read, into the page cache. Both on a connection of
  // the warm-up's own, closed afterwards: the kept one serves the lookups meanwhile.
  for (std::size_t index = 0; index < packs.size(); ++index) {
    if (const auto& hook = warm_up_hooks().before_pack) hook(index);
    if (give_way()) break;
    const std::filesystem::path& path = packs[index].second;
    const std::optional<FileIdentity> identity = identity_of(path);
    if (!identity || failed_checks().failure(path, *identity)) continue;
    if (warmed_packs().contains(path, *identity)) continue;
    if (DictionaryPack::fully_validated(path)) {
      auto pack = DictionaryPack::open_trusted(path);
      if (!pack) continue;  // a fault there is the lookup's to report
      auto read = pack->read_lookup_index(give_way);
      if (read || read.error().kind != DictionaryPackError::Kind::Interrupted) warmed_packs().add(path, *identity);
      continue;
    }
    auto checked = DictionaryPack::open(path, give_way);
    if (checked) {
      warmed_packs().add(path, *identity);
    } else if (checked.error().kind != DictionaryPackError::Kind::Interrupted) {
      failed_checks().remember(path, *identity, checked.error());
      kept_packs().forget(path);  // its kept connection is not used again
      kept[index] = false;
    }
  }
  return std::size_t(std::count(kept.begin(), kept.end(), true));
}

}  // namespace

std::size_t warm_packs_for_lookups(const std::vector<std::pair<InstalledDictionary, std::filesystem::path>>& packs,
                                   std::stop_token stop) {
  // On a thread of its own, whose priority it may lower for good.
  std::size_t open = 0;
  std::thread worker([&] {
    lower_to_idle_priority();
    open = warm_packs(packs, stop);
  });
  worker.join();
  return open;
}

std::size_t kept_pack_count() { return kept_packs().size(); }

void close_kept_packs() {
  kept_packs().close_all();
  failed_checks().clear();
  warmed_packs().clear();
  trees_read_packs().clear();
}

PackWarmUpHooks& warm_up_hooks() {
  static auto* hooks = new PackWarmUpHooks;
  return *hooks;
}

}  // namespace qm::dictionary
