// A packs folder holding whatever a hostile hand or a broken run put there: the scan of installed
// packs must finish, list the good packs only and say why it skipped each other one; no hash
// sidecar may hold it either; a card of a pack that turned bad costs only that card.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "dictionary/runtime.h"
#include "dictionary/workers.h"
#include "log/log.h"
#include "created_files.h"
#include "log_capture.h"
#include "test_support.h"

using namespace qm::dictionary;
using namespace qm::dictionary::testing;
namespace fs = std::filesystem;

namespace {

// Fills temporary packs folders with good packs, broken files, FIFOs, devices and links, then runs
// the real scan, card lookup, remove and sidecar write on them. A second temporary folder holds
// the targets of some links, so a test can tell a change to a link from a change to what it points
// at. The scan is judged by its list and by its log lines together, since a skipped file shows up
// only in the log.
const auto kHostileUrlSource = DictionaryCatalogSource::from_url("https://example.invalid/index.json");

// A fatal assertion in a helper ends only the helper, so a caller that must not go on has to check
// for the failure itself.
void good_pack(const fs::path& path, const std::string& id) {
  ASSERT_EQ(qm::packwriter::write_pack(path, small_contents(id, "Title " + id, "en", "en")), std::nullopt);
}

}  // namespace

// Builds one folder holding every case at once, scans it once, and then looks up cards in the
// packs that were listed.
TEST(HostilePacksFolder, TheScanListsOnlyGoodPacksAndNamesEverySkip) {
  TempDir dir;
  TempDir outside;
  const fs::path packs = dir.path();
  good_pack(outside.path() / "linked.quimbraldict", "linked");
  // As long as a SHA-256 in hex, so the oversized sidecar starts like a real one. With its
  // 1,048,576 spaces it comes to 1,048,640 bytes.
  const std::string digest(64, 'a');
  const struct {
    const char* description;
    const char* name;
    std::function<void(const fs::path&)> make;
    // For a pack file, whether the scan lists it. The sidecar rows are false as well, which for
    // them means one log line about an unreadable sidecar.
    bool listed;
  } cases[] = {
      {"a good pack", "good.quimbraldict", [](const fs::path& p) { good_pack(p, "good"); }, true},
      {"a FIFO", "fifo.quimbraldict", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"a folder", "folder.quimbraldict", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"a zero-length file", "empty.quimbraldict", [](const fs::path& p) { write_file(p, ""); }, false},
      {"a link to a good pack elsewhere", "linked.quimbraldict",
       [&](const fs::path& p) { fs::create_symlink(outside.path() / "linked.quimbraldict", p); }, true},
      {"a dangling link", "dangling.quimbraldict", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); },
       false},
      {"a link to a device", "zero.quimbraldict", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
      {"a pack claiming another installed pack's id", "claims.quimbraldict",
       [](const fs::path& p) { good_pack(p, "good"); }, false},
      {"a pack whose blank definition only a full validation sees", "blanksense.quimbraldict",
       [](const fs::path& p) {
         // A sound pack is written first and then each definition is replaced by a lone no-break
         // space: text that is not empty, yet counts as blank in full validation.
         good_pack(p, "blanksense");
         ASSERT_EQ(qm::packwriter::run_sql(p, "UPDATE senses SET text = char(160);"), std::nullopt);
       },
       true},
      // Sidecars beside the good packs, which the scan reads.
      {"a FIFO as a hash sidecar", "good.quimbraldict.sha256",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"a device as a hash sidecar", "linked.quimbraldict.sha256",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
      {"a sidecar far too large", "blanksense.quimbraldict.sha256",
       [&](const fs::path& p) { write_file(p, digest + std::string(1 << 20, ' ')); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    c.make(packs / c.name);
    // Stops the test when a case could not be made, because an assertion inside the lambda returns
    // only from the lambda.
    if (::testing::Test::HasFatalFailure()) return;
  }

  // Begins right before the scan, so the log lines counted below come from this one call.
  qm::testing::LogCapture capture;
  auto scanned = read_installed_packs(packs);
  ASSERT_TRUE(scanned) << scanned.error().message();
  std::vector<std::string> ids;
  for (const auto& pack : *scanned) {
    ids.push_back(pack.record.id);
    // Each of the three listed packs has one bad sidecar beside it, so each must lose its digest
    // and still be listed.
    EXPECT_EQ(pack.sidecar_sha256, std::nullopt) << pack.record.id;
  }
  // Two files carry the id good, which is listed once. The impostor's file name, claims, sorts
  // before good, so keeping the first claimant in name order would pick the wrong file; the path
  // counts below show which one was skipped.
  EXPECT_EQ(ids, (std::vector<std::string>{"blanksense", "good", "linked"}));

  std::vector<std::string> skipped;
  for (const auto& event : capture.with_message("Skipping invalid dictionary pack")) skipped.push_back(*event.value("path"));
  std::vector<std::string> unreadable;
  for (const auto& event : capture.with_message("Ignoring unreadable dictionary hash sidecar")) {
    unreadable.push_back(*event.value("path"));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string path = (packs / c.name).string();
    const bool sidecar = std::string_view(c.name).ends_with(".sha256");
    const auto& log = sidecar ? unreadable : skipped;
    // Exactly one line for each rejected file and none for a listed pack. The name's ending picks
    // the log: linked.quimbraldict must be absent from the skipped packs, while its sidecar must
    // appear once among the unreadable ones.
    EXPECT_EQ(std::count(log.begin(), log.end(), path), c.listed ? 0 : 1);
  }

  // The card lookup validates fully: the pack the scan trusted gives an Unavailable card, and a
  // FIFO that took a good pack's place after the scan gives one too, without waiting.
  auto runtime = DictionaryRuntime::open_dir(packs, kHostileUrlSource);
  ASSERT_TRUE(runtime) << runtime.error().message();
  // The job has to be made before the swap and run after it; otherwise the lookup would not meet a
  // file that changed behind the runtime's back.
  const auto job = runtime->lookup_cards_job("word", {"blanksense", "good", "linked"});
  fs::remove(packs / "good.quimbraldict");
  ASSERT_EQ(::mkfifo((packs / "good.quimbraldict").c_str(), 0600), 0);
  const auto cards = job.run();
  // Cards come back in the order of the requested ids: 0 is blanksense, 1 is good, 2 is linked.
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].status, DictionaryCardStatus::Unavailable);
  EXPECT_EQ(cards[0].reason, "invalid dictionary pack data field senses.text: must not be empty");
  EXPECT_EQ(cards[1].status, DictionaryCardStatus::Unavailable);
  EXPECT_EQ(cards[1].reason, "SQLite dictionary error: unable to open database file: not a regular file");
  // Leaves open which other status the card has; what counts is that its neighbours' faults do not
  // spread to it.
  EXPECT_NE(cards[2].status, DictionaryCardStatus::Unavailable) << cards[2].reason.value_or("");
}

// Both the pack and its sidecar are links here. Afterwards the packs folder must be empty while
// both targets still exist.
TEST(HostilePacksFolder, RemovingALinkedPackRemovesTheLinkNotItsTarget) {
  TempDir dir;
  TempDir outside;
  good_pack(outside.path() / "linked.quimbraldict", "linked");
  // The digest is made up and does not have to match the pack for the remove to succeed.
  write_file(outside.path() / "linked.quimbraldict.sha256", std::string(64, 'a') + "\n");
  fs::create_symlink(outside.path() / "linked.quimbraldict", dir.path() / "linked.quimbraldict");
  fs::create_symlink(outside.path() / "linked.quimbraldict.sha256", dir.path() / "linked.quimbraldict.sha256");

  auto removed = run_dictionary_remove_job(dir.path(), "linked", "Title linked", kHostileUrlSource);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(removed->installed_packs.empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(fs::is_regular_file(outside.path() / "linked.quimbraldict"));
  EXPECT_TRUE(fs::is_regular_file(outside.path() / "linked.quimbraldict.sha256"));
}

// The sidecar is written under an exclusive temporary name beside it and renamed into place: a
// link planted at the sidecar's name (or at the old fixed temporary name) is never written
// through.
TEST(HostilePacksFolder, TheSidecarWriteMakesOnlyAnExclusiveTemporary) {
  TempDir dir;
  TempDir outside;
  const fs::path pack = dir.path() / "good.quimbraldict";
  good_pack(pack, "good");
  write_file(outside.path() / "precious", "precious");
  // Both planted links lead to the same file, so a single look at its content at the end covers a
  // write through either name.
  fs::create_symlink(outside.path() / "precious", sidecar_path_for(pack));
  fs::create_symlink(outside.path() / "precious", with_file_name_suffix(sidecar_path_for(pack), ".tmp"));
  // Starts watching once the pack and the links are in place, so the test's own files are not
  // among the names.
  qm::testing::CreatedFiles created(dir.path());
  const std::string digest(64, 'b');
  write_pack_hash_sidecar_best_effort(pack, digest);
  for (const auto& name : created.names()) {
    EXPECT_TRUE(name == "good.quimbraldict.sha256" || qm::testing::is_exclusive_temporary_name(name)) << name;
  }
  // A rename replaces the link itself and not its target, so a regular file must now stand at the
  // sidecar's name.
  EXPECT_FALSE(fs::is_symlink(sidecar_path_for(pack)));
  EXPECT_EQ(read_file(sidecar_path_for(pack)), digest + "\n");
  EXPECT_EQ(read_file(outside.path() / "precious"), "precious");
}
