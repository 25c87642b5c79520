// The program started on an X server of its own that has no other client, as under xinit, in a
// kiosk or on a test display started without -noreset: the server resets (here: ends) once its
// last client leaves, so the connection that tries the display before Qt starts must stay open
// until Qt's own is up.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"
#include "x11_display.h"

namespace {

using namespace std::chrono_literals;
using qm::testing::LastClientLeaves;

TEST(FreshDisplay, TheProgramStartsOnAServerThatEndsWithItsLastClient) {
  if (!qm::testing::find_on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  qm::testing::PrivateXServer x({}, 20s, LastClientLeaves::Ends);
  ASSERT_FALSE(x.display().empty()) << "the private Xvfb did not start";
  qm::testing::TempDir dir;
  auto program = qm::testing::spawn({QUIMBRAL_BINARY}, qm::testing::program_env(x.display(), dir.path()));
  ASSERT_TRUE(program) << "the program did not start";
  qm::testing::Output output(program->output);
  const bool up = output.wait_for("Settings save worker starting", 60s);
  if (up) ::kill(program->pid, SIGTERM);
  auto status = qm::testing::wait_exit(program->pid, 60s);
  if (!status) {
    ::kill(program->pid, SIGKILL);
    status = qm::testing::wait_exit(program->pid, 10s);
  }
  output.read_to_end(5s);
  ASSERT_TRUE(up) << "the program did not come up:\n" << output.text();
  ASSERT_TRUE(status && WIFEXITED(*status)) << "ended by a signal:\n" << output.text();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << output.text();
  EXPECT_NE(output.text().find("Shutdown finished operation=shutdown exit_status=0"), std::string::npos) << output.text();
  EXPECT_EQ(output.text().find("no Qt platform plugin could be initialized"), std::string::npos) << output.text();
}

// A display that lets its first connection through to a real X server and closes every later one
// at once: the program's trial of the display gets through, Qt's own connection does not. It
// listens on the socket file of a display number nobody uses (xcb tries the abstract socket of
// that name first, finds nobody there, and comes to the file).
class FirstConnectionOnlyDisplay {
 public:
  explicit FirstConnectionOnlyDisplay(const std::string& real_display) : real_(real_display.substr(1)) {
    for (int number = 480; number < 560 && listener_ < 0; ++number) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      if (std::filesystem::exists(path) || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = address_of(path);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) {
        listener_ = fd;
        path_ = path;
        display_ = ":" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~FirstConnectionOnlyDisplay() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    ::close(wake_);
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  FirstConnectionOnlyDisplay(const FirstConnectionOnlyDisplay&) = delete;
  FirstConnectionOnlyDisplay& operator=(const FirstConnectionOnlyDisplay&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  static sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
  }

  // Passes bytes both ways for the first connection until either side closes; refuses the rest.
  void serve() {
    int client = -1;
    int server = -1;
    for (;;) {
      std::array<pollfd, 4> fds{{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) break;
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0 && !first_taken_) {
          first_taken_ = true;
          client = accepted;
          server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const sockaddr_un address = address_of("/tmp/.X11-unix/X" + real_);
          if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(server);
            server = -1;
          }
        } else if (accepted >= 0) {
          ::close(accepted);  // every later connection: refused
        }
      }
      const bool client_done = client >= 0 && fds[2].revents && !pass(client, server);
      const bool server_done = server >= 0 && fds[3].revents && !pass(server, client);
      if (client_done || server_done) {
        ::close(client);
        ::close(server);
        client = server = -1;
      }
    }
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }

  static bool pass(int from, int to) {
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0 || to < 0) return false;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(to, buffer + written, static_cast<std::size_t>(n - written));
      if (w <= 0) return false;
      written += w;
    }
    return true;
  }

  std::string real_;  // the real display's number
  std::string display_;
  std::string path_;
  int listener_ = -1;
  int wake_ = ::eventfd(0, EFD_CLOEXEC);
  bool first_taken_ = false;
  std::thread thread_;
};

// Qt cannot connect where the display answered the program's own trial: the start ends as any
// failed start does, one line naming the display and status 1, not in Qt's abort with its advice
// to reinstall.
TEST(FreshDisplay, AConnectionQtCannotMakeEndsTheStartNamingTheDisplay) {
  if (!qm::testing::find_on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  qm::testing::PrivateXServer x;
  ASSERT_FALSE(x.display().empty()) << "the private Xvfb did not start";
  FirstConnectionOnlyDisplay display(x.display());
  ASSERT_FALSE(display.display().empty()) << "no free display number for the stand-in";
  qm::testing::TempDir dir;
  auto program = qm::testing::spawn({QUIMBRAL_BINARY}, qm::testing::program_env(display.display(), dir.path()));
  ASSERT_TRUE(program) << "the program did not start";
  qm::testing::Output output(program->output);
  auto status = qm::testing::wait_exit(program->pid, 60s);
  if (!status) {
    ::kill(program->pid, SIGKILL);
    status = qm::testing::wait_exit(program->pid, 10s);
  }
  output.read_to_end(5s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << "ended by a signal:\n" << output.text();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << output.text();
  EXPECT_NE(output.text().find("Quimbral cannot start: Qt could not connect to the X display " + display.display() + "."),
            std::string::npos)
      << output.text();
  EXPECT_EQ(output.text().find("Reinstalling"), std::string::npos) << output.text();
}

}  // namespace
