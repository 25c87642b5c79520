// What the settings reader does with files a user or another program put in settings.json's
// place: every one is a clear read or parse error, reached without waiting, and none is changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "files.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "temp_dir.h"

namespace qm::settings {
namespace {

using qm::testing::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A settings file that parses, padded after its closing brace with whitespace up to `size`.
std::string padded_settings(std::size_t size) {
  std::string text = "{\"hotkey\":{\"key\":\"s\",\"shift\":false,\"option\":true,\"command\":true,\"control\":false},"
                     "\"appearance\":\"system\",\"light_theme\":\"Quimbral Light\",\"dark_theme\":\"Quimbral Dark\","
                     "\"source_language\":\"en\",\"target_language\":\"ru\",\"dictionary_card_order\":[],"
                     "\"ai_context_enabled\":true}";
  if (text.size() < size) text.append(size - text.size(), ' ');
  return text;
}

TEST(SettingsFileHostile, SpecialAndOversizedFilesAreReadErrorsWithoutWaiting) {
  const struct {
    const char* description;
    std::function<void(const fs::path&)> make;
    std::string cause;  // the read error's cause
  } cases[] = {
      {"a FIFO nobody writes to", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero, endless", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "not a regular file"},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "Is a directory"},
      {"a valid file padded past 1 MiB",
       [](const fs::path& at) { std::ofstream(at, std::ios::binary) << padded_settings(kMaxSettingsFileBytes + 1); },
       "file is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    qm::testing::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    c.make(path);
    const auto before = fs::symlink_status(path).type();
    auto loading = std::async(std::launch::async, [&] { return AppSettingsStore(path).load(); });
    if (loading.wait_for(30s) != std::future_status::ready) {
      // Let a reader stuck on the FIFO go, so the failure is reported rather than hung.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      FAIL() << "the read did not return";
    }
    auto loaded = loading.get();
    ASSERT_FALSE(loaded) << "it was read as settings";
    EXPECT_EQ(loaded.error().kind, SettingsStoreError::Kind::Read);
    EXPECT_EQ(loaded.error().message(), "failed to read " + path.string() + ": " + c.cause);
    EXPECT_EQ(fs::symlink_status(path).type(), before) << "the reader changed what it found";
  }
}

// The largest file the reader takes is still read whole.
TEST(SettingsFileHostile, AFileJustUnderTheCapIsRead) {
  qm::testing::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  std::ofstream(path, std::ios::binary) << padded_settings(kMaxSettingsFileBytes);
  auto loaded = AppSettingsStore(path).load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->settings);
  EXPECT_EQ(loaded->settings->target_language, "ru");
}

// Content that tries the reader's limits: rejected with a parse error, or read and normalised,
// never a crash or a hang.
TEST(SettingsFileHostile, HostileContentIsRejectedOrNormalised) {
  std::string many_ids = "[";
  for (int i = 0; i < 50000; ++i) many_ids += (i ? ",\"pack-" : "\"pack-") + std::to_string(i % 25000) + "\"";
  many_ids += "]";
  const std::string deep(100000, '[');
  const struct {
    const char* description;
    std::string text;
    bool parses;
    std::size_t card_order_size;  // after normalisation, when it parses
  } cases[] = {
      {"empty file", "", false, 0},
      {"NUL bytes", std::string("{\0\0\0}", 5), false, 0},
      {"invalid UTF-8 in a value", padded_settings(0).replace(padded_settings(0).find("Quimbral Light"), 14, "\xff\xfe"),
       false, 0},
      {"nesting 100,000 deep in an unknown key", "{\"x\":" + deep, false, 0},
      {"50,000 card ids, half repeated",
       padded_settings(0).replace(padded_settings(0).find("[]"), 2, many_ids), true, 25000},
      {"a number far out of range for a flag", padded_settings(0).replace(padded_settings(0).find("true}"), 4, "1e999999"),
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    qm::testing::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    std::ofstream(path, std::ios::binary) << c.text;
    auto loaded = AppSettingsStore(path).load();
    if (!c.parses) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().kind, SettingsStoreError::Kind::Parse) << loaded.error().message();
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_TRUE(loaded->settings);
    EXPECT_EQ(loaded->settings->normalized().dictionary_card_order.size(), c.card_order_size);
  }
}

// Dotfile managers keep settings.json as a link into a folder of their own (a relative link, an
// absolute one, or a chain of them). The settings are read through it, and a save replaces the
// file at its end while the link stays a link to the same place.
TEST(SettingsFileLinks, ALinkTheUserMadeIsReadAndWrittenThrough) {
  const struct {
    const char* description;
    std::function<void(const fs::path& link, const fs::path& target)> make;
  } cases[] = {
      {"an absolute link", [](const fs::path& link, const fs::path& target) { fs::create_symlink(target, link); }},
      {"a relative link", [](const fs::path& link, const fs::path&) { fs::create_symlink("../dotfiles/settings.json", link); }},
      {"a chain of two links",
       [](const fs::path& link, const fs::path& target) {
         fs::create_symlink(target, target.parent_path() / "middle.json");
         fs::create_symlink(target.parent_path() / "middle.json", link);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    qm::testing::TempDir dir;
    const fs::path config = dir.path() / "config", dotfiles = dir.path() / "dotfiles";
    fs::create_directories(config);
    fs::create_directories(dotfiles);
    const fs::path link = config / "settings.json", target = dotfiles / "settings.json";
    std::ofstream(target, std::ios::binary) << padded_settings(0);
    c.make(link, target);
    const fs::path link_points_to = fs::read_symlink(link);

    AppSettingsStore store(link);
    auto loaded = store.load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_TRUE(loaded->settings);
    AppSettings changed = *loaded->settings;
    changed.target_language = "de";
    auto saved = store.save(changed);
    ASSERT_TRUE(saved) << saved.error().message();

    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a plain file";
    EXPECT_EQ(fs::read_symlink(link), link_points_to);
    EXPECT_EQ(AppSettingsStore(target).load()->settings->target_language, "de") << "the file behind the link holds the save";
    auto reloaded = store.load();
    ASSERT_TRUE(reloaded && reloaded->settings);
    EXPECT_EQ(reloaded->settings->target_language, "de");
    for (const auto& folder : {config, dotfiles}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().extension(), ".json") << "a temporary was left: " << entry.path();
      }
    }
  }
}

// A dangling link (the dotfiles not checked out yet) reads as no file; the first save makes the
// file where the link points.
TEST(SettingsFileLinks, ADanglingLinkIsFilledOnTheFirstSave) {
  qm::testing::TempDir dir;
  const fs::path link = dir.path() / "settings.json", target = dir.path() / "elsewhere.json";
  fs::create_symlink(target, link);
  AppSettingsStore store(link);
  auto loaded = store.load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->settings);
  ASSERT_TRUE(store.save(AppSettings{}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
}

// A link that someone else owns was not made by the user: it is neither read nor written through.
TEST(SettingsFileLinks, ALinkOfAnotherOwnerIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "making a link of another owner needs root";
  qm::testing::TempDir dir;
  const fs::path link = dir.path() / "settings.json", target = dir.path() / "elsewhere.json";
  std::ofstream(target, std::ios::binary) << padded_settings(0);
  fs::create_symlink(target, link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  const auto before = read_file(target);
  AppSettingsStore store(link);
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "failed to read " + link.string() + ": a link made by another user");
  EXPECT_FALSE(store.save(AppSettings{}));
  EXPECT_EQ(read_file(target), before);
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace qm::settings
