#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/login_autostart_xdg.h"
#include "temp_dir.h"

using namespace qm::platform;

TEST(LoginAutostartTest, WhereTheEntryGoes) {
  const struct {
    std::optional<std::string> xdg, home;
    std::optional<std::string> entry;
  } cases[] = {
      {"/c", "/home/u", "/c/autostart/app.quimbral.Quimbral.desktop"},
      {std::nullopt, "/home/u", "/home/u/.config/autostart/app.quimbral.Quimbral.desktop"},
      {"relative", "/home/u", "/home/u/.config/autostart/app.quimbral.Quimbral.desktop"},
      {"", "/home/u", "/home/u/.config/autostart/app.quimbral.Quimbral.desktop"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    const auto entry = autostart_entry_path(c.xdg, c.home, "app.quimbral.Quimbral");
    EXPECT_EQ(entry ? std::optional<std::string>(entry->string()) : std::nullopt, c.entry);
  }
}

// Turning it on writes the entry, which runs this program; turning it off removes it; the entry
// is the setting, read back from the folder.
TEST(LoginAutostartTest, TheEntryAppearsAndGoes) {
  qm::testing::TempDir dir;
  const auto entry = *autostart_entry_path((dir.path() / "config").string(), std::nullopt, "app.quimbral.Quimbral");
  XdgLoginAutostart autostart(entry, "/opt/Quimbral $HOME/bin/quimbral");
  EXPECT_FALSE(autostart.enabled()) << "off by default";

  EXPECT_EQ(autostart.set_enabled(true), std::nullopt);
  ASSERT_TRUE(std::filesystem::is_regular_file(entry));
  EXPECT_TRUE(autostart.enabled());
  EXPECT_TRUE(XdgLoginAutostart(entry, "/x").enabled()) << "a later start reads the same setting";
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/opt/Quimbral \\$HOME/bin/quimbral\" --background\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);

  EXPECT_EQ(autostart.set_enabled(true), std::nullopt) << "again: still one entry";
  EXPECT_EQ(autostart.set_enabled(false), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(autostart.enabled());
  EXPECT_EQ(autostart.set_enabled(false), std::nullopt) << "off when already off is no error";
}

// An entry an earlier version wrote starts the program without --background: it still counts as
// on, and the next time the switch is turned on the entry gains the option.
TEST(LoginAutostartTest, AnEarlierEntryStaysOnAndGainsTheOptionOnTheNextWrite) {
  qm::testing::TempDir dir;
  const auto entry = *autostart_entry_path((dir.path() / "config").string(), std::nullopt, "app.quimbral.Quimbral");
  std::filesystem::create_directories(entry.parent_path());
  const std::string earlier =
      "[Desktop Entry]\nType=Application\nName=Quimbral\nExec=\"/usr/bin/quimbral\"\nTerminal=false\n";
  std::ofstream(entry) << earlier;
  XdgLoginAutostart autostart(entry, "/usr/bin/quimbral");
  EXPECT_TRUE(autostart.enabled());
  std::stringstream kept;
  kept << std::ifstream(entry).rdbuf();
  EXPECT_EQ(kept.str(), earlier) << "reading the setting rewrote the entry";
  EXPECT_EQ(autostart.set_enabled(true), std::nullopt);
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/usr/bin/quimbral\" --background\n"), std::string::npos) << text.str();
}

TEST(LoginAutostartTest, AFolderThatCannotBeMadeIsReported) {
  qm::testing::TempDir dir;
  std::ofstream(dir.path() / "config") << "a file where the folder should be";
  XdgLoginAutostart autostart(dir.path() / "config" / "autostart" / "q.desktop", "/usr/bin/quimbral");
  const auto error = autostart.set_enabled(true);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("could not make"), std::string::npos) << *error;
  EXPECT_FALSE(autostart.enabled());
  EXPECT_TRUE(XdgLoginAutostart(std::nullopt, "/q").set_enabled(true)) << "no folder at all";
}

// The entry runs at every login, so it is never written where another user could change it: an
// autostart folder that is a link to another user's folder, or one that others can write to.
// The other user's folder is made by chown, which needs root (CI runs as root).
TEST(LoginAutostartTest, AnotherUsersFolderGetsNoEntry) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs chown (root)";
  qm::testing::TempDir dir;
  const auto theirs = dir.path() / "theirs";
  std::filesystem::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
  const auto config = dir.path() / "config";
  std::filesystem::create_directories(config);
  std::filesystem::create_symlink(theirs, config / "autostart");
  XdgLoginAutostart linked(config / "autostart" / "q.desktop", "/usr/bin/quimbral");
  EXPECT_EQ(linked.set_enabled(true).value_or("(written)"),
            "will not write the autostart entry: the folder " + (config / "autostart").string() + " (a link to " +
                theirs.string() + ") belongs to another user (uid 12345)");
  EXPECT_FALSE(std::filesystem::exists(theirs / "q.desktop"));
  EXPECT_FALSE(linked.enabled());

  const auto open = dir.path() / "open" / "autostart";
  std::filesystem::create_directories(open);
  ::chmod(open.c_str(), 0777);
  XdgLoginAutostart writable(open / "q.desktop", "/usr/bin/quimbral");
  EXPECT_EQ(writable.set_enabled(true).value_or("(written)"),
            "will not write the autostart entry: the folder " + open.string() +
                " can be written by other users (mode 0777)");
  EXPECT_FALSE(std::filesystem::exists(open / "q.desktop"));
}
