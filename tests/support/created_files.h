#pragma once
// Every name created in one folder (a new file, folder, link or a rename into it) between the
// watcher's construction and `names()`, in order, read from the kernel's inotify queue. Tests use
// it to see which files a writer made on its way, even those it removed again.
#include <filesystem>
#include <string>
#include <vector>

namespace qm::testing {

class CreatedFiles {
 public:
  explicit CreatedFiles(const std::filesystem::path& folder);
  ~CreatedFiles();
  CreatedFiles(const CreatedFiles&) = delete;
  CreatedFiles& operator=(const CreatedFiles&) = delete;

  // The names created so far (events already queued; nothing is waited for).
  [[nodiscard]] std::vector<std::string> names();

 private:
  int fd_ = -1;
  std::vector<std::string> names_;
};

// True for the temporary names of qm::fs::AtomicFile: "{stem}.{pid}.{six letters or digits}.tmp".
[[nodiscard]] bool is_exclusive_temporary_name(const std::string& name);

}  // namespace qm::testing
