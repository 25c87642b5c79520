#pragma once
// A folder of its own under the system's temporary folder, removed with its contents at exit.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qm::bench {

struct BenchRoot {
  std::filesystem::path path;
  explicit BenchRoot(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path = mkdtemp(pattern.data());
  }
  ~BenchRoot() { std::filesystem::remove_all(path); }
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;
};

}  // namespace qm::bench
