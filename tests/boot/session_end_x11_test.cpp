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

#include "child_process.h"
#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qm::testing::find_on_path;
using qm::testing::program_env;
using qm::testing::Output;
using qm::testing::spawn;
using qm::testing::Started;
using qm::testing::wait_exit;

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

