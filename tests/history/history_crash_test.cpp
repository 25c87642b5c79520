// A history insert killed with SIGKILL at a random moment, images included, leaves the history
// as it was before that insert or with the new entry (and its retention) in place. The next start
// sees whole rows only, each with both of its images byte for byte, a database that passes its
// integrity check, and no image without a row and no temporary file. The kill points come from a
// fixed seed; the parent kills on one of the child's own progress reports, never on time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_progress.h"
#include "core/executor.h"
#include "files.h"
#include "history/history_lifecycle.h"
#include "history/history_service.h"
#include "history_fixtures.h"
#include "log_capture.h"
#include "qm/history_image.h"
#include "qm/history_store.h"
#include "qm/sqlite.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace qm::history {
namespace {

using qm::testing::read_bytes;

namespace fs = std::filesystem;

constexpr std::size_t kKeep = 4;
const HistoryTime kBase = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15};
// What the child writes on its progress pipe: an insert begins, each of its steps
// (InsertStep + '1'), and its end.
constexpr char kBegin = 'i', kDone = 'd', kFailed = 'X';

struct Images {
  std::vector<std::uint8_t> capture;
  std::vector<std::uint8_t> thumbnail;
};

// Noise does not compress, so each image is some hundred kilobytes and its write more than one
// call.
std::vector<std::uint8_t> noise_webp(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : std::uint8_t(random());
  return encode_image_webp(width, height, pixels);
}

NewHistoryEntry entry_for(std::uint64_t id, const std::array<Images, 3>& images) {
  NewHistoryEntry entry;
  entry.id = id;
  entry.filename = "lookup-" + std::to_string(id) + ".webp";
  entry.width = 320;
  entry.height = 180;
  entry.cursor_x = double(id % 320);
  entry.cursor_y = 90.5;
  entry.captured_at = kBase + std::chrono::seconds(id);
  entry.monitor_name = "Crash Display";
  const std::string word = "word-" + std::to_string(id);
  auto result = id % 2 == 0 ? HistoryResult::dictionary_hit(word, "A definition of " + word + ".",
                                                           Json{{"cards", Json::array({word})}})
                            : HistoryResult::ai_answer(word, "An answer about " + word, {"one", "two"},
                                                       "Why " + word + ".", std::nullopt);
  entry.result = std::move(result).value();
  entry.source_context = SourceContext::make("Reader", std::string("com.example.reader"), "Page " + std::to_string(id));
  entry.ocr_context = "the text around " + word;
  entry.source_language = "en";
  entry.target_language = "de";
  const Images& picked = images[id % images.size()];
  entry.capture_webp = picked.capture;
  entry.thumbnail_webp = picked.thumbnail;
  return entry;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

std::string integrity(const fs::path& db_path) {
  auto db = sqlite::Connection::open(db_path, sqlite::OpenMode::ReadOnly);
  if (!db) return "cannot open: " + db.error().message;
  auto statement = db->prepare("PRAGMA integrity_check");
  if (!statement || !statement->step()) return "cannot run the check";
  auto text = statement->column_text(0);
  return text ? *text : "no answer";
}

// The newest kKeep of the ids (captured_at grows with the id).
std::set<std::uint64_t> retained(std::set<std::uint64_t> ids) {
  while (ids.size() > kKeep) ids.erase(ids.begin());
  return ids;
}

}  // namespace

TEST(HistoryCrashSafety, AKilledInsertLeavesTheOldOrTheNewHistoryWhole) {
  constexpr int kKills = 60;
  std::mt19937 random(20261215);
  // On a tmpfs where the test can mount one: each insert flushes its images to the disk, which a
  // busy disk makes slow, and a kill does not care what is under the page cache.
  qm::testing::TempDir dir;
  qm::testing::SmallDisk memory(256 * 1024 * 1024);
  const fs::path base = memory.mounted() ? memory.path() : dir.path();
  const fs::path settings_path = base / "settings.json";
  const fs::path root = base / "history";
  const std::array<Images, 3> images = {Images{noise_webp(320, 180, 1), noise_webp(240, 135, 2)},
                                        Images{noise_webp(320, 180, 3), noise_webp(240, 135, 4)},
                                        Images{noise_webp(320, 180, 5), noise_webp(240, 135, 6)}};
  ASSERT_GT(images[0].capture.size(), 100'000u);

  std::set<std::uint64_t> stored;
  std::uint64_t next_id = 1;
  int saw_old = 0, saw_new = 0, lost = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Which of the child's inserts is killed, and after which of its reports: begun, capture
    // written, thumbnail written, row inserted, committed, returned.
    const int target_insert = std::uniform_int_distribution<int>(0, 2)(random);
    const int target_byte = std::uniform_int_distribution<int>(1, 6)(random);

    const auto child = qm::testing::start_reporting_child([&](int progress) {
      const auto report = [progress](char byte) { qm::testing::report_progress(progress, byte); };
      auto store = HistoryStore::open(root, kKeep);
      if (!store) ::_exit(2);
      store->set_insert_probe([&](InsertStep step) { report(char('1' + static_cast<int>(step))); });
      for (std::uint64_t id = next_id;; ++id) {
        report(kBegin);
        report(store->insert(entry_for(id, images)) ? kDone : kFailed);
      }
    });
    ASSERT_GE(child.pid, 0);
    qm::testing::ChildRuns runs{[](char byte) { return byte == kBegin ? std::optional<int>(0) : std::nullopt; },
                                kFailed};
    EXPECT_TRUE(qm::testing::kill_child_at(child, runs, std::size_t(target_insert), std::size_t(target_byte)))
        << "the child stopped reporting, or ended otherwise than by the kill";
    // The ids of the inserts begun, in order.
    std::vector<std::uint64_t> begun;
    for (std::size_t i = 0; i < runs.begun.size(); ++i) begun.push_back(next_id + i);
    ASSERT_FALSE(runs.failed) << "an insert failed without a kill";
    ASSERT_FALSE(begun.empty());

    // The inserts before the last one begun all returned, so the model takes them in whole.
    std::set<std::uint64_t> before = stored;
    for (std::size_t i = 0; i + 1 < begun.size(); ++i) {
      before.insert(begun[i]);
      before = retained(before);
    }
    std::set<std::uint64_t> after = before;
    after.insert(begun.back());
    after = retained(after);
    next_id = begun.back() + 1;

    // The next start.
    auto opened = open_history_store(settings_path, false);
    ASSERT_TRUE(opened.store) << opened.unavailable_message.value_or("");
    ASSERT_FALSE(opened.unavailable_message) << *opened.unavailable_message;
    EXPECT_EQ(integrity(root / "store.db"), "ok");
    std::set<std::uint64_t> seen;
    std::set<std::string> files;
    for (const auto& entry : opened.entries) {
      seen.insert(entry.id);
      files.insert(entry.filename);
      const NewHistoryEntry written = entry_for(entry.id, images);
      EXPECT_EQ(entry.filename, written.filename);
      EXPECT_EQ(entry.width, written.width);
      EXPECT_EQ(entry.cursor_x, written.cursor_x);
      EXPECT_EQ(entry.captured_at, written.captured_at);
      EXPECT_EQ(entry.monitor_name, written.monitor_name);
      EXPECT_EQ(entry.result, written.result);
      EXPECT_EQ(entry.source_context, written.source_context);
      EXPECT_EQ(entry.ocr_context, written.ocr_context);
      EXPECT_EQ(entry.target_language, written.target_language);
      const auto capture = read_bytes(entry.capture_path);
      const auto thumbnail = read_bytes(entry.thumbnail_path);
      EXPECT_TRUE(std::equal(capture.begin(), capture.end(), written.capture_webp.begin(), written.capture_webp.end()))
          << "the screenshot of entry " << entry.id << " is not the one written";
      EXPECT_TRUE(std::equal(thumbnail.begin(), thumbnail.end(), written.thumbnail_webp.begin(),
                             written.thumbnail_webp.end()))
          << "the thumbnail of entry " << entry.id << " is not the one written";
    }
    if (seen == after && seen != before) ++saw_new;
    else if (seen == before) ++saw_old;
    else ++lost;
    stored = seen;
    EXPECT_EQ(names_in(root / "capture"), files) << "every image has its row, every row its image";
    EXPECT_EQ(names_in(root / "thumbnails"), files);
    for (const auto& name : names_in(root)) {
      EXPECT_TRUE(name == "store.db" || name == "store.db-wal" || name == "store.db-shm" || name == "capture" ||
                  name == "thumbnails")
          << "left behind: " << name;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(saw_old + saw_new, kKills);
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
  std::printf("history inserts killed: %d (old state %d, new state %d, lost %d)\n", kKills, saw_old, saw_new, lost);
}

// A recording on a full or read-only disk fails with the system's words for it, is never
// reported as saved, and the entries already stored stay, images and all, with no orphan file
// and no temporary beside them.
TEST(HistoryDiskFaults, AFullOrReadOnlyDiskFailsTheRecordingAndKeepsTheHistory) {
  const struct {
    const char* description;
    bool read_only;
    std::vector<const char*> causes;  // one of them must be named
  } cases[] = {
      {"full disk", false, {"No space left on device", "database or disk is full"}},
      {"read-only disk", true, {"Read-only file system", "readonly database"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    qm::testing::SmallDisk disk(4 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const fs::path settings_path = disk.path() / "settings.json";
    const fs::path root = disk.path() / "history";
    core::ManualExecutor main, pool;
    const auto run_jobs = [&] {
      while (pool.run_all() + main.run_all() > 0) {
      }
    };
    qm::testing::LogCapture log;
    auto history = std::make_unique<HistoryService>(main, pool, settings_path, false);
    history->record_lookup(testing::hotkey_run(1, "serendipity"));
    history->record_lookup(testing::hotkey_run(2, "ubiquitous"));
    run_jobs();
    const std::vector<HistoryEntry> before = history->state().entries;
    ASSERT_EQ(before.size(), 2u);
    std::vector<std::vector<std::uint8_t>> images_before;
    for (const auto& entry : before) {
      images_before.push_back(read_bytes(entry.capture_path));
      images_before.push_back(read_bytes(entry.thumbnail_path));
    }
    const auto captures_before = names_in(root / "capture");

    const auto named_cause = [&c](const std::string& text) {
      return std::any_of(c.causes.begin(), c.causes.end(),
                         [&](const char* cause) { return text.find(cause) != std::string::npos; });
    };
    std::optional<std::string> start_message;
    if (c.read_only) {
      // A disk with files open for writing cannot be made read-only, so this is the next start
      // on a read-only data folder.
      history.reset();
      ASSERT_TRUE(disk.set_read_only(true));
      log.clear();
      history = std::make_unique<HistoryService>(main, pool, settings_path, false);
      run_jobs();
      start_message = history->state().unavailable_message;
    } else {
      disk.fill_leaving(0);
    }
    log.clear();
    history->record_lookup(testing::hotkey_run(3, "ephemeral"));
    run_jobs();
    EXPECT_FALSE(log.contains("History record finished")) << "a failed recording was reported as saved";
    if (start_message) {
      // The store did not open on the read-only disk: the history says why, and turns runs away.
      EXPECT_TRUE(named_cause(*start_message)) << *start_message;
      const auto rejected = log.with_message("History record rejected");
      ASSERT_EQ(rejected.size(), 1u);
      EXPECT_EQ(rejected[0].value("user_event"), "Completed lookup was not saved because history is unavailable.");
      std::printf("%s: history unavailable: %s\n", c.description, start_message->c_str());
    } else {
      const auto failed = log.with_message("History record failed");
      ASSERT_EQ(failed.size(), 1u);
      const std::string sentence = failed[0].value("user_event").value_or("");
      EXPECT_EQ(sentence.rfind("Failed to save lookup history: ", 0), 0u) << sentence;
      EXPECT_TRUE(named_cause(sentence)) << sentence;
      std::printf("%s: %s\n", c.description, sentence.c_str());
      EXPECT_EQ(history->state().entries, before);
    }
    history.reset();

    // The next start, once the disk works again, finds what was there and nothing more.
    if (c.read_only) {
      ASSERT_TRUE(disk.set_read_only(false));
    } else {
      fs::remove(disk.path() / "filler");
    }
    auto reopened = open_history_store(settings_path, false);
    ASSERT_TRUE(reopened.store);
    EXPECT_EQ(reopened.entries, before);
    std::vector<std::vector<std::uint8_t>> images_after;
    for (const auto& entry : reopened.entries) {
      images_after.push_back(read_bytes(entry.capture_path));
      images_after.push_back(read_bytes(entry.thumbnail_path));
    }
    EXPECT_EQ(images_after, images_before);
    EXPECT_EQ(integrity(root / "store.db"), "ok");
    EXPECT_EQ(names_in(root / "capture"), captures_before);
    EXPECT_EQ(names_in(root / "thumbnails"), captures_before);
  }
}

}  // namespace qm::history
