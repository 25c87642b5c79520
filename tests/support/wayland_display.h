#pragma once
// A Wayland session of the test's own: weston's headless back end with its XWayland, for as
// long as the object lives, in a runtime folder of its own. weston names the X display it
// listens on in its log, on standard error; XWayland itself starts when the first X client
// connects. Without weston installed (Debian: weston and xwayland), `available()` is false.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qm::testing {

class HeadlessWeston {
 public:
  explicit HeadlessWeston(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    char folder[] = "/tmp/quimbral-weston-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    runtime_dir_ = folder;  // mkdtemp makes it 0700, as a runtime folder must be
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args{"weston",         "--backend=headless-backend.so", "--xwayland",
                                  "--socket=" + socket_, "--idle-time=0",            "--no-config"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("WAYLAND_DISPLAY=") ||
          entry.starts_with("DISPLAY="))
        continue;
      env_strings.push_back(entry);
    }
    env_strings.push_back("XDG_RUNTIME_DIR=" + runtime_dir_);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    started_ = pid_ > 0;
    // The log line "xserver listening on display :N" says the X display is there to connect to.
    const std::string marker = "xserver listening on display ";
    std::string log;
    char buffer[512];
    pollfd fd{fds[0], POLLIN, 0};
    while (started_ && display_.empty() && ::poll(&fd, 1, static_cast<int>(patience.count())) > 0) {
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      log.append(buffer, static_cast<std::size_t>(got));
      const std::size_t at = log.find(marker);
      if (at == std::string::npos) continue;
      const std::size_t end = log.find('\n', at);
      if (end == std::string::npos) continue;
      display_ = log.substr(at + marker.size(), end - at - marker.size());
    }
    log_ = log;
    // Kept open: weston writes a few lines more per client, which the pipe's 64 KiB hold for
    // the life of a test.
    log_fd_ = fds[0];
  }
  ~HeadlessWeston() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (log_fd_ >= 0) ::close(log_fd_);
    std::error_code ignored;
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ignored);
  }
  HeadlessWeston(const HeadlessWeston&) = delete;
  HeadlessWeston& operator=(const HeadlessWeston&) = delete;

  // Whether weston could be started at all.
  [[nodiscard]] bool available() const { return started_; }
  // The X display of its XWayland (":2"), or "" when weston never named one.
  [[nodiscard]] const std::string& x_display() const { return display_; }
  // The Wayland socket's name, for WAYLAND_DISPLAY.
  [[nodiscard]] const std::string& socket() const { return socket_; }
  // What weston wrote before it named its display (or gave up): for a failure's message.
  [[nodiscard]] const std::string& log() const { return log_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  int log_fd_ = -1;
  std::string runtime_dir_;
  std::string socket_ = "quimbral-test";
  std::string display_;
  std::string log_;
};

}  // namespace qm::testing
