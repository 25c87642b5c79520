/*
 * Checks what happens between the command line and the first folder the program writes into: the
 * options, the colour of the console log, the folders made owner-only, and the refusal to start on
 * folders that another user owns or can write. Most tests call one function with a BootEnv filled
 * by hand or with real folders below a TempDir. The last one starts the built program and judges
 * it by its exit status, its error output and the files it left.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QProcess>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "boot/command_line.h"
#include "boot/log_env.h"
#include "boot/private_folders.h"
#include "log_capture.h"
#include "temp_dir.h"

using qm::boot::CommandLine;
using qm::boot::LaunchRequest;
using Action = CommandLine::Action;

// Parsing hands back what to do instead of printing or exiting, so the rows can share one process.
// Rows that print or fail expect the request Start, whatever was asked for. An error names the two
// options in a fixed order: --lookup before --background still gives "--background and --lookup
// exclude each other".
TEST(CommandLineTest, OptionsTable) {
  const struct {
    const char* description;
    QStringList arguments;
    Action action;
    LaunchRequest request;
    // A part of the text, not the whole. An empty string is found in any text, so the rows that
    // run the program check nothing here.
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
    // Unset and empty are separate cases, though both leave the colour on at a terminal; a value
    // such as "1" turns it off.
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
// lstat looks at a link itself, so a link's target has to be asked about by its own name. The mask
// drops the file type and keeps the permission bits with setuid, setgid and sticky. A path that
// cannot be read gives 0, which none of the expected modes equals.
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
  // Neither state nor logs is made by the test, so that both have to come from
  // make_folders_private.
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
    // Two messages, for data and history: logs had the right mode from the start and linked was
    // passed over. ASSERT stops the test on another count, as the entries are read by index next.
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
  // history_dir is not set here, yet the list expects earlier + "/history": when it is unset, the
  // history folder is derived from the data folder.
  qm::boot::BootEnv single;
  single.app_data_dir = earlier;
  single.settings_path = earlier + "/settings.json";
  single.log_dir = earlier + "/logs";
  EXPECT_EQ(qm::boot::private_folders_of(single),
            (std::vector<std::filesystem::path>{earlier, earlier + "/history", earlier + "/logs"}));
  // The data folder is now the user's home, so it drops out of the list while the history and logs
  // below it stay.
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
  // With xdg_folders set, the folder of the settings file is listed on its own, as it is no longer
  // the data folder. The comparison covers the order too: the data folder comes before the history
  // inside it.
  qm::boot::BootEnv xdg = single;
  xdg.app_data_dir = "/d/quimbral";
  xdg.settings_path = "/c/quimbral/settings.json";
  xdg.history_dir = "/d/quimbral/history";
  xdg.log_dir = "/s/quimbral/logs";
  xdg.xdg_folders = true;
  EXPECT_EQ(qm::boot::private_folders_of(xdg),
            (std::vector<std::filesystem::path>{"/d/quimbral", "/c/quimbral", "/d/quimbral/history", "/s/quimbral/logs"}));
}

// ---- Folders another local user made ---------------------------------------------------------
// That user's folders are made with chown to another uid, which needs root (CI runs as root);
// the tests are skipped otherwise.

namespace {
// The uid is also written out in the expected messages as "uid 12345", so the two have to change
// together.
constexpr uid_t kOtherUser = 12345;

// An owner of 0 leaves the folder with the user running the test. Missing parents are made as well
// but get neither the mode nor the owner, so they stay the test user's. chmod is a separate step
// because the umask would cut bits from a mode such as 0777 at creation.
void make_folder(const std::filesystem::path& folder, mode_t mode, uid_t owner = 0) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), mode);
  if (owner != 0) (void)!::chown(folder.c_str(), owner, owner);
}
}  // namespace

// Each folder the program writes into is judged, the settings override's own folder included.
TEST(UnsafeFoldersTest, EachFolderTheProgramWritesIntoIsJudged) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs chown (root)";
  qm::testing::TempDir dir;
  const auto root = dir.path();
  ::chmod(root.c_str(), 0700);
  qm::boot::BootEnv xdg;
  xdg.app_data_dir = root / "data" / "quimbral";
  xdg.packs_dir = xdg.app_data_dir / "dictionary-packs";
  xdg.settings_path = root / "config" / "quimbral" / "settings.json";
  xdg.history_dir = xdg.app_data_dir / "history";
  xdg.log_dir = root / "state" / "quimbral" / "logs";
  xdg.catalog_cache_dir = root / "cache" / "quimbral" / "catalog-cache";
  xdg.xdg_folders = true;
  qm::boot::BootEnv override_env = xdg;
  override_env.settings_path = root / "shared" / "quimbral.json";
  override_env.app_data_dir = root / "shared";
  override_env.packs_dir = root / "shared" / "dictionary-packs";
  // The override keeps everything in one folder, so there is no separate history or cache folder;
  // left as copied, these fields would still point below data and cache.
  override_env.history_dir = std::nullopt;
  override_env.log_dir = root / "shared" / "logs";
  override_env.catalog_cache_dir = std::nullopt;
  override_env.xdg_folders = false;
  const struct {
    const char* description;
    const qm::boot::BootEnv& boot;
    // Runs in the loop after the clean-up, not when the table is built, so each case starts from
    // its own folders.
    std::function<void()> arrange;
    std::string folder_and_fault;  // "" when the launch may go on
  } cases[] = {
      {"nothing made yet, below the user's own folders", xdg, [] {}, ""},
      {"the data folder pre-made by another user, open to all", xdg,
       [&] {
         make_folder(xdg.app_data_dir, 0777, kOtherUser);
         std::ofstream(xdg.app_data_dir / "store.db") << "x";
       },
       xdg.app_data_dir.string() + " belongs to another user (uid 12345)"},
      {"the state folder above the logs is another user's", xdg,
       [&] { make_folder(xdg.log_dir.parent_path(), 0755, kOtherUser); },
       xdg.log_dir.parent_path().string() + " belongs to another user (uid 12345)"},
      {"the cache folder is open to all", xdg, [&] { make_folder(root / "cache", 0777); },
       (root / "cache").string() + " can be written by other users (mode 0777)"},
      {"the settings override's folder is open to all", override_env, [&] { make_folder(root / "shared", 0777); },
       (root / "shared").string() + " can be written by other users (mode 0777)"},
  };
  // Missing folders are no fault, as the first row shows. The data folder of the second row has
  // two faults, and its owner is reported rather than its mode 0777. In the state and cache rows
  // the fault lies above the folder that BootEnv names, and the message gives that upper folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::error_code ignored;
    // Takes away what the case before left, or its faulty folder would spoil the next result. A
    // folder that does not exist is no error.
    for (const char* top : {"data", "config", "state", "cache", "shared"}) std::filesystem::remove_all(root / top, ignored);
    c.arrange();
    const auto message = qm::boot::unsafe_folders_message(c.boot, 0);
    if (c.folder_and_fault.empty()) {
      EXPECT_EQ(message, std::nullopt);
    } else {
      EXPECT_EQ(message.value_or("(started)"),
                "Quimbral cannot start: the folder " + c.folder_and_fault +
                    "; another user could read or replace what Quimbral keeps there. Make it yours alone, or remove it.");
    }
  }
}

// The program itself, started by a user whose data folder another user made (theirs, 0777, with
// a 0666 store in it): it stops at once with the message, and writes nothing there or in the log.
TEST(UnsafeFoldersTest, TheProgramRefusesAnotherUsersDataFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs chown (root)";
  qm::testing::TempDir dir;
  const auto home = dir.path() / "home";
  make_folder(home, 0700);
  const auto theirs = dir.path() / "theirs-data";
  make_folder(theirs, 0755, kOtherUser);
  make_folder(theirs / "quimbral", 0777, kOtherUser);
  std::ofstream(theirs / "quimbral" / "store.db") << "theirs";
  ::chmod((theirs / "quimbral" / "store.db").c_str(), 0666);

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The settings override would win over the XDG variables and move everything into its own
  // folder, so one left in the tester's environment has to go.
  env.remove("QUIMBRAL_VEXA_SETTINGS_PATH");
  env.insert("HOME", QString::fromStdString(home.string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string()));
  env.insert("XDG_DATA_HOME", QString::fromStdString(theirs.string()));
  env.insert("XDG_STATE_HOME", QString::fromStdString((home / ".local/state").string()));
  env.insert("XDG_CACHE_HOME", QString::fromStdString((home / ".cache").string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("NO_COLOR", "1");
  program.setProcessEnvironment(env);
  program.start(QUIMBRAL_BINARY, {});
  // A program that took the folder and went on running would be caught here after a minute.
  ASSERT_TRUE(program.waitForFinished(60'000)) << "the program did not stop";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  const std::string err = program.readAllStandardError().toStdString();
  // The parent folder belongs to the other user too, but the message has to name the quimbral
  // folder inside it.
  EXPECT_NE(err.find("Quimbral cannot start: the folder " + (theirs / "quimbral").string() +
                     " belongs to another user (uid 12345); "),
            std::string::npos)
      << err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(theirs / "quimbral")) names.push_back(entry.path().filename().string());
  // The whole listing is compared, so a lock or journal file left beside store.db would fail the
  // test.
  EXPECT_EQ(names, std::vector<std::string>{"store.db"});
  EXPECT_FALSE(std::filesystem::exists(home / ".local/state/quimbral/logs")) << "no log before the folders are judged";
}
