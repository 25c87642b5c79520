#pragma once
// Reading a small file whole, when the file is outside data: whatever stands at the name may be
// a FIFO, a device or a folder, or grow without end.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "qm/result.h"

namespace qm::fs {

enum class LastLink {
  Follow,  // a link at the name is read through
  Refuse,  // a link at the name fails with ELOOP (O_NOFOLLOW): only the file itself is read
};

// The bytes of the regular file at `path`. The open never waits (O_NONBLOCK), so a FIFO cannot
// hold the caller. Errors are errno values: the open's own (ENOENT for a missing file, ELOOP for
// a refused link), EISDIR for a folder, EINVAL for any other kind of file, EFBIG once more than
// `max_bytes` were read, and the read's own.
[[nodiscard]] Result<std::string, int> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                         LastLink links = LastLink::Follow);

// Exactly `size` bytes at `offset` of the open file `fd` into `into`, reading again after a short
// read. False at an error or at the file's end before `size` bytes; `into` then holds what came.
[[nodiscard]] bool read_exactly_at(int fd, std::uint64_t offset, void* into, std::size_t size);

}  // namespace qm::fs
