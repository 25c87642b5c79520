// A save killed with SIGKILL at a random moment leaves the old settings or the new ones, whole,
// and the next start's sweep leaves nothing else in the folder. The kill points come from a fixed
// seed; the parent waits on the child's own progress reports, never on time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "qm/atomic_file.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace qm::settings {
namespace {

namespace fs = std::filesystem;

// Two records that differ in every save, large enough that a write takes more than one call.
AppSettings record(bool second) {
  AppSettings settings;
  settings.target_language = second ? "de" : "ru";
  settings.dictionary_card_order.clear();
  for (int i = 0; i < 4000; ++i) settings.dictionary_card_order.push_back((second ? "b-pack-" : "a-pack-") + std::to_string(i));
  return settings;
}

TEST(SettingsCrashSafety, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
  constexpr int kKills = 60;
  std::mt19937 random(20261215);
  qm::testing::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  ASSERT_TRUE(AppSettingsStore(path).save(record(false)));
  const AppSettings first = record(false), second = record(true);
  int saw_old = 0, saw_new = 0, lost = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      // Saves without end, the two records in turn, one byte on the pipe as each save starts.
      for (bool which = true;; which = !which) {
        const char started = 's';
        if (::write(progress[1], &started, 1) != 1) ::_exit(1);
        (void)AppSettingsStore(path).save(record(which));
      }
    }
    ::close(progress[1]);
    // Let a random number of saves start, then kill during the one under way.
    const int saves = std::uniform_int_distribution<int>(1, 4)(random);
    char byte = 0;
    for (int i = 0; i < saves && ::read(progress[0], &byte, 1) == 1; ++i) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(progress[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto loaded = AppSettingsStore(path).load();
    ASSERT_TRUE(loaded) << "kill " << kill << ": " << loaded.error().message();
    ASSERT_TRUE(loaded->settings) << "kill " << kill << ": the file is gone";
    if (*loaded->settings == first) ++saw_old;
    else if (*loaded->settings == second) ++saw_new;
    else ++lost;
    // What the next start does with the killed save's temporary.
    (void)qm::fs::sweep_orphan_temporaries(dir.path());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"settings.json"}) << "kill " << kill;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(saw_old + saw_new, kKills);
  std::printf("settings saves killed: %d (old state %d, new state %d, lost %d)\n", kKills, saw_old, saw_new, lost);
}

// A save on a full disk or a read-only one fails with the system's words for it, and the file
// that was there is still there, whole, with no temporary beside it.
TEST(SettingsDiskFaults, AFullOrReadOnlyDiskFailsTheSaveAndKeepsTheOldFile) {
  qm::testing::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const fs::path path = disk.path() / "settings.json";
  AppSettings small;
  ASSERT_TRUE(AppSettingsStore(path).save(small));
  {
    // Fill what is left.
    std::ofstream filler(disk.path() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const struct {
    const char* description;
    bool read_only;
    const char* cause;
  } cases[] = {
      {"full disk", false, "No space left on device"},
      {"read-only disk", true, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    if (c.read_only) {
      ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
    auto saved = AppSettingsStore(path).save(record(true));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, SettingsStoreError::Kind::Write);
    EXPECT_NE(saved.error().message().find(c.cause), std::string::npos) << saved.error().message();
    auto loaded = AppSettingsStore(path).load();
    ASSERT_TRUE(loaded && loaded->settings) << "the old file was lost";
    EXPECT_EQ(*loaded->settings, small);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(disk.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "settings.json"}));
  }
}

}  // namespace
}  // namespace qm::settings
