#pragma once
// Which pages of a file are in the page cache, and a file's pages dropped from it, for tests of
// code that reads ahead of a lookup. Any thread.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace qm::testing {

// One flag a page of the system's page size, true for a page in the page cache; nullopt when the
// file cannot be mapped.
inline std::optional<std::vector<bool>> resident_pages(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  void* map = size > 0 ? ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((std::size_t(size) + page - 1) / page);
  const bool ok = ::mincore(map, std::size_t(size), flags.data()) == 0;
  ::munmap(map, std::size_t(size));
  if (!ok) return std::nullopt;
  std::vector<bool> resident(flags.size());
  for (std::size_t i = 0; i < flags.size(); ++i) resident[i] = (flags[i] & 1) != 0;
  return resident;
}

// Writes the file's pages out and drops them from the page cache. True when none is left there
// (a file system that keeps its files in memory, as tmpfs, keeps them).
inline bool drop_from_page_cache(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  (void)::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  const auto resident = resident_pages(path);
  if (!resident) return false;
  for (const bool in_cache : *resident)
    if (in_cache) return false;
  return true;
}

}  // namespace qm::testing
