// The tray on a real X display whose tray host starts after the program, goes away and comes
// back, as a panel at login and a restarted panel do. The tests run Qt on its xcb plugin against
// an X server of their own, so the host never reaches the other tests' display.
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <signal.h>
#include <sys/wait.h>

#include "boot/tray_task.h"
#include "core/qt_executor.h"
#include "platform/linux/tray_host_x11.h"
#include "child_process.h"
#include "temp_dir.h"
#include "tray_host.h"
#include "x11_display.h"

namespace {

using namespace std::chrono_literals;

qm::testing::PrivateXServer* g_server = nullptr;

constexpr int kPatienceMs = 10'000;  // bounds a failing wait only

struct NoCommands final : qm::boot::TrayCommands {
  void show_main_window() override {}
  void select_settings_tab() override {}
  void trigger_lookup(double, double) override {}
  void quit() override {}
};

qm::boot::TrayCommandTargets no_targets() {
  static NoCommands commands;
  return {.commands = commands, .pointer = nullptr};
}

TEST(TrayHostX11, ATrayHostThatStartsLaterGetsTheIconAndAgainWhenItComesBack) {
  ASSERT_NE(g_server, nullptr);
  const std::string display = g_server->display();
  qm::core::QtMainExecutor main;
  const std::unique_ptr<qm::platform::TrayHostWatch> watch = qm::platform::start_x11_tray_host_watch(main);
  qm::boot::TrayKeeper keeper(main, *watch, no_targets());
  keeper.start();
  EXPECT_FALSE(watch->present());
  EXPECT_FALSE(keeper.shown()) << "no host yet: no tray";

  std::optional<qm::testing::TestTrayHost> host(std::in_place, display);
  ASSERT_TRUE(host->hosting());
  EXPECT_TRUE(QTest::qWaitFor([&] { return keeper.shown(); }, kPatienceMs)) << "the tray was not made for the new host";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !host->dock_requests().empty(); }, kPatienceMs))
      << "the icon did not ask the host to dock it";

  host.reset();  // the panel quits
  EXPECT_TRUE(QTest::qWaitFor([&] { return !keeper.shown(); }, kPatienceMs)) << "the tray outlived its host";
  EXPECT_FALSE(watch->present());

  qm::testing::TestTrayHost again(display);  // and comes back
  ASSERT_TRUE(again.hosting());
  EXPECT_TRUE(QTest::qWaitFor([&] { return keeper.shown(); }, kPatienceMs)) << "the tray did not come back";
  EXPECT_TRUE(QTest::qWaitFor([&] { return again.dock_requests().size() == 1; }, kPatienceMs))
      << "the new icon did not dock, or docked twice";

  keeper.stop();
  EXPECT_FALSE(keeper.shown());
}

// A host that was there before the program: the tray is made at once, as before.
TEST(TrayHostX11, AHostAlreadyRunningGetsTheIconAtTheStart) {
  const std::string display = g_server->display();
  qm::testing::TestTrayHost host(display);
  ASSERT_TRUE(host.hosting());
  qm::core::QtMainExecutor main;
  const std::unique_ptr<qm::platform::TrayHostWatch> watch = qm::platform::start_x11_tray_host_watch(main);
  qm::boot::TrayKeeper keeper(main, *watch, no_targets());
  keeper.start();
  EXPECT_TRUE(keeper.shown());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !host.dock_requests().empty(); }, kPatienceMs));
}

// A desktop shortcut's first press after login: `quimbral --lookup` with nothing running starts
// the program in the tray (its window would cover the word) and looks up once start-up is Ready,
// at the pointer as it is then.
TEST(TrayHostX11, ALookupLaunchLooksUpAtReadyFromTheTray) {
  const std::string display = g_server->display();
  qm::testing::TestTrayHost host(display);
  ASSERT_TRUE(host.hosting());
  qm::testing::xdotool(display, "mousemove 123 45");
  qm::testing::TempDir dir;
  auto program = qm::testing::spawn({QUIMBRAL_BINARY, "--lookup"}, qm::testing::program_env(display, dir.path()));
  ASSERT_TRUE(program) << "the program did not start";
  qm::testing::Output output(program->output);
  const bool looked_up = output.wait_for("Lookup trigger requested", 60s);
  const bool stayed_closed = output.wait_for("Started in the tray; the main window stays closed", 30s);
  ::kill(program->pid, SIGTERM);
  auto status = qm::testing::wait_exit(program->pid, 60s);
  if (!status) {
    ::kill(program->pid, SIGKILL);
    status = qm::testing::wait_exit(program->pid, 10s);
  }
  output.read_to_end(5s);
  const std::string& text = output.text();
  ASSERT_TRUE(looked_up) << text;
  EXPECT_TRUE(stayed_closed) << text;
  const auto ready = text.find("Startup is Ready; running the command-line lookup that waited for it");
  ASSERT_NE(ready, std::string::npos) << text;
  const auto trigger = text.find("Lookup trigger requested", ready);
  ASSERT_NE(trigger, std::string::npos) << text;
  EXPECT_NE(text.find("cursor=123,45", trigger), std::string::npos) << "not at the pointer:\n" << text;
  EXPECT_EQ(text.find("Hotkey ignored until startup is Ready."), std::string::npos) << text;
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << text;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qm::testing::PrivateXServer server;
  if (server.display().empty()) {
    std::fprintf(stderr, "the private Xvfb did not start\n");
    return 1;
  }
  g_server = &server;
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication application(argc, argv);
  const int status = RUN_ALL_TESTS();
  g_server = nullptr;
  return status;
}
