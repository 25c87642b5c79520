/*
 * Follows a settings change from a command through the in-memory state, a queue of numbered save
 * requests and a worker that writes the file, to the result that confirms or fails the save. The
 * store loads or creates its file when it is constructed, accepts changes at once, and starts
 * writing in the background only after `activate()`. Generation numbers tie results to requests:
 * only a result for the awaited generation changes the state. Notifications wait for the main
 * executor, which the tests run by hand. Later tests drive the worker, the state and the snapshot
 * views directly, without a store.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "core/executor.h"
#include "files.h"
#include "log/log.h"
#include "log_capture.h"
#include "settings/settings_json.h"
#include "settings/settings_snapshot.h"
#include "run_until.h"
#include "settings/settings_store.h"
#include "temp_dir.h"

namespace qm::settings {
namespace {

using qm::testing::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qm::testing::TempDir;

// The settings file's temporaries left in `dir` ("{name}.{pid}.{random}.tmp").
std::vector<std::string> leftover_temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first because `size() - 4` would wrap around for a shorter name, and
    // `compare` throws for a start beyond the end.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
  }
  return names;
}

// A message with the random part of a temporary's name ("settings.json.{pid}.a1B2c3.tmp") shown as
// XXXXXX, so that it can be compared whole.
std::string with_masked_temporary(std::string message) {
  const std::string marker = "." + std::to_string(::getpid()) + ".";
  const auto at = message.find(marker);
  // After the marker there must be room for 6 random characters and the 4 of `.tmp`. In
  // `settings.json.123.a1B2c3.tmp` the marker `.123.` is found at 13 and ends at 18, and 18 + 10 =
  // 28 is the whole length. A message of another shape is returned unchanged, so the caller's
  // comparison fails and shows it.
  if (at != std::string::npos && at + marker.size() + 10 <= message.size() &&
      message.compare(at + marker.size() + 6, 4, ".tmp") == 0) {
    message.replace(at + marker.size(), 6, "XXXXXX");
  }
  return message;
}

fs::path masked_temporary(const fs::path& dir) {
  return dir / ("settings.json." + std::to_string(::getpid()) + ".XXXXXX.tmp");
}

// While it lives, writing bytes to any file fails with "File too large", for root too: the file
// size limit binds every user. SIGXFSZ is ignored so that the write returns the error.
class NoFileGrowth {
 public:
  // The signal is ignored before the limit drops, or a write in between could end the process.
  // Only the soft limit becomes 0; the hard limit keeps its value, which lets the destructor raise
  // the soft one again without privileges. Both settings hold for the whole process, so they reach
  // the store's worker thread too.
  NoFileGrowth() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // Undoes the constructor in reverse: the limit goes back up while the signal is still ignored.
  ~NoFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  // A copy would restore the limit and the handler a second time, possibly while another guard
  // still needs them.
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

using qm::testing::run_until;

SettingsStore::Command theme(ThemeMode mode, std::string name) {
  // Mode and name are captured by value because the returned command outlives this function's
  // parameters.
  return [mode, name](SettingsState& s) { return s.set_theme(mode, name); };
}

std::vector<std::string> values_of(const std::vector<log::Event>& events, std::string_view field) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.value(field).value_or("<none>"));
  return out;
}

TEST(SettingsStore, MissingFileGetsTheDefaultsWritten) {
  TempDir dir;
  core::ManualExecutor main;
  qm::testing::LogCapture capture;
  const fs::path path = dir.path() / "nested" / "deeper" / "settings.json";
  // The constructor itself creates both parent directories and writes the defaults: the file is
  // compared before the main executor has run and without `activate()`.
  SettingsStore store(main, path);
  EXPECT_FALSE(store.load_error());
  EXPECT_EQ(store.settings(), AppSettings{});
  EXPECT_EQ(read_file(path), write_settings_json(AppSettings{}) + "\n");
  EXPECT_TRUE(capture.contains("Settings loaded"));
  main.run_all();
  EXPECT_EQ(store.notifications_delivered(), 0u) << "construction does not notify";
}

TEST(SettingsStore, ExistingFileIsReadAndNormalized) {
  TempDir dir;
  core::ManualExecutor main;
  const fs::path path = dir.path() / "settings.json";
  AppSettings saved;
  saved.source_language = "EN";
  saved.target_language = "ja";
  saved.dictionary_card_order = {" english-russian ", "english-russian", "bad id"};
  // The temporary stream closes the file at the end of the statement, before the store reads it.
  // The record is written unnormalized on purpose, so the cleaning seen below happens on load.
  std::ofstream(path) << write_settings_json(saved) << "\n";
  SettingsStore store(main, path);
  EXPECT_FALSE(store.load_error());
  EXPECT_EQ(store.settings().source_language, "en");
  EXPECT_EQ(store.settings().target_language, "ja");
  EXPECT_EQ(store.settings().dictionary_card_order, std::vector<std::string>{"english-russian"});
}

TEST(SettingsStore, MalformedFileBlocksSavesAndIsNeverModified) {
  const struct {
    const char* description;
    std::string content;
    std::string cause;
  } cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"truncated object", "{\n  \"hotkey\": {", "EOF while parsing an object at line 2 column 13"},
      {"missing field", "{}\n", "missing field `hotkey` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    core::ManualExecutor main;
    qm::testing::LogCapture capture;
    const fs::path path = dir.path() / "settings.json";
    std::ofstream(path, std::ios::binary) << c.content;
    SettingsStore store(main, path);
    ASSERT_TRUE(store.load_error());
    EXPECT_EQ(*store.load_error(), "failed to parse " + path.string() + ": " + c.cause);
    EXPECT_EQ(store.settings(), AppSettings{});
    const auto failed = capture.with_message("Settings load failed; blocking startup with safe render defaults");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value("error"), *store.load_error());

    // The worker is started to show that the block on saving does not depend on it being idle. A
    // command is refused as long as the load error stands, because a save would replace the user's
    // unreadable text with defaults.
    store.activate();
    EXPECT_FALSE(store.apply(theme(ThemeMode::Dark, "Other")));
    EXPECT_EQ(store.settings().dark_theme, "Quimbral Dark") << "the refused change is not kept";
    ASSERT_TRUE(store.state().last_save_error);
    EXPECT_NE(store.state().last_save_error->find(*store.load_error()), std::string::npos);
    EXPECT_FALSE(store.state().pending_save_generation) << "nothing is queued to be written";
    EXPECT_TRUE(capture.contains("Settings command failed"));
    // With no generation pending there is nothing to wait for, so a refused change does not make
    // quitting report a failure.
    EXPECT_TRUE(store.drain_pending_save(100ms));
    main.run_all();
    EXPECT_EQ(read_file(path), c.content) << "the user's file stays byte for byte";
  }
}

// Start-up loads the file on another thread and hands the load to the store: the same settings,
// error and file as a store that loads it itself, and the load's log line still comes from the
// store, in its place among the start's steps.
TEST(SettingsStore, AFileLoadedOnAnotherThreadMakesTheSameStore) {
  const struct {
    const char* description;
    std::optional<std::string> content;  // none: a first start
    const char* logged;
  } cases[] = {
      {"first start", std::nullopt, "Settings loaded"},
      {"saved settings", write_settings_json([] {
         AppSettings saved;
         saved.target_language = "ja";
         return saved;
       }()) + "\n",
       "Settings loaded"},
      {"malformed file", "{}\n", "Settings load failed; blocking startup with safe render defaults"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    core::ManualExecutor main;
    const fs::path path = dir.path() / "settings.json";
    if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
    qm::testing::LogCapture capture;
    SettingsFileLoad loaded;
    // `join` on the temporary thread ends the load before `loaded` is read, so the two threads do
    // not touch it at the same time.
    std::thread([&] { loaded = load_settings_file(path); }).join();
    EXPECT_EQ(capture.events().size(), 0u) << "the load itself logs nothing";
    const std::string on_disk = read_file(path);
    EXPECT_EQ(on_disk, c.content.value_or(write_settings_json(AppSettings{}) + "\n"));

    SettingsStore handed(main, path, std::move(loaded));
    // One event, counted after the handover, proves that the constructor reports the load it was
    // given. The second store is built later, so its own log line cannot be mistaken for this one.
    EXPECT_EQ(capture.with_message(c.logged).size(), 1u);
    // On a first start this store finds the defaults that the load already wrote, so it reads a
    // file where the other was given the result of creating it. Both must still end up equal.
    SettingsStore itself(main, path);
    EXPECT_EQ(handed.settings(), itself.settings());
    EXPECT_EQ(handed.load_error(), itself.load_error());
    EXPECT_EQ(read_file(path), on_disk);
  }
}

// The faults below are made from the file system's shape rather than from permission bits,
// which root ignores: the tests run the same for every user.
TEST(SettingsStore, UnreadableFileIsAReadError) {
  TempDir dir;
  core::ManualExecutor main;
  const fs::path path = dir.path() / "settings.json";
  // Opens as any file does; the read itself fails.
  fs::create_directory(path);
  SettingsStore store(main, path);
  ASSERT_TRUE(store.load_error());
  EXPECT_EQ(*store.load_error(), "failed to read " + path.string() + ": Is a directory");
  EXPECT_EQ(store.settings(), AppSettings{});
  EXPECT_TRUE(fs::is_directory(path)) << "what is at the path is left alone";
}

TEST(SettingsStore, DefaultsThatCannotBeWrittenOnFirstStartAreALoadErrorAndTheProgramGoesOn) {
  TempDir dir;
  core::ManualExecutor main;
  const fs::path path = dir.path() / "settings.json";
  // The optional lets the store be built inside the guarded block and examined after the limit is
  // restored.
  std::optional<SettingsStore> store;
  {
    NoFileGrowth no_growth;  // the defaults' bytes cannot be written
    store.emplace(main, path);
  }
  ASSERT_TRUE(store->load_error());
  EXPECT_EQ(with_masked_temporary(*store->load_error()),
            "failed to write " + masked_temporary(dir.path()).string() + ": File too large");
  EXPECT_EQ(store->settings(), AppSettings{});
  // Neither the settings file nor a temporary remains: the bytes go to a temporary first, and it
  // takes the real name only once it is complete.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(leftover_temporaries(dir.path()), std::vector<std::string>{});
}

TEST(SettingsStore, FiveRequestsBeforeActivationGiveOneWriteOfTheNewest) {
  TempDir dir;
  core::ManualExecutor main;
  const fs::path path = dir.path() / "settings.json";
  SettingsStore store(main, path);
  qm::testing::LogCapture capture;
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(store.apply(theme(ThemeMode::Dark, "Theme " + std::to_string(i))));
  // Generations start at 1 and each accepted command takes the next, so the fifth is awaited.
  // Without a worker the requests only queue up.
  EXPECT_EQ(store.state().pending_save_generation, 5u);
  EXPECT_EQ(store.settings().dark_theme, "Theme 5") << "memory holds the new values before the write";

  store.activate();
  // The write happens on the worker, so the pending generation clears some time after `activate()`
  // returns; checking at once would race with it.
  ASSERT_TRUE(run_until(main, [&] { return !store.state().pending_save_generation.has_value(); }));

  const auto writes = capture.with_message("Settings write finished");
  ASSERT_EQ(writes.size(), 1u);
  // The worker takes the whole queue and writes the last request: 5 requests less the 1 written
  // are 4 coalesced. Only generation 5 gets a result, which is why no stale one is logged.
  EXPECT_EQ(writes[0].value("coalesced_requests"), "4");
  EXPECT_EQ(writes[0].value("generation"), "5");
  EXPECT_EQ(values_of(capture.with_message("Settings save confirmed"), "generation"), std::vector<std::string>{"5"});
  EXPECT_FALSE(capture.contains("Ignored stale settings save result"));
  EXPECT_EQ(capture.with_message("Settings save worker starting").size(), 1u);
  auto on_disk = read_settings_json(read_file(path));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->dark_theme, "Theme 5");
  EXPECT_EQ(leftover_temporaries(dir.path()), std::vector<std::string>{});

  store.activate();
  EXPECT_EQ(capture.with_message("Settings save worker starting").size(), 1u) << "a second activation does nothing";
}

TEST(SettingsStore, ApplyNotifiesOnlyForVisibleChanges) {
  TempDir dir;
  core::ManualExecutor main;
  SettingsStore store(main, dir.path() / "settings.json");
  qm::testing::LogCapture capture;
  int notified = 0;
  auto subscription = store.observe([&] { ++notified; });

  // System is already the default, so the setter reports no change: no log line, no notification,
  // and the next generation stays at 1.
  EXPECT_FALSE(store.apply([](SettingsState& s) { return s.set_appearance(AppearancePreference::System); }));
  main.run_all();
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(capture.events().empty()) << "Unchanged logs nothing";
  EXPECT_EQ(store.state().next_save_generation, 1u);

  const auto same_order = AppSettings{}.dictionary_card_order;
  // Setting the same order is a third kind of outcome, between unchanged and applied: its message
  // is logged, but nothing is saved, nobody is notified and `apply` returns false.
  EXPECT_FALSE(store.apply([&](SettingsState& s) { return s.set_dictionary_card_order(same_order, "Kept order."); }));
  main.run_all();
  EXPECT_EQ(notified, 0);
  const auto recorded = capture.with_message("Settings command recorded without save");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].value("result"), "recorded");
  EXPECT_EQ(recorded[0].value("user_event"), "Kept order.");
  EXPECT_FALSE(store.state().pending_save_generation);

  // The default order holds two different ids, so reversing it is a real change.
  const std::vector<std::string> reversed(same_order.rbegin(), same_order.rend());
  EXPECT_TRUE(store.apply([&](SettingsState& s) { return s.set_dictionary_card_order(reversed, "Moved."); }));
  main.run_all();
  EXPECT_EQ(notified, 1);
  const auto applied = capture.with_message("Settings command applied");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].value("user_event"), "Moved.");
  const auto enqueued = capture.with_message("Settings save enqueued");
  ASSERT_EQ(enqueued.size(), 1u) << "the store logs the save the setter asked for";
  EXPECT_EQ(enqueued[0].value("generation"), "1");
  EXPECT_EQ(enqueued[0].value("dictionary_card_count"), std::to_string(reversed.size()));
}

TEST(SettingsStore, SetterMessages) {
  TempDir dir;
  core::ManualExecutor main;
  SettingsStore store(main, dir.path() / "settings.json");
  const LookupHotkey control_option_q{*LookupHotkeyKey::from_letter('q'), false, true, false, true};
  const struct {
    const char* description;
    SettingsStore::Command command;
    std::string message;
  } cases[] = {
      {"hotkey", [&](SettingsState& s) { return s.set_hotkey(control_option_q); }, "Saved lookup hotkey Ctrl+Alt+Q."},
      {"appearance", [](SettingsState& s) { return s.set_appearance(AppearancePreference::Dark); },
       "Saved appearance preference Dark."},
      {"AI Context", [](SettingsState& s) { return s.set_ai_context_enabled(false); }, "AI Context setting saved as false."},
      {"light theme", theme(ThemeMode::Light, "Paper"), "Saved light theme Paper."},
      {"source language", [](SettingsState& s) { return s.set_lookup_language(LookupLanguageSide::Source, "zh-Hant"); },
       "Saved source language Chinese (Traditional)."},
      {"target language", [](SettingsState& s) { return s.set_lookup_language(LookupLanguageSide::Target, "de"); },
       "Saved target language German."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A new capture for each case keeps the count of applied events at one, although all the
    // commands run on the same store.
    qm::testing::LogCapture capture;
    EXPECT_TRUE(store.apply(c.command));
    const auto applied = capture.with_message("Settings command applied");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].value("user_event"), c.message);
  }
  // Six commands each took a generation from 1 to 6, leaving 7 as the next. A case that repeated a
  // current value would take none and break this count.
  EXPECT_EQ(store.state().next_save_generation, 7u);
}

TEST(SettingsStore, ThemeHookRunsOnlyForThemeChanges) {
  TempDir dir;
  core::ManualExecutor main;
  SettingsStore store(main, dir.path() / "settings.json");
  std::vector<std::string> applied;
  // The hook receives the settings after the change, as the recorded `Light` shows. The AI Context
  // command changes something unrelated and the last command changes nothing, so neither adds an
  // entry.
  store.set_theme_apply_hook([&](const AppSettings& s) { applied.push_back(std::string(appearance_name(s.appearance))); });
  EXPECT_TRUE(store.apply([](SettingsState& s) { return s.set_appearance(AppearancePreference::Light); }));
  EXPECT_TRUE(store.apply([](SettingsState& s) { return s.set_ai_context_enabled(false); }));
  EXPECT_FALSE(store.apply([](SettingsState& s) { return s.set_appearance(AppearancePreference::Light); }));
  EXPECT_EQ(applied, std::vector<std::string>{"Light"});
}

// The model check runs for the saved source language when it is installed and at each saved
// change of it, never for other changes; its answer reaches the lookup snapshot and a changed
// answer notifies.
TEST(SettingsStore, TheRecognitionModelCheckFollowsTheSourceLanguage) {
  TempDir dir;
  core::ManualExecutor main;
  SettingsStore store(main, dir.path() / "settings.json");
  EXPECT_TRUE(store.set_lookup_language(LookupLanguageSide::Source, "ja"));
  EXPECT_EQ(store.snapshot().lookup().missing_recognition_model, std::nullopt) << "no check installed";
  int notified = 0;
  auto subscription = store.observe([&] { ++notified; });
  std::vector<std::string> checked;
  // Installing the check runs it for the current language, `ja`, which was set before there was a
  // check. The callback returns a text when a model is missing and nothing when it is present, as
  // for `en`.
  store.set_recognition_model_check([&](const std::string& code) -> std::optional<std::string> {
    checked.push_back(code);
    if (code == "en") return std::nullopt;
    return "missing " + code;
  });
  main.run_all();
  EXPECT_EQ(store.snapshot().lookup().missing_recognition_model, "missing ja");
  EXPECT_EQ(notified, 1);

  EXPECT_TRUE(store.set_ai_context_enabled(false));
  EXPECT_TRUE(store.set_lookup_language(LookupLanguageSide::Target, "de"));
  EXPECT_EQ(checked, std::vector<std::string>{"ja"}) << "other changes run no check";

  EXPECT_TRUE(store.set_lookup_language(LookupLanguageSide::Source, "ko"));
  EXPECT_EQ(store.snapshot().lookup().missing_recognition_model, "missing ko");
  // Going back to a language that has its model must clear the earlier answer, not just leave it
  // standing.
  EXPECT_TRUE(store.set_lookup_language(LookupLanguageSide::Source, "en"));
  EXPECT_EQ(store.snapshot().lookup().missing_recognition_model, std::nullopt);
  EXPECT_EQ(checked, (std::vector<std::string>{"ja", "ko", "en"}));
}

TEST(SettingsStore, PathUnderAFileIsAReadErrorAndTheProgramGoesOn) {
  TempDir dir;
  core::ManualExecutor main;
  std::ofstream(dir.path() / "not-a-directory") << "x";
  const fs::path path = dir.path() / "not-a-directory" / "settings.json";
  // A path that leads through a plain file is not the same as a file that does not exist yet: it
  // is reported as a read error, and no attempt is made to create defaults there.
  SettingsStore store(main, path);
  ASSERT_TRUE(store.load_error());
  EXPECT_EQ(*store.load_error(), "failed to read " + path.string() + ": Not a directory");
  EXPECT_EQ(store.settings(), AppSettings{});
  EXPECT_EQ(read_file(dir.path() / "not-a-directory"), "x");
}

TEST(SettingsStore, WriteFailureForTheAwaitedGenerationSetsTheSaveError) {
  TempDir dir;
  core::ManualExecutor main;
  const fs::path path = dir.path() / "settings.json";
  SettingsStore store(main, path);
  // The store is built and activated while the path is still good, so the load succeeds and only
  // the later write meets the directory.
  store.activate();
  // A directory that holds something, in the settings file's place, cannot be replaced by the
  // rename: the write fails for any user, root included, and what stands there is kept.
  fs::remove(path);
  fs::create_directories(path / "kept");
  qm::testing::LogCapture capture;
  int notified = 0;
  auto subscription = store.observe([&] { ++notified; });

  // `apply` returns true because the request was accepted into the queue; the failed write becomes
  // known only when the worker's result arrives.
  EXPECT_TRUE(store.apply(theme(ThemeMode::Dark, "Failing")));
  main.run_all();
  ASSERT_TRUE(run_until(main, [&] { return store.state().last_save_error.has_value(); }));
  EXPECT_EQ(*store.state().last_save_error, "failed to write " + path.string() + ": Is a directory");
  EXPECT_EQ(store.settings().dark_theme, "Failing") << "memory is not rolled back";
  const auto failed = capture.with_message("Settings save failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("user_event"), "Failed to save settings: " + *store.state().last_save_error);
  EXPECT_TRUE(capture.contains("Settings write failed"));
  main.run_all();
  // The saved command and the failed result both notify; when the worker answers before the first
  // notification is delivered, the two coalesce into one delivery, as notifications do.
  EXPECT_GE(notified, 1);
  EXPECT_LE(notified, 2);
  EXPECT_TRUE(fs::is_directory(path / "kept"));
  EXPECT_EQ(leftover_temporaries(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(store.snapshot().diagnostics().save_error, store.state().last_save_error);

  fs::remove_all(path);
  EXPECT_TRUE(store.apply(theme(ThemeMode::Dark, "Working")));
  EXPECT_FALSE(store.state().last_save_error) << "a successful enqueue clears the error at once";
  // The cleared error alone proves nothing about the disk, since enqueueing clears it. Waiting
  // until the generation is confirmed makes it certain that the file can be read back.
  ASSERT_TRUE(run_until(main, [&] { return !store.state().pending_save_generation.has_value(); }));
  EXPECT_FALSE(store.state().last_save_error);
  EXPECT_EQ(read_settings_json(read_file(path))->dark_theme, "Working");
}

TEST(SettingsStore, FailedWriteGivesTheWriteErrorAndKeepsTheOldFile) {
  TempDir dir;
  core::ManualExecutor main;
  const fs::path path = dir.path() / "settings.json";
  SettingsStore store(main, path);
  const std::string before = read_file(path);
  store.activate();
  {
    NoFileGrowth no_growth;  // the temporary file's bytes cannot be written
    EXPECT_TRUE(store.apply(theme(ThemeMode::Dark, "Failing")));
    // The wait stays inside the block because the worker writes on its own thread: leaving earlier
    // could lift the limit before the write and let it succeed.
    ASSERT_TRUE(run_until(main, [&] { return store.state().last_save_error.has_value(); }));
  }
  EXPECT_EQ(with_masked_temporary(*store.state().last_save_error),
            "failed to write " + masked_temporary(dir.path()).string() + ": File too large");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(leftover_temporaries(dir.path()), std::vector<std::string>{}) << "the failed temporary file is removed";
}

TEST(SettingsFile, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  fs::create_directories(path / "occupied");
  auto saved = AppSettingsStore(path).save(AppSettings{});
  ASSERT_FALSE(saved);
  // `rfind` with start 0 matches only at the beginning, so this is a prefix test. The system's
  // reason after the path is left open here.
  EXPECT_EQ(saved.error().message().rfind("failed to write " + path.string() + ": ", 0), 0u)
      << saved.error().message();
  EXPECT_EQ(leftover_temporaries(dir.path()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(path / "occupied"));
}

TEST(SettingsStore, DrainAtQuitWritesTheNewestSave) {
  const struct {
    const char* description;
    bool activate;
  } cases[] = {{"worker running", true}, {"never activated", false}};
  // Draining has to work in both states: with a worker running, and with requests that were queued
  // but had no worker to take them. The test does not run `main`, so the file itself must be
  // written by the time the drain returns.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    core::ManualExecutor main;
    const fs::path path = dir.path() / "settings.json";
    SettingsStore store(main, path);
    if (c.activate) store.activate();
    EXPECT_TRUE(store.drain_pending_save(1s)) << "nothing pending";
    EXPECT_TRUE(store.apply(theme(ThemeMode::Light, "First")));
    EXPECT_TRUE(store.apply(theme(ThemeMode::Light, "Last")));
    EXPECT_TRUE(store.drain_pending_save(1s));
    EXPECT_EQ(read_settings_json(read_file(path))->light_theme, "Last");
  }
}

TEST(SettingsStore, LateResultsForOlderGenerationsAreStale) {
  TempDir dir;
  core::ManualExecutor main;
  SettingsStore store(main, dir.path() / "settings.json");
  int notified = 0;
  auto subscription = store.observe([&] { ++notified; });
  EXPECT_TRUE(store.apply(theme(ThemeMode::Light, "A")));
  EXPECT_TRUE(store.apply(theme(ThemeMode::Light, "B")));
  EXPECT_TRUE(store.apply(theme(ThemeMode::Light, "C")));
  main.run_all();
  ASSERT_EQ(notified, 1) << "three commands in one update coalesce into one notification";

  qm::testing::LogCapture capture;
  // The store was not activated, so no worker competes with these hand-made results. Generation 3
  // is awaited; a success for 1 and a failure for 2 are both only logged, and the failure must not
  // show as a save error.
  store.finish_save({1, std::nullopt});
  store.finish_save({2, std::string("failed to write x: y")});
  main.run_all();
  EXPECT_EQ(notified, 1) << "stale results notify nobody";
  EXPECT_FALSE(store.state().last_save_error);
  const auto stale = capture.with_message("Ignored stale settings save result");
  EXPECT_EQ(values_of(stale, "generation"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(values_of(stale, "current_generation"), (std::vector<std::string>{"3", "3"}));

  store.finish_save({3, std::nullopt});
  main.run_all();
  EXPECT_EQ(notified, 2);
  EXPECT_FALSE(store.state().pending_save_generation);
  // Generation 3 was confirmed just above, so the same result again finds nothing awaited and is
  // stale, with `none` as the current generation.
  store.finish_save({3, std::nullopt});
  EXPECT_EQ(capture.with_message("Ignored stale settings save result").back().value("current_generation"), "none");
}

TEST(SaveWorker, CoalescesAndStopsWhenEitherChannelCloses) {
  TempDir dir;
  const AppSettingsStore writer(dir.path() / "settings.json");
  {
    SCOPED_TRACE("request channel closed after three requests");
    qm::testing::LogCapture capture;
    auto [requests, request_receiver] = core::make_channel<SettingsSaveRequest>();
    auto [result_sender, results] = core::make_channel<SettingsSaveResult>();
    // All three requests are queued before the worker runs, which makes the burst certain. The
    // sender is then moved into a block that ends at once, closing the channel; the worker must
    // still handle what was queued before it stops.
    for (std::uint64_t g = 1; g <= 3; ++g) {
      AppSettings settings;
      settings.dark_theme = "Dark " + std::to_string(g);
      ASSERT_TRUE(requests.send({settings, g}));
    }
    { auto closing = std::move(requests); }
    auto progress = std::make_shared<SaveProgress>();
    // The worker runs on the test's own thread and returns when the closed request channel is
    // empty. With an open sender this call would keep waiting for more requests.
    run_settings_save_worker(std::move(request_receiver), std::move(result_sender), writer, progress);
    auto result = results.try_recv();
    ASSERT_EQ(result.status, core::ReceiveStatus::Message);
    EXPECT_EQ(result.message->generation, 3u);
    EXPECT_FALSE(result.message->error);
    // The worker owned the result sender and dropped it on return, so the channel reads as closed,
    // not just empty, after the single result.
    EXPECT_EQ(results.try_recv().status, core::ReceiveStatus::Closed) << "one result for the burst";
    // A zero timeout makes this a plain look: generation 3 must already be recorded as done.
    EXPECT_TRUE(progress->wait_for(3, 0ms));
    EXPECT_EQ(values_of(capture.with_message("Settings write finished"), "coalesced_requests"),
              std::vector<std::string>{"2"});
    EXPECT_TRUE(capture.contains("Settings save worker stopped"));
    EXPECT_FALSE(capture.contains("Settings save result receiver disconnected"));
    EXPECT_EQ(read_settings_json(read_file(writer.path()))->dark_theme, "Dark 3");
  }
  {
    SCOPED_TRACE("result channel closed");
    qm::testing::LogCapture capture;
    auto [requests, request_receiver] = core::make_channel<SettingsSaveRequest>();
    auto [result_sender, results] = core::make_channel<SettingsSaveResult>();
    { auto closing = std::move(results); }
    ASSERT_TRUE(requests.send({AppSettings{}, 1}));
    // Here the request channel stays open, so the failed sending of the result is what ends the
    // worker; if it ignored that, this call would not return. The null progress shows that
    // tracking progress is optional.
    run_settings_save_worker(std::move(request_receiver), std::move(result_sender), writer, nullptr);
    EXPECT_TRUE(capture.contains("Settings save result receiver disconnected"));
    EXPECT_TRUE(capture.contains("Settings save worker stopped"));
  }
}

TEST(SettingsState, StaleResultsAreIgnored) {
  // The receiver is kept alive unread, so each save can be queued and results can be made up by
  // hand.
  auto [sender, receiver] = core::make_channel<SettingsSaveRequest>();
  SettingsState state(AppSettings{}, std::move(sender));
  ASSERT_TRUE(state.save(AppSettings{}).enqueued());
  ASSERT_TRUE(state.save(AppSettings{}).enqueued());
  ASSERT_TRUE(state.save(AppSettings{}).enqueued());
  EXPECT_EQ(state.pending_save_generation, 3u);

  const auto stale = state.finish_save({1, std::string("disk full")});
  EXPECT_EQ(stale.kind, SettingsSaveFinish::Kind::Stale);
  EXPECT_EQ(stale.current_generation, 3u);
  EXPECT_FALSE(state.last_save_error) << "a stale failure shows nothing";
  EXPECT_EQ(state.finish_save({3, std::nullopt}).kind, SettingsSaveFinish::Kind::Confirmed);
  EXPECT_FALSE(state.pending_save_generation);
  // After generation 3 is confirmed nothing is awaited, so an older result is stale even though
  // there is no current generation to compare it with.
  const auto late = state.finish_save({2, std::nullopt});
  EXPECT_EQ(late.kind, SettingsSaveFinish::Kind::Stale);
  EXPECT_EQ(late.current_generation, std::nullopt);
}

TEST(SettingsState, GenerationsSaturate) {
  auto [sender, receiver] = core::make_channel<SettingsSaveRequest>();
  SettingsState state(AppSettings{}, std::move(sender));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The first save takes kMax - 1 and moves the counter to kMax; the second takes kMax and the
  // counter stays; the third takes kMax again. Plain addition would wrap to 0 and make the newest
  // save look older than the earlier ones.
  state.next_save_generation = kMax - 1;
  ASSERT_TRUE(state.save(AppSettings{}).enqueued());
  ASSERT_TRUE(state.save(AppSettings{}).enqueued());
  ASSERT_TRUE(state.save(AppSettings{}).enqueued());
  EXPECT_EQ(state.pending_save_generation, kMax);
  EXPECT_EQ(state.finish_save({kMax, std::nullopt}).kind, SettingsSaveFinish::Kind::Confirmed);
}

TEST(SettingsState, ClosedWorkerFailsTheSaveAndKeepsTheOldValues) {
  auto [sender, receiver] = core::make_channel<SettingsSaveRequest>();
  SettingsState state(AppSettings{}, std::move(sender));
  { auto gone = std::move(receiver); }
  // With the receiver gone the request cannot be queued, so the setter fails and the old value
  // stays in memory. A write that fails later is different: there the new value is kept.
  const auto outcome = state.set_ai_context_enabled(false);
  EXPECT_EQ(outcome.kind, SettingsCommandOutcome::Kind::Failed);
  EXPECT_EQ(outcome.text, "settings save worker is unavailable: sending on a closed channel");
  EXPECT_EQ(outcome.save, (SettingsSaveOutcome{SettingsSaveOutcome::Kind::WorkerUnavailable, 1, outcome.text}))
      << "the store logs the failed enqueue from this";
  EXPECT_TRUE(state.settings.ai_context_enabled);
  EXPECT_EQ(state.last_save_error, outcome.text);
  // The attempt used up generation 1, and it stays recorded as pending although its request did
  // not reach a worker.
  EXPECT_EQ(state.pending_save_generation, 1u);
}

TEST(SettingsFile, SavePathRules) {
  TempDir dir;
  EXPECT_EQ(AppSettingsStore("/").save(AppSettings{}).error().message(), "settings path has no parent: /");
  // The byte 0xff is not valid UTF-8. It is left out of the temporary's stem, giving
  // `settings.json`, while the file itself is saved under its exact name.
  const fs::path odd = dir.path() / std::string("set\xfftings.json");
  EXPECT_EQ(AppSettingsStore(odd).temporary_stem(), "settings.json");
  EXPECT_TRUE(AppSettingsStore(odd).save(AppSettings{}));
  EXPECT_TRUE(fs::exists(odd));

  // A bare name has an empty parent path, which must mean the current directory rather than no
  // parent. That directory belongs to the whole process, so it is put back before the check.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_TRUE(AppSettingsStore("bare.json").save(AppSettings{})) << "a bare name is written in the current directory";
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(dir.path() / "bare.json"));
}

TEST(SettingsSnapshot, ViewsForPagesLookupAndDiagnostics) {
  SettingsSnapshot snapshot{AppSettings{}, std::nullopt};
  const auto presentation = snapshot.presentation();
  EXPECT_EQ(presentation.hotkey_delivery, "Consumed before the foreground app receives S");
  EXPECT_EQ(presentation.hotkey_availability, "Available anywhere on Linux.");
  EXPECT_EQ(presentation.light_theme, "Quimbral Light");

  const struct {
    std::vector<std::string> order;
    std::string cards;
  } cases[] = {
      {{}, "none selected"},
      {{"english-russian"}, "1 selected: english-russian"},
      {{"a", "b", "c"}, "3 selected: a, b, c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards);
    // The same snapshot is changed for each case, which works because every view is computed from
    // the settings when it is asked for.
    snapshot.settings.dictionary_card_order = c.order;
    EXPECT_EQ(snapshot.diagnostics().dictionary_cards, c.cards);
  }
  const auto diagnostics = snapshot.diagnostics();
  EXPECT_EQ(diagnostics.hotkey, "Super+Alt+S");
  EXPECT_EQ(diagnostics.appearance, "System");
  EXPECT_EQ(diagnostics.lookup_languages, "en -> ru");
  EXPECT_EQ(diagnostics.ai_context, "enabled");

  snapshot.settings.dictionary_card_order = {};
  snapshot.settings.ai_context_enabled = false;
  const auto empty_run = snapshot.lookup().run_preferences();
  EXPECT_TRUE(empty_run.selected_dictionary_ids.empty());
  EXPECT_FALSE(empty_run.ai_context_enabled);
  // The run preferences clean the order themselves: ` a ` is trimmed, the second `a` is a
  // duplicate and `b c` has an inner blank, so one id is left.
  snapshot.settings.dictionary_card_order = {" a ", "a", "b c"};
  EXPECT_EQ(snapshot.lookup().run_preferences().selected_dictionary_ids, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace qm::settings
