#pragma once
// The lookup flow's state for the current lookup: the snapshot id it waits for and the active
// run, which holds the captured word (or why there is none) and the dictionary cards. Plain
// values; each transition returns what it did, and the flow logs and notifies on that outcome.
// Lives inside the flow, so main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/operation_ids.h"
#include "qm/dictionary_card.h"
#include "lookup/lookup_capture.h"

namespace qm::lookup {
inline namespace interim {

// The cards are libs/qm-dictionary values; a run holds them as they are.
using dictionary::DictionaryCard;
using dictionary::DictionaryCardStatus;

// The run states a lookup reaches today, with the numbers and labels the logs use.
enum class LookupRunState : std::uint8_t { Loading = 0, NoWord = 1, DictionaryFound = 2, DictionaryMiss = 3 };
// "Loading", "No word", "Dictionary found", "Dictionary miss".
[[nodiscard]] std::string_view lookup_run_state_label(LookupRunState state);

// One lookup from its accepted snapshot on.
struct LookupRun {
  std::uint64_t snapshot_id = 0;
  std::variant<LookupWordFound, LookupNoWord> word_candidate;
  std::optional<std::string> source;  // the front window's label, taken at the trigger
  LookupRunState state = LookupRunState::Loading;
  std::vector<DictionaryCard> cards;  // one per selected dictionary, in the user's order

  // The chosen word; null for a run without one.
  [[nodiscard]] const LookupWordFound* word() const { return std::get_if<LookupWordFound>(&word_candidate); }
};

enum class LookupSnapshotOutcome {
  Opened,  // the awaited snapshot became the active run
  Stale,   // a newer trigger took over; the snapshot was dropped
};

enum class LookupCardsOutcome {
  Applied,   // the cards replaced the run's, and the state became found or miss
  StaleRun,  // a newer trigger took over, or no run holds that snapshot; the cards were dropped
  NoWord,    // the run has no word to look up; the cards were dropped
};

struct LookupState {
  core::OperationIds snapshot_ids;  // the newest trigger's id is the awaited one
  // Kept until the next accepted snapshot replaces it.
  std::optional<LookupRun> active_run;

  // Takes the next snapshot id (saturating) and makes it the awaited one.
  [[nodiscard]] std::uint64_t start_trigger() { return snapshot_ids.next(); }
  // Opens the run for the awaited snapshot: Loading with a word, No word without one.
  [[nodiscard]] LookupSnapshotOutcome open_snapshot(LookupCaptureOutcome snapshot, std::optional<std::string> source);
  [[nodiscard]] LookupCardsOutcome apply_dictionary_cards(std::uint64_t snapshot_id, std::vector<DictionaryCard> cards);
};

}  // namespace interim
}  // namespace qm::lookup
