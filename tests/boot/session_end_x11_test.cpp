// The end of a desktop session as the program meets it: the X server goes away and SIGTERM comes
// within a few milliseconds, in either order. Each run starts a private Xvfb and the real program
// on it, waits for the program to be up (a log line), ends the session, and waits for the
// program's exit. Every run must end with an exit of its own (no crash, no sanitizer report), with
// the status its log gives, after the ordered shutdown wrote its last line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A started program: its pid, and the read end of the pipe its stdout and stderr go to.
struct Started {
  pid_t pid = -1;
  int output = -1;
};

std::optional<Started> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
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
    const auto deadline = Clock::now() + patience;
    while (text_.find(text) == std::string::npos) {
      if (!read_some(deadline)) return text_.find(text) != std::string::npos;
    }
    return true;
  }
  // Everything until the writer closes the pipe (the program and its children have exited).
  void read_to_end(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (read_some(deadline)) {
    }
  }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  bool read_some(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds patience) {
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

std::optional<std::string> find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// A private X server, so that the test can take it away.
struct PrivateDisplay {
  std::optional<Started> server;
  std::optional<Output> log;
  std::string display;

  bool start(const std::string& xvfb) {
    int display_fds[2];
    if (::pipe2(display_fds, O_CLOEXEC) != 0) return false;
    server = spawn({xvfb, "-displayfd", "3", "-screen", "0", "1440x900x24", "-nolisten", "tcp", "-noreset"},
                   {"PATH=/usr/bin:/bin"}, display_fds[1]);
    ::close(display_fds[1]);
    if (!server) {
      ::close(display_fds[0]);
      return false;
    }
    log.emplace(server->output);
    // Xvfb writes its display number once it accepts clients.
    Output number(display_fds[0]);
    if (!number.wait_for("\n", 30s)) return false;
    display = ":" + number.text().substr(0, number.text().find('\n'));
    return true;
  }
  void kill_now() {
    if (server && server->pid > 0) ::kill(server->pid, SIGKILL);
  }
  ~PrivateDisplay() {
    if (server && server->pid > 0) {
      ::kill(server->pid, SIGKILL);
      (void)wait_exit(server->pid, 10s);
    }
  }
};

enum class Order { DisplayThenSignal, SignalThenDisplay };

struct RunResult {
  std::optional<int> wait_status;
  std::string output;
};

// When the second event of a logout comes: at once behind the first, or once the program has said
// that it took the first (so it arrives in the middle of the shutdown that the first began).
enum class Second { AtOnce, OnceTheFirstIsSeen };

// The environment of a program on `display` whose settings (and log folder) are under `dir`.
std::vector<std::string> program_env(const std::string& display, const fs::path& dir) {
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

RunResult end_session(const std::string& xvfb, Order order, Second second) {
  RunResult result;
  PrivateDisplay x;
  if (!x.start(xvfb)) {
    ADD_FAILURE() << "the private Xvfb did not start";
    return result;
  }
  qm::testing::TempDir dir;
  auto program = spawn({QUIMBRAL_BINARY}, program_env(x.display, dir.path()));
  if (!program) {
    ADD_FAILURE() << "the program did not start";
    return result;
  }
  Output output(program->output);
  if (!output.wait_for("Settings save worker starting", 60s)) {
    ::kill(program->pid, SIGKILL);
    (void)wait_exit(program->pid, 10s);
    ADD_FAILURE() << "the program did not come up:\n" << output.text();
    return result;
  }
  const auto first_seen = [&](const char* line) {
    if (second == Second::OnceTheFirstIsSeen && !output.wait_for(line, 30s)) {
      ADD_FAILURE() << "the program did not log \"" << line << "\":\n" << output.text();
    }
  };
  if (order == Order::DisplayThenSignal) {
    x.kill_now();
    first_seen("X display connection lost");
    ::kill(program->pid, SIGTERM);
  } else {
    ::kill(program->pid, SIGTERM);
    first_seen("Termination signal received");
    x.kill_now();
  }
  result.wait_status = wait_exit(program->pid, 60s);
  if (!result.wait_status) {
    ::kill(program->pid, SIGKILL);
    (void)wait_exit(program->pid, 10s);
  }
  output.read_to_end(5s);
  result.output = output.text();
  return result;
}

TEST(SessionEnd, TheDisplayAndSigtermEndTheProgramInOrderEitherWayRound) {
  const auto xvfb = find_on_path("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
  const struct {
    const char* description;
    Order order;
  } orders[] = {{"the X server dies, then SIGTERM", Order::DisplayThenSignal},
                {"SIGTERM, then the X server dies", Order::SignalThenDisplay}};
  const struct {
    const char* description;
    Second second;
  } seconds[] = {{"at once", Second::AtOnce}, {"once the first is logged", Second::OnceTheFirstIsSeen}};
  constexpr int kRepetitions = 4;
  for (const auto& o : orders) {
    for (const auto& when : seconds) {
      for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        SCOPED_TRACE(std::string(o.description) + ", the second " + when.description + ", run " +
                     std::to_string(repetition + 1));
        const RunResult run = end_session(*xvfb, o.order, when.second);
        if (::testing::Test::HasFailure()) return;
        ASSERT_TRUE(run.wait_status) << "the program did not exit within 60 s:\n" << run.output;
        const int status = *run.wait_status;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ":\n"
                                       << run.output;
        const int code = WEXITSTATUS(status);
        // 0 when SIGTERM's quit got there first, 1 when the lost display did; the last line says which.
        EXPECT_TRUE(code == 0 || code == 1) << code << ":\n" << run.output;
        EXPECT_NE(run.output.find("Shutdown finished operation=shutdown exit_status=" + std::to_string(code)),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(run.output.find("saving pending work") != std::string::npos) << run.output;
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "Segmentation fault"}) {
          EXPECT_EQ(run.output.find(report), std::string::npos) << report << ":\n" << run.output;
        }
      }
    }
  }
}

}  // namespace

// The terminal or pipe the program was started from goes away (a closed terminal, `quimbral | head`):
// its next log line meets no reader. That must be an error the logger drops, not SIGPIPE, so the
// end that follows still saves and writes its last line to the log file.
TEST(SessionEnd, AnOutputWithNoReaderLeavesTheOrderedEnd) {
  const auto xvfb = find_on_path("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
  PrivateDisplay x;
  ASSERT_TRUE(x.start(*xvfb)) << "the private Xvfb did not start";
  qm::testing::TempDir dir;
  auto program = spawn({QUIMBRAL_BINARY}, program_env(x.display, dir.path()));
  ASSERT_TRUE(program) << "the program did not start";
  Output output(program->output);
  if (!output.wait_for("Settings save worker starting", 60s)) {
    ::kill(program->pid, SIGKILL);
    (void)wait_exit(program->pid, 10s);
    FAIL() << "the program did not come up:\n" << output.text();
  }
  output.close();
  ::kill(program->pid, SIGTERM);  // "Termination signal received" is written to the closed pipe
  const auto status = wait_exit(program->pid, 60s);
  if (!status) {
    ::kill(program->pid, SIGKILL);
    (void)wait_exit(program->pid, 10s);
    FAIL() << "the program did not exit within 60 s";
  }
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::string logged;
  for (const auto& entry : fs::directory_iterator(dir.path() / "q" / "logs")) {
    std::ifstream in(entry.path());
    logged += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(logged.find("Termination signal received"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Shutdown finished operation=shutdown exit_status=0"), std::string::npos) << logged;
}

