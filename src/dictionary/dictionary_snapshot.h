#pragma once
// What the Dictionary page, the Lookup page's dictionary rows and the add-dictionary picker draw:
// plain values computed at each render from the dictionary state and the user's lookup
// settings. Everything here is a pure function of its inputs; a snapshot holds no reference to
// the store and may be kept as long as needed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/install.h"
#include "dictionary/runtime.h"

namespace qm::dictionary {

// The English name of a supported language code; any other code as it stands.
[[nodiscard]] std::string dictionary_language_name(std::string_view code);
// "{source name} → {target name}".
[[nodiscard]] std::string dictionary_language_pair_label(std::string_view source, std::string_view target);
// Each installed pack's id → the id's part of its element ids: the plain slug, made unique
// among the installed packs when ids differ only in punctuation.
[[nodiscard]] std::vector<std::string> installed_element_slugs(const std::vector<InstalledDictionaryPack>& packs);
// "{} bytes" below 1 KiB, "{:.1} KiB" below 1 MiB, else "{:.1} MiB".
[[nodiscard]] std::string dictionary_size_text(std::uint64_t size_bytes);

// What the snapshot is computed from; it borrows everything.
struct DictionarySnapshotInput {
  const DictionaryRuntime& runtime;
  const std::vector<std::string>& selected_ids;  // the saved card order
  std::string_view source_language;
  std::string_view target_language;
  const std::optional<DictionaryInstallProgressState>& active_install;
  const std::optional<std::string>& active_remove;
  const std::optional<std::string>& library_issue;
  bool refreshing = false;
  std::uint64_t catalog_refresh_count = 0;
};

struct DictionaryLibraryActionSnapshot {
  enum Kind : std::uint8_t { Install = 0, Remove = 1, Update = 2 };
  std::string label;
  std::optional<std::string> disabled_reason;  // none: enabled
  std::uint8_t kind = Install;
  bool operator==(const DictionaryLibraryActionSnapshot&) const = default;
};

// One library row.
struct DictionaryLibraryPackSnapshot {
  std::string id;
  std::string title;
  std::string detail;  // "{language pair} · {size}"
  std::string status;
  DictionaryLibraryActionSnapshot action;
  std::optional<DictionaryInstallProgressState> progress;  // this pack's running install
  std::size_t index = 0;
  // 0 this pack's install or remove runs; 1 Current; 2 Available; 3 UpdateAvailable.
  std::uint8_t status_tone = 1;

  [[nodiscard]] static DictionaryLibraryPackSnapshot from_pack(
      std::size_t index, const DictionaryLibraryPack& row, const std::optional<DictionaryInstallProgressState>& active_install,
      const std::optional<std::string>& active_remove, bool busy);
  bool operator==(const DictionaryLibraryPackSnapshot&) const = default;
};

// The texts and flags of one selected row on the Lookup page.
struct SelectedDictionaryRowPresentation {
  std::string position_text;
  std::string row_label;
  std::string drag_label;
  std::string remove_button_id;
  std::string remove_label;
  std::string remove_tooltip;
  bool can_move_up = false;
  bool can_move_down = false;
  bool operator==(const SelectedDictionaryRowPresentation&) const = default;
};

// One selected dictionary, as the Lookup page lists it.
struct SelectedDictionarySnapshot {
  std::string id;
  std::string title;
  std::string language_pair_label;
  std::string source_language;
  std::string target_language;
  std::size_t index = 0;  // in the normalised selection
  std::size_t count = 0;  // selected dictionaries
  // The id's part of this row's element ids, unique among the installed packs (empty: the plain
  // slug of the id).
  std::string element_slug;

  [[nodiscard]] SelectedDictionaryRowPresentation row_presentation() const;
  bool operator==(const SelectedDictionarySnapshot&) const = default;
};

// One entry of the add-dictionary picker.
struct DictionaryPickerOptionSnapshot {
  std::string id;
  std::string title;
  std::string language_pair_label;
  // As for a selected row: unique among the installed packs, empty for the plain slug.
  std::string element_slug;

  [[nodiscard]] static DictionaryPickerOptionSnapshot from_dictionary(InstalledDictionary dictionary);
  bool operator==(const DictionaryPickerOptionSnapshot&) const = default;
};

struct DictionaryLibraryPresentation {
  std::string installed_count_text;  // "No installed packs", "1 installed pack", "{} installed packs"
  std::string_view group_label = "Dictionary Library";
  std::string_view count_row_title = "Dictionary library";
  std::string_view count_row_detail = "Installed and available dictionary packs for offline lookup.";
  std::string_view empty_title = "No dictionary packs available";
  std::string_view empty_value = "Quimbral cannot find local dictionary packs.";
  std::string_view empty_detail = "Local lookup needs at least one verified dictionary pack.";
};

struct DictionarySnapshot {
  std::vector<DictionaryLibraryPackSnapshot> library_packs;  // in the runtime's library order
  std::vector<SelectedDictionarySnapshot> selected;          // in the normalised card order
  // Only when a selected dictionary does not match the lookup languages.
  std::optional<std::string> language_warning;
  std::optional<std::string> library_error;
  // The pack files of the packs folder that were left out as invalid, with the reason.
  std::vector<SkippedDictionaryPack> skipped_packs;
  std::size_t installed_count = 0;  // rows in state Current
  bool catalog_refreshing = false;
  // Successful catalog refreshes in this run; while 0, entering the Dictionary tab starts one.
  std::uint64_t catalog_refresh_count = 0;

  [[nodiscard]] static DictionarySnapshot from_input(const DictionarySnapshotInput& input);
  [[nodiscard]] DictionaryLibraryPresentation library_presentation() const;
  bool operator==(const DictionarySnapshot&) const = default;
};

}  // namespace qm::dictionary
