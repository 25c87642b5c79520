#pragma once
// The compressed starter pack carried inside the program, with its sizes and SHA-256 digests
// (lower-case hex), all generated from the same bytes at build time.
#include <cstdint>
#include <span>

namespace qm::dictionary {

inline constexpr const char* kCarriedPackId = "quimbral-core-en-en";
extern const std::uint64_t kCarriedPackSizeBytes;
extern const std::uint64_t kCarriedPackCompressedSizeBytes;
extern const char kCarriedPackSha256Hex[];
extern const char kCarriedPackCompressedSha256Hex[];
[[nodiscard]] std::span<const unsigned char> carried_starter_pack_compressed();

}  // namespace qm::dictionary
