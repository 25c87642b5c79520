// The dictionary snapshots: the library rows' texts and actions, the selected rows, the
// language warning and the presentation texts, computed from plain inputs.
#include <gtest/gtest.h>

#include "dictionary/dictionary_snapshot.h"

using namespace qm::dictionary;

namespace {

using State = DictionaryLibraryPackState;
using Action = DictionaryLibraryActionSnapshot;

// Builds one library row whose title is derived from its id, so the expected texts in the tables
// can be predicted from the id alone. The id is read twice and therefore copied, while the
// languages are used once and moved. The default size of 28672 bytes is 28 * 1024, which the
// detail text shows as 28.0 KiB.
DictionaryLibraryPack row(std::string id, State state, std::uint64_t size = 28672, std::string source = "en",
                          std::string target = "en") {
  return {{id, "Title " + id, std::move(source), std::move(target), size}, state};
}

// The installed counterpart of row(), with the same title rule and a fixed size of 4096 bytes. The
// second member stays nullopt because no case here depends on it.
InstalledDictionaryPack installed(std::string id, std::string source, std::string target) {
  return {{id, "Title " + id, std::move(source), std::move(target), 4096}, std::nullopt};
}

// Collects the plain inputs of one snapshot with idle defaults: an empty runtime, nothing
// selected, lookup from en to ru and no operation running. A test overrides only the fields its
// case is about and then calls snapshot().
struct Input {
  DictionaryRuntime runtime = DictionaryRuntime::empty("packs");
  std::vector<std::string> selected;
  std::string source = "en", target = "ru";
  std::optional<DictionaryInstallProgressState> install;
  std::optional<std::string> remove;
  std::optional<std::string> issue;
  bool refreshing = false;
  DictionarySnapshot snapshot() const {
    // The input is filled by position, so the order of these values must follow the members of the
    // input type. The closing 3 is the catalog refresh count, which
    // InstalledCountCountsCurrentRowsOnly expects back unchanged.
    return DictionarySnapshot::from_input({runtime, selected, source, target, install, remove, issue, refreshing, 3});
  }
};

}  // namespace

// Covers how a row's own state combines with the running operation. The operation is matched to
// the row by id: the same id turns the row into the busy one, while a different id leaves its
// status alone and only disables its action.
TEST(DictionarySnapshot, LibraryRowTextsAndActions) {
  // 3 of 1000 bytes is 0.3 percent, which is shown as "<1%" and not rounded down to 0%. Its id "a"
  // makes it the operation of row "a" and a foreign one for row "b".
  const DictionaryInstallProgressState downloading{"a", "Title a", 3, 1000, 0, 0};
  const std::optional<DictionaryInstallProgressState> none;
  const std::optional<std::string> no_remove;
  // The tone follows the status: 1 for installed, 2 for downloadable, 3 for an available update
  // and 0 while the row itself is being worked on. The action kind survives a running operation,
  // so an installing row still reports Install even though its label reads "Installing". A removal
  // sets tone 0 as well but carries no progress, because only an install or update has bytes to
  // show.
  const struct {
    const char* description;
    DictionaryLibraryPackSnapshot snapshot;
    std::string status;
    std::string label;
    std::optional<std::string> disabled;
    std::uint8_t kind;
    std::uint8_t tone;
    bool progress;
  } cases[] = {
      {"installed, idle", DictionaryLibraryPackSnapshot::from_pack(0, row("a", State::Current), none, no_remove, false),
       "Installed", "Remove", std::nullopt, Action::Remove, 1, false},
      {"downloadable, idle", DictionaryLibraryPackSnapshot::from_pack(0, row("a", State::Available), none, no_remove, false),
       "Downloadable", "Install", std::nullopt, Action::Install, 2, false},
      {"update available offers only Update",
       DictionaryLibraryPackSnapshot::from_pack(0, row("a", State::UpdateAvailable), none, no_remove, false),
       "Update available", "Update", std::nullopt, Action::Update, 3, false},
      {"a catalog refresh disables every row with the plain status",
       DictionaryLibraryPackSnapshot::from_pack(0, row("a", State::Current), none, no_remove, true), "Installed",
       "Remove", "Wait for the active dictionary operation to finish.", Action::Remove, 1, false},
      {"this pack installs: its progress label and a disabled Installing",
       DictionaryLibraryPackSnapshot::from_pack(0, row("a", State::Available), downloading, no_remove, true),
       "Downloading <1% (3 bytes / 1000 bytes)", "Installing", "Dictionary operation is already running.",
       Action::Install, 0, true},
      {"this pack updates", DictionaryLibraryPackSnapshot::from_pack(0, row("a", State::UpdateAvailable), downloading,
                                                                     no_remove, true),
       "Downloading <1% (3 bytes / 1000 bytes)", "Updating", "Dictionary operation is already running.", Action::Update,
       0, true},
      {"another pack installs",
       DictionaryLibraryPackSnapshot::from_pack(0, row("b", State::Available), downloading, no_remove, true),
       "Downloadable", "Install", "Wait for the active dictionary operation to finish.", Action::Install, 2, false},
      {"this pack is removed",
       DictionaryLibraryPackSnapshot::from_pack(0, row("a", State::Current), none, std::string("a"), true), "Removing",
       "Removing", "Dictionary operation is already running.", Action::Remove, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.snapshot.status, c.status);
    EXPECT_EQ(c.snapshot.action.label, c.label);
    EXPECT_EQ(c.snapshot.action.disabled_reason, c.disabled);
    EXPECT_EQ(c.snapshot.action.kind, c.kind);
    EXPECT_EQ(c.snapshot.status_tone, c.tone);
    EXPECT_EQ(c.snapshot.progress.has_value(), c.progress);
  }
}

// Pins the size units at their boundaries. 1023 stays in whole bytes, 1024 becomes 1.0 KiB, and
// 1048576, which is 1024 * 1024, becomes 1.0 MiB. Language codes are looked up exactly, so "EN" is
// printed as it stands, and an empty target leaves two spaces in a row between the arrow and the
// dot.
TEST(DictionarySnapshot, DetailTextsAndLanguageNames) {
  const std::optional<DictionaryInstallProgressState> none;
  const std::optional<std::string> no_remove;
  const struct {
    const char* description;
    DictionaryLibraryPack row;
    std::string detail;
  } cases[] = {
      {"the core pack", row("core", State::Current, 28672), "English \u2192 English \u00B7 28.0 KiB"},
      {"exactly 1024 bytes", row("k", State::Current, 1024, "en", "ru"), "English \u2192 Russian \u00B7 1.0 KiB"},
      {"1023 bytes", row("b", State::Current, 1023, "ja", "zh-Hans"),
       "Japanese \u2192 Chinese (Simplified) \u00B7 1023 bytes"},
      {"one MiB", row("m", State::Current, 1048576, "de", "en"), "German \u2192 English \u00B7 1.0 MiB"},
      {"a code outside the table shows as itself", row("x", State::Current, 10, "xx", "en"),
       "xx \u2192 English \u00B7 10 bytes"},
      {"codes match case-sensitively", row("c", State::Current, 10, "EN", ""), "EN \u2192  \u00B7 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(DictionaryLibraryPackSnapshot::from_pack(0, c.row, none, no_remove, false).detail, c.detail);
  }
}

TEST(DictionarySnapshot, SelectedRowsAndLanguageWarning) {
  // The names come from the lookup languages of Input, en and ru, and not from the pack that fails
  // to match.
  const std::string warning = "Some selected dictionaries do not match English \u2192 Russian. They stay in your list.";
  // A selected pack matches when its source is the lookup source and its target is either that
  // same language or the lookup target. For en to ru this accepts en-en and en-ru. It rejects
  // en-de for its target and ru-en for its direction, and one mismatch among the selected packs is
  // enough for the warning.
  const struct {
    const char* description;
    std::vector<std::string> selected;
    std::optional<std::string> warning;
  } cases[] = {
      {"nothing selected: no warning even with unmatched packs installed", {}, std::nullopt},
      {"a monolingual pack of the source language matches", {"en-en"}, std::nullopt},
      {"the lookup direction matches", {"en-ru", "en-en"}, std::nullopt},
      {"another target does not", {"en-en", "en-de"}, warning},
      {"the direction matters", {"ru-en"}, warning},
      {"stale ids are not selected rows", {"gone", "en-en"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Input input;
    // All four packs are installed in every case, so the outcome depends on the selection alone.
    input.runtime.installed_packs = {installed("en-en", "en", "en"), installed("en-ru", "en", "ru"),
                                     installed("en-de", "en", "de"), installed("ru-en", "ru", "en")};
    input.selected = c.selected;
    EXPECT_EQ(input.snapshot().language_warning, c.warning);
  }

  Input input;
  input.runtime.installed_packs = {installed("en-en", "en", "en"), installed("en-ru", "en", "ru")};
  // Four ids yield two rows: "gone" is not installed and the second "en-ru" is a duplicate. The
  // first occurrence keeps its place, so en-ru precedes en-en although the installed list has them
  // the other way round.
  input.selected = {"en-ru", "gone", "en-ru", "en-en"};
  const auto snapshot = input.snapshot();
  // This has to be an ASSERT, since the lines below index into the vector and would read past its
  // end if rows were lacking.
  ASSERT_EQ(snapshot.selected.size(), 2u);
  // The 0 is the zero-based index and the 2 is the number of rows that were kept, not the number
  // of ids in the saved order.
  EXPECT_EQ(snapshot.selected[0],
            (SelectedDictionarySnapshot{"en-ru", "Title en-ru", "English \u2192 Russian", "en", "ru", 0, 2, "en-ru"}));
  EXPECT_EQ(snapshot.selected[1].index, 1u);
}

TEST(DictionarySnapshot, SelectedRowPresentation) {
  // The stored index 0 is presented as position 1. The id "Core_EN_2" ends up in the element id as
  // "core-en-2", lowercased and with hyphens for underscores. A single row is both first and last,
  // so it can move neither up nor down.
  const SelectedDictionarySnapshot only{"Core_EN_2", "Core", "English \u2192 English", "en", "en", 0, 1};
  EXPECT_EQ(only.row_presentation(),
            (SelectedDictionaryRowPresentation{"1", "1. Core; English \u2192 English. Position 1 of 1.",
                                               "Drag dictionary Core. Position 1 of 1.",
                                               "lookup-remove-dictionary-core-en-2", "Remove dictionary Core",
                                               "Remove Core", false, false}));
  const SelectedDictionarySnapshot middle{"b", "B", "x", "en", "en", 1, 3};
  EXPECT_TRUE(middle.row_presentation().can_move_up);
  EXPECT_TRUE(middle.row_presentation().can_move_down);
  EXPECT_EQ(middle.row_presentation().row_label, "2. B; x. Position 2 of 3.");
}

// The text counts rows in the Current state. A row with an update available is left out, so three
// rows in three different states give "1 installed pack", and the noun is singular for exactly
// one.
TEST(DictionarySnapshot, InstalledCountCountsCurrentRowsOnly) {
  const struct {
    std::vector<DictionaryLibraryPack> rows;
    std::string text;
  } cases[] = {
      {{}, "No installed packs"},
      {{row("a", State::Current), row("b", State::UpdateAvailable), row("c", State::Available)}, "1 installed pack"},
      {{row("a", State::Current), row("b", State::Current)}, "2 installed packs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Input input;
    input.runtime.library_packs = c.rows;
    // A running refresh and a library error are set together in every case, which shows that they
    // pass through to the snapshot without changing the count text.
    input.refreshing = true;
    input.issue = "Failed to refresh dictionary catalog: offline";
    const auto snapshot = input.snapshot();
    EXPECT_EQ(snapshot.library_presentation().installed_count_text, c.text);
    EXPECT_EQ(snapshot.library_packs.size(), c.rows.size());
    EXPECT_TRUE(snapshot.catalog_refreshing);
    EXPECT_EQ(snapshot.library_error, input.issue);
    EXPECT_EQ(snapshot.catalog_refresh_count, 3u);
  }
}
