#pragma once
// For tests and benchmarks of the card reader (card_reader.h): how many packs are kept open now,
// closing them all (and forgetting the failed checks and what the warm-ups did), for a measure of
// the first open of a pack, and hooks into the pack warm-up. The program never calls these.
#include <cstddef>
#include <functional>

namespace qm::dictionary {

[[nodiscard]] std::size_t kept_pack_count();
void close_kept_packs();

// Called on the warm-up's thread. Set them before a warm-up starts and clear them after it ends.
struct PackWarmUpHooks {
  // After every header is open, before the full check (or the index read) of the pack of `index`.
  std::function<void(std::size_t index)> before_pack;
  std::function<void()> gave_way;                      // when it starts to wait for a lookup
};
PackWarmUpHooks& warm_up_hooks();

}  // namespace qm::dictionary
