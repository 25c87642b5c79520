/*
 * Plays the lookup's control flow without an executor, a real window or a network, using two small
 * drivers. The first hands events straight to LookupState and records its answers; the second adds
 * a run and the stage functions and follows each returned step until it needs a reply from
 * outside. In both, a press yields a snapshot id, only the awaited snapshot opens a run, and steps
 * are then reported under that run's number. A newer press makes the old run stale, while a
 * dismissal leaves it current but closed, and the tests depend on that difference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lookup/lookup_run.h"
#include "lookup/lookup_stages.h"
#include "lookup/lookup_state.h"

using qm::dictionary::DictionaryCard;
using qm::dictionary::DictionaryCardStatus;
using qm::lookup::LookupAiField;
using qm::lookup::LookupAiFieldUpdate;
using qm::lookup::LookupAiRequestPlan;
using qm::lookup::LookupAiWorkerEvent;
using qm::lookup::LookupContextOutcome;
using qm::lookup::LookupRefinedLookup;
using qm::lookup::LookupRun;
using qm::lookup::LookupRunState;
using qm::lookup::LookupStageStep;
using qm::lookup::LookupTriggerKind;
using qm::lookup::LookupRunStanding;
using qm::lookup::LookupSnapshotOutcome;
using qm::lookup::LookupStage;
using qm::lookup::LookupStageNext;
using qm::lookup::LookupState;
using qm::lookup::LookupTriggerSnapshot;
using qm::lookup::LookupWindowEvent;
using qm::lookup::LookupWordCandidate;

namespace {

// A fresh state numbers its captures from 1, so the rows can write the ids out by hand. With
// context_pending set this is the early snapshot that has only the pointer's word.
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
  // For a Snapshot event 0 means the host opened no window and is turned into an empty optional.
  // Mocked and Context events pass the number on as it stands.
  std::uint64_t window = 0;
  LookupStageNext next = LookupStageNext::Nothing;
};
Event trigger() { return {Event::Kind::Trigger}; }
Event mocked(std::uint64_t window) { return {.kind = Event::Kind::Mocked, .window = window}; }
// The early snapshot of a capture: it opens the run with its context still to come, so a row
// normally follows it with context() under the same id.
Event word(std::uint64_t id, std::uint64_t window) {
  return {.kind = Event::Kind::Snapshot, .id = id, .pending = true, .window = window};
}
// Window 1 suits rows with a single run. A row that opens a second one passes another number,
// since paints and dismissals are matched to a run by window.
Event whole(std::uint64_t id, std::uint64_t window = 1) { return {.kind = Event::Kind::Snapshot, .id = id, .window = window}; }
Event context(std::uint64_t id, std::uint64_t window = 1) { return {.kind = Event::Kind::Context, .id = id, .window = window}; }
Event paint(std::uint64_t window) { return {.kind = Event::Kind::FirstPaint, .window = window}; }
Event dismiss(std::uint64_t window) { return {.kind = Event::Kind::Dismiss, .window = window}; }
Event step(LookupStageNext next) { return {.kind = Event::Kind::Step, .next = next}; }
Event stream() { return {Event::Kind::StartStream}; }
Event retry() { return {Event::Kind::Retry}; }

// Runs the events and writes down each answer as a word, so a row reads as the road it takes.
std::vector<std::string> drive(LookupState& state, const std::vector<Event>& events) {
  // Not every event leaves an entry: Step and Retry only change the state, and opening a window
  // adds one only when it releases the hold. A row's list can therefore be shorter than its
  // events.
  std::vector<std::string> answers;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Kind::Trigger: {
        // The id returned here is the one the next snapshot has to carry. "closing" is added when
        // the press found an overlay still open.
        const auto outcome = state.trigger_capture();
        answers.push_back("snapshot " + std::to_string(outcome.snapshot_id) + (outcome.closes_overlay ? " closing" : ""));
        state.capture_started();
        break;
      }
      case Event::Kind::Mocked: {
        // There is no capture to wait for, so the id that comes back is opened at once and this
        // run replaces the active one.
        const std::uint64_t id = state.trigger_mocked();
        (void)state.open_run(id);
        (void)state.window_opened(e.window);
        answers.push_back("mocked " + std::to_string(id));
        break;
      }
      case Event::Kind::Snapshot: {
        // The message is recorded whatever the outcome, but a run is opened only when the state
        // asks for it; a stale snapshot leaves run and window untouched.
        const LookupSnapshotOutcome outcome = state.snapshot_ready(snapshot(e.id, e.pending));
        answers.emplace_back(outcome.line.message);
        if (outcome.next == LookupSnapshotOutcome::Next::OpenRun) {
          (void)state.open_run(e.id);
          // Without a window there will be no first paint to release the hold, so window_opened
          // has to do it and says so by returning true.
          if (state.window_opened(e.window ? std::optional<std::uint64_t>(e.window) : std::nullopt))
            answers.emplace_back("hold released: no window");
        }
        break;
      }
      case Event::Kind::Context: {
        // Decides first whether the context belongs to the run now open. If it does, it is kept,
        // and the AI stage goes on if it was waiting for it; if not, it is treated as a whole
        // snapshot.
        const LookupContextOutcome outcome = state.context_ready(snapshot(e.id));
        switch (outcome.next) {
          case LookupContextOutcome::Next::OpenRun: {
            answers.emplace_back("whole snapshot");
            // Handing it on to snapshot_ready gives a capture that is still awaited its chance to
            // open a run, and lets a superseded one be dropped there by the usual stale check.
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
          // Chosen when the chain had already reached the AI stage and stopped there. If the cards
          // are still outstanding the context is only kept, because the AI stage will find it when
          // its turn comes.
          case LookupContextOutcome::Next::KeepAndStartAi:
            answers.emplace_back(std::string(outcome.line->message) + ", AI goes on");
            break;
        }
        break;
      }
      case Event::Kind::FirstPaint:
        // Paints and dismissals are matched by window number. Once the window has been dismissed,
        // a late event for it is ignored.
        answers.emplace_back(state.first_paint(e.window) == LookupWindowEvent::Applied ? "hold released" : "paint ignored");
        break;
      case Event::Kind::Dismiss:
        answers.emplace_back(state.dismissed(e.window) == LookupWindowEvent::Applied ? "dismissed" : "dismiss ignored");
        break;
      // Reported under the state's current run, so a step sent this way is never stale. A step
      // from a replaced run has a test of its own below.
      case Event::Kind::Step: state.stage_reached(state.run_id, e.next); break;
      // The number identifies the stream; the first one started on a fresh state is 1.
      case Event::Kind::StartStream: answers.push_back("stream " + std::to_string(state.start_ai_stream())); break;
      case Event::Kind::Retry: state.restart_chain(); break;
    }
  }
  return answers;
}

using Next = LookupStageNext;

}  // namespace

// The state's own events, as the flow hands them in: each row's events, the state's answers and
// where the run stands at the end.
TEST(LookupState, TheEventsOfAPress) {
  // The driver reports steps but runs no stage function, so a row ends on the stage its last event
  // set. After step(WaitForContext) and context(1) the answer is "AI goes on" while the stage is
  // still AiContext, since nothing here starts the stream. A dismissal moves the stage to Done at
  // once, and a context arriving after it is stored without waking the AI.
  const struct {
    const char* description;
    std::vector<Event> events;
    std::vector<std::string> answers;
    LookupStage stage;
    // CurrentClosed means the window was dismissed and no newer press came; Stale means another
    // press took over, even if its snapshot has not arrived yet.
    LookupRunStanding standing;  // of the last opened run
  } cases[] = {
      {"a chain to its end: the first paint, the stream, the refined lookup, the history",
       {trigger(), whole(1), paint(1), step(Next::StartAiStage), stream(), step(Next::LookUpRefinedCards),
        step(Next::HandToHistory)},
       {"snapshot 1", "Lookup trigger snapshot ready", "hold released", "stream 1"},
       LookupStage::Done, LookupRunStanding::CurrentOpen},
      {"a refined headword: the chain waits for its cards",
       {trigger(), whole(1), step(Next::StartAiStage), stream(), step(Next::LookUpRefinedCards)},
       {"snapshot 1", "Lookup trigger snapshot ready", "stream 1"},
       LookupStage::RefinedCards, LookupRunStanding::CurrentOpen},
      {"the AI stage ends the chain at once (AI off, signed out, no word)",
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
    // run_ids still names the run opened last after a new press has made it stale, which the rows
    // ending in the Capture stage need.
    EXPECT_EQ(state.standing(state.run_ids), c.standing);
  }
}

// A reply can arrive after its run was replaced. Without the check on the run number,
// HandToHistory from the first run would move the second one to Done before its cards came.
TEST(LookupState, AStepOfAReplacedRunChangesNothing) {
  LookupState state;
  (void)drive(state, {trigger(), whole(1), step(Next::StartAiStage), stream()});
  // Saved before the second press, because the state's run_id moves on to the new run.
  const std::uint64_t first_run = state.run_id;
  (void)drive(state, {trigger(), whole(2, 2)});
  EXPECT_EQ(state.standing(first_run), LookupRunStanding::Stale);
  state.stage_reached(first_run, Next::HandToHistory);
  EXPECT_EQ(state.stage, LookupStage::DictionaryCards);
  // Replacing the run already gave up its stream, so there is nothing to stop under number 1.
  EXPECT_FALSE(state.stop_ai_stream(1)) << "the first run's stream is no longer listened to";
}

// A second start replaces the first: stopping 1 is refused, stopping 2 succeeds once and then
// finds nothing. A late stop meant for an old stream therefore cannot end the new one.
TEST(LookupState, TheStreamListenedToIsTheLatest) {
  LookupState state;
  (void)drive(state, {trigger(), whole(1), stream(), stream()});
  EXPECT_FALSE(state.stop_ai_stream(1));
  EXPECT_TRUE(state.stop_ai_stream(2));
  EXPECT_FALSE(state.stop_ai_stream(2)) << "stopped once";
}

// Two presses leave snapshot 2 awaited, so when snapshot 1 arrives the log line carries "2" as the
// active id. With no press at all the field is left out, and the reason is the same in both cases.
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
    // Stays empty unless the field is found, so a missing field and one with an empty value do not
    // look alike.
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

// At the largest 64-bit value the id stays where it is and does not wrap to 0, so two captures in
// a row share one id. Runs are numbered separately, which is why the first still becomes stale
// when the second opens.
TEST(LookupState, SnapshotIdsSaturateButRunsStayApart) {
  LookupState state;
  state.next_snapshot_id = std::numeric_limits<std::uint64_t>::max();
  (void)drive(state, {trigger(), whole(std::numeric_limits<std::uint64_t>::max())});
  const std::uint64_t first_run = state.run_id;
  // The press gets the same id as the one before it, so from here on the snapshot id cannot tell
  // the two captures apart.
  EXPECT_EQ(state.trigger_capture().snapshot_id, std::numeric_limits<std::uint64_t>::max());
  (void)state.snapshot_ready(snapshot(std::numeric_limits<std::uint64_t>::max()));
  const std::uint64_t second_run = state.open_run(std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(first_run, second_run);
  EXPECT_EQ(state.standing(first_run), LookupRunStanding::Stale);
}

namespace {

// Plays the flow's part with no executor: the state, the active run's value and the stage
// functions. The replies the flow would wait for (the cards, the AI worker's events, the refined
// cards, the OCR context) come from the row; every other step is followed at once, as
// LookupFlow::take_stage_step follows it.
struct Road {
  LookupState state;
  // Empty until a snapshot opens a run. The code below dereferences it without a check, so a row
  // has to open one before it sends cards, AI events or a matching context.
  std::optional<LookupRun> run;
  // The road's own copy of the run number, as a reply on its way would carry it. After a newer
  // press, standing() therefore reports this run as stale.
  std::uint64_t run_id = 0;
  std::optional<std::string> session_token = "token";
  // Copied into the run when it opens, so a change made later has no effect on that run.
  bool ai_context = true;
  // Filled when an answer names another headword, and read when the refined cards arrive.
  std::optional<LookupRefinedLookup> refined;
  std::vector<std::string> lines;  // each line's message, and the run's state where the line names it
  // A counter and not a flag, so a run handed over twice would show up as 2.
  int handed_to_history = 0;

  [[nodiscard]] LookupRunStanding standing() const { return state.standing(run_id); }

  // Only the "state" field is added to the message, for example "Lookup dictionary cards applied
  // (Dictionary found)". Other fields are left out, which keeps the rows readable.
  void write(const qm::lookup::LookupLogLine& line) {
    std::string text(line.message);
    for (const auto& field : line.fields)
      if (field.name == "state") text += " (" + field.value + ")";
    lines.push_back(std::move(text));
  }

  // Follows one step to the next by recursion until a reply from outside is needed. Found cards,
  // for instance, ask for the AI stage, that asks for the stream, and a granted plan starts it and
  // returns. One Cards step in a row can therefore write two lines or more.
  void take(LookupStageStep step) {
    for (const auto& line : step.lines) write(line);
    // Reported before the next stage runs, so the state already knows where the chain stands. The
    // wait for the OCR context relies on this: context_ready can only let the AI go on if it was
    // told the stage is waiting.
    state.stage_reached(run_id, step.next);
    switch (step.next) {
      // The chain rests here; the row's next step brings the reply, or the chain is over.
      case LookupStageNext::Nothing:
      case LookupStageNext::StopAiStream:
      case LookupStageNext::WaitForContext: return;
      case LookupStageNext::StartAiStage: return take(qm::lookup::advance_ai_stage(standing(), *run));
      case LookupStageNext::StartAiStream: {
        // Returns either a plan or a ready-made step. Signed out, it is a step that ends the chain
        // with "Lookup AI request skipped", and that step is followed like any other; no stream is
        // started.
        auto planned = qm::lookup::plan_ai_stream(standing(), *run, session_token, nullptr);
        if (auto* refused = std::get_if<LookupStageStep>(&planned)) return take(std::move(*refused));
        (void)state.start_ai_stream();
        return;
      }
      case LookupStageNext::LookUpRefinedCards: {
        // Looks at the headword the AI gave. If the run was opened for "accounts" and the answer
        // says "accounts", a skipping step comes back and is followed at once; for "account" a
        // lookup comes back and is kept until the row supplies its cards.
        auto lookup = qm::lookup::refined_lookup_of(standing(), *run, step.refined_entry);
        if (auto* skipped = std::get_if<LookupStageStep>(&lookup)) return take(std::move(*skipped));
        refined = std::get<LookupRefinedLookup>(std::move(lookup));
        return;
      }
      case LookupStageNext::HandToHistory: ++handed_to_history; return;
    }
  }

  void open(LookupTriggerSnapshot snapshot) {
    // Has to be read before the snapshot is moved into the run below, since a moved-from candidate
    // can no longer be relied on.
    const bool has_word = snapshot.word_candidate.word() != nullptr;
    LookupRun opened =
        LookupRun::make(LookupTriggerKind::Hotkey, std::move(snapshot), has_word ? LookupRunState::Loading : LookupRunState::NoWord);
    opened.ai_context_enabled = ai_context;
    // The id is taken from the run's own snapshot, as the parameter has been moved from, and
    // before the run itself is moved into the member.
    run_id = state.open_run(opened.snapshot.snapshot_id);
    run = std::move(opened);
    (void)state.window_opened(1);
    // Without a word no cards will ever arrive, so the chain is pushed past the dictionary stage
    // here. It comes last because take() uses the run, its number and the open window set up
    // above.
    if (!has_word) take(qm::lookup::skip_dictionary_stage(*run));
  }
};

LookupTriggerSnapshot captured(std::uint64_t id, const char* term, bool context_pending = false) {
  LookupTriggerSnapshot s;
  s.snapshot_id = id;
  // An empty term leaves the default candidate, which open() treats as no word; nothing_at relies
  // on this. The first character is read directly, so the term must not be null.
  if (*term) s.word_candidate = LookupWordCandidate::make(term, "test");
  s.context_pending = context_pending;
  return s;
}

DictionaryCard card(DictionaryCardStatus status) {
  DictionaryCard c;
  c.dictionary_id = "core";
  c.title = "Core";
  c.status = status;
  if (status == DictionaryCardStatus::Found) c.definitions = {"A record."};
  return c;
}

struct Step {
  enum class Kind { Press, Snapshot, Context, Cards, Streamed, Answered, RefinedCards, Dismiss };
  Kind kind;
  std::uint64_t id = 0;
  // Its meaning depends on the kind: the term for Snapshot and Context, the translation for
  // Streamed, the headword for Answered. The pointer is not copied, and the rows pass string
  // literals.
  const char* text = "";
  bool pending = false;
  DictionaryCardStatus status = DictionaryCardStatus::Found;
};
Step press() { return {Step::Kind::Press}; }
Step word_at(std::uint64_t id, const char* term) { return {.kind = Step::Kind::Snapshot, .id = id, .text = term}; }
// Opens the run while its context is still outstanding, so the AI stage stops and waits unless
// context_of comes before the cards.
Step word_first(std::uint64_t id, const char* term) {
  return {.kind = Step::Kind::Snapshot, .id = id, .text = term, .pending = true};
}
Step nothing_at(std::uint64_t id) { return {.kind = Step::Kind::Snapshot, .id = id}; }
Step context_of(std::uint64_t id, const char* term) { return {.kind = Step::Kind::Context, .id = id, .text = term}; }
Step cards(DictionaryCardStatus status) { return {.kind = Step::Kind::Cards, .status = status}; }
Step streamed(const char* translation) { return {.kind = Step::Kind::Streamed, .text = translation}; }
// The headword decides how the chain ends: equal to the looked-up term it finishes at once,
// different it goes on to a refined lookup and needs a refined_cards step.
Step answered(const char* entry) { return {.kind = Step::Kind::Answered, .text = entry}; }
Step refined_cards(DictionaryCardStatus status) { return {.kind = Step::Kind::RefinedCards, .status = status}; }
Step dismissal() { return {Step::Kind::Dismiss}; }

void play(Road& road, const Step& step) {
  switch (step.kind) {
    // Only the id counter and the awaited capture move here; a run opens later, when the matching
    // Snapshot step arrives.
    case Step::Kind::Press: (void)road.state.trigger_capture(); road.state.capture_started(); return;
    case Step::Kind::Snapshot: {
      // Kept as a local because it is used twice: the state judges it first, and it is moved into
      // the run only if the state lets it open.
      LookupTriggerSnapshot snapshot = captured(step.id, step.text, step.pending);
      auto outcome = road.state.snapshot_ready(snapshot);
      road.write(outcome.line);
      if (outcome.next == LookupSnapshotOutcome::Next::OpenRun) road.open(std::move(snapshot));
      return;
    }
    case Step::Kind::Context: {
      // The order matters: the state decides, the run takes the context, and only then does the AI
      // stage continue. Advancing first would find the context still pending and wait again.
      const LookupTriggerSnapshot whole = captured(step.id, step.text);
      auto outcome = road.state.context_ready(whole);
      if (outcome.line) road.write(*outcome.line);
      // Drop and OpenRun leave the run alone, since the context is not meant for it.
      if (outcome.next == LookupContextOutcome::Next::KeepContext ||
          outcome.next == LookupContextOutcome::Next::KeepAndStartAi)
        (void)road.run->complete_recognition(whole);
      if (outcome.next == LookupContextOutcome::Next::KeepAndStartAi)
        road.take(qm::lookup::advance_ai_stage(road.standing(), *road.run));
      return;
    }
    case Step::Kind::Cards:
      return road.take(qm::lookup::apply_dictionary_cards(road.standing(), *road.run, {card(step.status)}));
    case Step::Kind::Streamed: {
      // One changed field, as the worker sends them while streaming. An accepted one writes no
      // line, so rows with a Streamed step show nothing for it unless the stream has to stop.
      std::vector<LookupAiFieldUpdate> fields{{.field = LookupAiField::Translation, .text = step.text}};
      return road.take(qm::lookup::apply_ai_event(road.standing(), *road.run, {std::move(fields), false}));
    }
    case Step::Kind::Answered: {
      qm::server::AiLookupOutcome outcome;
      // The translation is the same in every answer; only the entry comes from the row, because it
      // alone decides whether a refined lookup follows.
      outcome.definition.entry = step.text;
      outcome.definition.translation = "счёт";
      return road.take(qm::lookup::apply_ai_event(road.standing(), *road.run,
                                                  {LookupAiWorkerEvent::Finished(std::move(outcome)), false}));
    }
    case Step::Kind::RefinedCards:
      // Reads the lookup stored by take(), so this step is valid only after an answer with a
      // different headword; otherwise the optional is empty.
      return road.take(qm::lookup::apply_ai_refined_dictionary_cards(road.standing(), *road.run, *road.refined,
                                                                     {card(step.status)}));
    // open() gives each run window 1, so this always means the run on screen.
    case Step::Kind::Dismiss: (void)road.state.dismissed(1); return;
  }
}

}  // namespace

// The roads of src/lookup/README.md through the state and the stages together: the lines the
// flow writes, where the run ends and what the history gets.
TEST(LookupState, TheRoadsThroughTheStages) {
  using S = DictionaryCardStatus;
  // Run state and stage are separate results. After a dismissal mid-stream the stage is Done while
  // the run still says AiStreaming, because nothing more is applied to it; the next token only
  // yields the line about stopping the task. In the word-first row the cards bring the chain to
  // the wait, and the context then starts the stream, so its line stands between the waiting line
  // and the dispatch line.
  const struct {
    const char* description;
    std::vector<Step> steps;
    std::optional<std::string> session_token;
    bool ai_context;
    std::vector<std::string> lines;
    LookupRunState run_state;
    LookupStage stage;
    // A chain that ran to its end is handed over once, even when the AI was denied or there was no
    // word. It stays 0 for the dismissed run and for the one still streaming when its steps run
    // out.
    int handed_to_history;
  } cases[] = {
      {"found: cards, the AI's answer, no other headword",
       {press(), word_at(1, "accounts"), cards(S::Found), streamed("сч"), answered("accounts")},
       "token", true,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards applied (Dictionary found)",
        "Lookup overlay AI dispatch state advanced (AI streaming)", "Lookup AI answer applied",
        "AI-refined dictionary lookup skipped"},
       LookupRunState::AiReady, LookupStage::Done, 1},
      {"miss: the AI answers all the same",
       {press(), word_at(1, "accounts"), cards(S::NotFound), answered("accounts")},
       "token", true,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards applied (Dictionary miss)",
        "Lookup overlay AI dispatch state advanced (AI streaming)", "Lookup AI answer applied",
        "AI-refined dictionary lookup skipped"},
       LookupRunState::AiReady, LookupStage::Done, 1},
      {"no word: the dictionary is skipped and the AI is not asked",
       {press(), nothing_at(1)},
       "token", true,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards skipped",
        "Lookup overlay AI dispatch state advanced (No word)"},
       LookupRunState::NoWord, LookupStage::Done, 1},
      {"AI off: the cards end the chain denied",
       {press(), word_at(1, "accounts"), cards(S::Found)},
       "token", false,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards applied (Dictionary found)",
        "Lookup overlay AI dispatch state advanced (AI denied)"},
       LookupRunState::AiDenied, LookupStage::Done, 1},
      {"signed out: the request is refused before any call",
       {press(), word_at(1, "accounts"), cards(S::Found)},
       std::nullopt, true,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards applied (Dictionary found)",
        "Lookup overlay AI dispatch state advanced (AI streaming)", "Lookup AI request skipped"},
       LookupRunState::AiDenied, LookupStage::Done, 1},
      {"a stale snapshot: the first press's capture is dropped, the second's opens",
       {press(), press(), word_at(1, "first"), word_at(2, "accounts"), cards(S::Found), answered("accounts")},
       "token", true,
       {"Lookup snapshot ignored", "Lookup trigger snapshot ready",
        "Lookup dictionary cards applied (Dictionary found)",
        "Lookup overlay AI dispatch state advanced (AI streaming)", "Lookup AI answer applied",
        "AI-refined dictionary lookup skipped"},
       LookupRunState::AiReady, LookupStage::Done, 1},
      {"a dismissal mid-stream: the next token stops the stream, nothing is recorded",
       {press(), word_at(1, "accounts"), cards(S::Found), streamed("сч"), dismissal(), streamed("счёт")},
       "token", true,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards applied (Dictionary found)",
        "Lookup overlay AI dispatch state advanced (AI streaming)",
        "Stopping AI lookup task before applying stream event"},
       LookupRunState::AiStreaming, LookupStage::Done, 0},
      {"a refined headword: its cards replace the miss",
       {press(), word_at(1, "accounts"), cards(S::NotFound), answered("account"), refined_cards(S::Found)},
       "token", true,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards applied (Dictionary miss)",
        "Lookup overlay AI dispatch state advanced (AI streaming)", "Lookup AI answer applied",
        "AI-refined dictionary cards applied"},
       LookupRunState::AiReady, LookupStage::Done, 1},
      {"a refined headword no pack knows: the cards stay",
       {press(), word_at(1, "accounts"), cards(S::NotFound), answered("account"), refined_cards(S::NotFound)},
       "token", true,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards applied (Dictionary miss)",
        "Lookup overlay AI dispatch state advanced (AI streaming)", "Lookup AI answer applied",
        "AI-refined dictionary lookup did not replace dictionary cards"},
       LookupRunState::AiReady, LookupStage::Done, 1},
      {"the word first: the AI waits for the context, then goes on",
       {press(), word_first(1, "accounts"), cards(S::Found), context_of(1, "accounts"), answered("accounts")},
       "token", true,
       {"Lookup trigger snapshot ready", "Lookup dictionary cards applied (Dictionary found)",
        "Lookup AI stage waits for the OCR context", "Lookup OCR context ready",
        "Lookup overlay AI dispatch state advanced (AI streaming)", "Lookup AI answer applied",
        "AI-refined dictionary lookup skipped"},
       LookupRunState::AiReady, LookupStage::Done, 1},
      {"the word first, the context before the cards: the AI does not wait",
       {press(), word_first(1, "accounts"), context_of(1, "accounts"), cards(S::Found)},
       "token", true,
       {"Lookup trigger snapshot ready", "Lookup OCR context ready",
        "Lookup dictionary cards applied (Dictionary found)",
        "Lookup overlay AI dispatch state advanced (AI streaming)"},
       LookupRunState::AiStreaming, LookupStage::AiStream, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Road road;
    // Token and AI switch are set before the first step, because opening the run copies the switch
    // and the plan reads the token soon after.
    road.session_token = c.session_token;
    road.ai_context = c.ai_context;
    for (const Step& step : c.steps) play(road, step);
    EXPECT_EQ(road.lines, c.lines);
    // Stops the row here if its steps never opened a run, before the state check dereferences it.
    ASSERT_TRUE(road.run);
    EXPECT_EQ(road.run->state, c.run_state);
    EXPECT_EQ(road.state.stage, c.stage);
    EXPECT_EQ(road.handed_to_history, c.handed_to_history);
  }
}
