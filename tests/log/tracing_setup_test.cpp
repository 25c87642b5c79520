#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "log/tracing.h"

using namespace qm::debug;
using namespace std::chrono_literals;

TEST(TracingSetupTest, UnwritableLogDirectoryFallsBackToConsole) {
  EXPECT_TRUE(installed_log_dir().empty());
  DebugEventFeed feed;
  qm::log::ScopedCapture capture;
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
