#pragma once
// The plain value behind the dictionary store: the current runtime, the one operation that may
// run at a time, the last library issue and the count of successful catalog refreshes. Its
// transitions decide and record; they never log, spawn or notify (the store does). Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm/result.h"
#include "dictionary/runtime.h"
#include "dictionary/workers.h"

namespace qm::dictionary {

// Whether a new operation may start, and when not, which running one refuses it.
enum class DictionaryStart : std::uint8_t { Started, RemoveRunning, RefreshRunning };

// What a finished remove or refresh did to the state.
struct DictionaryFinish {
  enum class Kind : std::uint8_t { Succeeded, Failed };
  Kind kind = Kind::Failed;
  // Failed: the library issue sentence, also kept as `library_error`.
  std::string sentence;
  // A successful refresh: the number of catalog packs.
  std::size_t catalog_count = 0;
};

// `DictionaryState::seed_order_if_empty`'s answer.
struct SeedOrderOutcome {
  enum class Kind : std::uint8_t { Unchanged, Seeded, Unavailable };
  Kind kind = Kind::Unchanged;
  std::vector<std::string> order;  // Seeded: the order to save
  std::string message;             // Seeded / Unavailable: the sentence
  bool operator==(const SeedOrderOutcome&) const = default;
};

inline constexpr std::string_view kSeededOrderMessage = "Seeded lookup dictionaries from installed starter packs.";
inline constexpr std::string_view kNoInstalledDictionariesMessage =
    "No installed dictionaries are available after startup preparation.";

class DictionaryState {
 public:
  explicit DictionaryState(std::shared_ptr<const DictionaryRuntime> runtime) : runtime_(std::move(runtime)) {}

  // Shared so that background jobs can keep reading a runtime that a newer one replaced.
  [[nodiscard]] const std::shared_ptr<const DictionaryRuntime>& runtime() const { return runtime_; }
  [[nodiscard]] const std::optional<std::string>& active_remove() const { return active_remove_; }
  [[nodiscard]] const std::optional<std::string>& library_error() const { return library_error_; }
  [[nodiscard]] bool catalog_refreshing() const { return catalog_refreshing_; }
  [[nodiscard]] std::uint64_t catalog_refresh_count() const { return catalog_refresh_count_; }
  // A remove or a refresh runs.
  [[nodiscard]] bool busy() const { return active_remove_.has_value() || catalog_refreshing_; }

  // The start-up's prepared runtime in place of the current one; a null runtime is ignored.
  void replace_runtime(std::shared_ptr<const DictionaryRuntime> runtime);

  // Started: the refresh (or remove of `pack_id`) is marked running and the library issue is
  // cleared. Otherwise nothing changes.
  [[nodiscard]] DictionaryStart start_catalog_refresh();
  [[nodiscard]] DictionaryStart start_remove(const std::string& pack_id);
  // Ends the running operation. A failure keeps the runtime and records the issue sentence
  // ("Failed to refresh dictionary catalog: {}", "Failed to remove dictionary pack {}: {}").
  [[nodiscard]] DictionaryFinish finish_catalog_refresh(Result<DictionaryCatalogRefresh, DictionaryRuntimeError> result);
  [[nodiscard]] DictionaryFinish finish_remove(const std::string& title,
                                               Result<DictionaryRuntime, DictionaryRuntimeError> result);

  // Seeds a first card order after start-up. An order that still names an installed pack is
  // Unchanged; with packs installed it is Seeded with the default order for the two languages
  // (or the first installed pack alone); with none it is Unavailable. Changes nothing.
  [[nodiscard]] SeedOrderOutcome seed_order_if_empty(const std::vector<std::string>& order,
                                                     const std::string& source_language,
                                                     const std::string& target_language) const;

 private:
  std::shared_ptr<const DictionaryRuntime> runtime_;
  std::optional<std::string> active_remove_;
  std::optional<std::string> library_error_;
  std::uint64_t catalog_refresh_count_ = 0;
  bool catalog_refreshing_ = false;
};

}  // namespace qm::dictionary
