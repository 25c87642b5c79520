#pragma once
// Reading a card lookup job's packs: side by side on a pool sized to the cores, with each pack's
// connection and lookup statements kept open between lookups, so that the cards of fifty packs
// come about as fast as those of one. Any thread may call these; a kept pack is used by one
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

// Opens each pack that is not kept open yet (full validation, recorded) and keeps it open for
// the lookups to come; kept packs of other paths whose files are gone or replaced are closed. Stops before the next pack once
// `stop` is requested. Returns how many are open for `packs` afterwards.
std::size_t keep_packs_open(const std::vector<std::pair<InstalledDictionary, std::filesystem::path>>& packs,
                            std::stop_token stop);

}  // namespace qm::dictionary
