#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "log/tracing.h"
#include "log_capture.h"

using namespace qm::debug;
using namespace std::chrono_literals;

TEST(TracingSetupTest, UnwritableLogDirectoryFallsBackToConsole) {
  EXPECT_TRUE(installed_log_dir().empty());
  DebugEventFeed feed;
  qm::testing::LogCapture capture;
  TracingOptions options;
  options.log_dir = "/proc/qm-no-such-dir/logs";
  options.quimbral_log = "x=loud";
  init_tracing(feed, options);
  const auto init = capture.with_message("Desktop VEXA tracing initialized");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_FALSE(init[0].value("log_dir"));
  EXPECT_EQ(init[0].value("source"), "Default");
  const auto unavailable = capture.with_message("Desktop VEXA file logging unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_TRUE(unavailable[0].value("error")->starts_with("failed to initialize /proc/qm-no-such-dir/logs: "));
  const auto invalid = capture.with_message("Ignoring invalid tracing filter override");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].value("env"), "QUIMBRAL_VEXA_LOG");
  EXPECT_EQ(invalid[0].value("fallback_filter"), kDefaultFilter);
  // The diagnostics report the directory the pipeline was given, even when its file failed.
  EXPECT_EQ(installed_log_dir(), std::filesystem::path("/proc/qm-no-such-dir/logs"));

  // The pipeline is in force: filtered events never reach the feed.
  qm::log::debug("qt.qpa.xcb", "noise", {{"user_event", "hidden"}});
  qm::log::info("quimbral_desktop_vexa::boot", "shown", {{"user_event", "Visible."}});
  EXPECT_EQ(feed.latest(), "Visible.");
  // A second set-up changes nothing.
  DebugEventFeed other;
  init_tracing(other, options);
  qm::log::info("quimbral_desktop_vexa::boot", "again", {{"user_event", "Still first."}});
  EXPECT_EQ(feed.latest(), "Still first.");
  EXPECT_EQ(other.latest(), std::nullopt);
  EXPECT_EQ(installed_log_dir(), std::filesystem::path("/proc/qm-no-such-dir/logs"));
}

// Qt ends the process after a fatal message. The reason must reach standard error and the log
// file first, also when the filter drops Qt's own targets.
TEST(TracingSetupTest, FatalQtMessageIsReportedBeforeTheProcessEnds) {
  // The dying child starts afresh, so its set-up is this test's alone; it finds the folder the
  // parent chose in the environment it inherits.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kDirEnv = "QM_TRACING_FATAL_TEST_DIR";
  if (!std::getenv(kDirEnv)) {
    const auto chosen = std::filesystem::temp_directory_path() / ("qm-tracing-fatal-" + std::to_string(::getpid()));
    std::filesystem::remove_all(chosen);
    ::setenv(kDirEnv, chosen.c_str(), 1);
  }
  const std::filesystem::path dir = std::getenv(kDirEnv);
  EXPECT_DEATH(
      {
        DebugEventFeed feed;
        TracingOptions options;
        options.log_dir = dir;
        options.quimbral_log = "quimbral_desktop_vexa=info";
        init_tracing(feed, options);
        qFatal("no platform plugin could be initialized");
      },
      "Quimbral stopped on a fatal error: no platform plugin could be initialized");
  std::string logged;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    logged += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(logged.find("Fatal error from the UI framework"), std::string::npos) << logged;
  EXPECT_NE(logged.find("error=no platform plugin could be initialized"), std::string::npos) << logged;
  std::filesystem::remove_all(dir);
}
