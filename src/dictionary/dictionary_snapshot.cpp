/*
 * Turns the dictionary runtime, the user's saved order and the running operations into the plain
 * values the pages draw. `DictionarySnapshot::from_input` drives the work: it makes one library
 * row per pack through `from_pack`, then one selected row per id of the normalised order. The
 * selected rows later build their own texts in `row_presentation`. Strings are copied out of the
 * borrowed input, so the result outlives it.
 */
#include "dictionary/dictionary_snapshot.h"

#include <algorithm>

#include "qm/language.h"
#include "qm/text.h"

namespace qm::dictionary {

namespace {

struct ActionText {
  std::uint8_t kind;
  const char* label;
  const char* working_label;
};

// An UpdateAvailable pack gets its own verb, so a running install of it reads "Updating" rather
// than "Installing". The switch has no default label, which lets compilers warn when a new state
// is added; the return after it answers for a value outside the enumerators.
ActionText action_text(DictionaryLibraryPackState state) {
  switch (state) {
    case DictionaryLibraryPackState::Available: return {DictionaryLibraryActionSnapshot::Install, "Install", "Installing"};
    case DictionaryLibraryPackState::Current: return {DictionaryLibraryActionSnapshot::Remove, "Remove", "Removing"};
    case DictionaryLibraryPackState::UpdateAvailable:
      return {DictionaryLibraryActionSnapshot::Update, "Update", "Updating"};
  }
  return {DictionaryLibraryActionSnapshot::Install, "Install", "Installing"};
}

const char* state_status(DictionaryLibraryPackState state) {
  switch (state) {
    case DictionaryLibraryPackState::Current: return "Installed";
    case DictionaryLibraryPackState::Available: return "Downloadable";
    case DictionaryLibraryPackState::UpdateAvailable: return "Update available";
  }
  return "Downloadable";
}

// A monolingual pack fits when its language is the lookup source; any other when its direction
// is the lookup direction.
bool matches_lookup_languages(const InstalledDictionary& pack, std::string_view source, std::string_view target) {
  // With lookup languages en and de, an en→en pack fits by this test although its target is not
  // de; en→de fits by the next one, and de→en fits neither.
  if (pack.source_language == pack.target_language && pack.source_language == source) return true;
  return pack.source_language == source && pack.target_language == target;
}

}  // namespace

std::string dictionary_language_name(std::string_view code) {
  if (const auto* info = qm::language::language_info_for_code(code)) return std::string(info->english_name);
  return std::string(code);
}

std::string dictionary_language_pair_label(std::string_view source, std::string_view target) {
  return dictionary_language_name(source) + " \u2192 " + dictionary_language_name(target);
}

std::string dictionary_size_text(std::uint64_t size_bytes) { return qm::text::byte_size_text(size_bytes); }

// `active_install` and `active_remove` describe the whole library, so each is matched by id to
// find out whether this row is the one being worked on. `busy` only says that some operation runs,
// perhaps on another pack or on the catalog.
DictionaryLibraryPackSnapshot DictionaryLibraryPackSnapshot::from_pack(
    std::size_t index, const DictionaryLibraryPack& row, const std::optional<DictionaryInstallProgressState>& active_install,
    const std::optional<std::string>& active_remove, bool busy) {
  const auto& record = row.record;
  const bool installing = active_install && active_install->pack_id == record.id;
  const bool removing = active_remove && *active_remove == record.id;
  const bool working = installing || removing;
  DictionaryLibraryPackSnapshot snapshot;
  snapshot.id = record.id;
  snapshot.title = record.title;
  snapshot.detail = dictionary_language_pair_label(record.source_language, record.target_language) + " \u00B7 " +
                    dictionary_size_text(record.size_bytes);
  if (removing) {
    snapshot.status = "Removing";
  } else if (installing) {
    snapshot.status = active_install->label();
  } else {
    snapshot.status = state_status(row.library_state);
  }
  // The library state is the one from before the running operation, because the runtime is
  // replaced only when the operation finishes. The working label is therefore chosen by what the
  // pack was at the start.
  const ActionText text = action_text(row.library_state);
  snapshot.action.kind = text.kind;
  snapshot.action.label = working ? text.working_label : text.label;
  // `from_input` passes `busy` as true for the working row as well, so `working` must be tested
  // first; otherwise that row would be told to wait for its own operation. With neither set, the
  // reason stays empty and the button is enabled.
  if (working) {
    snapshot.action.disabled_reason = "Dictionary operation is already running.";
  } else if (busy) {
    snapshot.action.disabled_reason = "Wait for the active dictionary operation to finish.";
  }
  if (installing) snapshot.progress = active_install;
  snapshot.index = index;
  // The tones 1 to 3 come from the numeric order of the state enum, so reordering its enumerators
  // changes the tones. The cast back is needed because the addition is done in int.
  snapshot.status_tone = working ? 0 : static_cast<std::uint8_t>(1 + static_cast<std::uint8_t>(row.library_state));
  return snapshot;
}

// `index` counts from zero and the texts from one: index 0 of 3 reads "Position 1 of 3", cannot
// move up and can move down.
SelectedDictionaryRowPresentation SelectedDictionarySnapshot::row_presentation() const {
  const std::string n = std::to_string(index + 1);
  const std::string m = std::to_string(count);
  SelectedDictionaryRowPresentation out;
  out.position_text = n;
  out.row_label = n + ". " + title + "; " + language_pair_label + ". Position " + n + " of " + m + ".";
  out.drag_label = "Drag dictionary " + title + ". Position " + n + " of " + m + ".";
  out.remove_button_id =
      "lookup-remove-dictionary-" + (element_slug.empty() ? qm::text::element_id_slug(id) : element_slug);
  out.remove_label = "Remove dictionary " + title;
  out.remove_tooltip = "Remove " + title;
  out.can_move_up = index > 0;
  // Written as an addition because `count - 1` would wrap around to a huge value for a count of 0.
  out.can_move_down = index + 1 < count;
  return out;
}

// Callers look up a slug by the pack's position in `packs`, so the ids are handed over in exactly
// that order.
std::vector<std::string> installed_element_slugs(const std::vector<InstalledDictionaryPack>& packs) {
  std::vector<std::string> ids;
  ids.reserve(packs.size());
  for (const auto& pack : packs) ids.push_back(pack.record.id);
  return qm::text::unique_element_id_slugs(ids);
}

// Takes the dictionary by value so that its id and title can be moved out. The element slug stays
// empty here, since uniqueness can only be judged over all installed packs; the caller fills it
// in.
DictionaryPickerOptionSnapshot DictionaryPickerOptionSnapshot::from_dictionary(InstalledDictionary dictionary) {
  std::string label = dictionary_language_pair_label(dictionary.source_language, dictionary.target_language);
  return {std::move(dictionary.id), std::move(dictionary.title), std::move(label), {}};
}

DictionarySnapshot DictionarySnapshot::from_input(const DictionarySnapshotInput& input) {
  DictionarySnapshot snapshot;
  // Any of the three operations blocks the buttons of every row, not just those of the pack
  // concerned.
  const bool busy = input.active_install.has_value() || input.refreshing || input.active_remove.has_value();
  const auto& rows = input.runtime.library_packs;
  snapshot.library_packs.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    snapshot.library_packs.push_back(
        DictionaryLibraryPackSnapshot::from_pack(i, rows[i], input.active_install, input.active_remove, busy));
    if (rows[i].library_state == DictionaryLibraryPackState::Current) ++snapshot.installed_count;
  }
  const auto normalized = input.runtime.normalize_dictionary_order(input.selected_ids);
  const auto& installed = input.runtime.installed_packs;
  const auto slugs = installed_element_slugs(installed);
  bool mismatch = false;
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    const auto pack = std::find_if(installed.begin(), installed.end(),
                                   [&](const auto& p) { return p.record.id == normalized[i]; });
    const InstalledDictionary& record = pack->record;  // normalised ids are installed
    // The slug is found by the pack's place in the installed list, not by `i`, which counts in the
    // user's order; the two orders can differ.
    snapshot.selected.push_back({record.id, record.title,
                                 dictionary_language_pair_label(record.source_language, record.target_language),
                                 record.source_language, record.target_language, i, normalized.size(),
                                 slugs[static_cast<std::size_t>(pack - installed.begin())]});
    // One misfit among the selected packs is enough for the warning. It changes nothing else: the
    // pack has already been added to the selected rows.
    mismatch |= !matches_lookup_languages(record, input.source_language, input.target_language);
  }
  if (mismatch) {
    snapshot.language_warning = "Some selected dictionaries do not match " +
                                dictionary_language_pair_label(input.source_language, input.target_language) +
                                ". They stay in your list.";
  }
  snapshot.library_error = input.library_issue;
  snapshot.skipped_packs = input.runtime.skipped_packs;
  snapshot.catalog_refreshing = input.refreshing;
  snapshot.catalog_refresh_count = input.catalog_refresh_count;
  return snapshot;
}

DictionaryLibraryPresentation DictionarySnapshot::library_presentation() const {
  DictionaryLibraryPresentation presentation;
  if (installed_count == 0) {
    presentation.installed_count_text = "No installed packs";
  } else if (installed_count == 1) {
    presentation.installed_count_text = "1 installed pack";
  } else {
    presentation.installed_count_text = std::to_string(installed_count) + " installed packs";
  }
  return presentation;
}

}  // namespace qm::dictionary
