#pragma once
// Threads as tests see them: work run on a thread of its own (for services that refuse the main
// thread, as the account store's background work does) and the names of this process's threads.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

// Runs `work` on a new thread and returns its result once that thread has ended.
template <class F>
auto off_the_main_thread(F work) {
  decltype(work()) result;
  std::thread worker([&] { result = work(); });
  worker.join();
  return result;
}

// The names of this process's threads as the kernel shows them (ps, top, /proc).
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

}  // namespace qm::testing
