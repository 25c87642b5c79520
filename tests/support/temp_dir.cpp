/*
 * Names a new test folder from the process id, a per-process counter and a random number, then
 * clears and creates it; cleanup passes error codes, so filesystem errors there do not throw.
 */
#include "temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <random>
#include <string>

namespace qm::testing {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const std::string name = "quimbral-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
                           std::to_string(std::random_device{}());
  path_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // A folder gets its permissions back when visited, before the increment tries to descend into
  // it; the root needed the same above, or the walk could not open it.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored) && it->is_directory(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

}  // namespace qm::testing
