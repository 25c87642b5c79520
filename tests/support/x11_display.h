#pragma once
// The X server the tests of the real X11 path run against: $QUIMBRAL_TEST_DISPLAY, which
// scripts/test.sh sets to a private Xvfb it starts. Without it those tests skip:
//   const std::string display = qm::testing::test_display();
//   if (display.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qm::testing {

inline constexpr const char* kNoTestDisplay = "QUIMBRAL_TEST_DISPLAY is not set (scripts/test.sh starts an Xvfb for it)";

// The display's name (":99"), or "" when none is set.
[[nodiscard]] inline std::string test_display() {
  const char* display = std::getenv("QUIMBRAL_TEST_DISPLAY");
  return display ? display : "";
}

// Runs `xdotool arguments` against `display`, as a user's keyboard and mouse would act there.
// A failed run fails the test.
inline void xdotool(const std::string& display, const std::string& arguments) {
  const std::string command = "DISPLAY=" + display + " xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// An Xvfb of the test's own (640 × 480), for as long as the object lives, so that what a test
// changes on it (a keyboard layout, an extension left out) never reaches the display the other
// tests use. `arguments` go to Xvfb after the usual ones ("-extension", "RECORD" leaves RECORD
// out). Xvfb picks a free display number and writes it to a pipe once it accepts clients; a
// failed start closes the pipe unwritten and `display()` is "".
// What the server does when its last client leaves. Stays: nothing (-noreset), as the tests'
// display. Ends: it exits (-terminate), as a server started without -noreset resets then (xinit,
// a kiosk), only for good, so a client that leaves it with no client for a moment loses it
// whatever the timing.
enum class LastClientLeaves { Stays, Ends };

class PrivateXServer {
 public:
  explicit PrivateXServer(const std::vector<std::string>& arguments = {},
                          std::chrono::milliseconds patience = std::chrono::seconds(20),
                          LastClientLeaves last_client = LastClientLeaves::Stays) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp",
                                  last_client == LastClientLeaves::Stays ? "-noreset" : "-terminate"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    pollfd fd{fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&fd, 1, static_cast<int>(patience.count())) > 0 && ::read(fds[0], &c, 1) == 1 &&
           c != '\n') {
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Whether the server is still running (it has not exited by itself).
  [[nodiscard]] bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qm::testing
