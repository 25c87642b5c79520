// The dictionary state's pure rules: the card-order edits, seeding, the operation transitions
// with their sentences, the picker options and the diagnostics counts.
#include <gtest/gtest.h>

#include "dictionary/dictionary_state.h"

using namespace qm::dictionary;

namespace {

// The title is built from the id, which is why the sentences expected below read "Title A" for
// pack "A".
InstalledDictionaryPack pack(std::string id, std::string source, std::string target) {
  return {{id, "Title " + id, std::move(source), std::move(target), 4096}, std::nullopt};
}

// Wraps the packs in a shared, immutable runtime rooted at "packs". Tests keep the returned
// pointer and compare it with state.runtime() later, so equality there means that the very same
// object is still held, not merely an equal copy.
std::shared_ptr<const DictionaryRuntime> runtime_of(std::vector<InstalledDictionaryPack> packs) {
  auto runtime = DictionaryRuntime::empty("packs");
  runtime.installed_packs = std::move(packs);
  return std::make_shared<const DictionaryRuntime>(std::move(runtime));
}

// The text given here is what the failure sentences repeat after their colon.
DictionaryRuntimeError error(std::string text) { return {DictionaryRuntimeError::Kind::Network, std::move(text)}; }

using Ids = std::vector<std::string>;
using Edit = DictionaryOrderEdit;

}  // namespace

// The order is passed in as an argument and the result is returned as an Edit, so all cases can
// share one const state. The state supplies the installed packs, which are needed for the titles
// and for telling known ids from unknown ones.
TEST(DictionaryState, OrderEdits) {
  const DictionaryState state(runtime_of({pack("A", "en", "en"), pack("B", "en", "ru"), pack("C", "ru", "en")}));
  const Ids abc{"A", "B", "C"};
  // Several cases pin which check wins. A missing drop target is reported before a missing dragged
  // card, and an uninstalled id counts as unknown even if the order already lists it. With offset
  // -5, B at index 1 would land at -4, which must read as "already first"; unsigned arithmetic
  // would wrap to a huge index and look like the end. Adding A to {"gone", "C", "C"} first reduces
  // the order to {"C"} and then appends, giving {"C", "A"}.
  const struct {
    const char* description;
    Edit edit;
    Edit expected;
  } cases[] = {
      {"drag A onto C: a card dragged down lands after its target", state.move_order_to_target(abc, "A", "C"),
       Edit::changed({"B", "C", "A"}, "Moved dictionary Title A.")},
      {"drag C onto A: a card dragged up lands before its target", state.move_order_to_target(abc, "C", "A"),
       Edit::changed({"C", "A", "B"}, "Moved dictionary Title C.")},
      {"a card dropped on itself", state.move_order_to_target(abc, "B", "B"),
       Edit::refused("Dictionary card order did not change.")},
      {"an unknown drop target is named before the dragged card", state.move_order_to_target(abc, "x", "y"),
       Edit::refused("Dictionary drop target was not found.")},
      {"a dragged card no longer selected", state.move_order_to_target({"A", "C"}, "B", "C"),
       Edit::refused("Dictionary card was not found.")},
      {"move the first card up", state.move_order_by_offset(abc, "A", -1),
       Edit::refused("Dictionary card is already first.")},
      {"move the last card down", state.move_order_by_offset(abc, "C", +1),
       Edit::refused("Dictionary card is already last.")},
      {"an offset far below zero stays signed", state.move_order_by_offset(abc, "B", -5),
       Edit::refused("Dictionary card is already first.")},
      {"offset 0", state.move_order_by_offset(abc, "B", 0), Edit::refused("Dictionary card order did not change.")},
      {"move the middle card down", state.move_order_by_offset(abc, "B", +1),
       Edit::changed({"A", "C", "B"}, "Moved dictionary Title B.")},
      {"move a card that is not selected", state.move_order_by_offset({"A"}, "B", +1),
       Edit::refused("Dictionary card was not found.")},
      {"add an unknown id", state.add_to_order(abc, "x"), Edit::refused("Unknown downloaded dictionary card: x.")},
      {"add an id saved in the order but not installed", state.add_to_order({"gone"}, "gone"),
       Edit::refused("Unknown downloaded dictionary card: gone.")},
      {"add a selected id", state.add_to_order(abc, "B"), Edit::refused("Dictionary card is already selected.")},
      {"add drops the stale ids of the saved order", state.add_to_order({"gone", "C", "C"}, "A"),
       Edit::changed({"C", "A"}, "Added dictionary Title A.")},
      {"remove the last selected card leaves an empty order", state.remove_from_order({"B"}, "B"),
       Edit::changed({}, "Removed dictionary Title B.")},
      {"remove an id that is not selected", state.remove_from_order(abc, "x"),
       Edit::refused("Dictionary card was already removed.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.edit, c.expected);
  }
}

// Seeding acts only when no id in the order is installed. A single installed id is enough to leave
// the order alone, even next to a stale one, and the outcome then carries neither ids nor a
// message.
TEST(DictionaryState, SeedOrderIfEmpty) {
  // de-de comes first in the list, so the result {"en-en", "en-ru"} can only come from matching
  // the languages. Falling back to the first installed pack would have given de-de.
  const auto both = runtime_of({pack("de-de", "de", "de"), pack("en-en", "en", "en"), pack("en-ru", "en", "ru")});
  using Kind = SeedOrderOutcome::Kind;
  const struct {
    const char* description;
    std::shared_ptr<const DictionaryRuntime> runtime;
    std::vector<std::string> order;
    std::string source, target;
    SeedOrderOutcome expected;
  } cases[] = {
      {"an order naming an installed pack is kept", both, {"gone", "en-ru"}, "en", "ru", {Kind::Unchanged, {}, {}}},
      {"an order of packs no longer installed counts as empty", both, {"gone"}, "en", "ru",
       {Kind::Seeded, {"en-en", "en-ru"}, std::string(kSeededOrderMessage)}},
      {"no default for the languages: the first installed pack alone",
       runtime_of({pack("de-de", "de", "de")}), {}, "en", "ru",
       {Kind::Seeded, {"de-de"}, std::string(kSeededOrderMessage)}},
      {"nothing installed", runtime_of({}), {}, "en", "ru",
       {Kind::Unavailable, {}, std::string(kNoInstalledDictionariesMessage)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const DictionaryState state(c.runtime);
    EXPECT_EQ(state.seed_order_if_empty(c.order, c.source, c.target), c.expected);
    // Compares the pointers: the seeded ids exist only in the returned outcome, and the state
    // still holds the runtime it was built with.
    EXPECT_EQ(state.runtime(), c.runtime) << "seeding changes nothing";
  }
}

// Starting one operation is not refused while another is marked as running, so the three marks can
// be piled up here. They are added in reverse order of priority, and each new one has to take over
// the reported reason.
TEST(DictionaryState, BusyReasonsInGuardOrder) {
  DictionaryState state(runtime_of({pack("en-en", "en", "en")}));
  EXPECT_EQ(state.busy_reason(), std::nullopt);
  // Lowest priority of the three, so it shows only while it is the sole operation.
  state.start_catalog_refresh();
  EXPECT_EQ(state.busy_reason(), DictionaryBusyReason::Refresh);
  state.start_remove("en-en");
  EXPECT_EQ(state.busy_reason(), DictionaryBusyReason::Remove) << "remove is tested before refresh";
  (void)state.start_install(DictionaryInstallPlan{"en-ru", "English Russian"});
  EXPECT_EQ(state.busy_reason(), DictionaryBusyReason::Install) << "install is tested first";
  EXPECT_EQ(busy_reason_value(DictionaryBusyReason::Install), "install_in_progress");
  EXPECT_EQ(busy_reason_value(DictionaryBusyReason::Remove), "remove_in_progress");
  EXPECT_EQ(busy_reason_value(DictionaryBusyReason::Refresh), "catalog_refresh_in_progress");
}

// Walks one state through a failed install, a successful one and a cleared one. The steps build on
// each other, so their order matters.
TEST(DictionaryState, InstallTransitions) {
  // Kept to check by identity that a failed install leaves the runtime untouched.
  const auto before = runtime_of({pack("en-en", "en", "en")});
  DictionaryState state(before);
  state.start_catalog_refresh();
  (void)state.finish_catalog_refresh(qm::Err{error("offline")});
  // Makes sure an error is really there; otherwise the later check that starting an install clears
  // it would pass without proving anything.
  ASSERT_TRUE(state.library_error());

  DictionaryInstallPlan plan{"en-ru", "English Russian"};
  // The plan's compressed size becomes the total of the initial progress, which is why 1000
  // appears there next to 0 downloaded bytes.
  plan.compressed_size_bytes = 1000;
  // start_install hands back the packs directory of the current runtime, the "packs" given in
  // runtime_of().
  EXPECT_EQ(state.start_install(plan), std::filesystem::path("packs"));
  EXPECT_EQ(state.active_install(), (DictionaryInstallProgressState{"en-ru", "English Russian", 0, 1000, 0, 0}));
  EXPECT_FALSE(state.library_error()) << "starting clears the last issue";
  // The reported progress takes the place of the initial one, so the downloaded count goes from 0
  // to 400.
  state.apply_install_progress({"en-ru", "English Russian", 400, 1000, 0, 40});
  EXPECT_EQ(state.active_install()->bytes_downloaded, 400u);

  // The sentence joins the title passed to this call with the error text. The same sentence is
  // stored as the library error, and the active install ends on failure just as it does on
  // success.
  const DictionaryFinish failed = state.finish_install("English Russian", qm::Err{error("connection refused")});
  EXPECT_EQ(failed.kind, DictionaryFinish::Kind::Failed);
  EXPECT_EQ(failed.sentence, "Failed to install dictionary pack English Russian: connection refused");
  EXPECT_EQ(state.library_error(), failed.sentence);
  EXPECT_FALSE(state.active_install());
  EXPECT_EQ(state.runtime(), before) << "a failure keeps the library as it was";

  (void)state.start_install(plan);
  // On success the sentence is just the title, without any wording around it. The runtime passed
  // in replaces the held one as a whole, so en-en is gone afterwards and en-ru sits at index 0.
  const DictionaryFinish installed = state.finish_install("English Russian", *runtime_of({pack("en-ru", "en", "ru")}));
  EXPECT_EQ(installed.kind, DictionaryFinish::Kind::Succeeded);
  EXPECT_EQ(installed.sentence, "English Russian");
  EXPECT_EQ(state.runtime()->installed_packs.at(0).record.id, "en-ru");

  (void)state.start_install(plan);
  // Ends the active install without a finish result, so there is no sentence to look at here.
  state.clear_install();
  EXPECT_FALSE(state.active_install());
}

// Removal and refresh follow the same pattern as an install: a failure stores its sentence and
// keeps the old runtime, and the next start clears that sentence.
TEST(DictionaryState, RemoveAndRefreshTransitions) {
  const auto before = runtime_of({pack("en-en", "en", "en")});
  DictionaryState state(before);
  state.start_remove("en-en");
  EXPECT_EQ(state.active_remove(), "en-en");
  const DictionaryFinish failed = state.finish_remove("Title en-en", qm::Err{error("busy disk")});
  EXPECT_EQ(failed.sentence, "Failed to remove dictionary pack Title en-en: busy disk");
  EXPECT_EQ(state.library_error(), failed.sentence);
  EXPECT_EQ(state.runtime(), before);

  // The second attempt starts with the error of the first one still stored, which gives the check
  // below something to observe.
  state.start_remove("en-en");
  EXPECT_FALSE(state.library_error());
  // The runtime handed over here has no packs, and the empty list checked next shows that it was
  // adopted.
  EXPECT_EQ(state.finish_remove("Title en-en", DictionaryRuntime::empty("packs")).kind, DictionaryFinish::Kind::Succeeded);
  EXPECT_TRUE(state.runtime()->installed_packs.empty());
  EXPECT_FALSE(state.active_remove());

  state.start_catalog_refresh();
  const DictionaryFinish offline = state.finish_catalog_refresh(qm::Err{error("offline")});
  EXPECT_EQ(offline.sentence, "Failed to refresh dictionary catalog: offline");
  // A host that is not reached at all (offline) is said in the user's words, not curl's.
  state.start_catalog_refresh();
  const DictionaryFinish unreachable = state.finish_catalog_refresh(qm::Err{DictionaryRuntimeError::catalog_unreachable(
      "https://catalog.example/index.json", "Could not resolve host: catalog.example")});
  // This kind of error replaces the whole sentence: neither the usual "Failed to refresh" prefix
  // nor the address or host name shows up in it.
  EXPECT_EQ(unreachable.sentence, "The dictionary catalog cannot be reached. Installed dictionaries still work.");
  EXPECT_EQ(state.library_error(), unreachable.sentence);
  // Two refreshes have failed by now, and neither moved the counter.
  EXPECT_EQ(state.catalog_refresh_count(), 0u);
  EXPECT_EQ(state.catalog_refresh_count(), 0u) << "only a successful refresh counts";
  state.start_catalog_refresh();
  // The 7 is returned as the catalog count as given and is unrelated to the single pack in the new
  // runtime. Success also clears the error left by the unreachable catalog and ends the refreshing
  // state.
  const DictionaryFinish refreshed =
      state.finish_catalog_refresh(DictionaryCatalogRefresh{7, *runtime_of({pack("en-ru", "en", "ru")})});
  EXPECT_EQ(refreshed.catalog_count, 7u);
  EXPECT_EQ(state.catalog_refresh_count(), 1u);
  EXPECT_FALSE(state.catalog_refreshing());
  EXPECT_FALSE(state.library_error());
}

// The options are the installed packs minus the selected ones, in installed order. Selecting en-ru
// leaves en-en and xx-en, and the uninstalled id "gone" has no effect. A language code without a
// known name, such as xx, is shown as the code itself.
TEST(DictionaryState, PickerOptionsAndTitles) {
  const DictionaryState state(runtime_of({pack("en-en", "en", "en"), pack("en-ru", "en", "ru"), pack("xx-en", "xx", "en")}));
  EXPECT_EQ(state.available_dictionary_picker_options({"en-ru", "gone"}),
            (std::vector<DictionaryPickerOptionSnapshot>{{"en-en", "Title en-en", "English \u2192 English", "en-en"},
                                                          {"xx-en", "Title xx-en", "xx \u2192 English", "xx-en"}}));
  // The order of the selected ids plays no part; once each installed pack is selected, nothing is
  // left to offer.
  EXPECT_TRUE(state.available_dictionary_picker_options({"xx-en", "en-en", "en-ru"}).empty());
  EXPECT_EQ(dictionary_title_or_id(state.runtime()->installed_packs, "en-ru"), "Title en-ru");
  // An id without an installed pack serves as its own title, so callers get a printable text
  // either way.
  EXPECT_EQ(dictionary_title_or_id(state.runtime()->installed_packs, "missing"), "missing");
}

// Each row falls under exactly one of the three counts, so 1 installed, 2 downloadable and 1
// update add up to the total of 4. A row with an update available is not counted as installed.
TEST(DictionaryState, DiagnosticsCountTheLibraryRows) {
  auto runtime = DictionaryRuntime::empty("packs");
  // Only the ids are given, since the counts depend on the state of a row and not on its title,
  // languages or size.
  runtime.library_packs = {{{"a"}, DictionaryLibraryPackState::Current},
                           {{"b"}, DictionaryLibraryPackState::UpdateAvailable},
                           {{"c"}, DictionaryLibraryPackState::Available},
                           {{"d"}, DictionaryLibraryPackState::Available}};
  DictionaryState state(std::make_shared<const DictionaryRuntime>(runtime));
  // Without a library error there are exactly two lines; the error line is added only when there
  // is one.
  EXPECT_EQ(state.diagnostics_snapshot().lines(),
            (std::vector<std::string>{"Dictionary packs dir: packs.",
                                      "Dictionary library packs: 4 total, 1 installed, 2 downloadable, 1 updates."}));
  state.start_catalog_refresh();
  (void)state.finish_catalog_refresh(qm::Err{error("offline")});
  // The stored sentence has no period of its own, so the one at the end comes from the diagnostics
  // line.
  EXPECT_EQ(state.diagnostics_snapshot().lines().back(),
            "Dictionary library error: Failed to refresh dictionary catalog: offline.");
}
