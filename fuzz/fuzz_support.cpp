/*
 * Turns a flat byte input into typed values and gives harnesses a place for files. Each read moves
 * one shared position forward, so the order of calls decides which bytes a value gets. Wider
 * integers are built from narrower ones, low part first. Failures in the file helpers end in the
 * same abort as a failed check.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace qm::fuzz {

std::uint8_t InputReader::byte() { return pos_ < size_ ? data_[pos_++] : 0; }

std::uint16_t InputReader::u16() {
  const std::uint16_t low = byte();
  // The low byte is read in a statement of its own because the operands of | have no fixed order;
  // the bytes 34 12 (hex) give 0x1234.
  return static_cast<std::uint16_t>(low | (byte() << 8));
}

std::uint32_t InputReader::u32() {
  const std::uint32_t low = u16();
  // Widened before the shift, since a 16-bit value would be promoted to a signed int and could
  // overflow.
  return low | (static_cast<std::uint32_t>(u16()) << 16);
}

std::uint64_t InputReader::u64() {
  const std::uint64_t low = u32();
  return low | (static_cast<std::uint64_t>(u32()) << 32);
}

// The view points into the input, so it lives only as long as that buffer.
std::string_view InputReader::text(std::size_t max) {
  // With max 40, a length byte of 50 asks for 50 % 41 = 9 bytes. One byte holds the length, so 255
  // is the most a text can have.
  const std::size_t wanted = byte() % (max + 1);
  const std::size_t n = std::min(wanted, size_ - std::min(pos_, size_));
  const std::string_view out(reinterpret_cast<const char*>(data_) + pos_, n);
  pos_ += n;
  return out;
}

std::string_view InputReader::rest() {
  if (pos_ >= size_) return {};
  const std::string_view out(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
  pos_ = size_;
  return out;
}

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

std::filesystem::path make_scratch_dir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "qm-fuzz-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) fail(std::string("cannot make a scratch folder: ") + std::strerror(errno));
  return pattern;
}

struct ScratchDir {
  std::filesystem::path path = make_scratch_dir();
  // An abort runs no destructors, so the folder stays behind after a failed check.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const ScratchDir dir;
  return dir.path;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the data, so the loop goes on from what was done.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write " + path.string() + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace qm::fuzz
