#pragma once
// The real program (or any other) started as a child process for the tests that run it whole:
// its stdout and stderr read as they come, waited on for a line, and its exit waited for, each
// with a limit that only bounds a failing test.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qm::testing {

// A started program: its pid, and the read end of the pipe its stdout and stderr go to.
struct Started {
  pid_t pid = -1;
  int output = -1;
};

inline std::optional<Started> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             int keep_fd = -1) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);  // dup2 clears FD_CLOEXEC
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  return Started{pid, pipe_fds[0]};
}

// Reads a child's output as it comes, for waiting on a line and for the failure messages.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  ~Output() { close(); }
  // Stops reading: the writer's next write meets a pipe with no reader.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // True once `text` has appeared; false when the pipe closed or `patience` passed first.
  bool wait_for(const std::string& text, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (text_.find(text) == std::string::npos) {
      if (!read_some(deadline)) return text_.find(text) != std::string::npos;
    }
    return true;
  }
  // Everything until the writer closes the pipe (the program and its children have exited).
  void read_to_end(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (read_some(deadline)) {
    }
  }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[8192];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string text_;
};

// The child's wait status once it has exited, or none after `patience`.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds patience) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd watched{pidfd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(patience.count()));
    ::close(pidfd);
    if (ready <= 0) return std::nullopt;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  return status;
}

inline std::optional<std::string> find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}


// The environment of a program on `display` whose settings (and log folder) are under `dir`.
inline std::vector<std::string> program_env(const std::string& display, const std::filesystem::path& dir) {
  std::vector<std::string> env;
  // The program must meet the real X server, with its default log filter.
  const auto dropped = [](const std::string& entry) {
    for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "QUIMBRAL_VEXA_LOG=", "SPDLOG_LEVEL=", "WAYLAND_DISPLAY="}) {
      if (entry.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!dropped(*e)) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("NO_COLOR=1");
  env.push_back("QUIMBRAL_VEXA_SETTINGS_PATH=" + (dir / "q" / "test.json").string());
  return env;
}

}  // namespace qm::testing
