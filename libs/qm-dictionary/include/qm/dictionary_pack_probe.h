#pragma once
// For tests and benchmarks of the pack validation (dictionary_pack.h): forgetting every remembered
// validation, for a measure of the uncached path. The program never calls it.

namespace qm::dictionary {

void clear_validation_cache();

}  // namespace qm::dictionary
