#pragma once
// Reading a card lookup job's packs: side by side on a pool sized to the cores, with each pack's
// connection and lookup statements kept open between lookups, so that the cards of fifty packs
// come about as fast as those of one. A lookup opens a pack it does not keep yet by its header
// alone and reads the pages of its word; it never waits for the warm-up, which gives way to it. Any thread may call these; a kept pack is used by one
// thread at a time (it is taken out of the keeping while it is read).
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/runtime.h"
#include "qm/dictionary_pack.h"

namespace qm::dictionary {

// One card per pair, in the pairs' order whichever pack finishes first. Kept packs of other paths
// whose files are gone or replaced are closed first.
[[nodiscard]] std::vector<qm::dictionary::DictionaryCard> read_cards_in_card_order(
    const std::vector<std::pair<InstalledDictionary, std::filesystem::path>>& packs, std::string_view word);

// The Unavailable card of `record` for `word`, showing `reason` (a failed open or lookup).
[[nodiscard]] qm::dictionary::DictionaryCard unavailable_card(const InstalledDictionary& record, std::string_view word,
                                                          std::string reason);

// The card of `word` from a pack already open: Found with its senses, NotFound with the miss
// reason, or Unavailable with the lookup's error. The open that came before is the caller's.
[[nodiscard]] qm::dictionary::DictionaryCard card_from_pack(const InstalledDictionary& record, DictionaryPack& pack,
                                                        std::string_view word);

// The card of one pack, as lookup_card_at_path makes it, but from a kept-open pack when the file
// at `path` is still the one that was opened (same device, inode, size, modification and change
// times); otherwise the pack is opened again with DictionaryPack::open. A file that is gone gives
// the Unavailable card of a failed open, never the answer of the connection still open on it.
[[nodiscard]] qm::dictionary::DictionaryCard lookup_card_with_kept_pack(const InstalledDictionary& record,
                                                                    const std::filesystem::path& path,
                                                                    std::string_view word);

// The normal forms among `normalized_forms` that the pack at `path` holds (DictionaryPack::
// known_forms), asked of its kept-open connection under the same rule as the cards; a pack not
// kept yet is opened and then kept. An error when it cannot be opened or read.
[[nodiscard]] Result<std::vector<std::string>, DictionaryPackError> known_forms_with_kept_pack(
    const std::filesystem::path& path, const std::vector<std::string>& normalized_forms);

// Held by a lookup while it reads cards (read_cards_in_card_order and known_forms_with_kept_pack
// hold one themselves): a pack warm-up gives way while any is held. Any thread; they nest and
// count. A thread that holds one must never wait for a warm-up to end. (The capture and the
// recognition before the cards need none: the warm-up's thread runs at idle priority, so it has
// only the time they leave.)
class CardLookupInProgress {
 public:
  CardLookupInProgress();
  ~CardLookupInProgress();
  CardLookupInProgress(const CardLookupInProgress&) = delete;
  CardLookupInProgress& operator=(const CardLookupInProgress&) = delete;
};

// Readies the packs for the lookups to come, on a thread of its own at the lowest priority (nice
// 19, the idle I/O class). First it opens each pack's header and keeps it open, so that a lookup
// soon after Ready finds them open; then every pack's lookup trees down to the leaves
// (DictionaryPack::read_lookup_tree_pages), on its kept connection, stopped as soon as a lookup
// starts; then, pack after pack, on a connection of its own: a pack
// whose file passed the full check before at its present identity (DictionaryPack::
// fully_validated) has only what a lookup reads put in the page cache, its forms index; any other
// gets the full check (digest and whole-table checks), which records it. A pack that fails is
// remembered, and a lookup gives its Unavailable card with that error until the file changes.
// While a lookup is in progress (CardLookupInProgress) the warm-up waits, between packs and inside
// each read, and it ends once `stop` is requested. Kept packs of other paths whose files are gone
// or replaced are closed first. A warm-up started again after one was stopped skips the packs
// an earlier one checked or read (at their present identity). Returns how many of `packs` are
// kept open when it ends (a pack that failed its check is not). Blocks the calling thread.
std::size_t warm_packs_for_lookups(const std::vector<std::pair<InstalledDictionary, std::filesystem::path>>& packs,
                                   std::stop_token stop);

}  // namespace qm::dictionary
