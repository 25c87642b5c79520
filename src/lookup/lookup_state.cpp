#include "lookup/lookup_state.h"

#include <algorithm>

namespace qm::lookup {
inline namespace interim {

std::string_view lookup_run_state_label(LookupRunState state) {
  switch (state) {
    case LookupRunState::Loading: return "Loading";
    case LookupRunState::NoWord: return "No word";
    case LookupRunState::DictionaryFound: return "Dictionary found";
    case LookupRunState::DictionaryMiss: return "Dictionary miss";
  }
  return "Loading";
}

LookupSnapshotOutcome LookupState::open_snapshot(LookupCaptureOutcome snapshot, std::optional<std::string> source) {
  if (!snapshot_ids.is_active(snapshot.snapshot_id)) return LookupSnapshotOutcome::Stale;
  LookupRun run;
  run.snapshot_id = snapshot.snapshot_id;
  run.word_candidate = std::move(snapshot.candidate);
  run.source = std::move(source);
  run.state = run.word() ? LookupRunState::Loading : LookupRunState::NoWord;
  active_run = std::move(run);
  return LookupSnapshotOutcome::Opened;
}

LookupCardsOutcome LookupState::apply_dictionary_cards(std::uint64_t snapshot_id, std::vector<DictionaryCard> cards) {
  if (!snapshot_ids.is_active(snapshot_id) || !active_run || active_run->snapshot_id != snapshot_id) {
    return LookupCardsOutcome::StaleRun;
  }
  if (!active_run->word()) return LookupCardsOutcome::NoWord;
  const bool found = std::any_of(cards.begin(), cards.end(),
                                 [](const DictionaryCard& card) { return card.status == DictionaryCardStatus::Found; });
  active_run->cards = std::move(cards);
  active_run->state = found ? LookupRunState::DictionaryFound : LookupRunState::DictionaryMiss;
  return LookupCardsOutcome::Applied;
}

}  // namespace interim
}  // namespace qm::lookup
