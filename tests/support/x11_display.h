#pragma once
// The X server the tests of the real X11 path run against: $QUIMBRAL_TEST_DISPLAY, which
// scripts/test.sh sets to a private Xvfb it starts. Without it those tests skip:
//   const std::string display = qm::testing::test_display();
//   if (display.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace qm::testing
