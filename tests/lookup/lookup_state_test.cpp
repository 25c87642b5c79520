#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lookup/lookup_state.h"

using qm::lookup::LookupContextOutcome;
using qm::lookup::LookupRunStanding;
using qm::lookup::LookupSnapshotOutcome;
using qm::lookup::LookupStage;
using qm::lookup::LookupStageNext;
using qm::lookup::LookupState;
using qm::lookup::LookupTriggerSnapshot;
using qm::lookup::LookupWindowEvent;
using qm::lookup::LookupWordCandidate;

namespace {

LookupTriggerSnapshot snapshot(std::uint64_t id, bool context_pending = false) {
  LookupTriggerSnapshot s;
  s.snapshot_id = id;
  s.word_candidate = LookupWordCandidate::make("account", "test");
  s.context_pending = context_pending;
  return s;
}

// One event the flow hands its state, as the flow would, and what the state answered.
struct Event {
  enum class Kind {
    Trigger,        // trigger_capture
    Mocked,         // trigger_mocked, then its run opens with a window at once
    Snapshot,       // snapshot_ready (`id`, `pending`), then, when it opens, the run and window `window`
    Context,        // context_ready (`id`)
    FirstPaint,     // first_paint (`window`)
    Dismiss,        // dismissed (`window`)
    Step,           // stage_reached (the active run, `next`)
    StartStream,    // start_ai_stream
    Retry,          // restart_chain
  };
  Kind kind;
  std::uint64_t id = 0;
  bool pending = false;
  std::uint64_t window = 0;
  LookupStageNext next = LookupStageNext::Nothing;
};
Event trigger() { return {Event::Kind::Trigger}; }
Event mocked(std::uint64_t window) { return {.kind = Event::Kind::Mocked, .window = window}; }
Event word(std::uint64_t id, std::uint64_t window) {
  return {.kind = Event::Kind::Snapshot, .id = id, .pending = true, .window = window};
}
Event whole(std::uint64_t id, std::uint64_t window = 1) { return {.kind = Event::Kind::Snapshot, .id = id, .window = window}; }
Event context(std::uint64_t id, std::uint64_t window = 1) { return {.kind = Event::Kind::Context, .id = id, .window = window}; }
Event paint(std::uint64_t window) { return {.kind = Event::Kind::FirstPaint, .window = window}; }
Event dismiss(std::uint64_t window) { return {.kind = Event::Kind::Dismiss, .window = window}; }
Event step(LookupStageNext next) { return {.kind = Event::Kind::Step, .next = next}; }
Event stream() { return {Event::Kind::StartStream}; }
Event retry() { return {Event::Kind::Retry}; }

// Runs the events and writes down each answer as a word, so a row reads as the road it takes.
std::vector<std::string> drive(LookupState& state, const std::vector<Event>& events) {
  std::vector<std::string> answers;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Kind::Trigger: {
        const auto outcome = state.trigger_capture();
        answers.push_back("snapshot " + std::to_string(outcome.snapshot_id) + (outcome.closes_overlay ? " closing" : ""));
        state.capture_started();
        break;
      }
      case Event::Kind::Mocked: {
        const std::uint64_t id = state.trigger_mocked();
        (void)state.open_run(id);
        (void)state.window_opened(e.window);
        answers.push_back("mocked " + std::to_string(id));
        break;
      }
      case Event::Kind::Snapshot: {
        const LookupSnapshotOutcome outcome = state.snapshot_ready(snapshot(e.id, e.pending));
        answers.emplace_back(outcome.line.message);
        if (outcome.next == LookupSnapshotOutcome::Next::OpenRun) {
          (void)state.open_run(e.id);
          if (state.window_opened(e.window ? std::optional<std::uint64_t>(e.window) : std::nullopt))
            answers.emplace_back("hold released: no window");
        }
        break;
      }
      case Event::Kind::Context: {
        const LookupContextOutcome outcome = state.context_ready(snapshot(e.id));
        switch (outcome.next) {
          case LookupContextOutcome::Next::OpenRun: {
            answers.emplace_back("whole snapshot");
            const LookupSnapshotOutcome opened = state.snapshot_ready(snapshot(e.id));
            answers.emplace_back(opened.line.message);
            if (opened.next == LookupSnapshotOutcome::Next::OpenRun) {
              (void)state.open_run(e.id);
              (void)state.window_opened(e.window);
            }
            break;
          }
          case LookupContextOutcome::Next::Drop: answers.emplace_back("context dropped"); break;
          case LookupContextOutcome::Next::KeepContext: answers.emplace_back(outcome.line->message); break;
          case LookupContextOutcome::Next::KeepAndStartAi:
            answers.emplace_back(std::string(outcome.line->message) + ", AI goes on");
            break;
        }
        break;
      }
      case Event::Kind::FirstPaint:
        answers.emplace_back(state.first_paint(e.window) == LookupWindowEvent::Applied ? "hold released" : "paint ignored");
        break;
      case Event::Kind::Dismiss:
        answers.emplace_back(state.dismissed(e.window) == LookupWindowEvent::Applied ? "dismissed" : "dismiss ignored");
        break;
      case Event::Kind::Step: state.stage_reached(state.run_id, e.next); break;
      case Event::Kind::StartStream: answers.push_back("stream " + std::to_string(state.start_ai_stream())); break;
      case Event::Kind::Retry: state.restart_chain(); break;
    }
  }
  return answers;
}

using Next = LookupStageNext;

}  // namespace

// The roads of a press, as the flow takes them: each row's events, the state's answers and where
// the run stands at the end.
TEST(LookupState, TheRoadsOfAPress) {
  const struct {
    const char* description;
    std::vector<Event> events;
    std::vector<std::string> answers;
    LookupStage stage;
    LookupRunStanding standing;  // of the last opened run
  } cases[] = {
      {"found or missed, AI answers, no refined headword: cards, stream, history",
       {trigger(), whole(1), paint(1), step(Next::StartAiStage), stream(), step(Next::LookUpRefinedCards),
        step(Next::HandToHistory)},
       {"snapshot 1", "Lookup trigger snapshot ready", "hold released", "stream 1"},
       LookupStage::Done, LookupRunStanding::CurrentOpen},
      {"a refined headword: the chain waits for its cards",
       {trigger(), whole(1), step(Next::StartAiStage), stream(), step(Next::LookUpRefinedCards)},
       {"snapshot 1", "Lookup trigger snapshot ready", "stream 1"},
       LookupStage::RefinedCards, LookupRunStanding::CurrentOpen},
      {"AI off or signed out: the AI stage ends the chain at once",
       {trigger(), whole(1), step(Next::StartAiStage), step(Next::HandToHistory)},
       {"snapshot 1", "Lookup trigger snapshot ready"},
       LookupStage::Done, LookupRunStanding::CurrentOpen},
      {"no word: the run opens all the same",
       {trigger(), whole(1), step(Next::StartAiStage), step(Next::HandToHistory)},
       {"snapshot 1", "Lookup trigger snapshot ready"},
       LookupStage::Done, LookupRunStanding::CurrentOpen},
      {"a host without a window: the hold goes at once",
       {trigger(), whole(1, 0)},
       {"snapshot 1", "Lookup trigger snapshot ready", "hold released: no window"},
       LookupStage::DictionaryCards, LookupRunStanding::CurrentOpen},
      {"a stale snapshot: a second press before the first capture came back",
       {trigger(), trigger(), whole(1), whole(2, 2)},
       {"snapshot 1", "snapshot 2", "Lookup snapshot ignored", "Lookup trigger snapshot ready"},
       LookupStage::DictionaryCards, LookupRunStanding::CurrentOpen},
      {"a press over an open overlay closes it first",
       {trigger(), whole(1), trigger()},
       {"snapshot 1", "Lookup trigger snapshot ready", "snapshot 2 closing"},
       LookupStage::Capture, LookupRunStanding::Stale},
      {"a dismissal mid-stream stops the chain; a late paint and dismissal are ignored",
       {trigger(), whole(1), step(Next::StartAiStage), stream(), dismiss(1), paint(1), dismiss(1)},
       {"snapshot 1", "Lookup trigger snapshot ready", "stream 1", "dismissed", "paint ignored", "dismiss ignored"},
       LookupStage::Done, LookupRunStanding::CurrentClosed},
      {"the word first: the AI stage waits for the context, which lets it go on",
       {trigger(), word(1, 1), step(Next::StartAiStage), step(Next::WaitForContext), context(1)},
       {"snapshot 1", "Lookup trigger snapshot ready", "Lookup OCR context ready, AI goes on"},
       LookupStage::AiContext, LookupRunStanding::CurrentOpen},
      {"the word first: a context before the cards is only kept",
       {trigger(), word(1, 1), context(1)},
       {"snapshot 1", "Lookup trigger snapshot ready", "Lookup OCR context ready"},
       LookupStage::DictionaryCards, LookupRunStanding::CurrentOpen},
      {"the word first, then a new press: its context is dropped",
       {trigger(), word(1, 1), trigger(), context(1)},
       {"snapshot 1", "Lookup trigger snapshot ready", "snapshot 2 closing", "whole snapshot",
        "Lookup snapshot ignored"},
       LookupStage::Capture, LookupRunStanding::Stale},
      {"the word first, then the development lookup: its context finds another run",
       {trigger(), word(1, 1), mocked(2), context(1)},
       {"snapshot 1", "Lookup trigger snapshot ready", "mocked 2", "whole snapshot", "Lookup snapshot ignored"},
       LookupStage::DictionaryCards, LookupRunStanding::CurrentOpen},
      {"a dismissal while the AI stage waits for the context: the context is kept, the AI does not go",
       {trigger(), word(1, 1), step(Next::StartAiStage), step(Next::WaitForContext), dismiss(1), context(1)},
       {"snapshot 1", "Lookup trigger snapshot ready", "dismissed", "Lookup OCR context ready"},
       LookupStage::Done, LookupRunStanding::CurrentClosed},
      {"retry restarts the chain at the dictionary cards",
       {trigger(), whole(1), step(Next::StartAiStage), stream(), retry()},
       {"snapshot 1", "Lookup trigger snapshot ready", "stream 1"},
       LookupStage::DictionaryCards, LookupRunStanding::CurrentOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LookupState state;
    EXPECT_EQ(drive(state, c.events), c.answers);
    EXPECT_EQ(state.stage, c.stage);
    EXPECT_EQ(state.standing(state.run_ids), c.standing);
  }
}

TEST(LookupState, AStepOfAReplacedRunChangesNothing) {
  LookupState state;
  (void)drive(state, {trigger(), whole(1), step(Next::StartAiStage), stream()});
  const std::uint64_t first_run = state.run_id;
  (void)drive(state, {trigger(), whole(2, 2)});
  EXPECT_EQ(state.standing(first_run), LookupRunStanding::Stale);
  state.stage_reached(first_run, Next::HandToHistory);
  EXPECT_EQ(state.stage, LookupStage::DictionaryCards);
  EXPECT_FALSE(state.stop_ai_stream(1)) << "the first run's stream is no longer listened to";
}

TEST(LookupState, TheStreamListenedToIsTheLatest) {
  LookupState state;
  (void)drive(state, {trigger(), whole(1), stream(), stream()});
  EXPECT_FALSE(state.stop_ai_stream(1));
  EXPECT_TRUE(state.stop_ai_stream(2));
  EXPECT_FALSE(state.stop_ai_stream(2)) << "stopped once";
}

TEST(LookupState, TheStaleSnapshotLineNamesTheAwaitedOne) {
  const struct {
    const char* description;
    std::vector<Event> before;
    std::optional<std::string> active;
  } cases[] = {
      {"another capture is awaited", {trigger(), trigger()}, "2"},
      {"none is awaited", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LookupState state;
    (void)drive(state, c.before);
    const LookupSnapshotOutcome outcome = state.snapshot_ready(snapshot(1));
    EXPECT_EQ(outcome.next, LookupSnapshotOutcome::Next::Drop);
    std::optional<std::string> active;
    std::string reason;
    for (const auto& field : outcome.line.fields) {
      if (field.name == "active_snapshot_id") active = field.value;
      if (field.name == "reason") reason = field.value;
    }
    EXPECT_EQ(active, c.active);
    EXPECT_EQ(reason, "stale_snapshot");
  }
}

TEST(LookupState, SnapshotIdsSaturateButRunsStayApart) {
  LookupState state;
  state.next_snapshot_id = std::numeric_limits<std::uint64_t>::max();
  (void)drive(state, {trigger(), whole(std::numeric_limits<std::uint64_t>::max())});
  const std::uint64_t first_run = state.run_id;
  EXPECT_EQ(state.trigger_capture().snapshot_id, std::numeric_limits<std::uint64_t>::max());
  (void)state.snapshot_ready(snapshot(std::numeric_limits<std::uint64_t>::max()));
  const std::uint64_t second_run = state.open_run(std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(first_run, second_run);
  EXPECT_EQ(state.standing(first_run), LookupRunStanding::Stale);
}
