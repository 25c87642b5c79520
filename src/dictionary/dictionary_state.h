#pragma once
// The plain value behind the dictionary store: the current runtime, the one operation that may
// run at a time (install, remove or catalog refresh), the last library issue and the count of
// successful catalog refreshes. Its transitions decide and record; they never log, spawn or
// notify (the store does). It also holds the rules for editing the user's card order: pure
// functions of the runtime and the saved order that return a new order or a refusal. Main thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/result.h"
#include "dictionary/dictionary_snapshot.h"
#include "dictionary/install.h"
#include "dictionary/runtime.h"
#include "dictionary/workers.h"

namespace qm::dictionary {

// Which running operation refuses a new request, in the order the store's guards test them.
enum class DictionaryBusyReason : std::uint8_t { Install, Remove, Refresh };
// The `reason` field of the refusal's log line: "install_in_progress", …
[[nodiscard]] std::string_view busy_reason_value(DictionaryBusyReason reason);

// What a finished install, remove or refresh did to the state.
struct DictionaryFinish {
  enum class Kind : std::uint8_t { Succeeded, Failed };
  Kind kind = Kind::Failed;
  // Failed: the library issue sentence, also kept as `library_error`. A successful install or
  // remove: the pack's title.
  std::string sentence;
  // A successful refresh: the number of catalog packs fetched.
  std::size_t catalog_count = 0;
};

// An edit of the card order: the new order with the sentence for the user, or a refusal
// sentence and no order (the saved order stays as it is).
struct DictionaryOrderEdit {
  enum class Kind : std::uint8_t { Changed, Refused };
  Kind kind = Kind::Refused;
  std::vector<std::string> order;  // Changed only
  std::string sentence;
  static DictionaryOrderEdit changed(std::vector<std::string> order, std::string sentence) {
    return {Kind::Changed, std::move(order), std::move(sentence)};
  }
  static DictionaryOrderEdit refused(std::string sentence) { return {Kind::Refused, {}, std::move(sentence)}; }
  bool operator==(const DictionaryOrderEdit&) const = default;
};

// `DictionaryState::seed_order_if_empty`'s answer.
struct SeedOrderOutcome {
  enum class Kind : std::uint8_t { Unchanged, Seeded, Unavailable };
  Kind kind = Kind::Unchanged;
  std::vector<std::string> order;  // Seeded: the order to save
  std::string message;             // Seeded / Unavailable: the sentence
  bool operator==(const SeedOrderOutcome&) const = default;
};

// The library issue of a catalog refresh whose host cannot be reached (offline).
inline constexpr std::string_view kCatalogUnreachableSentence =
    "The dictionary catalog cannot be reached. Installed dictionaries still work.";
inline constexpr std::string_view kSeededOrderMessage = "Seeded lookup dictionaries from installed starter packs.";
inline constexpr std::string_view kNoInstalledDictionariesMessage =
    "No installed dictionaries are available after startup preparation.";

// Facts for the diagnostics copy.
struct DictionaryDiagnosticsSnapshot {
  std::string packs_dir;
  std::optional<std::string> library_error;
  std::size_t library_count = 0;
  std::size_t current_count = 0;
  std::size_t available_count = 0;
  std::size_t update_count = 0;
  // "Dictionary packs dir: {}.", "Dictionary library packs: {} total, …" and, with an issue,
  // "Dictionary library error: {}.", one a line.
  [[nodiscard]] std::vector<std::string> lines() const;
  bool operator==(const DictionaryDiagnosticsSnapshot&) const = default;
};

// The installed pack's title, or the id itself when no installed pack has it.
[[nodiscard]] std::string dictionary_title_or_id(const std::vector<InstalledDictionaryPack>& installed,
                                                 std::string_view pack_id);

class DictionaryState {
 public:
  explicit DictionaryState(std::shared_ptr<const DictionaryRuntime> runtime) : runtime_(std::move(runtime)) {}

  // Shared so that background jobs can keep reading a runtime that a newer one replaced.
  [[nodiscard]] const std::shared_ptr<const DictionaryRuntime>& runtime() const { return runtime_; }
  [[nodiscard]] const std::optional<DictionaryInstallProgressState>& active_install() const { return active_install_; }
  [[nodiscard]] const std::optional<std::string>& active_remove() const { return active_remove_; }
  [[nodiscard]] const std::optional<std::string>& library_error() const { return library_error_; }
  [[nodiscard]] bool catalog_refreshing() const { return catalog_refreshing_; }
  [[nodiscard]] std::uint64_t catalog_refresh_count() const { return catalog_refresh_count_; }
  // The first running operation in the order install, remove, refresh; none when idle.
  [[nodiscard]] std::optional<DictionaryBusyReason> busy_reason() const;

  // The start-up's prepared runtime in place of the current one; a null runtime is ignored.
  void replace_runtime(std::shared_ptr<const DictionaryRuntime> runtime);

  // Operation transitions. The store has tested `busy_reason` before any start.
  // The plan of the active catalog's pack, or the runtime's error.
  [[nodiscard]] Result<DictionaryInstallPlan, DictionaryRuntimeError> install_plan(std::string_view pack_id) const;
  // Marks the install running at 0 bytes of the compressed size, phase Downloading; clears the
  // issue. Returns the packs directory for the worker.
  [[nodiscard]] std::filesystem::path start_install(const DictionaryInstallPlan& plan);
  void apply_install_progress(DictionaryInstallProgressState progress);
  [[nodiscard]] DictionaryFinish finish_install(const std::string& title,
                                                Result<DictionaryRuntime, DictionaryRuntimeError> result);
  // The worker went away without a result: the install ends and the issue is left as it is.
  void clear_install() { active_install_.reset(); }
  void start_remove(std::string pack_id);
  [[nodiscard]] DictionaryFinish finish_remove(const std::string& title,
                                               Result<DictionaryRuntime, DictionaryRuntimeError> result);
  void start_catalog_refresh();
  [[nodiscard]] DictionaryFinish finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result);

  [[nodiscard]] DictionaryDiagnosticsSnapshot diagnostics_snapshot() const;

  // Card-order edits. Each works on the saved order normalised against the installed packs
  // (installed ids, each once, in saved order); ids compare byte for byte.
  [[nodiscard]] DictionaryOrderEdit add_to_order(const std::vector<std::string>& order, const std::string& pack_id) const;
  [[nodiscard]] DictionaryOrderEdit remove_from_order(const std::vector<std::string>& order,
                                                      const std::string& pack_id) const;
  [[nodiscard]] DictionaryOrderEdit move_order_by_offset(const std::vector<std::string>& order, const std::string& pack_id,
                                                         std::int64_t offset) const;
  // The dragged card takes the target's index in the list without the dragged card: dragged
  // downwards it lands after its target, upwards before it.
  [[nodiscard]] DictionaryOrderEdit move_order_to_target(const std::vector<std::string>& order, const std::string& pack_id,
                                                         const std::string& target_id) const;
  // `order` is already normalised; `index` counts in the list without the moved id.
  [[nodiscard]] DictionaryOrderEdit move_order_to_index(std::vector<std::string> order, const std::string& pack_id,
                                                        std::size_t index) const;

  // Seeds a first card order after start-up. An order that still names an installed pack is
  // Unchanged; with packs installed it is Seeded with the default order for the two languages
  // (or the first installed pack alone); with none it is Unavailable. Changes nothing.
  [[nodiscard]] SeedOrderOutcome seed_order_if_empty(const std::vector<std::string>& order,
                                                     const std::string& source_language,
                                                     const std::string& target_language) const;

  // The installed packs, in installed order, that the normalised order does not hold.
  [[nodiscard]] std::vector<DictionaryPickerOptionSnapshot> available_dictionary_picker_options(
      const std::vector<std::string>& order) const;

 private:
  // An install's or a remove's result: the new runtime, or the "Failed to {verb} ..." issue.
  DictionaryFinish finish_pack_operation(std::string_view verb, const std::string& title,
                                         Result<DictionaryRuntime, DictionaryRuntimeError> result);

  std::shared_ptr<const DictionaryRuntime> runtime_;
  std::optional<DictionaryInstallProgressState> active_install_;
  std::optional<std::string> active_remove_;
  std::optional<std::string> library_error_;
  std::uint64_t catalog_refresh_count_ = 0;
  bool catalog_refreshing_ = false;
};

}  // namespace qm::dictionary
