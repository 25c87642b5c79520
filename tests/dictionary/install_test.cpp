#include <gtest/gtest.h>
#include <unistd.h>

#include "core/executor.h"
#include "log/log.h"
#include "dictionary/carried_pack.h"
#include "dictionary/install.h"
#include "dictionary/starter.h"
#include "dictionary/tasks.h"
#include "dictionary/workers.h"
#include "log_capture.h"
#include "qm/atomic_file.h"
#include "qm/dictionary_pack.h"
#include "test_support.h"

using namespace qm::dictionary;
using namespace qm::dictionary::testing;

namespace {

// The decoded pack waits under "{id}.quimbraldict.{pid}.{six random characters}.tmp"; messages
// are compared with the random part shown as XXXXXX.
std::string with_masked_temporary(std::string message) {
  // The marker holds this process's id, so only a temporary file made by the test process itself
  // is recognised.
  const std::string marker = ".quimbraldict." + std::to_string(::getpid()) + ".";
  const auto at = message.find(marker);
  // The name is masked only if ".tmp" comes exactly six characters after the marker. Any other
  // message comes back unchanged, so the failure table can pass all its messages through here.
  if (at != std::string::npos && message.compare(at + marker.size() + 6, 4, ".tmp") == 0) {
    message.replace(at + marker.size(), 6, "XXXXXX");
  }
  return message;
}

// Keeps the phase and byte count of each progress call in order. The sink captures this object by
// address, so the object must stay in place and outlive the install that uses the sink.
struct Recorded {
  std::vector<std::pair<DictionaryInstallPhase, std::uint64_t>> calls;
  InstallProgressSink sink() {
    return [this](const DictionaryInstallPlan&, DictionaryInstallPhase phase, std::uint64_t bytes) {
      calls.emplace_back(phase, bytes);
    };
  }
};

// An address nothing listens on: a closed loopback port.
std::string unreachable_url() { return "http://127.0.0.1:9/dictionaries/releases/index.json"; }

// Copies the embedded bytes into a vector that can be hashed, sized and written to a file.
std::vector<unsigned char> carried_bytes() {
  const auto span = carried_starter_pack_compressed();
  return {span.begin(), span.end()};
}

}  // namespace

// Checks the carried pack's constants against its compressed bytes and against the decoded pack.
// Other tests here compare installs with the same constants, so a stale one would mislead them
// too.
TEST(CarriedPack, ConstantsMatchTheEmbeddedBytes) {
  const auto compressed = carried_bytes();
  EXPECT_EQ(compressed.size(), kCarriedPackCompressedSizeBytes);
  EXPECT_EQ(qm::packwriter::sha256_hex(compressed), kCarriedPackCompressedSha256Hex);
  TempDir dir;
  write_file(dir.path() / "core.zst", bytes_to_string(compressed));
  auto out = qm::fs::AtomicFile::create(dir.path() / "core.quimbraldict");
  ASSERT_TRUE(out);
  // The decoder gets the descriptor and the path of the same temporary file. The final name is
  // read only after the commit below.
  ASSERT_TRUE(decode_compressed_tmp_pack(dir.path() / "core.zst", out->fd(), out->temporary_path(), kCarriedPackId,
                                         kCarriedPackSizeBytes));
  ASSERT_TRUE(out->commit());
  const auto pack_bytes = qm::packwriter::read_file_bytes(dir.path() / "core.quimbraldict");
  EXPECT_EQ(pack_bytes.size(), kCarriedPackSizeBytes);
  // 28672 is 7 pages of 4096 bytes. The literal stands beside the constant so that a carried pack
  // of another size has to be acknowledged here as well.
  EXPECT_EQ(pack_bytes.size(), 28672u);
  EXPECT_EQ(qm::packwriter::sha256_hex(pack_bytes), kCarriedPackSha256Hex);
  auto pack = qm::dictionary::DictionaryPack::open(dir.path() / "core.quimbraldict");
  ASSERT_TRUE(pack) << pack.error().message();
  EXPECT_EQ(pack->meta().id, "quimbral-core-en-en");
  EXPECT_EQ(pack->meta().entry_count, 7);
}

TEST(InstallPipeline, CarriedPackInstallsWithoutNetwork) {
  TempDir dir;
  const auto plan = install_plan_from_catalog_pack(bundled_catalog()[0]);
  // A plan without a download address is what makes the install take the carried bytes. If this
  // did not hold, the test would no longer show an install without network.
  ASSERT_EQ(plan.download_url, std::nullopt);
  write_file(dir.path() / "packs" / "x", "");  // the directory may not exist yet
  Recorded recorded;
  ASSERT_TRUE(install_catalog_pack_from_plan(dir.path() / "packs", plan, recorded.sink()));
  const auto n = kCarriedPackCompressedSizeBytes;
  using P = DictionaryInstallPhase;
  // Seven calls: one at 0 bytes, one when all n bytes are there, then one for each check and
  // preparation step, and two for Installing. The byte count stays at n once the download is
  // complete.
  EXPECT_EQ(recorded.calls, (std::vector<std::pair<P, std::uint64_t>>{
                                {P::Downloading, 0}, {P::Downloading, n}, {P::VerifyingDownload, n},
                                {P::PreparingPack, n}, {P::VerifyingPack, n}, {P::Installing, n}, {P::Installing, n}}));
  // The sidecar file holds the digest of the decompressed pack, not of the download, followed by
  // one newline.
  EXPECT_EQ(read_file(dir.path() / "packs" / "quimbral-core-en-en.quimbraldict.sha256"),
            std::string(kCarriedPackSha256Hex) + "\n");
  // The pack in place is the carried pack's bytes exactly, and nothing else is left beside it.
  const auto installed = qm::packwriter::read_file_bytes(dir.path() / "packs" / "quimbral-core-en-en.quimbraldict");
  EXPECT_EQ(installed.size(), kCarriedPackSizeBytes);
  EXPECT_EQ(qm::packwriter::sha256_hex(installed), kCarriedPackSha256Hex);
  EXPECT_EQ(directory_names(dir.path() / "packs"),
            (std::vector<std::string>{"quimbral-core-en-en.quimbraldict", "quimbral-core-en-en.quimbraldict.sha256"}));
}

// Installs one good version, then runs a row of failing installs for the same id into the same
// folder. As the installed version has to survive each of them, the rows share one folder on
// purpose.
TEST(InstallPipeline, HttpDownloadsAndTheirFailures) {
  TempDir dir;
  LoopbackServer server;
  const auto packs = dir.path() / "packs";
  auto fixture = make_pack_fixture(dir.path() / "src", small_contents("en-ru", "English Russian", "en", "ru"),
                                   server.url("/en-ru.quimbraldict.zst"));
  server.serve("/en-ru.quimbraldict.zst", {200, bytes_to_string(fixture.compressed)});
  auto plan = install_plan_from_catalog_pack(fixture.catalog_pack);
  Recorded recorded;
  ASSERT_TRUE(install_catalog_pack_from_plan(packs, plan, recorded.sink()));
  // The single body chunk gives one call. The other six are the opening Downloading call at 0,
  // VerifyingDownload, PreparingPack, VerifyingPack and Installing twice.
  EXPECT_EQ(recorded.calls.size(), 1u + 6u);  // one body chunk
  EXPECT_EQ(directory_names(packs), (std::vector<std::string>{"en-ru.quimbraldict", "en-ru.quimbraldict.sha256"}));
  const auto installed_bytes = read_file(packs / "en-ru.quimbraldict");

  // Every later failure leaves the installed version and no temporary file behind.
  auto newer = make_pack_fixture(dir.path() / "newer", small_contents("en-ru", "English Russian", "en", "ru"),
                                 server.url("/newer.quimbraldict.zst"));
  // A valid compressed pack with 200000 bytes added, so the body goes past the size in the plan
  // although its beginning is right.
  const std::string oversized = bytes_to_string(newer.compressed) + std::string(200000, 'x');
  server.serve("/error.quimbraldict.zst", {503, "busy"});
  server.serve("/long.quimbraldict.zst", {200, oversized});
  // A chunked response carries no Content-Length, so here the excess can only be noticed by
  // counting the bytes that arrive.
  server.serve("/chunked.quimbraldict.zst", {200, oversized, "application/octet-stream", true});
  server.serve("/newer.quimbraldict.zst", {200, bytes_to_string(newer.compressed)});
  // Builds a fresh plan from the newer pack for each call and applies one change to it. Rows
  // therefore differ from a good plan in a single field, and no change carries over to the next
  // row.
  const auto with = [&](auto change) {
    auto p = install_plan_from_catalog_pack(newer.catalog_pack);
    change(p);
    return p;
  };
  // The compressed download waits under a fixed name, while the decoded pack's name has the
  // process id and a random part. The path in a message thus tells which of the two files failed
  // its check.
  const auto zst_tmp = (packs / "en-ru.quimbraldict.zst.tmp").string();
  const auto pack_tmp = (packs / ("en-ru.quimbraldict." + std::to_string(::getpid()) + ".XXXXXX.tmp")).string();
  // Messages are given as prefixes because some end in text from the system or in a byte count
  // that the row leaves open. In the row that is one byte short, both numbers are known: the plan
  // asks for the real size plus 1, and the message reports the real size.
  const struct {
    const char* description;
    DictionaryInstallPlan plan;
    std::string message_prefix;
  } cases[] = {
      {"error status", with([&](auto& p) { p.download_url = server.url("/error.quimbraldict.zst"); }),
       "network error while accessing " + server.url("/error.quimbraldict.zst") + ": "},
      {"connection refused", with([&](auto& p) { p.download_url = "http://127.0.0.1:9/x.quimbraldict.zst"; }),
       "network error while accessing http://127.0.0.1:9/x.quimbraldict.zst: "},
      {"body longer than announced", with([&](auto& p) { p.download_url = server.url("/long.quimbraldict.zst"); }),
       "size mismatch for dictionary pack en-ru at " + zst_tmp + ": expected " +
           std::to_string(newer.compressed.size()) + ", got "},
      {"chunked body longer than announced",
       with([&](auto& p) { p.download_url = server.url("/chunked.quimbraldict.zst"); }),
       "size mismatch for dictionary pack en-ru at " + zst_tmp + ": expected " +
           std::to_string(newer.compressed.size()) + ", got "},
      {"compressed file one byte short of the catalog", with([&](auto& p) { p.compressed_size_bytes += 1; }),
       "size mismatch for dictionary pack en-ru at " + zst_tmp + ": expected " +
           std::to_string(newer.compressed.size() + 1) + ", got " + std::to_string(newer.compressed.size())},
      {"wrong compressed digest", with([&](auto& p) { p.compressed_sha256_hex = std::string(64, '0'); }),
       "hash mismatch for dictionary pack en-ru at " + zst_tmp + ": expected " + std::string(64, '0') + ", got " +
           newer.catalog_pack.compressed_sha256_hex},
      {"decompresses past the catalog size", with([&](auto& p) { p.size_bytes = 4096; }),
       "size mismatch for dictionary pack en-ru at " + pack_tmp + ": expected 4096, got "},
      {"wrong pack digest", with([&](auto& p) { p.sha256_hex = std::string(64, '1'); }),
       "hash mismatch for dictionary pack en-ru at " + pack_tmp + ": expected " + std::string(64, '1')},
      {"title differs from the pack", with([&](auto& p) { p.title = "Other"; }),
       "dictionary catalog pack en-ru has invalid field meta.title"},
      {"file address that is missing",
       with([&](auto& p) { p.download_url = "file://" + (dir.path() / "none.quimbraldict.zst").string(); }),
       "network error while accessing file://" + (dir.path() / "none.quimbraldict.zst").string() + ": No such file"},
  };
  // The order of the checks matters to the rows: a wrong digest is reported only because the size
  // was right, and the title is compared only once both digests have matched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Recorded ignored;
    auto result = install_catalog_pack_from_plan(packs, c.plan, ignored.sink());
    ASSERT_FALSE(result);
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the message begins with the prefix.
    EXPECT_EQ(with_masked_temporary(result.error().message()).rfind(c.message_prefix, 0), 0u)
        << result.error().message();
    EXPECT_EQ(directory_names(packs), (std::vector<std::string>{"en-ru.quimbraldict", "en-ru.quimbraldict.sha256"}));
    // The file names alone would not show a swap, as the newer pack has the same id. Comparing the
    // contents makes sure that the old pack itself is still there.
    EXPECT_EQ(read_file(packs / "en-ru.quimbraldict"), installed_bytes);
  }

  // Leftovers of a crash go; a local file address installs; an invalid id touches nothing.
  write_file(packs / "en-ru.quimbraldict.tmp", "left");
  // This is the very name the next download waits under. Old bytes kept in front of the new ones
  // would break the size and digest the plan asks for.
  write_file(packs / "en-ru.quimbraldict.zst.tmp", "over");
  write_file(dir.path() / "newer.quimbraldict.zst", bytes_to_string(newer.compressed));
  Recorded local;
  ASSERT_TRUE(install_catalog_pack_from_plan(
      packs, with([&](auto& p) { p.download_url = "file://" + (dir.path() / "newer.quimbraldict.zst").string(); }),
      local.sink()));
  EXPECT_EQ(directory_names(packs), (std::vector<std::string>{"en-ru.quimbraldict", "en-ru.quimbraldict.sha256"}));
  // The id becomes part of file names, and a slash in it would lead to another folder. It is
  // refused before the packs folder is created, which the last check confirms.
  auto bad_id = install_catalog_pack_from_plan(dir.path() / "never", with([](auto& p) { p.id = "a/b"; }), local.sink());
  EXPECT_EQ(bad_id.error().message(), "dictionary catalog pack a/b has invalid field id");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never"));
}

// Digests are the same value in either letter case, so a catalog written in capitals must install.
// The changed entry goes through the JSON reader first, which makes that step part of the test.
TEST(InstallPipeline, UpperCaseCatalogDigestsInstall) {
  TempDir dir;
  LoopbackServer server;
  auto fixture = make_pack_fixture(dir.path() / "src", small_contents("en-de", "English German", "en", "de"),
                                   server.url("/en-de.quimbraldict.zst"));
  server.serve("/en-de.quimbraldict.zst", {200, bytes_to_string(fixture.compressed)});
  auto upper = fixture.catalog_pack;
  // The loop takes pointers so that the two strings inside the copy are changed in place; the
  // fixture keeps its own spelling for the final comparison.
  for (auto* digest : {&upper.sha256_hex, &upper.compressed_sha256_hex}) {
    // Digits pass through toupper unchanged. The cast to unsigned char is needed because toupper
    // is undefined for negative values other than EOF.
    for (char& c : *digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto packs = catalog_from_index_json(catalog_json({upper}), "catalog");
  ASSERT_TRUE(packs) << packs.error().message();
  Recorded recorded;
  ASSERT_TRUE(install_catalog_pack_from_plan(dir.path() / "packs", install_plan_from_catalog_pack((*packs)[0]),
                                             recorded.sink()));
  auto runtime = DictionaryRuntime::open_dir(dir.path() / "packs", DictionaryCatalogSource::from_url("https://x"));
  ASSERT_TRUE(runtime);
  ASSERT_EQ(runtime->installed_packs.size(), 1u);
  // The digest read back is the fixture's, from before the letters were raised, so the catalog's
  // capitals do not reach the installed state.
  EXPECT_EQ(runtime->installed_packs[0].sidecar_sha256, fixture.catalog_pack.sha256_hex);
}

// The decoder writes through a 128 KiB buffer (ZSTD_DStreamOutSize()). A pack whose size is a
// whole number of buffers ends its frame in the same call that fills the buffer; packs are whole
// 4 KiB pages, so one page count in 32 does. Each size installs from a file:// address, through
// download, both verifications and the rename. The filler after the pack's own pages (SQLite reads
// only the pages its header counts) is text-like, so the levels give different block layouts and
// the compressed file spans several reads.
TEST(InstallPipeline, PackSizesAroundTheDecoderBufferInstall) {
  constexpr std::uint64_t kBuffer = 131072;
  const struct {
    const char* description;
    std::uint64_t size;
  } sizes[] = {
      {"one byte short of one buffer", kBuffer - 1},
      {"exactly one buffer", kBuffer},
      {"one byte over one buffer", kBuffer + 1},
      {"one byte short of two buffers", 2 * kBuffer - 1},
      {"exactly two buffers", 2 * kBuffer},
      {"one byte over two buffers", 2 * kBuffer + 1},
      {"one byte short of three buffers", 3 * kBuffer - 1},
      {"exactly three buffers", 3 * kBuffer},
      {"one byte over three buffers", 3 * kBuffer + 1},
  };
  TempDir dir;
  const auto base = make_pack_fixture(dir.path() / "src", small_contents("en-fr", "English French", "en", "fr"), "");
  // The filler can only make a pack longer. If the base pack were larger than the smallest size in
  // the table, that row would test a size other than the one it names.
  ASSERT_LT(base.pack_bytes.size(), kBuffer - 1);
  // A fixed seed gives the same filler on each run, so a failing size can be repeated. It is not
  // reset between rows.
  std::uint32_t seed = 12345;
  for (const auto& row : sizes) {
    auto pack_bytes = base.pack_bytes;
    while (pack_bytes.size() < row.size) {
      // Unsigned arithmetic wraps at 2^32, which is well defined. The first step turns 12345 into
      // 3554416254; shifted right by 16 that is 54236, and 54236 % 14 is 0, so the first filler
      // byte is 'e'.
      seed = seed * 1103515245u + 12345u;
      // The string has 14 characters with its newline, so the index runs from 0 to 13 and never
      // picks the terminating zero. The shift skips the low bits, which repeat after short cycles
      // in this kind of generator.
      pack_bytes.push_back(static_cast<unsigned char>("etaoin shrdlu\n"[(seed >> 16) % 14]));
    }
    for (const int level : {1, 3, 12}) {
      SCOPED_TRACE(std::string(row.description) + ", level " + std::to_string(level));
      const auto compressed = qm::packwriter::zstd_compress(pack_bytes, level);
      ASSERT_TRUE(compressed);
      const auto source = dir.path() / "en-fr.quimbraldict.zst";
      write_file(source, bytes_to_string(*compressed));
      // Sizes and digests must be worked out again for the padded pack and for each level. The id
      // and title stay those of the base pack, because the install compares the catalog with what
      // is stored inside the pack.
      auto catalog_pack = base.catalog_pack;
      catalog_pack.size_bytes = pack_bytes.size();
      catalog_pack.sha256_hex = qm::packwriter::sha256_hex(pack_bytes);
      catalog_pack.compressed_size_bytes = compressed->size();
      catalog_pack.compressed_sha256_hex = qm::packwriter::sha256_hex(*compressed);
      catalog_pack.compressed_download_url = "file://" + source.string();
      // Each size and level gets a folder of its own, such as packs-131072-3, so the listing below
      // shows one install only.
      const auto packs = dir.path() / ("packs-" + std::to_string(row.size) + "-" + std::to_string(level));
      Recorded ignored;
      const auto installed =
          install_catalog_pack_from_plan(packs, install_plan_from_catalog_pack(catalog_pack), ignored.sink());
      EXPECT_TRUE(installed) << installed.error().message();
      // Goes on to the next level instead of ending the test, so one run shows which of the 27
      // combinations fail.
      if (!installed) continue;
      EXPECT_EQ(qm::packwriter::read_file_bytes(packs / "en-fr.quimbraldict"), pack_bytes);
      EXPECT_EQ(directory_names(packs), (std::vector<std::string>{"en-fr.quimbraldict", "en-fr.quimbraldict.sha256"}));
    }
  }
}

TEST(InstallProgress, Labels) {
  DictionaryInstallProgressState s;
  s.bytes_downloaded = 512;
  s.bytes_total = 2048;
  // 512 is below 1024 and stays in bytes, while 2048 / 1024 gives 2.0 KiB. Each of the two numbers
  // picks its own unit.
  EXPECT_EQ(s.bytes_label(), "512 bytes / 2.0 KiB");
  // 1572864 is 1.5 times 1048576 and 3145728 is 3 times that.
  s.bytes_downloaded = 1572864;
  s.bytes_total = 3145728;
  EXPECT_EQ(s.bytes_label(), "1.5 MiB / 3.0 MiB");
  s = {};
  s.bytes_downloaded = 3;
  s.bytes_total = 1000;
  // 3 of 1000 is 0.3 percent, which is shown as "<1%" so that a download under way does not read
  // as 0%.
  EXPECT_EQ(s.label(), "Downloading <1% (3 bytes / 1000 bytes)");
  // A total of 0 stands for a size not yet known, so the label has neither a percentage nor byte
  // counts.
  s.bytes_total = 0;
  s.bytes_downloaded = 0;
  EXPECT_EQ(s.label(), "Downloading Starting (waiting for size)");
  s.phase = 2;
  EXPECT_EQ(s.label(), "Preparing pack");
  // The install sends phases up to 4 only. A higher number takes the label of the last phase.
  s.phase = 7;
  EXPECT_EQ(s.label(), "Installing");
  DictionaryInstallPlan plan;
  plan.compressed_size_bytes = 1000;
  // More bytes than planned are held at the plan's size: 1500 of 1000 gives 100 percent and 1000
  // done.
  EXPECT_EQ(install_progress_numbers(plan, 1500).percent, 100);
  EXPECT_EQ(install_progress_numbers(plan, 1500).done, 1000u);
  // A planned size of 0 counts as complete, which avoids dividing by zero.
  plan.compressed_size_bytes = 0;
  EXPECT_EQ(install_progress_numbers(plan, 0).percent, 100);
}

TEST(InstallWorker, SendsProgressThenFinished) {
  TempDir dir;
  qm::core::ManualExecutor pool;
  auto receiver = start_dictionary_install_worker(pool, dir.path(), install_plan_from_catalog_pack(bundled_catalog()[0]),
                                                  DictionaryCatalogSource::from_url("https://x"));
  // The whole install runs here, on this thread. Its events wait in the channel, so the loop below
  // needs no waiting or locking.
  pool.run_all();
  std::vector<DictionaryInstallWorkerEvent> events;
  for (;;) {
    auto received = receiver.try_recv();
    if (received.status != qm::core::ReceiveStatus::Message) {
      // The channel must end as closed, not merely empty: that shows that the worker has let go of
      // its sender and nothing more can come.
      EXPECT_EQ(received.status, qm::core::ReceiveStatus::Closed);
      break;
    }
    events.push_back(std::move(*received.message));
  }
  // Prints the install's own error before the count is asserted, since a failed count would end
  // the test without saying why the install failed.
  for (const auto& e : events) if (auto* f = std::get_if<DictionaryInstallFinished>(&e); f && !f->result) ADD_FAILURE() << f->result.error().message();
  // Seven progress events, as many as the install's progress calls, and the finished event last.
  ASSERT_EQ(events.size(), 8u);
  const auto& finished = std::get<DictionaryInstallFinished>(events.back());
  EXPECT_EQ(finished.title, "Quimbral Core English");
  ASSERT_TRUE(finished.result);
  EXPECT_EQ(finished.result->installed_packs.size(), 1u);
  EXPECT_EQ(std::get<DictionaryDownloadProgress>(events[0]).percent, 0);
  EXPECT_EQ(std::get<DictionaryDownloadProgress>(events[6]).phase, 4);
}

TEST(StarterPreparation, OfflineFirstStartInstallsTheCarriedPack) {
  TempDir dir;
  const auto packs = dir.path() / "app" / "dictionary-packs";
  // The catalog fetch has to fail at once for this test, since that failure is what brings in the
  // built-in catalog.
  const auto source = DictionaryCatalogSource::from_url(unreachable_url());
  std::vector<DictionaryStartupProgress> progress;
  const StartupProgressSink sink = [&](const DictionaryStartupProgress& step) { progress.push_back(step); };
  qm::testing::LogCapture capture;
  auto prepared = prepare_runtime_with_starter_dictionaries(packs, source, {"en", "ru"}, sink);
  ASSERT_TRUE(prepared) << prepared.error().message();
  ASSERT_TRUE(std::holds_alternative<InstalledStarters>(prepared->outcome));
  EXPECT_EQ(std::get<InstalledStarters>(prepared->outcome).ids, std::vector<std::string>{"quimbral-core-en-en"});
  EXPECT_EQ(directory_names(packs),
            (std::vector<std::string>{"quimbral-core-en-en.quimbraldict", "quimbral-core-en-en.quimbraldict.sha256"}));
  EXPECT_EQ(prepared->runtime.installed_packs.size(), 1u);
  EXPECT_EQ(prepared->runtime.library_packs[0].library_state, DictionaryLibraryPackState::Current);
  EXPECT_TRUE(capture.contains("Dictionary catalog fetch failed; installing starter packs from the built-in catalog"));
  // One pack gives seven steps, the same number as a direct install. Step 1 is the completed
  // download, so it carries the full compressed size.
  ASSERT_EQ(progress.size(), 7u);
  EXPECT_EQ(progress[1].bytes_downloaded, kCarriedPackCompressedSizeBytes);
  EXPECT_EQ(progress[1].pack_index, 1u);
  EXPECT_EQ(progress[1].pack_count, 1u);

  // No Japanese pack is available, yet this succeeds: a readable pack is already there, so it is
  // opened and the languages do not lead to an install.
  auto again = prepare_runtime_with_starter_dictionaries(packs, source, {"ja"}, sink);
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<OpenedExisting>(again->outcome));
  EXPECT_EQ(std::get<OpenedExisting>(again->outcome).count, 1u);
  // The spaces, the capital and the ending are all resolved before the card is found: "  Booking "
  // leads to the entry "book".
  const auto cards = again->runtime.lookup_cards_job("  Booking ", {"quimbral-core-en-en"}).run();
  EXPECT_EQ(cards[0].headword, "book");
}

TEST(StarterPreparation, FetchedCatalogIsCachedAndDamagedPacksReplaced) {
  TempDir dir;
  LoopbackServer server;
  const auto packs = dir.path() / "packs";
  auto en_ru = make_pack_fixture(dir.path() / "src", small_contents("en-ru", "English Russian", "en", "ru"),
                                 server.url("/en-ru.quimbraldict.zst"));
  server.serve("/en-ru.quimbraldict.zst", {200, bytes_to_string(en_ru.compressed)});
  server.serve("/index.json", {200, catalog_json({bundled_catalog()[0], en_ru.catalog_pack}), "application/json"});
  std::filesystem::create_directories(packs);
  // The first damaged file has an id in the catalog and is replaced; the second has none and must
  // be left as it is. Neither counts as an existing pack, or the outcome would be OpenedExisting.
  write_file(packs / "en-ru.quimbraldict", "damaged");
  write_file(packs / "other.quimbraldict", "damaged too");
  // A startup worker that is gone does not stop the install: its sends just fail.
  const auto gone = qm::core::make_channel<DictionaryStartupProgress>().first;
  const StartupProgressSink sink = [&gone](const DictionaryStartupProgress& step) { (void)gone.send(step); };
  auto prepared = prepare_runtime_with_starter_dictionaries(packs, DictionaryCatalogSource::from_url(server.url("/index.json")),
                                                            {"en", "ru"}, sink);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(std::get<InstalledStarters>(prepared->outcome).ids,
            (std::vector<std::string>{"quimbral-core-en-en", "en-ru"}));
  EXPECT_EQ(server.hits("/en-ru.quimbraldict.zst"), 1);
  EXPECT_TRUE(std::filesystem::exists(packs / "catalog-cache" / "index.json"));
  EXPECT_EQ(read_file(packs / "other.quimbraldict"), "damaged too");
  EXPECT_EQ(prepared->runtime.catalog_packs.size(), 2u);

  // No pack for the languages: the message lists the tags as given.
  TempDir other;
  // This catalog offers only the English-Russian pack, so nothing fits the languages asked for
  // below, and the empty folder has no pack to fall back on.
  server.serve("/ja.json", {200, catalog_json({en_ru.catalog_pack}), "application/json"});
  auto none = prepare_runtime_with_starter_dictionaries(other.path(), DictionaryCatalogSource::from_url(server.url("/ja.json")),
                                                        {"ja", "ko"}, sink);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "dictionary catalog has no starter packs for languages ja, ko");
}

TEST(Workers, RemoveAndRefresh) {
  TempDir dir;
  LoopbackServer server;
  const auto packs = dir.path();
  const auto source = DictionaryCatalogSource::from_url(server.url("/index.json"));
  Recorded ignored;
  ASSERT_TRUE(install_catalog_pack_from_plan(packs, install_plan_from_catalog_pack(bundled_catalog()[0]), ignored.sink()));
  // These are names a broken-off install can leave for this id. The empty listing after the
  // removal shows that they go together with the pack and its sidecar.
  for (const char* leftover : {"quimbral-core-en-en.quimbraldict.tmp", "quimbral-core-en-en.quimbraldict.zst.tmp",
                               "quimbral-core-en-en.quimbraldict.sha256.tmp"}) {
    write_file(packs / leftover, "x");
  }
  auto removed = run_dictionary_remove_job(packs, "quimbral-core-en-en", "Quimbral Core English", source);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(removed->installed_packs.empty());
  EXPECT_TRUE(directory_names(packs).empty());
  // Removing a pack that is already gone succeeds, so a repeated request is no error.
  EXPECT_TRUE(run_dictionary_remove_job(packs, "quimbral-core-en-en", "Quimbral Core English", source));
  // An id is checked on removal as well, because "../x" would name a file outside the packs
  // folder.
  const auto bad_id = run_dictionary_remove_job(packs, "../x", "X", source);
  EXPECT_EQ(bad_id.error().kind, DictionaryRuntimeError::Kind::InvalidCatalogPackField) << "typed across the thread";
  EXPECT_EQ(bad_id.error().message(), "dictionary catalog pack ../x has invalid field id");

  server.serve("/index.json", {200, catalog_json(bundled_catalog(), 2), "application/json"});
  auto refused = run_dictionary_catalog_refresh_job(packs, source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DictionaryRuntimeError::Kind::CatalogSchemaVersion);
  EXPECT_EQ(refused.error().message(),
            "dictionary catalog " + server.url("/index.json") + " has schema version 2, expected 1");
  // The catalog is cached only after it has been accepted; otherwise a refused one could be picked
  // up by a later start.
  EXPECT_FALSE(std::filesystem::exists(packs / "catalog-cache"));

  // A second entry that differs only in its id. The library then lists two packs although none is
  // installed, as the pack was removed above.
  auto extra = bundled_catalog()[0];
  extra.id = "another";
  server.serve("/index.json", {200, catalog_json({bundled_catalog()[0], extra}), "application/json"});
  qm::testing::LogCapture capture;
  auto refreshed = run_dictionary_catalog_refresh_job(packs, source);
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(refreshed->catalog_count, 2u);
  EXPECT_EQ(refreshed->runtime.library_packs.size(), 2u);
  EXPECT_TRUE(capture.contains("Dictionary catalog refresh worker finished"));
}

TEST(DictionaryTasks, ResultsArriveOnTheMainExecutor) {
  TempDir dir;
  qm::core::ManualExecutor pool, main;
  const auto source = DictionaryCatalogSource::from_url("https://example.invalid/index.json");
  std::vector<std::uint8_t> phases;
  std::optional<DictionaryInstallFinished> finished;
  bool disconnected = false;
  // The returned handle is kept until the main executor has run. Dropping a handle stops delivery,
  // as the refresh at the end of this test shows.
  auto install = spawn_dictionary_install_task(
      pool, main, dir.path(), install_plan_from_catalog_pack(bundled_catalog()[0]), source,
      {[&](DictionaryDownloadProgress p) { phases.push_back(p.phase); },
       [&](DictionaryInstallFinished f) { finished = std::move(f); }, [&] { disconnected = true; }});
  pool.run_all();
  EXPECT_TRUE(phases.empty());  // nothing is delivered until the main executor runs
  main.run_all();
  // The numbers follow the install's phases: 0 for Downloading twice, then 1, 2 and 3 for the
  // checks and the preparation, and 4 for Installing twice.
  EXPECT_EQ(phases, (std::vector<std::uint8_t>{0, 0, 1, 2, 3, 4, 4}));
  ASSERT_TRUE(finished && finished->result);
  // The disconnect callback stays silent when a finished result has been delivered.
  EXPECT_FALSE(disconnected);

  std::optional<qm::Result<DictionaryRuntime, DictionaryRuntimeError>> removed;
  auto remove = spawn_dictionary_remove_task(pool, main, dir.path(), "quimbral-core-en-en", "Quimbral Core English",
                                             source, [&](qm::Result<DictionaryRuntime, DictionaryRuntimeError> r) { removed = std::move(r); });
  pool.run_all();
  main.run_all();
  // Two separate conditions: the callback has run, and the result it brought holds a runtime and
  // not an error.
  ASSERT_TRUE(removed && *removed);
  EXPECT_TRUE((*removed)->installed_packs.empty());

  // A dropped refresh task delivers nothing.
  bool delivered = false;
  {
    // The handle goes out of scope before either executor runs, so the job is still queued when it
    // is dropped. Running both afterwards must not call the callback, which refers to a local
    // variable here.
    auto refresh = spawn_dictionary_catalog_refresh_task(pool, main, dir.path(), DictionaryCatalogSource::from_url("http://127.0.0.1:9/i.json"),
                                                         [&](auto) { delivered = true; });
  }
  pool.run_all();
  main.run_all();
  EXPECT_FALSE(delivered);
}

TEST(StarterPreparation, LocalCatalogFailuresAreReported) {
  TempDir dir;
  const std::string missing = "file://" + (dir.path() / "index.json").string();
  auto failed = prepare_runtime_with_starter_dictionaries(dir.path() / "packs", DictionaryCatalogSource::from_url(missing),
                                                          {"en"}, nullptr);
  ASSERT_FALSE(failed);
  // A missing local catalog is reported, with no fall back to the built-in one as for the
  // unreachable HTTP address. It has the kind Network although no network is used.
  EXPECT_EQ(failed.error().kind, DictionaryRuntimeError::Kind::Network);
  EXPECT_TRUE(directory_names(dir.path() / "packs").empty());  // only the directory was made
}
