#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/permissions.h"

using qm::platform::LinuxPermissionProvider;
using qm::platform::ScriptedPermissionProvider;
using namespace std::chrono_literals;

namespace {

// A TCP "X server" on 127.0.0.1:6000+n that accepts connections and never answers.
class SilentXServer {
 public:
  SilentXServer() {
    for (int n = 150; n < 250 && fd_ < 0; ++n) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) {
        fd_ = fd;
        display_ = "127.0.0.1:" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentXServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
};

std::optional<std::string> test_display() {
  const char* display = std::getenv("QUIMBRAL_TEST_DISPLAY");
  if (!display || !*display) return std::nullopt;
  return std::string(display);
}

}  // namespace

TEST(LinuxPermissions, NoDisplayMeansNotGranted) {
  LinuxPermissionProvider provider(":987");
  EXPECT_FALSE(provider.screen_recording_granted());
  EXPECT_FALSE(provider.accessibility_granted());
  EXPECT_FALSE(provider.request_screen_recording());
  EXPECT_FALSE(provider.request_accessibility());

  const char* saved = std::getenv("DISPLAY");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("DISPLAY");
  LinuxPermissionProvider from_environment;
  EXPECT_FALSE(from_environment.screen_recording_granted());
  EXPECT_FALSE(from_environment.accessibility_granted());
  if (restore) ::setenv("DISPLAY", restore->c_str(), 1);
}

TEST(LinuxPermissions, AServerThatNeverAnswersTimesOut) {
  SilentXServer server;
  ASSERT_FALSE(server.display().empty());
  LinuxPermissionProvider provider(server.display(), 150ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(provider.screen_recording_granted());
  EXPECT_FALSE(provider.accessibility_granted());
  // While the first checks still hang, later ones answer at once instead of adding threads.
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(provider.screen_recording_granted());
  EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(LinuxPermissions, ARealDisplayGrantsBoth) {
  const auto display = test_display();
  if (!display) GTEST_SKIP() << "QUIMBRAL_TEST_DISPLAY is not set";
  LinuxPermissionProvider provider(*display, 2000ms);
  EXPECT_TRUE(provider.screen_recording_granted());
  EXPECT_TRUE(provider.accessibility_granted());
  EXPECT_TRUE(provider.request_accessibility()) << "a request only checks again";
}

// Each check opens a fresh connection right after the last one closed, which the X server
// now and then drops at once; that must not read as a missing permission.
TEST(LinuxPermissions, ChecksBackToBackAllGrant) {
  const auto display = test_display();
  if (!display) GTEST_SKIP() << "QUIMBRAL_TEST_DISPLAY is not set";
  LinuxPermissionProvider provider(*display, 2000ms);
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(provider.screen_recording_granted()) << "check " << i;
    EXPECT_TRUE(provider.accessibility_granted()) << "check " << i;
  }
}

TEST(LinuxPermissions, ThereIsNoPrivacyPane) {
  LinuxPermissionProvider provider(":987");
  auto opened = provider.open_privacy_pane("Privacy_Accessibility");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
}

TEST(ScriptedPermissions, FollowsTheScriptThenRepeatsTheLastAnswer) {
  ScriptedPermissionProvider provider;
  provider.screen_recording.answers = {false, true};
  provider.accessibility.then = true;
  EXPECT_FALSE(provider.screen_recording_granted());
  EXPECT_TRUE(provider.screen_recording_granted());
  EXPECT_TRUE(provider.screen_recording_granted());
  EXPECT_TRUE(provider.accessibility_granted());
  EXPECT_EQ(provider.total_checks(), 4);
}
