#pragma once
// A tmpfs of a few kilobytes mounted on a fresh folder, for tests of a full disk. Mounting needs
// root (or CAP_SYS_ADMIN); `mounted()` is false where the test cannot, and the test then skips.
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

 private:
  static int next_id() {
    static int id = 0;
    return ++id;
  }
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace qm::testing
