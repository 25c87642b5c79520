/*
 * Reads a whole file under a byte limit, or fills a buffer from a descriptor the caller already
 * holds. The first function closes its own descriptor on each way out; the second leaves the
 * caller's open, and its file position unmoved because pread takes the offset.
 */
#include "qm/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qm::fs {

Result<std::string, int> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, LastLink links) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LastLink::Refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Err{errno};
  // The errno value is copied into `code` before close runs, as close may overwrite errno.
  const auto fail = [fd](int code) {
    ::close(fd);
    return Err{code};
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  if (S_ISDIR(info.st_mode)) return fail(EISDIR);
  if (!S_ISREG(info.st_mode)) return fail(EINVAL);
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // Counted as read, not from the size at the open: the file may grow meanwhile.
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return fail(EFBIG);
    // The check above keeps bytes.size() within max_bytes, so its subtraction cannot wrap: with a
    // limit of 10 and 8 held, 2 more bytes are kept and 3 fail.
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool read_exactly_at(int fd, std::uint64_t offset, void* into, std::size_t size) {
  auto* out = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace qm::fs
