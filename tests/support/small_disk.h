#pragma once
// A tmpfs of a few kilobytes mounted on a fresh folder, for tests of a full disk. Mounting needs
// root (or CAP_SYS_ADMIN); `mounted()` is false where the test cannot, and the test then skips.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace qm::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    path_ = std::filesystem::temp_directory_path() / ("qm-small-disk-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(next_id()));
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Fills the disk with the file `filler`, then gives back about `leave_bytes` (in whole pages).
  void fill_leaving(std::size_t leave_bytes = 0) const {
    const auto filler = path_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    off_t size = 0;
    for (ssize_t n = 0; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
    if (leave_bytes > 0) (void)::ftruncate(fd, size > off_t(leave_bytes) ? size - off_t(leave_bytes) : 0);
    ::close(fd);
  }
  // Makes the disk read-only (true) or writable again (false); false when the remount failed.
  [[nodiscard]] bool set_read_only(bool read_only) const {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    return ::mount(nullptr, path_.c_str(), nullptr, flags, nullptr) == 0;
  }

 private:
  static int next_id() {
    static int id = 0;
    return ++id;
  }
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace qm::testing
