#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "boot/command_line.h"
#include "boot/log_env.h"
#include "boot/private_folders.h"
#include "log_capture.h"
#include "temp_dir.h"

using qm::boot::CommandLine;
using qm::boot::LaunchRequest;
using Action = CommandLine::Action;

TEST(CommandLineTest, OptionsTable) {
  const struct {
    const char* description;
    QStringList arguments;
    Action action;
    LaunchRequest request;
    const char* text_has;
  } cases[] = {
      {"no options start the program", {"/usr/bin/quimbral"}, Action::Run, LaunchRequest::Start, ""},
      {"--lookup", {"quimbral", "--lookup"}, Action::Run, LaunchRequest::Lookup, ""},
      {"--show", {"quimbral", "--show"}, Action::Run, LaunchRequest::Show, ""},
      {"--help prints the options", {"/opt/q/bin/quimbral", "--help"}, Action::PrintAndExit, LaunchRequest::Start,
       "Usage: quimbral [options]"},
      {"-h too", {"quimbral", "-h"}, Action::PrintAndExit, LaunchRequest::Start, "--lookup"},
      {"--help wins over a request", {"quimbral", "--lookup", "--help"}, Action::PrintAndExit, LaunchRequest::Start, "--show"},
      {"--version", {"quimbral", "--version"}, Action::PrintAndExit, LaunchRequest::Start, "quimbral 0."},
      {"an unknown option", {"quimbral", "--lokup"}, Action::Fail, LaunchRequest::Start, "Unknown option 'lokup'"},
      {"a stray argument", {"quimbral", "word"}, Action::Fail, LaunchRequest::Start, "unexpected argument 'word'"},
      {"both requests", {"quimbral", "--lookup", "--show"}, Action::Fail, LaunchRequest::Start, "exclude each other"},
      {"--background: a start at login", {"quimbral", "--background"}, Action::Run, LaunchRequest::Background, ""},
      {"--help names --background", {"quimbral", "--help"}, Action::PrintAndExit, LaunchRequest::Start, "--background"},
      {"--background with --show", {"quimbral", "--background", "--show"}, Action::Fail, LaunchRequest::Start,
       "--background and --show exclude each other"},
      {"--background with --lookup", {"quimbral", "--lookup", "--background"}, Action::Fail, LaunchRequest::Start,
       "--background and --lookup exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const CommandLine line = qm::boot::parse_command_line(c.arguments);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.request, c.request);
    EXPECT_NE(line.text.find(c.text_has), std::string::npos) << line.text;
    if (c.action == Action::Fail) { EXPECT_NE(line.text.find("quimbral --help"), std::string::npos) << "no way on"; }
  }
  EXPECT_EQ(qm::boot::kUsageExitStatus, 2);
}

TEST(LogColourTest, OnlyOnATerminalWithoutNoColor) {
  const struct {
    bool terminal;
    std::optional<std::string> no_color;
    bool colour;
  } cases[] = {
      {true, std::nullopt, true},
      {true, "", true},  // no-color.org: an empty value does not count
      {true, "1", false},
      {false, std::nullopt, false},
      {false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "terminal " << c.terminal << ", NO_COLOR " << c.no_color.value_or("(unset)"));
    EXPECT_EQ(qm::boot::console_colour(c.terminal, c.no_color), c.colour);
  }
}

namespace {
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}
}  // namespace

// Folders made by earlier versions were 0755: the first start makes them owner-only and says so,
// once; missing ones are made 0700; a link is not followed.
TEST(PrivateFoldersTest, ExistingFoldersAreTightenedOnceAndNewOnesArePrivate) {
  qm::testing::TempDir dir;
  const auto data = dir.path() / "data";
  const auto history = data / "history";
  const auto logs = dir.path() / "state" / "logs";
  const auto elsewhere = dir.path() / "elsewhere";
  const auto linked = dir.path() / "linked";
  std::filesystem::create_directories(history);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_symlink(elsewhere, linked);
  ::chmod(data.c_str(), 0755);
  ::chmod(history.c_str(), 0755);
  ::chmod(elsewhere.c_str(), 0755);
  {
    qm::testing::LogCapture log;
    qm::boot::make_folders_private({data, history, logs, linked});
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(history), 0700u);
    EXPECT_EQ(mode_of(logs), 0700u);
    EXPECT_EQ(mode_of(logs.parent_path()), 0700u) << "the parents it makes are private too";
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link was followed";
    const auto tightened = log.with_message("Made a data folder private to its user");
    ASSERT_EQ(tightened.size(), 2u);
    EXPECT_EQ(tightened[0].value("path"), data.string());
    EXPECT_EQ(tightened[0].value("old_mode"), "0755");
    EXPECT_EQ(tightened[1].value("path"), history.string());
  }
  qm::testing::LogCapture again;
  qm::boot::make_folders_private({data, history, logs, linked});
  EXPECT_FALSE(again.contains("Made a data folder private to its user")) << "only once";
}

// Only the program's own folders: a folder the override names may be the user's home, and "."
// or "/" (an override of the root, no HOME at all) must never be made owner-only.
TEST(PrivateFoldersTest, TheFoldersOfEachLayout) {
  const std::string earlier = std::string("/h/Library/Application Support/") + qm::boot::kAppIdentifier;
  qm::boot::BootEnv single;
  single.app_data_dir = earlier;
  single.settings_path = earlier + "/settings.json";
  single.log_dir = earlier + "/logs";
  EXPECT_EQ(qm::boot::private_folders_of(single),
            (std::vector<std::filesystem::path>{earlier, earlier + "/history", earlier + "/logs"}));
  qm::boot::BootEnv home_override = single;
  home_override.app_data_dir = "/home/u";
  home_override.settings_path = "/home/u/quimbral.json";
  home_override.log_dir = "/home/u/logs";
  EXPECT_EQ(qm::boot::private_folders_of(home_override),
            (std::vector<std::filesystem::path>{"/home/u/history", "/home/u/logs"}));
  qm::boot::BootEnv root_override = single;
  root_override.app_data_dir = ".";
  root_override.settings_path = "/";
  root_override.log_dir = "./logs";
  EXPECT_EQ(qm::boot::private_folders_of(root_override), (std::vector<std::filesystem::path>{"./logs"}));
  qm::boot::BootEnv xdg = single;
  xdg.app_data_dir = "/d/quimbral";
  xdg.settings_path = "/c/quimbral/settings.json";
  xdg.history_dir = "/d/quimbral/history";
  xdg.log_dir = "/s/quimbral/logs";
  xdg.xdg_folders = true;
  EXPECT_EQ(qm::boot::private_folders_of(xdg),
            (std::vector<std::filesystem::path>{"/d/quimbral", "/c/quimbral", "/d/quimbral/history", "/s/quimbral/logs"}));
}
