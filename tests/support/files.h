#pragma once
// Reading and writing a whole file in one call, for tests that set up or look at what a writer
// left on disk. Bytes as they are (no newline translation); a file that cannot be opened reads
// as "" and a write to a path that cannot be opened writes nothing, so a test's own check on
// the contents says what went wrong.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace qm::testing {

[[nodiscard]] inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

[[nodiscard]] inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  const std::string text = read_file(path);
  return {text.begin(), text.end()};
}

// Replaces the file's contents with `bytes` (creating it, but not its folder).
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace qm::testing
