#pragma once
// A fresh directory under the system's temporary folder, removed with everything in it when the
// object goes (permissions a test took away are given back first, so removal works as any user).
#include <filesystem>

namespace qm::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qm::testing
