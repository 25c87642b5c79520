#include <gtest/gtest.h>

#include "lookup/lookup_state.h"

using namespace qm::lookup;

namespace {

LookupCaptureOutcome snapshot_with_word(std::uint64_t id, const char* term) {
  LookupCaptureOutcome out;
  out.snapshot_id = id;
  out.candidate = LookupWordFound{term, "OCR", std::nullopt};
  return out;
}

LookupCaptureOutcome snapshot_without_word(std::uint64_t id) {
  LookupCaptureOutcome out;
  out.snapshot_id = id;
  out.candidate = LookupNoWord{"No word under cursor", "OCR miss", "No readable English word was found near the cursor."};
  return out;
}

DictionaryCard card(DictionaryCardStatus status) {
  DictionaryCard c;
  c.status = status;
  return c;
}

}  // namespace

TEST(LookupState, OnlyTheAwaitedSnapshotOpensARun) {
  LookupState state;
  const auto first = state.start_trigger();
  const auto second = state.start_trigger();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(state.open_snapshot(snapshot_with_word(first, "old"), std::nullopt), LookupSnapshotOutcome::Stale);
  EXPECT_FALSE(state.active_run) << "a superseded snapshot leaves no trace";

  EXPECT_EQ(state.open_snapshot(snapshot_with_word(second, "new"), std::string("Editor")), LookupSnapshotOutcome::Opened);
  ASSERT_TRUE(state.active_run);
  EXPECT_EQ(state.active_run->state, LookupRunState::Loading);
  EXPECT_EQ(state.active_run->word()->term, "new");
  EXPECT_EQ(state.active_run->source, "Editor");

  // The next trigger keeps the run on show until its own snapshot arrives.
  const auto third = state.start_trigger();
  EXPECT_EQ(state.active_run->snapshot_id, second);
  EXPECT_EQ(state.open_snapshot(snapshot_without_word(third), std::nullopt), LookupSnapshotOutcome::Opened);
  EXPECT_EQ(state.active_run->state, LookupRunState::NoWord);
  EXPECT_EQ(state.active_run->word(), nullptr);
}

TEST(LookupState, DictionaryCards) {
  const struct {
    const char* description;
    std::vector<DictionaryCard> cards;
    LookupRunState state;
  } cases[] = {
      {"one found card among misses", {card(DictionaryCardStatus::NotFound), card(DictionaryCardStatus::Found)},
       LookupRunState::DictionaryFound},
      {"only misses and unavailable packs",
       {card(DictionaryCardStatus::NotFound), card(DictionaryCardStatus::Unavailable)}, LookupRunState::DictionaryMiss},
      {"no selected dictionary", {}, LookupRunState::DictionaryMiss},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LookupState state;
    const auto id = state.start_trigger();
    ASSERT_EQ(state.open_snapshot(snapshot_with_word(id, "word"), std::nullopt), LookupSnapshotOutcome::Opened);
    EXPECT_EQ(state.apply_dictionary_cards(id, c.cards), LookupCardsOutcome::Applied);
    EXPECT_EQ(state.active_run->state, c.state);
    EXPECT_EQ(state.active_run->cards.size(), c.cards.size());
  }
}

TEST(LookupState, LateOrMisplacedCardsAreDropped) {
  const std::vector<DictionaryCard> found = {card(DictionaryCardStatus::Found)};
  {
    SCOPED_TRACE("a newer trigger is awaited");
    LookupState state;
    const auto id = state.start_trigger();
    ASSERT_EQ(state.open_snapshot(snapshot_with_word(id, "word"), std::nullopt), LookupSnapshotOutcome::Opened);
    (void)state.start_trigger();
    EXPECT_EQ(state.apply_dictionary_cards(id, found), LookupCardsOutcome::StaleRun);
    EXPECT_EQ(state.active_run->state, LookupRunState::Loading);
    EXPECT_TRUE(state.active_run->cards.empty());
  }
  {
    SCOPED_TRACE("no run is open");
    LookupState state;
    const auto id = state.start_trigger();
    EXPECT_EQ(state.apply_dictionary_cards(id, found), LookupCardsOutcome::StaleRun);
  }
  {
    SCOPED_TRACE("the run has no word");
    LookupState state;
    const auto id = state.start_trigger();
    ASSERT_EQ(state.open_snapshot(snapshot_without_word(id), std::nullopt), LookupSnapshotOutcome::Opened);
    EXPECT_EQ(state.apply_dictionary_cards(id, found), LookupCardsOutcome::NoWord);
    EXPECT_EQ(state.active_run->state, LookupRunState::NoWord);
    EXPECT_TRUE(state.active_run->cards.empty());
  }
}
