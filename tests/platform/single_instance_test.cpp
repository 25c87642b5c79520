#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "log/log.h"
#include "platform/single_instance.h"

using namespace qm::platform;
using namespace std::chrono_literals;

TEST(SingleInstanceTest, SocketNamesFollowTheDirectory) {
  const struct { const char* dir; const char* name; } cases[] = {
      {"/tmp/q", "/tmp/quimbral-vexa-dcea7b4d1db6cebe.sock"},
      {"/tmp//q/.", "/tmp/quimbral-vexa-dcea7b4d1db6cebe.sock"},
      {"/tmp/q/", "/tmp/quimbral-vexa-dcea7b4d1db6cebe.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(socket_path_for(c.dir).native(), c.name);
  }
  EXPECT_NE(socket_path_for("/tmp/q"), socket_path_for("/tmp/r"));
  EXPECT_NE(socket_path_for("/tmp/q"), socket_path_for("/tmpq")) << "component lengths are mixed in";
  EXPECT_NE(socket_path_for("./q"), socket_path_for("q")) << "a leading dot counts";
  const std::string name = socket_path_for("").filename().native();
  EXPECT_EQ(name.size(), std::string("quimbral-vexa-").size() + 16 + 5);
}

TEST(SingleInstanceTest, SecondLaunchPingsTheFirst) {
  const auto path = socket_path_for("/tmp/qm-single-instance-test-" + std::to_string(::getpid()));
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto first = acquire(path, std::move(tx));
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::filesystem::exists(path));
  for (int i = 0; i < 3; ++i) {
    auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
    EXPECT_FALSE(acquire(path, std::move(tx2))) << "launch " << i;
    EXPECT_EQ(rx.recv_for(5s).status, qm::core::ReceiveStatus::Message);
  }
}

TEST(SingleInstanceTest, StaleSocketFileIsReplaced) {
  const auto path = socket_path_for("/tmp/qm-single-instance-stale-" + std::to_string(::getpid()));
  {
    // A socket file nobody listens on, as a crash leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  qm::log::ScopedCapture capture;
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto guard = acquire(path, std::move(tx));
  ASSERT_TRUE(guard);
  EXPECT_TRUE(capture.contains("Single-instance socket bound"));
  auto [tx2, rx2] = qm::core::make_channel<ActivationRequest>();
  EXPECT_FALSE(acquire(path, std::move(tx2)));
}

TEST(SingleInstanceTest, BindFailureRunsUnguarded) {
  const std::filesystem::path path = "/proc/qm-no-such-dir/quimbral-vexa-0000000000000000.sock";
  qm::log::ScopedCapture capture;
  auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
  auto guard = acquire(path, std::move(tx));
  ASSERT_TRUE(guard);
  EXPECT_TRUE(capture.contains("Could not bind single-instance socket; continuing without the guard"));
  EXPECT_EQ(rx.recv_for(1s).status, qm::core::ReceiveStatus::Closed) << "no listener holds the sender";
}

TEST(SingleInstanceTest, GuardRemovesTheSocketFile) {
  const auto path = socket_path_for("/tmp/qm-single-instance-drop-" + std::to_string(::getpid()));
  {
    auto [tx, rx] = qm::core::make_channel<ActivationRequest>();
    auto guard = acquire(path, std::move(tx));
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}
