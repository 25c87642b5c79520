/*
 * Holds the dictionary store's state and moves it from one operation to the next. An install,
 * remove or refresh is marked by its start method, which also clears the last issue, and ended by
 * its finish method, which either swaps in a new runtime or records a sentence for the user. The
 * card-order methods change no state: they normalise the saved order against the current runtime
 * and hand back a new order or a refusal, which leaves saving to the caller.
 */
#include "dictionary/dictionary_state.h"

#include <algorithm>

namespace qm::dictionary {

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::optional<std::size_t> position_of(const std::vector<std::string>& ids, const std::string& id) {
  const auto found = std::find(ids.begin(), ids.end(), id);
  if (found == ids.end()) return std::nullopt;
  return static_cast<std::size_t>(found - ids.begin());
}

}  // namespace

std::string_view busy_reason_value(DictionaryBusyReason reason) {
  switch (reason) {
    case DictionaryBusyReason::Install: return "install_in_progress";
    case DictionaryBusyReason::Remove: return "remove_in_progress";
    case DictionaryBusyReason::Refresh: return "catalog_refresh_in_progress";
  }
  return "install_in_progress";
}

std::vector<std::string> DictionaryDiagnosticsSnapshot::lines() const {
  std::vector<std::string> out;
  out.push_back("Dictionary packs dir: " + packs_dir + ".");
  out.push_back("Dictionary library packs: " + std::to_string(library_count) + " total, " +
                std::to_string(current_count) + " installed, " + std::to_string(available_count) + " downloadable, " +
                std::to_string(update_count) + " updates.");
  if (library_error) out.push_back("Dictionary library error: " + *library_error + ".");
  return out;
}

std::string dictionary_title_or_id(const std::vector<InstalledDictionaryPack>& installed, std::string_view pack_id) {
  for (const auto& pack : installed) {
    if (pack.record.id == pack_id) return pack.record.title;
  }
  return std::string(pack_id);
}

// The order of the tests decides which reason is given should more than one marker be set. The
// start methods do not call this themselves, so the caller has to ask first.
std::optional<DictionaryBusyReason> DictionaryState::busy_reason() const {
  if (active_install_) return DictionaryBusyReason::Install;
  if (active_remove_) return DictionaryBusyReason::Remove;
  if (catalog_refreshing_) return DictionaryBusyReason::Refresh;
  return std::nullopt;
}

void DictionaryState::replace_runtime(std::shared_ptr<const DictionaryRuntime> runtime) {
  // The other methods dereference `runtime_` without a test, so a null must not get in here; the
  // constructor's argument has to be non-null for the same reason.
  if (runtime) runtime_ = std::move(runtime);
}

Result<DictionaryInstallPlan, DictionaryRuntimeError> DictionaryState::install_plan(std::string_view pack_id) const {
  return runtime_->install_plan(pack_id);
}

// The path is returned by value, so the worker's copy does not depend on this runtime staying
// current.
std::filesystem::path DictionaryState::start_install(const DictionaryInstallPlan& plan) {
  active_install_ = DictionaryInstallProgressState{plan.id, plan.title, 0, plan.compressed_size_bytes, 0, 0};
  library_error_.reset();
  return runtime_->packs_dir;
}

// Sets the marker without checking that an install runs. Progress must not be applied after
// `finish_install` or `clear_install`, or `busy_reason` would report an install again with nothing
// left to end it.
void DictionaryState::apply_install_progress(DictionaryInstallProgressState progress) {
  active_install_ = std::move(progress);
}

// On failure the old runtime stays in place, so the library remains usable and only the issue
// changes. For the verb "install" and the title "Basic" the sentence starts "Failed to install
// dictionary pack Basic: ".
DictionaryFinish DictionaryState::finish_pack_operation(std::string_view verb, const std::string& title,
                                                        Result<DictionaryRuntime, DictionaryRuntimeError> result) {
  if (!result) {
    std::string sentence =
        "Failed to " + std::string(verb) + " dictionary pack " + title + ": " + result.error().message();
    // Copied before the move in the next statement; the two cannot change places, because the
    // moved-from string no longer has a dependable value.
    library_error_ = sentence;
    return {DictionaryFinish::Kind::Failed, std::move(sentence), 0};
  }
  // A new object replaces the pointer instead of overwriting the old runtime, so a job that shares
  // the old one goes on reading unchanged data.
  runtime_ = std::make_shared<const DictionaryRuntime>(std::move(*result));
  library_error_.reset();
  return {DictionaryFinish::Kind::Succeeded, title, 0};
}

DictionaryFinish DictionaryState::finish_install(const std::string& title,
                                                 Result<DictionaryRuntime, DictionaryRuntimeError> result) {
  // The marker goes on success and failure alike, otherwise a failed install would block every
  // later operation. `title` is a reference that is read after this reset, so it must not refer to
  // the title inside `active_install_`.
  active_install_.reset();
  return finish_pack_operation("install", title, std::move(result));
}

void DictionaryState::start_remove(std::string pack_id) {
  active_remove_ = std::move(pack_id);
  library_error_.reset();
}

DictionaryFinish DictionaryState::finish_remove(const std::string& title,
                                                Result<DictionaryRuntime, DictionaryRuntimeError> result) {
  // As for an install, this precedes the reading of `title`, which must therefore not refer to the
  // string held in `active_remove_`.
  active_remove_.reset();
  return finish_pack_operation("remove", title, std::move(result));
}

void DictionaryState::start_catalog_refresh() {
  catalog_refreshing_ = true;
  library_error_.reset();
}

// An unreachable catalog gets a fixed sentence, while other errors keep their own message. Both
// leave the runtime as it was.
DictionaryFinish DictionaryState::finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result) {
  catalog_refreshing_ = false;
  if (!result) {
    // Offline the transfer's own words name the host and curl's reason, which tell the user
    // nothing they can act on; the library they have is what matters.
    std::string sentence = result.error().kind == DictionaryRuntimeError::Kind::CatalogUnreachable
                               ? std::string(kCatalogUnreachableSentence)
                               : "Failed to refresh dictionary catalog: " + result.error().message();
    library_error_ = sentence;
    return {DictionaryFinish::Kind::Failed, std::move(sentence), 0};
  }
  const std::size_t count = result->catalog_count;
  runtime_ = std::make_shared<const DictionaryRuntime>(std::move(result->runtime));
  // Counts successes only: after a first failed refresh it is still 0, so entering the Dictionary
  // tab can start another.
  ++catalog_refresh_count_;
  library_error_.reset();
  return {DictionaryFinish::Kind::Succeeded, {}, count};
}

DictionaryDiagnosticsSnapshot DictionaryState::diagnostics_snapshot() const {
  DictionaryDiagnosticsSnapshot snapshot;
  snapshot.packs_dir = runtime_->packs_dir.string();
  snapshot.library_error = library_error_;
  snapshot.library_count = runtime_->library_packs.size();
  for (const auto& row : runtime_->library_packs) {
    switch (row.library_state) {
      case DictionaryLibraryPackState::Current: ++snapshot.current_count; break;
      case DictionaryLibraryPackState::Available: ++snapshot.available_count; break;
      case DictionaryLibraryPackState::UpdateAvailable: ++snapshot.update_count; break;
    }
  }
  return snapshot;
}

// The edit starts from the normalised order, so ids of packs no longer installed drop out along
// the way. With x not installed, adding c to [a, x, b] gives [a, b, c].
DictionaryOrderEdit DictionaryState::add_to_order(const std::vector<std::string>& order,
                                                  const std::string& pack_id) const {
  const auto& installed = runtime_->installed_packs;
  const auto pack = std::find_if(installed.begin(), installed.end(), [&](const auto& p) { return p.record.id == pack_id; });
  if (pack == installed.end()) return DictionaryOrderEdit::refused("Unknown downloaded dictionary card: " + pack_id + ".");
  auto normalized = runtime_->normalize_dictionary_order(order);
  if (contains(normalized, pack_id)) return DictionaryOrderEdit::refused("Dictionary card is already selected.");
  normalized.push_back(pack_id);
  return DictionaryOrderEdit::changed(std::move(normalized), "Added dictionary " + pack->record.title + ".");
}

DictionaryOrderEdit DictionaryState::remove_from_order(const std::vector<std::string>& order,
                                                       const std::string& pack_id) const {
  auto normalized = runtime_->normalize_dictionary_order(order);
  // An id that is in the saved order but not installed is refused here too, because normalising
  // has already dropped it.
  if (!contains(normalized, pack_id)) return DictionaryOrderEdit::refused("Dictionary card was already removed.");
  std::erase(normalized, pack_id);
  return DictionaryOrderEdit::changed(std::move(normalized),
                                      "Removed dictionary " + dictionary_title_or_id(runtime_->installed_packs, pack_id) + ".");
}

// A move past either end is refused, not shortened to fit: in [a, b, c], moving b by -2 gives
// target -1 and the order stays. Moving a by 1 gives target 1 and [b, a, c]. An offset of 0 passes
// both range tests and is refused by `move_order_to_index` as no change.
DictionaryOrderEdit DictionaryState::move_order_by_offset(const std::vector<std::string>& order,
                                                          const std::string& pack_id, std::int64_t offset) const {
  auto normalized = runtime_->normalize_dictionary_order(order);
  const auto position = position_of(normalized, pack_id);
  if (!position) return DictionaryOrderEdit::refused("Dictionary card was not found.");
  // Signed: a card near the top moved far up must read "already first", never wrap around.
  const std::int64_t target = static_cast<std::int64_t>(*position) + offset;
  if (target < 0) return DictionaryOrderEdit::refused("Dictionary card is already first.");
  if (target >= static_cast<std::int64_t>(normalized.size())) {
    return DictionaryOrderEdit::refused("Dictionary card is already last.");
  }
  return move_order_to_index(std::move(normalized), pack_id, static_cast<std::size_t>(target));
}

// The target's index is taken while the dragged card is still in the list. In [a, b, c], a dropped
// on c has index 2 and gives [b, c, a]; c dropped on a has index 0 and gives [c, a, b]. A card
// dropped on itself is refused as no change.
DictionaryOrderEdit DictionaryState::move_order_to_target(const std::vector<std::string>& order,
                                                          const std::string& pack_id, const std::string& target_id) const {
  auto normalized = runtime_->normalize_dictionary_order(order);
  const auto target = position_of(normalized, target_id);
  if (!target) return DictionaryOrderEdit::refused("Dictionary drop target was not found.");
  return move_order_to_index(std::move(normalized), pack_id, *target);
}

DictionaryOrderEdit DictionaryState::move_order_to_index(std::vector<std::string> order, const std::string& pack_id,
                                                         std::size_t index) const {
  const auto position = position_of(order, pack_id);
  if (!position) return DictionaryOrderEdit::refused("Dictionary card was not found.");
  // Taking a card out and putting it back at the same index rebuilds the same list, so equal
  // numbers mean nothing moved.
  if (*position == index) return DictionaryOrderEdit::refused("Dictionary card order did not change.");
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(*position));
  // The list is one shorter after the erase, so the limit is its new size, which is a valid place
  // to insert and means the end.
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(index, order.size())), pack_id);
  return DictionaryOrderEdit::changed(std::move(order),
                                      "Moved dictionary " + dictionary_title_or_id(runtime_->installed_packs, pack_id) + ".");
}

SeedOrderOutcome DictionaryState::seed_order_if_empty(const std::vector<std::string>& order,
                                                      const std::string& source_language,
                                                      const std::string& target_language) const {
  // Tests the normalised order, so a saved order whose packs have all been removed counts as empty
  // and is seeded anew.
  if (!runtime_->normalize_dictionary_order(order).empty()) return {SeedOrderOutcome::Kind::Unchanged, {}, {}};
  if (runtime_->installed_packs.empty()) {
    return {SeedOrderOutcome::Kind::Unavailable, {}, std::string(kNoInstalledDictionariesMessage)};
  }
  auto seeded = runtime_->default_dictionary_order(source_language, target_language);
  // No default pack for this language pair still yields a usable order. `front()` is valid because
  // the case without installed packs has returned above.
  if (seeded.empty()) seeded.push_back(runtime_->installed_packs.front().record.id);
  return {SeedOrderOutcome::Kind::Seeded, std::move(seeded), std::string(kSeededOrderMessage)};
}

// Slugs are computed over all installed packs, not just those on offer, so that index `i` fits
// both lists and a pack has the same slug here as in its selected row.
std::vector<DictionaryPickerOptionSnapshot> DictionaryState::available_dictionary_picker_options(
    const std::vector<std::string>& order) const {
  const auto normalized = runtime_->normalize_dictionary_order(order);
  const auto& installed = runtime_->installed_packs;
  const auto slugs = installed_element_slugs(installed);
  std::vector<DictionaryPickerOptionSnapshot> options;
  for (std::size_t i = 0; i < installed.size(); ++i) {
    if (contains(normalized, installed[i].record.id)) continue;
    options.push_back(DictionaryPickerOptionSnapshot::from_dictionary(installed[i].record));
    options.back().element_slug = slugs[i];
  }
  return options;
}

}  // namespace qm::dictionary
