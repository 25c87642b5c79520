#pragma once
// Shared by the fuzz harnesses: a reader that takes typed values off the front of an input
// (zeros once it runs dry, so every input is a valid program), a check that aborts with a message
// (libFuzzer then keeps the input as a crasher; the replay test fails), and one private scratch
// folder per process for the harnesses that must hand a file to the code under test.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qm::fuzz {

class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool empty() const { return pos_ >= size_; }
  [[nodiscard]] std::uint8_t byte();
  [[nodiscard]] std::uint16_t u16();
  [[nodiscard]] std::uint32_t u32();
  [[nodiscard]] std::uint64_t u64();
  // A length byte (taken modulo max + 1), then that many bytes, fewer at the end of the input.
  [[nodiscard]] std::string_view text(std::size_t max);
  // Everything not yet taken.
  [[nodiscard]] std::string_view rest();

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Prints "fuzz check failed: {what}" and aborts.
[[noreturn]] void fail(std::string_view what);
inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

// A folder made for this process under the system's temporary folder, removed at a normal exit.
[[nodiscard]] const std::filesystem::path& scratch_dir();
// Replaces the file with exactly these bytes; aborts when that fails (the harness cannot go on).
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace qm::fuzz
