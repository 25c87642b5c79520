// Start-up in a Wayland session, under weston's headless back end and its XWayland: the real
// permission provider against the X display XWayland gives X11 programs there. Skips where weston
// is not installed (scripts/test.sh installs it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/permissions_linux.h"
#include "startup_fixture.h"
#include "wayland_display.h"

using namespace qm::startup;
using namespace std::chrono_literals;
using qm::startup::testing::StartupHarness;

namespace {

// Sets an environment variable for the life of the object, and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace

// weston's XWayland refuses a grab of its root window. Start-up knows the session for Wayland's,
// so the page can say why the screen cannot be read instead of offering a Grant that cannot grant.
TEST(StartupUnderWayland, TheRefusedScreenGrabIsKnownForTheSessions) {
  const qm::testing::HeadlessWeston weston;
  if (!weston.available()) GTEST_SKIP() << "weston is not installed (Debian: weston, xwayland)";
  ASSERT_FALSE(weston.x_display().empty()) << "weston named no X display:\n" << weston.log();
  const ScopedEnvironment wayland("WAYLAND_DISPLAY", weston.socket());

  StartupHarness h;
  // XWayland starts when the first X client connects: the first reading waits for it.
  h.provider = std::make_shared<qm::platform::LinuxPermissionProvider>(weston.x_display(), 20s);
  h.build();
  const StartupSnapshot snapshot = h.startup->snapshot();
  EXPECT_EQ(snapshot.session, qm::platform::DisplaySession::Wayland);
  EXPECT_EQ(snapshot.stage, StartupStageKind::PermissionCheck);
  EXPECT_EQ(snapshot.screen_recording, PermissionStatus::NotGranted) << "this XWayland let its root be read";
  // The same connection grabbed a key: the refusal is XWayland's, not a server that was not there.
  EXPECT_EQ(snapshot.accessibility, PermissionStatus::Granted) << snapshot.accessibility_hint;
  EXPECT_EQ(h.startup->stage().kind(), StartupStageKind::PermissionCheck);
}
