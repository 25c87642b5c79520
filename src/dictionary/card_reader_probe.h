#pragma once
// For tests and benchmarks of the card reader (card_reader.h): how many packs are kept open now,
// and closing them all, for a measure of the first open of a pack. The program never calls these.
#include <cstddef>

namespace qm::dictionary {

[[nodiscard]] std::size_t kept_pack_count();
void close_kept_packs();

}  // namespace qm::dictionary
