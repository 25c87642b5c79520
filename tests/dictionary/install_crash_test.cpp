// A pack install killed with SIGKILL at a random moment, from a slow loopback server, leaves the
// packs folder as it was before that install or with the new pack in place, whole and valid; the
// next start's sweep leaves no temporary behind. The kill points come from a fixed seed; the
// parent paces the download by the child's own progress reports and kills on one of them, never
// on time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/executor.h"
#include "dictionary/carried_pack.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/install.h"
#include "dictionary/runtime.h"
#include "dictionary/starter.h"
#include "log_capture.h"
#include "qm/dictionary_pack.h"
#include "qm/text.h"
#include "small_disk.h"
#include "child_progress.h"
#include "test_support.h"

using namespace qm::dictionary;
using namespace qm::dictionary::testing;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPackId = "crash-en-de";
constexpr std::size_t kChunkBytes = 16384;
// What the child writes on its progress pipe: the version it starts installing, one byte per
// progress report ('0' + phase), and the install's end.
constexpr char kStartA = 'a', kStartB = 'b', kInstalled = 'F', kFailed = 'X';

// A pack of a few hundred kilobytes of text that does not compress much, so that its download
// takes a few dozen chunks.
qm::packwriter::PackContents big_contents(unsigned seed) {
  auto contents = small_contents(kPackId, "Crash Pack", "en", "de");
  contents.entries.clear();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> letter('a', 'z');
  const auto word = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(char(letter(random)));
    return text;
  };
  for (int id = 1; id <= 2500; ++id) {
    const std::string headword = word(8) + std::to_string(id);
    contents.entries.push_back({id, headword, {{headword, 0}}, {{1, word(40) + " " + word(30), "noun"}}});
  }
  return contents;
}

std::string file_sha256(const fs::path& path) { return qm::packwriter::sha256_hex(qm::packwriter::read_file_bytes(path)); }

void send_all(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(std::size_t(n));
  }
}

// The child: reads the server's address, then installs the two versions in turn for ever,
// starting with `first`.
[[noreturn]] void install_for_ever(int progress, int address, const fs::path& packs,
                                   const std::array<PackFixture, 2>& versions, int first) {
  std::string base;
  char c = 0;
  while (::read(address, &c, 1) == 1 && c != '\n') base.push_back(c);
  const auto report = [progress](char byte) { qm::testing::report_progress(progress, byte); };
  const InstallProgressSink sink = [&](const DictionaryInstallPlan&, DictionaryInstallPhase phase, std::uint64_t) {
    report(char('0' + static_cast<int>(phase)));
  };
  for (int which = first;; which = 1 - which) {
    auto plan = install_plan_from_catalog_pack(versions[which].catalog_pack);
    plan.download_url = base + (which == 0 ? "/a.zst" : "/b.zst");
    report(which == 0 ? kStartA : kStartB);
    report(install_catalog_pack_from_plan(packs, plan, sink) ? kInstalled : kFailed);
  }
}

}  // namespace

TEST(InstallCrashSafety, AKilledInstallLeavesTheOldStateOrTheWholeNewPack) {
  constexpr int kKills = 60;
  std::mt19937 random(20261215);
  TempDir dir;
  // On a tmpfs where the test can mount one: each install flushes its pack to the disk, which a
  // busy disk makes slow, and a kill does not care what is under the page cache.
  qm::testing::SmallDisk memory(64 * 1024 * 1024);
  const fs::path packs = (memory.mounted() ? memory.path() : dir.path()) / "dictionary-packs";
  const std::array<PackFixture, 2> versions = {make_pack_fixture(dir.path() / "a", big_contents(1), "unused"),
                                               make_pack_fixture(dir.path() / "b", big_contents(2), "unused")};
  ASSERT_NE(versions[0].catalog_pack.sha256_hex, versions[1].catalog_pack.sha256_hex);
  const std::size_t chunks = (versions[0].compressed.size() + kChunkBytes - 1) / kChunkBytes;
  ASSERT_GE(chunks, 10u) << "the download should take many chunks";
  std::printf("compressed %zu bytes, %zu chunks\n", versions[0].compressed.size(), chunks);
  const auto source = DictionaryCatalogSource::from_url(std::string(kBuiltInCatalogUrl));

  // -1: no pack; else the version installed.
  int state = -1;
  int saw_old = 0, saw_new = 0, lost = 0, no_pack = 0, stale_sidecars = 0, no_sidecar = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Now and then from an empty folder, so that first installs are killed too.
    if (kill % 5 == 0) {
      fs::remove_all(packs);
      state = -1;
    }
    // Which of the child's installs is killed, and at which of its reports: half during the
    // download, half in the steps after it (verify, decode, verify, rename, sidecar, end).
    const int target_install = std::uniform_int_distribution<int>(0, 1)(random);
    const bool in_download = std::uniform_int_distribution<int>(0, 1)(random) == 0;
    const std::size_t target_byte = in_download ? std::uniform_int_distribution<std::size_t>(1, chunks + 2)(random)
                                                : std::uniform_int_distribution<std::size_t>(chunks + 3, chunks + 8)(random);
    const int first = state == 0 ? 1 : 0;

    int address[2];
    ASSERT_EQ(::pipe(address), 0);
    // Forked before the server starts its threads, so the child is a copy of a one-thread process.
    const auto child = qm::testing::start_reporting_child([&](int progress) {
      ::close(address[1]);
      install_for_ever(progress, address[0], packs, versions, first);
    });
    ASSERT_GE(child.pid, 0);
    ::close(address[0]);
    qm::testing::ChildRuns runs{[](char byte) {
                                  if (byte == kStartA) return std::optional<int>(0);
                                  if (byte == kStartB) return std::optional<int>(1);
                                  return std::optional<int>();
                                },
                                kFailed};
    {
      LoopbackServer server;
      auto pacer = std::make_shared<qm::testing::ChunkPacer>();
      for (int which = 0; which < 2; ++which) {
        ServedFile file;
        file.body = bytes_to_string(versions[which].compressed);
        file.pacer = pacer;
        file.paced_chunk_bytes = kChunkBytes;
        server.serve(which == 0 ? "/a.zst" : "/b.zst", std::move(file));
      }
      send_all(address[1], server.url("") + "\n");
      // Each download report lets the next chunk out: the server is as slow as the child's reports.
      EXPECT_TRUE(qm::testing::kill_child_at(child, runs, std::size_t(target_install), target_byte,
                                             [&pacer](char byte) {
                                               if (byte == '0') pacer->release();
                                             }))
          << "the child stopped reporting, or ended otherwise than by the kill";
    }
    ::close(address[1]);
    const std::vector<int>& started = runs.begun;
    ASSERT_FALSE(runs.failed) << "an install failed without a kill";
    ASSERT_FALSE(started.empty());

    // The next start: the sweep, then the packs folder opened as the startup preparation does.
    (void)sweep_leftover_pack_temporaries(packs);
    auto runtime = DictionaryRuntime::open_dir(packs, source);
    ASSERT_TRUE(runtime) << runtime.error().message();
    const int under_way = started.back();
    const int before = started.size() == 1 ? state : started[started.size() - 2];
    int seen = -1;
    const fs::path pack_path = pack_path_for_id(packs, kPackId);
    if (!runtime->installed_packs.empty()) {
      ASSERT_EQ(runtime->installed_packs.size(), 1u);
      const auto digest = file_sha256(pack_path);
      for (int which = 0; which < 2; ++which) {
        if (digest == versions[which].catalog_pack.sha256_hex) seen = which;
      }
      EXPECT_NE(seen, -1) << "the installed pack is neither version, whole";
      auto opened = DictionaryPack::open(pack_path);
      EXPECT_TRUE(opened) << opened.error().message();
      // A sidecar may be missing (killed before it was written), but never names the other
      // version: the library would then offer the pack just installed as an update.
      const auto& sidecar = runtime->installed_packs[0].sidecar_sha256;
      if (sidecar && seen >= 0 && *sidecar != versions[seen].catalog_pack.sha256_hex) ++stale_sidecars;
      if (!sidecar) ++no_sidecar;
    }
    if (seen == under_way && seen != before) ++saw_new;
    else if (seen == before) ++saw_old;
    else ++lost;
    if (seen == -1) ++no_pack;
    state = seen;

    std::vector<std::string> left;
    if (fs::exists(packs)) left = directory_names(packs);
    for (const auto& name : left) {
      EXPECT_TRUE(name == std::string(kPackId) + ".quimbraldict" || name == std::string(kPackId) + ".quimbraldict.sha256")
          << "left behind: " << name;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(stale_sidecars, 0) << "sidecars that named the other version";
  EXPECT_EQ(saw_old + saw_new, kKills);
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
  std::printf("pack installs killed: %d (old state %d, new state %d, lost %d; no pack %d, pack without sidecar %d, "
              "sidecar of the other version %d)\n",
              kKills, saw_old, saw_new, lost, no_pack, no_sidecar, stale_sidecars);
}

// An install on a full or read-only disk fails with the system's words for it, is never reported
// as done, and the pack already installed stays as it was, with its sidecar and no temporary.
TEST(InstallDiskFaults, AFullOrReadOnlyDiskFailsTheInstallAndKeepsThePack) {
  const std::string core(kCarriedPackId);
  const struct {
    const char* description;
    bool read_only;
    std::size_t leave_bytes;  // free space left on a full disk
    const char* step;         // the failing step's words
    const char* cause;
  } cases[] = {
      {"full disk", false, 0, "failed to write starter dictionary pack", "No space left on device"},
      {"room for the download but not the pack", false, 8192, "failed to decode compressed dictionary pack",
       "No space left on device"},
      // Not "failed to remove": the leftovers cleared first were never there.
      {"read-only disk", true, 0, "failed to write starter dictionary pack", "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    qm::testing::SmallDisk disk(512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const fs::path packs = disk.path() / "dictionary-packs";
    ASSERT_TRUE(install_starters_from_catalog(packs, bundled_catalog(), {"en"}, nullptr));
    const fs::path pack_path = pack_path_for_id(packs, core);
    const auto names_before = directory_names(packs);
    ASSERT_TRUE(std::count(names_before.begin(), names_before.end(), core + ".quimbraldict.sha256"));
    const std::string sidecar_before = read_file(sidecar_path_for(pack_path));

    TempDir settings_dir;
    qm::core::ManualExecutor main, pool;
    auto settings = std::make_shared<qm::settings::SettingsStore>(main, settings_dir.path() / "settings.json");
    const auto source = DictionaryCatalogSource::from_url(std::string(kBuiltInCatalogUrl));
    auto store = std::make_shared<DictionaryStore>(main, packs, settings, source, &pool);
    auto opened = DictionaryRuntime::open_dir(packs, source);
    ASSERT_TRUE(opened);
    store->replace_runtime(std::make_shared<DictionaryRuntime>(std::move(*opened)));
    main.run_all();

    if (c.read_only) {
      ASSERT_TRUE(disk.set_read_only(true));
    } else {
      disk.fill_leaving(c.leave_bytes);
    }
    qm::testing::LogCapture log;
    store->install_pack(core);
    while (pool.run_all() + main.run_all() > 0) {
    }
    EXPECT_FALSE(log.contains("Dictionary install finished")) << "a failed install was reported as done";
    const auto failed = log.with_message("Dictionary install failed");
    ASSERT_EQ(failed.size(), 1u);
    const std::string sentence = failed[0].value("user_event").value_or("");
    EXPECT_EQ(sentence.rfind("Failed to install dictionary pack Quimbral Core English: ", 0), 0u) << sentence;
    EXPECT_NE(sentence.find(c.step), std::string::npos) << sentence;
    EXPECT_NE(sentence.find(c.cause), std::string::npos) << sentence;
    EXPECT_EQ(store->state().library_error(), sentence);
    std::printf("%s: %s\n", c.description, sentence.c_str());

    // Nothing that was there is lost.
    EXPECT_EQ(file_sha256(pack_path), std::string(kCarriedPackSha256Hex));
    EXPECT_TRUE(DictionaryPack::open(pack_path));
    EXPECT_EQ(read_file(sidecar_path_for(pack_path)), sidecar_before);
    EXPECT_EQ(store->dictionary_runtime()->installed_packs.size(), 1u);
    EXPECT_EQ(directory_names(packs), names_before) << "no temporary stays";
    if (c.read_only) { EXPECT_TRUE(disk.set_read_only(false)); }
  }
}

// When the new sidecar cannot be written after an update's rename (here the disk fills up just
// then; a kill at that moment is the same), the old version's sidecar must not stay beside the
// new pack: the library would offer the pack just installed as an update to take.
TEST(InstallDiskFaults, AnUpdateWhoseSidecarCannotBeWrittenLeavesNoOldDigest) {
  qm::testing::SmallDisk disk(4 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  TempDir dir;
  const fs::path packs = disk.path() / "dictionary-packs";
  const PackFixture old_version = make_pack_fixture(dir.path() / "a", small_contents(kPackId, "Crash Pack", "en", "de"), "");
  auto newer = small_contents(kPackId, "Crash Pack", "en", "de");
  newer.entries.push_back({2, "other", {{"other", 0}}, {{1, "Another word.", "adjective"}}});
  const PackFixture new_version = make_pack_fixture(dir.path() / "b", newer, "");
  const auto plan_for = [](const PackFixture& fixture, const fs::path& folder) {
    auto plan = install_plan_from_catalog_pack(fixture.catalog_pack);
    const fs::path compressed = folder / "pack.zst";
    write_file(compressed, bytes_to_string(fixture.compressed));
    plan.download_url = "file://" + compressed.string();
    return plan;
  };
  ASSERT_TRUE(install_catalog_pack_from_plan(packs, plan_for(old_version, dir.path() / "a"), [](auto&&...) {}));
  const fs::path pack_path = pack_path_for_id(packs, kPackId);
  ASSERT_EQ(qm::text::trim(read_file(sidecar_path_for(pack_path))), old_version.catalog_pack.sha256_hex);

  // Second names keep the old files' pages in use, so that replacing them frees no room.
  fs::create_hard_link(pack_path, disk.path() / "old-pack");
  fs::create_hard_link(sidecar_path_for(pack_path), disk.path() / "old-sidecar");
  bool filled = false;
  const InstallProgressSink fill_before_the_rename = [&](const DictionaryInstallPlan&, DictionaryInstallPhase phase,
                                                         std::uint64_t) {
    if (phase == DictionaryInstallPhase::Installing && !filled) {
      disk.fill_leaving(0);
      filled = true;
    }
  };
  qm::testing::LogCapture log;
  ASSERT_TRUE(install_catalog_pack_from_plan(packs, plan_for(new_version, dir.path() / "b"), fill_before_the_rename));
  EXPECT_TRUE(log.contains("Failed to write dictionary hash sidecar"));
  EXPECT_EQ(file_sha256(pack_path), new_version.catalog_pack.sha256_hex);
  auto installed = read_installed_packs(packs);
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->size(), 1u);
  EXPECT_EQ((*installed)[0].sidecar_sha256, std::nullopt) << "no sidecar rather than the old version's";
  const auto rows = build_library_packs({new_version.catalog_pack}, *installed);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].library_state, DictionaryLibraryPackState::Current);
}
