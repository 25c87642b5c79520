// The dictionary store over a real packs directory, with its workers queued on a manual
// executor, so a test decides when an operation's work runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/executor.h"
#include "dictionary/catalog.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/starter.h"
#include "log/log.h"
#include "log_capture.h"
#include "qm/text.h"
#include "temp_dir.h"

using namespace qm;

namespace {

// Drives a real dictionary store through installs, removes and catalog refreshes, and checks its
// state, the settings, the disk and the captured log. A test builds a fixture with one starter
// pack on disk and in the store's runtime. A call on the store changes its state at once, while
// the work waits on the pool executor until the test drains it, so the moment in between can be
// examined. Some tests never drain the pool and hand the outcome to a finish method themselves. A
// log capture sees only what is logged after it is created, so where it stands matters.
constexpr const char* kCore = "quimbral-core-en-en";
constexpr const char* kCoreTitle = "Quimbral Core English";

// Member order matters here. The paths are derived from the temporary directory, so it must come
// first. The store and settings hold work on the executors, which are declared earlier and
// therefore destroyed later.
struct StoreFixture {
  qm::testing::TempDir temp;
  std::filesystem::path dir = temp.path();
  std::filesystem::path packs = dir / "dictionary-packs";
  core::ManualExecutor main, pool;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<dictionary::DictionaryStore> store;
  // The same source goes to the store and to the runtime opened from disk, so the two agree on
  // which catalog they belong to.
  const dictionary::DictionaryCatalogSource source =
      dictionary::DictionaryCatalogSource::from_url(std::string(dictionary::kBuiltInCatalogUrl));

  // The starter is installed before the folder is opened; the other way round, the runtime would
  // list no pack and the remove test would fail its first check.
  StoreFixture() {
    std::filesystem::create_directories(packs);
    settings = std::make_shared<settings::SettingsStore>(main, dir / "settings.json");
    EXPECT_TRUE(dictionary::install_starters_from_catalog(packs, dictionary::bundled_catalog(), {"en"}, nullptr));
    store = std::make_shared<dictionary::DictionaryStore>(main, packs, settings, source, &pool);
    auto opened = dictionary::DictionaryRuntime::open_dir(packs, source);
    EXPECT_TRUE(opened);
    store->replace_runtime(std::make_shared<dictionary::DictionaryRuntime>(std::move(*opened)));
    (void)settings->apply([](settings::SettingsState& s) {
      // The pack's id stands here twice among ids of no installed pack, so that the remove test
      // can tell dropping each occurrence from dropping the first: other, core, last, core must
      // become other, last.
      return s.set_dictionary_card_order({"other", kCore, "last", kCore}, "Order for the test.");
    });
    // Runs what the setup posted, so a test's own counts do not include it.
    main.run_all();
  }
  // Runs the queued work and every reply it posts, until both executors are idle.
  void settle() {
    // Both executors are drained in each round, as pool work posts replies to main and a reply may
    // queue more work. C++ does not fix which operand runs first, which does no harm: the loop
    // ends only after a round in which neither ran anything.
    while (pool.run_all() + main.run_all() > 0) {
    }
  }
};

enum class Op { Install, Remove, Refresh };

// Only makes the request. The caller decides which executor to run afterwards, and so whether the
// operation stays under way.
void start(StoreFixture& f, Op op) {
  switch (op) {
    case Op::Install: f.store->install_pack(kCore); break;
    case Op::Remove: f.store->remove_pack(kCore); break;
    case Op::Refresh: f.store->start_catalog_refresh("Refreshing for the test."); break;
  }
}

}  // namespace

// Covers the nine pairs of running and requested operation. The reason follows the running one and
// the operation field the requested one. The sentence needs both: a second remove or refresh is
// told that it is already running, but a second install is told to wait, like the other requests.
TEST(DictionaryStoreTest, OneOperationAtATimeWithTheBusySentences) {
  const struct {
    const char* description;
    Op running;
    Op request;
    const char* sentence;
    const char* reason;
    const char* operation;
  } cases[] = {
      {"install while installing", Op::Install, Op::Install, "Wait for the active dictionary install to finish.",
       "install_in_progress", "dictionary_install"},
      {"remove while installing", Op::Install, Op::Remove, "Wait for the active dictionary install to finish.",
       "install_in_progress", "dictionary_remove"},
      {"refresh while installing", Op::Install, Op::Refresh, "Wait for the active dictionary install to finish.",
       "install_in_progress", "dictionary_catalog_refresh"},
      {"install while removing", Op::Remove, Op::Install, "Wait for the active dictionary remove to finish.",
       "remove_in_progress", "dictionary_install"},
      {"remove while removing", Op::Remove, Op::Remove, "Dictionary remove is already running.", "remove_in_progress",
       "dictionary_remove"},
      {"refresh while removing", Op::Remove, Op::Refresh, "Wait for the active dictionary remove to finish.",
       "remove_in_progress", "dictionary_catalog_refresh"},
      {"an install during a refresh", Op::Refresh, Op::Install, "Wait for the dictionary catalog refresh to finish.",
       "catalog_refresh_in_progress", "dictionary_install"},
      {"remove while refreshing", Op::Refresh, Op::Remove, "Wait for the dictionary catalog refresh to finish.",
       "catalog_refresh_in_progress", "dictionary_remove"},
      {"refresh while refreshing", Op::Refresh, Op::Refresh, "Dictionary catalog refresh is already running.",
       "catalog_refresh_in_progress", "dictionary_catalog_refresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A new fixture for each case, because the first operation is left unfinished on purpose and
    // would block the next case.
    StoreFixture f;
    start(f, c.running);
    // Delivers the first request's notification but leaves its work on the pool. Running the pool
    // here would finish the operation, and the second request would no longer be refused.
    f.main.run_all();
    const auto install = f.store->state().active_install();
    const auto remove = f.store->state().active_remove();
    const bool refreshing = f.store->state().catalog_refreshing();
    const auto delivered = f.store->notifications_delivered();
    // Starts after the first request, so the single skipped line counted below belongs to the
    // second.
    qm::testing::LogCapture capture;
    start(f, c.request);
    f.main.run_all();
    const auto skipped = capture.with_message("Dictionary operation skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].value("user_event"), c.sentence);
    EXPECT_EQ(skipped[0].value("reason"), c.reason);
    EXPECT_EQ(skipped[0].value("operation"), c.operation);
    // The field lookup gives null when the field is absent. For a refresh both sides are false,
    // for an install or remove both must be true.
    EXPECT_EQ(skipped[0].field("pack_id") != nullptr, c.request != Op::Refresh) << "only install and remove name a pack";
    EXPECT_EQ(f.store->state().active_install(), install) << "a refused request changes nothing";
    EXPECT_EQ(f.store->state().active_remove(), remove);
    EXPECT_EQ(f.store->state().catalog_refreshing(), refreshing);
    EXPECT_EQ(f.store->notifications_delivered(), delivered + 1) << "a refused request still notifies";
  }
}

// The plan is built inside the call itself, so the failure can be checked at once, without running
// either executor.
TEST(DictionaryStoreTest, AnInstallPlanThatCannotBeBuiltChangesNothing) {
  StoreFixture f;
  qm::testing::LogCapture capture;
  f.store->install_pack("not-in-the-catalog");
  const auto failed = capture.with_message("Dictionary install plan failed");
  ASSERT_EQ(failed.size(), 1u);
  // A missing error field becomes an empty string, which then fails the search for the pack id
  // below.
  const std::string error = failed[0].value("error").value_or("");
  EXPECT_NE(error.find("not-in-the-catalog"), std::string::npos) << error;
  EXPECT_EQ(failed[0].value("user_event"), "Failed to start dictionary install: " + error);
  EXPECT_FALSE(f.store->state().active_install());
  EXPECT_FALSE(f.store->state().library_error()) << "no library issue for a plan failure";
  EXPECT_EQ(f.pool.pending(), 0u) << "no worker was started";
}

TEST(DictionaryStoreTest, TheInstallWorkersEventsAreAppliedInOrder) {
  StoreFixture f;
  qm::testing::LogCapture capture;
  // Deleted first, so that finding the sidecar at the end shows that this install wrote it.
  std::filesystem::remove(f.packs / (std::string(kCore) + ".quimbraldict.sha256"));
  f.store->install_pack(kCore);
  const auto requested = capture.with_message("Dictionary install requested");
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].value("user_event"), std::string("Installing dictionary pack ") + kCoreTitle + ".");
  // The install is active in its first phase before any executor has run.
  EXPECT_EQ(f.store->state().active_install()->phase, 0);
  f.settle();
  std::vector<std::string> progress;
  for (const auto& event : capture.with_message("Dictionary install progress")) {
    // Progress events without a user sentence are passed over; the list compares only those that
    // have one.
    if (event.field("user_event")) progress.push_back(*event.value("user_event"));
  }
  const std::string t = std::string(kCoreTitle) + ": ";
  // Takes the size from the first catalog entry, so the core pack must stay first in the bundled
  // catalog.
  const std::string size = qm::text::byte_size_text(dictionary::bundled_catalog().at(0).compressed_size_bytes);
  // Comparing the whole list catches a missing, repeated or reordered step. The installing
  // sentence is expected twice.
  EXPECT_EQ(progress, (std::vector<std::string>{t + "Downloading 0% (0 bytes / " + size + ").",
                                                t + "Downloading 100% (" + size + " / " + size + ").",
                                                t + "Verifying download.",
                                                t + "Preparing pack.", t + "Verifying pack.", t + "Installing.",
                                                t + "Installing."}));
  const auto finished = capture.with_message("Dictionary install finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].value("user_event"), std::string("Installed dictionary pack ") + kCoreTitle + ".");
  EXPECT_FALSE(f.store->state().active_install());
  EXPECT_TRUE(std::filesystem::exists(f.packs / (std::string(kCore) + ".quimbraldict.sha256")))
      << "the new runtime came from the worker";
}

// Offline, the page says what it means for the user; the log keeps the host and curl's reason.
TEST(DictionaryStoreTest, AnUnreachableCatalogIsSaidInTheUsersWordsAndLoggedInCurls) {
  StoreFixture f;
  qm::testing::LogCapture capture;
  f.store->start_catalog_refresh("Refreshing for the test.");
  const auto raw = dictionary::DictionaryRuntimeError::catalog_unreachable(
      "https://catalog.example/index.json", "Could not resolve host: catalog.example");
  // The failure is handed in directly and the pool is never run, so the outcome does not depend on
  // a network.
  f.store->finish_catalog_refresh(qm::Err{raw});
  EXPECT_EQ(f.store->state().library_error(), std::string(dictionary::kCatalogUnreachableSentence));
  const auto failed = capture.with_message("Failed to refresh dictionary catalog");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("error"), raw.message());
  EXPECT_EQ(failed[0].value("user_event"), std::string(dictionary::kCatalogUnreachableSentence));
}

// A failed refresh leaves an issue, the start of an install clears it, and the lost worker then
// ends the install without bringing the issue back or adding one of its own.
TEST(DictionaryStoreTest, AWorkerThatGoesAwayEndsTheInstallAndKeepsTheIssue) {
  StoreFixture f;
  f.store->start_catalog_refresh("Refreshing for the test.");
  f.store->finish_catalog_refresh(qm::Err{dictionary::DictionaryRuntimeError{dictionary::DictionaryRuntimeError::Kind::Network, "offline"}});
  const auto issue = f.store->state().library_error();
  // Without an issue at this point, finding none later would prove nothing.
  ASSERT_TRUE(issue);
  f.store->install_pack(kCore);
  qm::testing::LogCapture capture;
  // The pool has not run, so the install is still active when its worker is reported gone.
  f.store->finish_install_disconnected();
  EXPECT_FALSE(f.store->state().active_install());
  EXPECT_FALSE(f.store->state().library_error()) << "the install's start had cleared the issue";
  const auto lines = capture.with_message("Dictionary install worker disconnected");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("user_event"), "Dictionary install worker disconnected.");
  EXPECT_EQ(lines[0].value("result"), "disconnected");
  // Would be refused as busy if the disconnect had left the earlier install active.
  f.store->install_pack(kCore);
  EXPECT_TRUE(f.store->state().active_install()) << "the next install may start";
}

// Follows a remove from the request, which marks the pack at once, to the settled end, where the
// file, the runtime's entry and the card order have all changed.
TEST(DictionaryStoreTest, RemovingAPackDropsItFromDiskAndFromTheCardOrder) {
  StoreFixture f;
  qm::testing::LogCapture capture;
  ASSERT_EQ(f.store->dictionary_runtime()->installed_packs.size(), 1u);
  f.store->remove_pack(kCore);
  EXPECT_EQ(f.store->state().active_remove(), kCore);
  EXPECT_EQ(capture.with_message("Dictionary remove requested")[0].value("user_event"),
            std::string("Removing dictionary pack ") + kCoreTitle + ".");
  f.settle();
  EXPECT_FALSE(f.store->state().active_remove());
  EXPECT_TRUE(f.store->dictionary_runtime()->installed_packs.empty());
  EXPECT_FALSE(std::filesystem::exists(f.packs / (std::string(kCore) + ".quimbraldict")));
  EXPECT_EQ(f.settings->settings().dictionary_card_order, (std::vector<std::string>{"other", "last"}))
      << "every occurrence leaves the order, the others keep theirs";
  // One settings command takes out both occurrences. The fixture's own command ran before the
  // capture began and is not counted.
  const auto applied = capture.with_message("Settings command applied");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].value("user_event"), std::string("Removed dictionary pack ") + kCoreTitle + ".");
  EXPECT_FALSE(capture.contains("Dictionary remove failed"));
}

// The request is accepted although no such pack is installed; the failure shows only once the work
// has run. The card order and the installed pack must come through unchanged.
TEST(DictionaryStoreTest, AFailedRemoveKeepsTheOrderAndShowsTheIssue) {
  StoreFixture f;
  const auto order = f.settings->settings().dictionary_card_order;
  f.store->remove_pack("bad/id");
  EXPECT_EQ(f.store->state().active_remove(), "bad/id") << "a pack that is not installed is named by its id";
  f.settle();
  ASSERT_TRUE(f.store->state().library_error());
  // Searching backwards from position 0 matches only at the start, so this checks the prefix and
  // leaves the cause after it open.
  EXPECT_EQ(f.store->state().library_error()->rfind("Failed to remove dictionary pack bad/id: ", 0), 0u)
      << *f.store->state().library_error();
  EXPECT_EQ(f.settings->settings().dictionary_card_order, order);
  EXPECT_EQ(f.store->dictionary_runtime()->installed_packs.size(), 1u);
}
