/*
 * Writes real pack files into temporary folders and checks what the dictionary code makes of them,
 * from the folder scan and the merge with a catalog to cards, headword probes, install plans and
 * starter choices. Most tests take one path: install_spec writes packs,
 * DictionaryRuntime::open_dir scans the folder, and a job or probe made from the runtime reads the
 * files when it is run. A job or probe can be run again after its files have changed, and several
 * tests rest on that. Connections left open after a run are shared between jobs and probes and
 * counted by kept_pack_count, so the order of runs, removals and close_kept_packs calls matters to
 * the counts.
 */
#include <gtest/gtest.h>

#include "log/log.h"
#include "dictionary/card_reader.h"
#include "dictionary/card_reader_probe.h"
#include "dictionary/headword_probe.h"
#include "dictionary/install.h"
#include "dictionary/runtime.h"
#include "dictionary/starter.h"
#include "log_capture.h"
#include "qm/language.h"
#include "test_support.h"

using namespace qm::dictionary;
using namespace qm::dictionary::testing;
using qm::dictionary::DictionaryCardStatus;

namespace {

// Names under .invalid are reserved and do not resolve, so code that tried to fetch this catalog
// would fail instead of reaching a server.
const auto kUrlSource = DictionaryCatalogSource::from_url("https://example.invalid/index.json");

// A non-empty file_id stores the pack under a name that differs from its own id, which is how the
// misnamed packs are made. The ASSERT ends only this helper when writing fails; the calling test
// goes on.
void install_spec(const std::filesystem::path& dir, const qm::packwriter::PackContents& contents, const std::string& file_id = "") {
  std::filesystem::create_directories(dir);
  ASSERT_EQ(qm::packwriter::write_pack(pack_path_for_id(dir, file_id.empty() ? contents.id : file_id), contents), std::nullopt);
}

// No file stands behind this record: the size and sidecar hash are just values for
// build_library_packs to compare. Both languages are fixed, so they cannot be what makes two packs
// differ.
InstalledDictionaryPack installed(const std::string& id, const std::string& title, std::uint64_t size,
                                  std::optional<std::string> sidecar = std::nullopt) {
  return {{id, title, "en", "en", size}, std::move(sidecar)};
}

// The hash is 64 times 'a', so an installed pack with that sidecar matches the entry, while one
// with 64 times 'A' does not.
DictionaryCatalogPack catalog_pack(const std::string& id, const std::string& title, std::uint64_t size) {
  DictionaryCatalogPack p;
  p.id = id;
  p.title = title;
  p.source_language = "en";
  p.target_language = "en";
  p.size_bytes = size;
  p.sha256_hex = std::string(64, 'a');
  return p;
}

}  // namespace

TEST(InstalledScan, SkipsInvalidAndForeignFiles) {
  TempDir dir;
  // A folder that does not exist counts as an empty library, not as an error.
  EXPECT_TRUE(read_installed_packs(dir.path() / "absent")->empty());
  // Ids and titles run against each other here: y is titled A and must come before b-pack, while
  // b-pack and z share the title B and are told apart by id.
  install_spec(dir.path(), small_contents("b-pack", "B", "en", "ru"));
  install_spec(dir.path(), small_contents("z", "B", "en", "en"));
  install_spec(dir.path(), small_contents("y", "A", "en", "en"));
  install_spec(dir.path(), small_contents("b", "Misnamed", "en", "en"), "a");
  // An extension in capitals and the two temporary names are not taken for packs at all, so these
  // files add nothing to the skip warnings counted below.
  for (const char* name : {"x.QUIMBRALDICT", "x.quimbraldict.tmp", "x.quimbraldict.zst.tmp"}) {
    write_file(dir.path() / name, "junk");
  }
  write_file(dir.path() / "damaged.quimbraldict", "not a database at all, really not one");
  // The hash of y is valid once the trailing space and newline are trimmed, and its capitals are
  // kept. The hash of z is one digit short: it is ignored with a warning, but z itself stays in
  // the list.
  write_file(dir.path() / "y.quimbraldict.sha256", std::string(64, 'A') + " \n");
  write_file(dir.path() / "z.quimbraldict.sha256", std::string(63, 'a') + "\n");

  qm::testing::LogCapture capture;
  auto packs = read_installed_packs(dir.path());
  ASSERT_TRUE(packs);
  std::vector<std::string> ids;
  for (const auto& p : *packs) ids.push_back(p.record.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"y", "b-pack", "z"}));  // by title, then id
  EXPECT_EQ((*packs)[0].sidecar_sha256, std::string(64, 'A'));
  EXPECT_EQ((*packs)[2].sidecar_sha256, std::nullopt);
  EXPECT_EQ((*packs)[0].record.size_bytes, std::filesystem::file_size(dir.path() / "y.quimbraldict"));

  // Two files look like packs by name but fail validation: a, whose metadata says b, and damaged.
  // The loop looks for a by path, so the order of the two warnings does not matter.
  const auto skipped = capture.with_message("Skipping invalid dictionary pack");
  ASSERT_EQ(skipped.size(), 2u);
  bool saw_misnamed = false;
  for (const auto& e : skipped) {
    if (e.value("path") == (dir.path() / "a.quimbraldict").string()) {
      saw_misnamed = true;
      EXPECT_EQ(e.value("error"), "failed to validate starter dictionary pack " + (dir.path() / "a.quimbraldict").string() +
                                      ": invalid dictionary pack metadata field meta.id: must match installed file name");
    }
  }
  EXPECT_TRUE(saw_misnamed);
  EXPECT_EQ(capture.with_message("Ignoring invalid dictionary hash sidecar").size(), 1u);
}

// A pack file put in the folder and left out is named, with its reason in the user's words, in
// the runtime the Dictionary page draws from, and not only in the log.
TEST(InstalledScan, TheRuntimeNamesEachSkippedPackWithItsReason) {
  TempDir dir;
  install_spec(dir.path(), small_contents("en-en", "Good", "en", "en"));
  install_spec(dir.path(), small_contents("b", "Misnamed", "en", "en"), "a");
  const auto no_headword = dir.path() / "no-headword.quimbraldict";
  install_spec(dir.path(), small_contents("no-headword", "Old schema", "en", "en"));
  // The file stays a readable SQLite database with its metadata in place, so the reason given must
  // come from the schema check and not from a failure to open it.
  ASSERT_EQ(qm::packwriter::run_sql(no_headword, "ALTER TABLE entries DROP COLUMN headword;"), std::nullopt);
  write_file(dir.path() / "damaged.quimbraldict", "not a database at all, really not one");
  write_file(dir.path() / "notes.txt", "not a pack file: not named");

  qm::testing::LogCapture capture;
  auto runtime = DictionaryRuntime::open_dir(dir.path(), kUrlSource);
  ASSERT_TRUE(runtime) << runtime.error().message();
  ASSERT_EQ(runtime->installed_packs.size(), 1u);
  EXPECT_EQ(runtime->installed_packs[0].record.id, "en-en");
  // The rows stand in the order the runtime must list the skipped files, which is by file name.
  // Reasons are compared by their start, because SQLite's own wording follows the prefix.
  const struct {
    const char* description;
    std::string file_name;
    std::string reason_start;
  } expected[] = {
      {"its id is not its file name", "a.quimbraldict", "Its id \"b\" differs from its file name."},
      {"not a database", "damaged.quimbraldict", "It cannot be read as a dictionary pack: SQLite dictionary error: "},
      {"a schema of another kind", "no-headword.quimbraldict",
       "It cannot be read as a dictionary pack: missing dictionary pack schema column entries.headword."},
  };
  // This must stop the test on a wrong count, since the loop indexes skipped_packs by the length
  // of the table.
  ASSERT_EQ(runtime->skipped_packs.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].description);
    EXPECT_EQ(runtime->skipped_packs[i].file_name, expected[i].file_name);
    EXPECT_EQ(runtime->skipped_packs[i].reason.rfind(expected[i].reason_start, 0), 0u) << runtime->skipped_packs[i].reason;
  }
  EXPECT_EQ(capture.with_message("Skipping invalid dictionary pack").size(), std::size(expected)) << "and each is logged";
  // The plain scan returns the good pack alone; the skipped ones are reported through the runtime
  // and the log.
  EXPECT_EQ(read_installed_packs(dir.path())->size(), 1u);
}

TEST(LibraryMerge, StatesAndOrder) {
  const std::vector<DictionaryCatalogPack> catalog = {
      catalog_pack("current", "Current", 10), catalog_pack("title-case", "Title", 10),
      catalog_pack("available", "Available", 10), catalog_pack("digest", "Digest", 10),
      catalog_pack("size", "Size", 10)};
  // Each id names what differs from its catalog entry: the letter case of the title, the letter
  // case of the hash, or a size of 0 against 10. The two extras have no catalog entry, so nothing
  // can be newer and they count as current.
  const std::vector<InstalledDictionaryPack> packs = {
      installed("zz-extra", "Extra", 1),           installed("aa-extra", "Extra", 1),
      installed("current", "Current", 10, std::string(64, 'a')), installed("title-case", "title", 10),
      installed("digest", "Digest", 10, std::string(64, 'A')),   installed("size", "Size", 0)};
  const auto rows = build_library_packs(catalog, packs);
  std::vector<std::pair<std::string, DictionaryLibraryPackState>> got;
  for (const auto& r : rows) got.emplace_back(r.record.id, r.library_state);
  using S = DictionaryLibraryPackState;
  // Rows are grouped by state: current, then updates, then available. The updates keep the
  // catalog's order, since by title Digest would come before Title. The extras share a title and
  // are ordered by id, so aa-extra comes first although zz-extra was passed first.
  const std::vector<std::pair<std::string, DictionaryLibraryPackState>> expected = {
      {"current", S::Current},          {"aa-extra", S::Current},        {"zz-extra", S::Current},
      {"title-case", S::UpdateAvailable}, {"digest", S::UpdateAvailable}, {"size", S::UpdateAvailable},
      {"available", S::Available}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rows.back().record.size_bytes, 10u);  // from the catalog entry

  // A runtime with nothing installed still has one pack to offer.
  const auto empty = DictionaryRuntime::empty("/nowhere");
  ASSERT_EQ(empty.library_packs.size(), 1u);
  EXPECT_EQ(empty.library_packs[0].library_state, S::Available);
}

TEST(CardLookup, CoreStarterPackCards) {
  TempDir dir;
  install_spec(dir.path(), qm::packwriter::core_pack_contents());
  auto bilingual = small_contents("en-ru", "English Russian", "en", "ru");
  install_spec(dir.path(), bilingual);
  auto runtime = DictionaryRuntime::open_dir(dir.path(), kUrlSource);
  ASSERT_TRUE(runtime) << runtime.error().message();

  // Four ids give two packs: the unknown one is dropped and the second en-ru is ignored, while the
  // rest keep the order asked for. The text goes in with its spaces and capital to show that
  // matching normalises it.
  const auto job = runtime->lookup_cards_job("  Booking ", {"en-ru", "missing", "quimbral-core-en-en", "en-ru"});
  ASSERT_EQ(job.packs.size(), 2u);
  const auto cards = job.run();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].dictionary_id, "en-ru");
  EXPECT_EQ(cards[0].status, DictionaryCardStatus::NotFound);
  // A card without a match shows the captured text untouched, spaces included; a found card shows
  // the headword of the entry, here book for Booking.
  EXPECT_EQ(cards[0].headword, "  Booking ");
  EXPECT_EQ(cards[0].reason, "No local dictionary entry matched the captured word.");
  EXPECT_EQ(cards[1].status, DictionaryCardStatus::Found);
  EXPECT_EQ(cards[1].title, "Quimbral Core English");
  EXPECT_EQ(cards[1].headword, "book");
  EXPECT_EQ(cards[1].definitions, (std::vector<std::string>{"A written or printed work made of pages.",
                                                            "To reserve a place, service, or time in advance."}));
  EXPECT_TRUE(cards[1].translations.empty());
  EXPECT_EQ(cards[1].reason, std::nullopt);

  // An inflected form leads to its entry, so the card is headed run.
  const auto ran = runtime->lookup_cards_job("ran", {"quimbral-core-en-en"}).run();
  EXPECT_EQ(ran[0].headword, "run");
  // The language pair of the pack decides where the sense goes: an en-ru pack fills translations,
  // an en-en pack fills definitions.
  const auto words = runtime->lookup_cards_job("Words", {"en-ru"}).run();
  EXPECT_EQ(words[0].translations, std::vector<std::string>{"A translation of word."});
  EXPECT_TRUE(words[0].definitions.empty());
  const auto xyz = runtime->lookup_cards_job("xyz", {"quimbral-core-en-en"}).run();
  EXPECT_EQ(xyz[0].status, DictionaryCardStatus::NotFound);
  EXPECT_EQ(xyz[0].reason, "No local dictionary entry matched the captured word.");
  // Blank text still yields one card for each pack, so callers can match cards to packs by
  // position.
  const auto blank = runtime->lookup_cards_job(" \t ", {"quimbral-core-en-en", "en-ru"}).run();
  EXPECT_EQ(blank[0].status, DictionaryCardStatus::NotFound);
  EXPECT_EQ(blank[1].status, DictionaryCardStatus::NotFound);

  // A pack deleted after the job was made costs only its own card.
  const auto job_before_delete = runtime->lookup_cards_job("Run", {"quimbral-core-en-en", "en-ru"});
  // Earlier jobs in this test have already read this pack, so the Unavailable card also shows that
  // a removed file is not answered from a connection left open.
  std::filesystem::remove(pack_path_for_id(dir.path(), "quimbral-core-en-en"));
  const auto after = job_before_delete.run();
  EXPECT_EQ(after[0].status, DictionaryCardStatus::Unavailable);
  EXPECT_EQ(after[0].headword, "Run");
  EXPECT_EQ(after[0].reason->rfind("SQLite dictionary error: ", 0), 0u);
  EXPECT_EQ(after[1].status, DictionaryCardStatus::NotFound);

  EXPECT_TRUE(runtime->lookup_cards_job("x", {}).run().empty());
  // The folder still holds en-ru, but an empty runtime does not scan it, so the id matches no
  // installed pack.
  EXPECT_TRUE(DictionaryRuntime::empty(dir.path()).lookup_cards_job("x", {"en-ru"}).packs.empty());
}

TEST(HeadwordProbe, AsksTheSelectedPacksInCardOrder) {
  TempDir dir;
  install_spec(dir.path(), qm::packwriter::japanese_sample_pack_contents());
  install_spec(dir.path(), qm::packwriter::chinese_sample_pack_contents());
  install_spec(dir.path(), qm::packwriter::core_pack_contents());
  auto runtime = DictionaryRuntime::open_dir(dir.path(), kUrlSource);
  ASSERT_TRUE(runtime) << runtime.error().message();
  // No pack knows zzz, so it must drop out of every answer. The others divide the packs: the
  // Chinese sample alone knows 图书馆 and 京都, the core pack alone knows Book, and 図書館 and 館 need the
  // Japanese sample.
  const std::vector<std::string> asked = {"zzz", "图书馆", "京都", "図書館", "Book", "館"};

  const struct {
    const char* description;
    std::vector<std::string> order;
    std::vector<std::string> known;
  } cases[] = {
      {"every selected pack answers, in the candidates' order",
       {"quimbral-sample-zh-hans-en", "quimbral-sample-ja-en", "quimbral-core-en-en"},
       {"图书馆", "京都", "図書館", "Book", "館"}},
      {"a pack that is not selected is not asked", {"quimbral-sample-zh-hans-en"}, {"图书馆", "京都"}},
      {"candidates are normalised as the card lookup does", {"quimbral-core-en-en"}, {"Book"}},
      {"ids that name no installed pack ask nothing", {"missing"}, {}},
      {"no selection", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Answers follow the order of asked, not of the packs, and keep the spelling asked with: Book
    // comes back with its capital although the core pack's headword is book.
    EXPECT_EQ(headword_probe(*runtime, c.order).known_terms(asked), c.known);
  }

  // A pack removed after the probe was made answers nothing; the others still do.
  const auto probe = headword_probe(*runtime, {"quimbral-sample-ja-en", "quimbral-sample-zh-hans-en"});
  std::filesystem::remove(pack_path_for_id(dir.path(), "quimbral-sample-ja-en"));
  EXPECT_EQ(probe.known_terms(asked), (std::vector<std::string>{"图书馆", "京都"}));

  // The probe asks the connection the card reader keeps open for a pack, and keeps the one it
  // opened, under the cards' rule: a pack file replaced since answers as the file now is.
  close_kept_packs();
  const auto chinese = headword_probe(*runtime, {"quimbral-sample-zh-hans-en"});
  EXPECT_EQ(chinese.known_terms(asked), (std::vector<std::string>{"图书馆", "京都"}));
  EXPECT_EQ(kept_pack_count(), 1u) << "kept for the cards and the next probe";
  auto without_library = qm::packwriter::chinese_sample_pack_contents();
  std::erase_if(without_library.entries, [](const auto& entry) { return entry.headword == "图书馆"; });
  // The new pack takes the same path, and the probe is not made again, so a dropped 图书馆 can only
  // come from noticing that the file behind the name has changed.
  install_spec(dir.path(), without_library);
  EXPECT_EQ(chinese.known_terms(asked), (std::vector<std::string>{"京都"}));
  EXPECT_EQ(kept_pack_count(), 1u) << "the connection to the old file is closed";
}

// The packs of one job are read side by side and stay open between jobs: the cards must still
// come in the card order, and a pack file that was replaced or removed since the last job must
// answer as the file now is, not as the connection kept open on the old file would.
TEST(CardLookup, ManyPacksKeepTheCardOrderAndFollowTheirFiles) {
  TempDir dir;
  std::vector<std::string> order;
  for (int i = 0; i < 24; ++i) {
    const std::string id = "pack-" + std::to_string(i);
    // Even numbers are en-en and odd ones en-ru, so pack-22 answers in definitions and pack-23 in
    // translations. The sense names its pack, so a card filled from the wrong file would show.
    auto contents = small_contents(id, "Pack " + std::to_string(i), "en", i % 2 == 0 ? "en" : "ru");
    contents.entries[0].senses[0].text = "Sense of " + id + ".";
    install_spec(dir.path(), contents);
    order.insert(order.begin(), id);  // newest first: not the installed (file name) order
  }
  auto runtime = DictionaryRuntime::open_dir(dir.path(), kUrlSource);
  ASSERT_TRUE(runtime) << runtime.error().message();
  // This one job is run again and again below; only the files and the kept connections change
  // between the runs.
  const auto job = runtime->lookup_cards_job("Words", order);
  ASSERT_EQ(job.packs.size(), order.size());

  // The inner ASSERT leaves only this lambda, and SCOPED_TRACE adds the round to a failure, since
  // all rounds share these lines.
  const auto expect_in_order = [&](const std::vector<DictionaryCard>& cards, const std::string& round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(cards.size(), order.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
      EXPECT_EQ(cards[i].dictionary_id, order[i]) << "card " << i;
    }
  };
  const auto first = job.run();
  expect_in_order(first, "first job, every pack opened");
  const auto again = job.run();
  expect_in_order(again, "second job, every pack kept open");
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[0].translations, std::vector<std::string>{"Sense of pack-23."});
  EXPECT_EQ(again[1].definitions, std::vector<std::string>{"Sense of pack-22."});

  // pack-23 is written again with another sense (a reinstall); pack-22 is removed.
  auto replaced = small_contents("pack-23", "Pack 23", "en", "en");
  replaced.entries[0].senses[0].text = "The replaced sense.";
  install_spec(dir.path(), replaced);
  std::filesystem::remove(pack_path_for_id(dir.path(), "pack-22"));
  const auto after = job.run();
  expect_in_order(after, "after a replacement and a removal");
  EXPECT_EQ(after[0].status, DictionaryCardStatus::Found);
  EXPECT_EQ(after[0].definitions, std::vector<std::string>{"The replaced sense."});
  EXPECT_TRUE(after[0].translations.empty());
  EXPECT_EQ(after[1].status, DictionaryCardStatus::Unavailable);
  ASSERT_TRUE(after[1].reason);
  EXPECT_EQ(after[1].reason->rfind("SQLite dictionary error: ", 0), 0u);
  // Cards 0 and 1 belong to the two changed packs; the other 22 must be exactly as in the first
  // run.
  for (std::size_t i = 2; i < after.size(); ++i) EXPECT_EQ(after[i], first[i]) << "card " << i;
  // 24 packs less the removed one make 23. The replaced pack counts once, so its old connection is
  // not kept beside the new one.
  EXPECT_EQ(kept_pack_count(), order.size() - 1) << "every pack but the removed one";

  // A job over other packs closes the kept packs whose files went meanwhile, so a removed pack's
  // file is let go; the others stay open for the next job over them.
  std::filesystem::remove(pack_path_for_id(dir.path(), "pack-5"));
  (void)runtime->lookup_cards_job("Words", {"pack-3"}).run();
  EXPECT_EQ(kept_pack_count(), order.size() - 2);

  // The start-up's warm-up opens the selected packs and leaves them open for the first lookup.
  close_kept_packs();
  EXPECT_EQ(job.open_packs_once(), order.size() - 2) << "the removed packs do not open";
  EXPECT_EQ(kept_pack_count(), order.size() - 2);
}

TEST(RuntimeHelpers, OrderPlansAndFiles) {
  TempDir dir;
  install_spec(dir.path(), small_contents("a-en", "A", "en", "en"));
  install_spec(dir.path(), small_contents("b-ru", "B", "en", "ru"));
  // The region parts and the underscore check that the default order compares language keys and
  // not the raw tags.
  install_spec(dir.path(), small_contents("c-de", "C", "en-US", "de_DE"));
  auto runtime = DictionaryRuntime::open_dir(dir.path(), kUrlSource);
  ASSERT_TRUE(runtime);
  // The first mention sets the place and each pack appears once, so five entries come down to two.
  EXPECT_EQ(runtime->normalize_dictionary_order({"b-ru", "B-RU", "b-ru", " a-en", "a-en"}),
            (std::vector<std::string>{"b-ru", "a-en"}));
  // A pack is chosen when both its languages are among the two given, in either direction: c-de
  // runs from English to German and is still picked for de and en, while b-ru is left out there.
  EXPECT_EQ(runtime->default_dictionary_order("en", "ru"), (std::vector<std::string>{"a-en", "b-ru"}));
  EXPECT_EQ(runtime->default_dictionary_order("de", "en"), (std::vector<std::string>{"a-en", "c-de"}));
  EXPECT_EQ(DictionaryRuntime::empty(dir.path()).default_dictionary_order("en", "ru"), std::vector<std::string>{});

  // The form of the id is checked before the catalog is searched, so a/b is reported as invalid
  // and not as missing.
  EXPECT_EQ(runtime->install_plan("a/b").error().message(), "dictionary catalog pack a/b has invalid field id");
  EXPECT_EQ(runtime->install_plan("nope").error().message(),
            "dictionary catalog pack nope is missing from the active catalog");
  auto carried = runtime->install_plan("quimbral-core-en-en");
  ASSERT_TRUE(carried);
  // No download address means that this pack can be installed without fetching it.
  EXPECT_EQ(carried->download_url, std::nullopt);
  auto changed = runtime->catalog_packs[0];
  // One byte of difference in size is enough for the plan to name the catalog entry's download.
  changed.size_bytes += 1;
  EXPECT_EQ(install_plan_from_catalog_pack(changed).download_url, changed.compressed_download_url);

  std::vector<std::string> list{"a"};
  push_unique(list, "a");
  push_unique(list, "A");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "A"}));
  // A missing file counts as removed. The folder in the next call still holds packs, so its
  // removal fails, and it has to: the sidecar is written there afterwards.
  EXPECT_TRUE(remove_file_if_exists(dir.path() / "missing"));
  auto directory = remove_file_if_exists(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, DictionaryRuntimeError::Kind::RemovePack);
  EXPECT_EQ(non_empty_string(" \t "), std::nullopt);
  EXPECT_EQ(non_empty_string(" en "), "en");

  write_pack_hash_sidecar_best_effort(pack_path_for_id(dir.path(), "a-en"), std::string(64, 'b'));
  // The hash is stored with a newline, which the scan trims when it reads the sidecar. No
  // temporary file may stay behind.
  EXPECT_EQ(read_file(dir.path() / "a-en.quimbraldict.sha256"), std::string(64, 'b') + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a-en.quimbraldict.sha256.tmp"));
}

TEST(LanguageKeys, KeysAndStarterKeys) {
  // A key is the language plus the script, if there is one, in lower case. The region is dropped
  // even when it comes before the script, as in zh-CN-Hans; four digits are not a script, and an
  // empty leading part is passed over, so -pt gives pt.
  const struct {
    const char* tag;
    const char* key;
  } cases[] = {{" EN-us ", "en"}, {"zh_Hant_TW", "zh-hant"}, {"zh-CN-Hans", "zh-hans"}, {"sr-Latn", "sr-latn"},
               {"en-1234", "en"}, {"-pt", "pt"},             {"", ""},                  {"-", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(qm::language::language_key(c.tag), c.key);
  }
  EXPECT_TRUE(qm::language::same_language_key("zh-Hans", "zh_hans_CN"));
  EXPECT_FALSE(qm::language::same_language_key("zh-Hans", "zh-Hant"));
  EXPECT_TRUE(qm::language::same_language_key("pt-BR", "pt"));
  // Duplicates are found after the tags become keys: en-US and en give one en, RU repeats ru, and
  // the empty tag is dropped.
  EXPECT_EQ(starter_language_keys({"en-US", "ru", "en", "", "RU"}), (std::vector<std::string>{"en", "ru"}));
}

TEST(StarterSelection, PicksPacksForTheLanguages) {
  const auto pack = [](std::string id, std::string source, std::string target) {
    DictionaryCatalogPack p;
    p.id = std::move(id);
    p.source_language = std::move(source);
    p.target_language = std::move(target);
    return p;
  };
  // The catalog order differs from the expected result on purpose. en-en-2 has the source en-GB,
  // whose key is en, so it repeats the pair of en-en and is passed over.
  const std::vector<DictionaryCatalogPack> catalog = {pack("ru-en", "ru", "en"), pack("en-ru", "en", "ru"),
                                                      pack("en-en", "en", "en"), pack("en-en-2", "en-GB", "en"),
                                                      pack("ja-ko", "ja", "ko"), pack("ko-ja", "ko", "ja")};
  EXPECT_EQ(select_starter_pack_ids(catalog, {"en", "ru"}), (std::vector<std::string>{"en-en", "en-ru", "ru-en"}));
  // Both tags reduce to en, so no pack between two languages is wanted.
  EXPECT_EQ(select_starter_pack_ids(catalog, {"en-US", "en"}), (std::vector<std::string>{"en-en"}));
  // With no pack inside one language, the two directions between the languages are still chosen.
  const std::vector<DictionaryCatalogPack> asian = {pack("ja-ko", "ja", "ko"), pack("ko-ja", "ko", "ja")};
  EXPECT_EQ(select_starter_pack_ids(asian, {"ja", "ko"}), (std::vector<std::string>{"ja-ko", "ko-ja"}));
  EXPECT_TRUE(select_starter_pack_ids(asian, {"ru"}).empty());
}
