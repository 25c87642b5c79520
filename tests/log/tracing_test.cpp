/*
 * Follows a log event through the logging parts: the choice of a filter text, the filter's verdict
 * on target and level, the feed of user-visible events, the line format and the dated log files.
 * The file tests give the writer a clock of their own, so file names, rotation and pruning do not
 * depend on the real date. Lines go through a queue, so a test must flush the writer before it
 * reads a file or the captured error output. Each file test works in a directory or small disk of
 * its own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "log/event_feed.h"
#include "log/filter.h"
#include "log/log_sinks.h"
#include "log/tracing.h"
#include "log_capture.h"
#include "small_disk.h"
#include "temp_dir.h"

using namespace qm::debug;
using qm::log::Level;
using namespace std::chrono_literals;

namespace {
// Builds a UTC time from calendar parts. sys_days counts days from the epoch without a time zone,
// so the result is the same on a machine in any zone.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

using qm::testing::TempDir;
}  // namespace

TEST(TracingFilterSelectionTest, PicksTheVariableThatCounts) {
  using S = TracingFilterSource;
  const struct {
    const char* description;
    // nullopt is an unset variable. A blank one counts as unset too, but a non-blank one decides
    // even when it is invalid: the choice then ends at the default filter and does not move on to
    // the generic variable.
    std::optional<std::string> quimbral, generic;
    std::string filter_text;
    S source;
    // The variable that must be reported as ignored, or null when nothing may be reported.
    const char* invalid_env;
  } cases[] = {
      {"neither set", std::nullopt, std::nullopt, kDefaultFilter, S::Default, nullptr},
      {"own variable", "info", "debug", "info", S::QuimbralVexaLog, nullptr},
      {"own variable blank, generic valid", "   ", "quimbral_desktop_vexa=trace", "quimbral_desktop_vexa=trace", S::SpdlogLevel, nullptr},
      {"own variable invalid does not fall to generic", "x=loud", "info", kDefaultFilter, S::Default, "QUIMBRAL_VEXA_LOG"},
      {"generic invalid", std::nullopt, "a=b=c", kDefaultFilter, S::Default, "SPDLOG_LEVEL"},
      {"own variable kept untrimmed", " warn ", std::nullopt, " warn ", S::QuimbralVexaLog, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto selection = select_tracing_filter(c.quimbral, c.generic);
    EXPECT_EQ(selection.filter_text, c.filter_text);
    EXPECT_EQ(selection.source, c.source);
    if (c.invalid_env) {
      ASSERT_TRUE(selection.invalid);
      EXPECT_EQ(selection.invalid->env, c.invalid_env);
      // The wording of the error is left open here; it only has to say something.
      EXPECT_FALSE(selection.invalid->error.empty());
    } else {
      EXPECT_FALSE(selection.invalid);
    }
  }
}

TEST(LogFilterTest, MostSpecificTargetDecides) {
  auto filter = LogFilter::parse(kDefaultFilter);
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->enabled("quimbral_desktop_vexa::boot", Level::Debug));
  EXPECT_FALSE(filter->enabled("quimbral_desktop_vexa::boot", Level::Trace));
  EXPECT_FALSE(filter->enabled("qt.qpa.xcb", Level::Info));
  EXPECT_TRUE(filter->enabled("qt.qpa.xcb", Level::Warn));
  // Same level and same qt.qpa prefix as the line above, yet the opposite answer: the verdict
  // depends on more than the shared prefix.
  EXPECT_FALSE(filter->enabled("qt.qpa.window", Level::Warn));
  EXPECT_FALSE(filter->enabled("qm_dictionary", Level::Error)) << "unnamed targets are not written";
  // A bare level applies to targets that no other directive names. So boot falls back to warn and
  // loses Info, lookup gets Trace from its own directive, and qt=off silences even errors.
  auto with_default = LogFilter::parse("warn,quimbral_desktop_vexa::lookup=trace,qt=off");
  ASSERT_TRUE(with_default);
  EXPECT_TRUE(with_default->enabled("other", Level::Warn));
  EXPECT_FALSE(with_default->enabled("quimbral_desktop_vexa::boot", Level::Info));
  EXPECT_TRUE(with_default->enabled("quimbral_desktop_vexa::lookup", Level::Trace));
  EXPECT_FALSE(with_default->enabled("qt", Level::Error));
  // One bad directive refuses the whole text; there is no partly built filter.
  EXPECT_FALSE(LogFilter::parse("target=verbose"));
  EXPECT_FALSE(LogFilter::parse("bad target"));
}

// The refusal names the directive as written (trimmed) and what is wrong with it.
TEST(LogFilterTest, ARefusedDirectiveSaysWhy) {
  using Kind = LogFilterError::Kind;
  const struct {
    const char* description;
    // In the first two rows a good directive comes before the bad one, and the message must still
    // quote only the bad one.
    const char* text;
    Kind kind;
    const char* message;
  } cases[] = {
      {"neither a target nor a level", "info, bad target", Kind::NotTargetOrLevel,
       "invalid filter directive `bad target`: expected a target or a level"},
      {"a target of other characters", "qt=warn,a b=info", Kind::InvalidTarget,
       "invalid filter directive `a b=info`: invalid target"},
      {"no such level", " target=verbose ", Kind::UnknownLevel,
       "invalid filter directive `target=verbose`: expected one of \"off\", \"error\", \"warn\", \"info\", "
       "\"debug\" or \"trace\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto parsed = LogFilter::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, c.kind);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

TEST(DebugEventFeedTest, KeepsTheLatest32) {
  DebugEventFeed feed;
  EXPECT_EQ(feed.latest(), std::nullopt);
  DebugEventLayer layer(feed);
  // With room for 32, the 33 events here and the 42 below make 34, so events 1 and 2 fall out.
  // Event 3 is then at the front, event 33 at index 30 and 42 at index 31.
  for (int i = 1; i <= 33; ++i) {
    layer.write({Level::Info, "t", "m", {{"operation", "x"}, {"user_event", "event " + std::to_string(i)}}});
  }
  // An event without the user_event field takes no place in the feed.
  layer.write({Level::Info, "t", "no user event", {{"operation", "x"}}});
  // A value that is not a string is stored as its text.
  layer.write({Level::Info, "t", "number", {{"user_event", 42}}});
  const auto entries = feed.entries();
  ASSERT_EQ(entries.size(), 32u);
  EXPECT_EQ(entries.front(), "event 3");
  EXPECT_EQ(entries[30], "event 33");
  EXPECT_EQ(feed.latest(), "42");
}

TEST(LogFileTest, NamedByUtcDateAndRotatedAtMidnight) {
  EXPECT_EQ(log_file_name_for(utc(2025, 1, 31, 23, 59)), "quimbral-desktop-vexa.log.2025-01-31");
  // Declared before the writer, so it outlives the writer that has a file open inside it.
  TempDir dir;
  // Atomic, so that the clock can be read on another thread while the test moves it on.
  std::atomic<std::int64_t> now{utc(2025, 1, 31, 23, 59).time_since_epoch().count()};
  auto clock = [&] { return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now.load())); };
  auto writer = FileLogWriter::open(dir.path(), clock);
  ASSERT_TRUE(writer);
  (*writer)->enqueue_line("before midnight");
  (*writer)->flush(2s);
  // The first line is flushed before the clock moves; a line still queued could be written under
  // the new date.
  now = utc(2025, 2, 1, 0, 1).time_since_epoch().count();
  (*writer)->enqueue_line("after midnight");
  (*writer)->flush(2s);
  std::ifstream first(dir.path() / "quimbral-desktop-vexa.log.2025-01-31");
  std::ifstream second(dir.path() / "quimbral-desktop-vexa.log.2025-02-01");
  std::string line;
  ASSERT_TRUE(std::getline(first, line));
  EXPECT_EQ(line, "before midnight");
  ASSERT_TRUE(std::getline(second, line));
  EXPECT_EQ(line, "after midnight");
}

TEST(LogFileTest, KeepsAtMostEightByTheDateInTheName) {
  TempDir dir;
  // Ten files created within moments of each other, so only the dates in the names tell their age.
  // Opening the writer on 11 March adds an eleventh, and keeping eight leaves 4 to 11 March.
  for (int d = 1; d <= 10; ++d) {
    std::ofstream(dir.path() / log_file_name_for(utc(2025, 3, d)));
  }
  std::ofstream(dir.path() / "unrelated.txt");
  auto clock = [] { return utc(2025, 3, 11); };
  auto writer = FileLogWriter::open(dir.path(), clock);
  ASSERT_TRUE(writer);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // Directory order is unspecified; after sorting, the log names stand in date order and the
  // unrelated file comes last.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 9u);  // eight logs, the unrelated file untouched
  EXPECT_EQ(names.front(), "quimbral-desktop-vexa.log.2025-03-04");
  EXPECT_EQ(names[7], "quimbral-desktop-vexa.log.2025-03-11");
  EXPECT_EQ(names.back(), "unrelated.txt");
}

TEST(LogFileTest, FullQueueDropsLinesInsteadOfWaiting) {
  TempDir dir;
  // The last argument is the size of the queue: 10000 lines meet four places.
  auto writer = FileLogWriter::open(dir.path(), [] { return utc(2025, 1, 1); }, 4);
  ASSERT_TRUE(writer);
  for (int i = 0; i < 10000; ++i) (*writer)->enqueue_line("line");
  (*writer)->flush(2s);
  // How many lines are lost depends on how fast the queue empties meanwhile, so only the fact of a
  // loss is checked.
  EXPECT_GT((*writer)->dropped_lines(), 0u);
}

TEST(LogLineTest, PlainAndColouredForms) {
  // The first field is written bare, while Field::debug puts its value in quotes and escapes the
  // quote inside.
  qm::log::Event event{Level::Info, "quimbral_desktop_vexa::boot", "Started", {{"operation", "x"}, qm::log::Field::debug("name", "a\"b")}};
  const auto plain = format_log_line(event, utc(2025, 1, 31, 10, 0), false);
  EXPECT_EQ(plain, "2025-01-31T10:00:00.000000Z  INFO quimbral_desktop_vexa::boot: Started operation=x name=\"a\\\"b\"");
  const auto coloured = format_log_line(event, utc(2025, 1, 31, 10, 0), true);
  // Only the start of a colour sequence is checked, so the choice of colours can change freely.
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
}

TEST(LogFilesTest, PruningKeepsTheNewestDatedFilesAndNothingElseCounts) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  const auto touch = [&](const std::string& name) { std::ofstream(dir.path() / name) << "x"; };
  // Created out of date order, so creation order cannot give the right answer by chance.
  const char* dated[] = {"quimbral-desktop-vexa.log.2026-01-01", "quimbral-desktop-vexa.log.2026-01-03",
                         "quimbral-desktop-vexa.log.2026-01-02"};
  const char* others[] = {
      "quimbral-desktop-vexa.log.2026-1-01",        // a one-digit month
      "quimbral-desktop-vexa.log.2026-01-011",      // one digit too many
      "quimbral-desktop-vexa.log.2026_01_01",       // not dashes
      "quimbral-desktop-vexa.log.2026-01-0x",       // not a digit
      "quimbral-desktop-vexa.log",                  // no date
      "other.log.2026-01-01",                       // another prefix
  };
  for (const char* name : dated) touch(name);
  for (const char* name : others) touch(name);
  // Its date is older than the others, so it would be the first to go if directories counted.
  std::filesystem::create_directory(dir.path() / "quimbral-desktop-vexa.log.2025-12-31");

  prune_log_files(dir.path(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / dated[0])) << "the oldest dated file goes";
  EXPECT_TRUE(std::filesystem::exists(dir.path() / dated[1]));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / dated[2]));
  for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "quimbral-desktop-vexa.log.2025-12-31"))
      << "only regular files are log files";
}

namespace {

// A link planted at the day's log name is not followed: the writer refuses to open it, and the
// file it points at stays as it was.
TEST(LogFileFaults, ALinkAtTheLogNameIsNotFollowed) {
  TempDir dir;
  const auto clock = [] { return utc(2025, 4, 1); };
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep\n";
  // The link gets its name from the same clock as the writer, so it sits exactly where the day's
  // file would be opened.
  std::filesystem::create_symlink(victim, dir.path() / log_file_name_for(clock()));
  auto writer = FileLogWriter::open(dir.path(), clock);
  EXPECT_FALSE(writer) << "the log file was opened through the link";
  std::ifstream in(victim);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Catches both a truncated target and one that had a line appended.
  EXPECT_EQ(all, "keep\n");
}

// On a full disk the writer says so once, on stderr and as an error event, and goes on taking
// lines; nothing blocks and the process does not stop.
TEST(LogFileFaults, AFullDiskIsReportedOnceAndTheWriterGoesOn) {
  qm::testing::SmallDisk disk(16 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  qm::testing::LogCapture capture;
  auto writer = FileLogWriter::open(disk.path(), [] { return utc(2025, 4, 2); });
  ASSERT_TRUE(writer);
  const std::string line(200, 'x');
  testing::internal::CaptureStderr();
  // The first round already fills the disk; the later ones run into the same error again, which
  // would show a repeated report.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) (*writer)->enqueue_line(line);  // 40 KB a round, the disk holds 16
    (*writer)->flush(10s);
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE((*writer)->write_failed());
  EXPECT_EQ(capture.with_message("Could not write the log file; later log lines may be lost").size(), 1u);
  EXPECT_NE(printed.find("could not write the log file"), std::string::npos) << printed;
  EXPECT_NE(printed.find("No space left on device"), std::string::npos) << printed;
  // First and last match are the same, so the text occurs once. The search is case-sensitive and
  // does not match the event's message, which starts with a capital.
  EXPECT_EQ(printed.find("could not write the log file"), printed.rfind("could not write the log file")) << "reported once";
}

}  // namespace
