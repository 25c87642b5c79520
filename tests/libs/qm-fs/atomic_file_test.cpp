/*
 * Checks writes that go to a temporary file first and reach the destination by a rename, and the
 * sweeps that clear away temporaries left by ended writers. The write tests call
 * write_file_atomically, or take an AtomicFile through create, write and commit, and then compare
 * folder listings, contents and modes with what should remain. The sweep tests fill a folder with
 * names built from the pids of an ended child, the parent and the test itself, run one sweep and
 * compare the survivors with a table. The pid in a temporary's name joins the two halves: the
 * writer puts it there and the sweep judges by it.
 */
#include "qm/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "files.h"
#include "temp_dir.h"

namespace qm::fs {
namespace {

using qm::testing::read_file;

namespace stdfs = std::filesystem;
using qm::testing::TempDir;

// Sorted because a directory iterator promises no order, so expected lists must be written in
// sorted order too. Dot files are listed as well, so a hidden leftover would show.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Suffixes handed out in order, so a test knows the names the writer will try.
AtomicWriteOptions with_suffixes(std::vector<std::string> suffixes) {
  AtomicWriteOptions options;
  // The lambda owns the list and its position, hence mutable. Past the end it repeats the last
  // suffix: {"AAAAAA"} yields AAAAAA on each call, which is how a test makes every name taken. The
  // list must hold at least one suffix.
  options.temporary_suffixes = [list = std::move(suffixes), next = std::size_t{0}]() mutable {
    return list[std::min(next++, list.size() - 1)];
  };
  return options;
}

// Mirrors the writer's naming: in a process with pid 4321, "pack" and "AAAAAA" give
// "pack.4321.AAAAAA.tmp". The writer runs inside the test process, so getpid() is its pid too.
std::string temporary_name(const std::string& stem, const std::string& suffix) {
  return stem + "." + std::to_string(::getpid()) + "." + suffix + ".tmp";
}

TEST(AtomicFile, ReplacesTheDestinationWholeAndLeavesNothingBeside) {
  // With the folder flushed after the rename, and without (a caller whose next commit there
  // flushes it): the same files either way.
  for (const bool flush_folder : {true, false}) {
    SCOPED_TRACE(flush_folder ? "folder flushed" : "folder left to the next commit");
    TempDir dir;
    AtomicWriteOptions options;
    options.flush_folder = flush_folder;
    const auto path = dir.path() / "settings.json";
    // The old file has 4096 bytes and the new one 3, so an overwrite in place without truncation
    // would leave 4093 old bytes and fail the comparison.
    std::ofstream(path) << std::string(4096, 'o');
    ASSERT_TRUE(write_file_atomically(path, "new", options));
    EXPECT_EQ(read_file(path), "new") << "no tail of the longer old file survives";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

    // Here the destination does not exist yet, so this covers creating as well as replacing, and
    // with no bytes to write.
    ASSERT_TRUE(write_file_atomically(dir.path() / "fresh", "", options));
    EXPECT_EQ(read_file(dir.path() / "fresh"), "") << "an empty file is a file too";

    // Moved before its commit, as the install pipeline hands its file on.
    auto created = AtomicFile::create(dir.path() / "moved", options);
    ASSERT_TRUE(created);
    // The moved-from object lives on to the end of the loop body, so ownership of the temporary
    // must pass wholly to the new one, which alone writes and commits.
    AtomicFile moved = std::move(*created);
    ASSERT_TRUE(moved.write("bytes"));
    ASSERT_TRUE(moved.commit());
    EXPECT_EQ(read_file(dir.path() / "moved"), "bytes");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fresh", "moved", "settings.json"}));
  }
}

TEST(AtomicFile, TemporaryNameIsStemPidRandomTmpBesideTheDestination) {
  TempDir dir;
  auto file = AtomicFile::create(dir.path() / "index.json");
  ASSERT_TRUE(file);
  const std::string name = file->temporary_path().filename().string();
  const std::string prefix = "index.json." + std::to_string(::getpid()) + ".";
  EXPECT_EQ(file->temporary_path().parent_path(), dir.path());
  // Six characters of random part and four of ".tmp". With pid 4321 the prefix has 16 characters,
  // so the whole name has 26.
  ASSERT_EQ(name.size(), prefix.size() + 6 + 4) << name;
  EXPECT_EQ(name.substr(0, prefix.size()), prefix);
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");

  AtomicWriteOptions options;
  // The temporary takes its stem from this option instead of the destination's name, which here
  // ends in a byte that is not valid UTF-8.
  options.temporary_stem = "settings.json";
  auto named = AtomicFile::create(dir.path() / "odd\xff", options);
  ASSERT_TRUE(named);
  // rfind with position 0 can match only at the start, so 0 means the name begins with the stem.
  EXPECT_EQ(named->temporary_path().filename().string().rfind("settings.json.", 0), 0u);
}

TEST(AtomicFile, PlantedLinkOrFileAtTheTemporaryNameIsNeverFollowedOrTouched) {
  TempDir dir;
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep me";
  const auto planted_link = dir.path() / temporary_name("pack", "AAAAAA");
  const auto planted_file = dir.path() / temporary_name("pack", "BBBBBB");
  stdfs::create_symlink(victim, planted_link);
  std::ofstream(planted_file) << "someone else's";

  // The first name is held by the link and the second by the file, so the writer must pass over
  // both and use CCCCCC. An open that accepted an existing name would write through the link into
  // victim.
  ASSERT_TRUE(write_file_atomically(dir.path() / "pack", "payload", with_suffixes({"AAAAAA", "BBBBBB", "CCCCCC"})));
  EXPECT_EQ(read_file(dir.path() / "pack"), "payload");
  EXPECT_EQ(read_file(victim), "keep me") << "the link's target is not written through";
  EXPECT_TRUE(stdfs::is_symlink(planted_link));
  EXPECT_EQ(read_file(planted_file), "someone else's");
  EXPECT_FALSE(stdfs::exists(dir.path() / temporary_name("pack", "CCCCCC"))) << "renamed away";

  // Every name taken: the write fails rather than open what is there.
  auto refused = write_file_atomically(dir.path() / "pack", "other", with_suffixes({"AAAAAA"}));
  // The generator keeps giving the one taken name, so the writer must stop trying at some point
  // and report the last failure instead of looping.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AtomicWriteError::Kind::CreateTemporary);
  EXPECT_EQ(refused.error().code, EEXIST);
  // For a failed create the error names the temporary, while for a failed rename it names the
  // destination.
  EXPECT_EQ(refused.error().path, planted_link);
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(dir.path() / "pack"), "payload");
}

TEST(AtomicFile, EveryFailureRemovesTheTemporaryAndKeepsTheDestination) {
  TempDir dir;
  // A directory with something in it cannot be replaced by a file, for any user.
  const auto occupied = dir.path() / "occupied";
  // The temporary can be created and written beside this folder; only the last step, the rename
  // over it, fails. That makes it a test of cleaning up late.
  stdfs::create_directories(occupied / "inside");
  auto renamed = write_file_atomically(occupied, "bytes");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind, AtomicWriteError::Kind::Rename);
  EXPECT_EQ(renamed.error().path, occupied);
  EXPECT_EQ(renamed.error().system_text(), "Is a directory");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"occupied"});
  EXPECT_TRUE(stdfs::exists(occupied / "inside"));

  // The writer does not make missing parent folders, so it fails at its first step and there is no
  // temporary to remove.
  auto missing = write_file_atomically(dir.path() / "no-such-folder" / "file", "bytes");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AtomicWriteError::Kind::CreateTemporary);
  EXPECT_EQ(missing.error().system_text(), "No such file or directory");

  std::ofstream(dir.path() / "kept") << "old";
  {
    auto abandoned = AtomicFile::create(dir.path() / "kept");
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(abandoned->write("half"));
    // Without this check the listing below would also pass if no temporary had been made at all.
    // The end of the block destroys the uncommitted file, and that must remove it.
    EXPECT_TRUE(stdfs::exists(abandoned->temporary_path()));
  }
  EXPECT_EQ(read_file(dir.path() / "kept"), "old") << "an uncommitted write never reaches the destination";
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept", "occupied"}));
}

TEST(AtomicFile, ModeIsTheCallersBeforeTheUmask) {
  TempDir dir;
  // Fixed so the expected modes do not depend on the environment. The umask belongs to the whole
  // process, so it is put back once the files are written.
  const mode_t previous = ::umask(022);
  ASSERT_TRUE(write_file_atomically(dir.path() / "default", "x"));
  AtomicWriteOptions open_to_all;
  // 0666 less the umask 022 gives 0644. A writer that set the mode by chmod would bypass the umask
  // and leave 0666.
  open_to_all.mode = 0666;
  ASSERT_TRUE(write_file_atomically(dir.path() / "shared", "x", open_to_all));
  AtomicWriteOptions own;
  own.mode = 0600;
  ASSERT_TRUE(write_file_atomically(dir.path() / "own", "x", own));
  ::umask(previous);
  const auto mode = [&](const char* name) {
    // Zeroed first, so a failed stat yields mode 0, which matches none of the expected values.
    struct stat info {};
    ::stat((dir.path() / name).c_str(), &info);
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode("default"), 0644u);
  EXPECT_EQ(mode("shared"), 0644u);
  EXPECT_EQ(mode("own"), 0600u);
}

}  // namespace
}  // namespace qm::fs

namespace {

// The pid of a process that has ended (reaped), for names a killed writer left.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, so the
  // child prints nothing of the test's output a second time.
  if (pid == 0) ::_exit(0);
  // Waiting matters: until it is reaped, an ended child is a zombie that still holds its pid and
  // would pass for an existing process.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace

TEST(SweepOrphanTemporaries, RemovesOnlyTheTemporariesOfEndedWriters) {
  using qm::testing::TempDir;
  TempDir dir;
  const std::string dead = std::to_string(ended_pid());
  // The parent serves as another process that exists, without having to start one.
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  const struct {
    const char* description;
    std::string name;
    bool removed;
  } cases[] = {
      {"settings temporary of a killed save", "settings.json." + dead + ".a1B2c3.tmp", true},
      {"settings temporary of an older version, pid only", "settings.json." + dead + ".tmp", true},
      {"random part of six digits", "index.json." + dead + ".123456.tmp", true},
      {"pack temporary of a killed install", "en-ru.quimbraldict." + dead + ".Zz9yY8.tmp", true},
      {"the fixed compressed-download name", "en-ru.quimbraldict.zst.tmp", true},
      {"the fixed pack name of earlier versions", "en-ru.quimbraldict.tmp", true},
      {"a running process's temporary", "settings.json." + alive + ".a1B2c3.tmp", false},
      {"this process's own temporary", "settings.json." + self + ".a1B2c3.tmp", false},
      {"the settings file itself", "settings.json", false},
      {"a user's file that merely ends in .tmp", "notes.tmp", false},
      {"a random part that is not six characters", "settings.json." + dead + ".abc.tmp", false},
      {"an installed pack", "en-ru.quimbraldict", false},
  };
  // All the files lie in one folder and a single sweep judges them together, so the cases must
  // have distinct names.
  for (const auto& c : cases) std::ofstream(dir.path() / c.name) << "x";
  // A link with an orphan's name is not followed and not removed.
  std::ofstream(dir.path() / "target") << "keep";
  // The name has the pid-only shape that is removed for a regular file, so only its being a link
  // can save it.
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / ("link." + dead + ".tmp"));

  // The two fixed names hold no pid, so they go by these endings. "notes.tmp" matches neither
  // ending and has no pid, so it stays.
  const auto removed = qm::fs::sweep_orphan_temporaries(dir.path(), {".quimbraldict.zst.tmp", ".quimbraldict.tmp"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(!std::filesystem::exists(dir.path() / c.name), c.removed);
  }
  // Six rows of the table are marked removed. The count also catches a reported removal that no
  // row covers, such as the link.
  EXPECT_EQ(removed.size(), 6u);
  // symlink_status looks at the link itself; a plain exists would follow it and answer for the
  // target.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / ("link." + dead + ".tmp"))));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "target"));
}

// A folder the user chose (an export's): the write's temporary is hidden and marked, and the sweep
// there removes only marked temporaries of writers that ended, never another program's files.
TEST(UserFolderTemporaries, AreHiddenMarkedAndOnlyOursAreSwept) {
  using qm::testing::TempDir;
  TempDir dir;
  // Kept open and uncommitted to the end of the test, so the sweep runs while this process has a
  // write under way.
  auto file = qm::fs::AtomicFile::create(dir.path() / "quimbral-history.apkg",
                                         qm::fs::user_folder_write_options(dir.path() / "quimbral-history.apkg"));
  ASSERT_TRUE(file);
  const std::string own = file->temporary_path().filename().string();
  EXPECT_EQ(own.rfind(".quimbral-partial.quimbral-history.apkg." + std::to_string(::getpid()) + ".", 0), 0u) << own;

  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getppid());
  // Removal needs all of the marker, an ended pid and the random part. This is stricter than the
  // sweep of the program's own folders, which also takes names with a pid only.
  const struct {
    const char* description;
    std::string name;
    bool removed;
  } cases[] = {
      {"a killed export's package", ".quimbral-partial.quimbral-history.apkg." + dead + ".wK8xDA.tmp", true},
      {"a killed export's CSV", ".quimbral-partial.notes.csv." + dead + ".a1B2c3.tmp", true},
      {"a running export's temporary", ".quimbral-partial.notes.csv." + alive + ".a1B2c3.tmp", false},
      {"an unmarked temporary of the same shape (another program's)", "notes.csv." + dead + ".a1B2c3.tmp", false},
      {"the unhidden name earlier versions used", "quimbral-history.apkg." + dead + ".wK8xDA.tmp", false},
      {"marked but without the random part", ".quimbral-partial.notes.csv." + dead + ".tmp", false},
      {"marked but not a temporary", ".quimbral-partial.notes.csv", false},
      {"the user's export", "quimbral-history.apkg", false},
  };
  for (const auto& c : cases) std::ofstream(dir.path() / c.name) << "x";
  std::ofstream(dir.path() / "target") << "keep";
  // Marker, ended pid and six characters are all in place, so only its being a link keeps this
  // one.
  const std::string linked = ".quimbral-partial.link." + dead + ".abcdef.tmp";
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / linked);

  const auto removed = qm::fs::sweep_user_folder_temporaries(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(!std::filesystem::exists(dir.path() / c.name), c.removed);
  }
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / own)) << "this process's own write goes on";
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / linked)));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "target"));
}
