#pragma once
// The stages a run goes through once it is open: the dictionary cards, the AI answer streamed
// from its worker, the AI-refined dictionary cards, and at the end of each chain the hand-off of
// a copy of the run to the history. Each stage step is a function of the run's value, where the
// run stands for the flow (LookupRunStanding) and what the step received; it edits that value
// and returns what it changed, its log lines and what the flow does next (LookupStageStep). It
// logs, notifies and spawns nothing: the flow edits the run through its entity with the step,
// writes the lines, holds the task slots, runs the steps' effects (the jobs, the AI worker, the
// history, its observers' notification) and drops the chain (a new trigger, a dismissal). A
// result is applied only while its run is the active run and, for every step after the
// dictionary cards, while its overlay is still open. Main thread only, except run_ai_worker.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "dictionary/runtime.h"
#include "history/history_recording.h"
#include "lookup/lookup_ai_request.h"
#include "lookup/lookup_flow_log.h"
#include "lookup/lookup_run.h"
#include "lookup/lookup_run_entity.h"  // RunChange
#include "server/ai_lookup.h"

namespace qm::lookup {

// Where a run stands for the flow when a step of its chain comes.
enum class LookupRunStanding : std::uint8_t {
  Stale,          // another run is the active one (or none is)
  CurrentClosed,  // the active run, its overlay dismissed or never opened
  CurrentOpen,    // the active run with its overlay open
};

// What the flow does after a stage step.
enum class LookupStageNext : std::uint8_t {
  Nothing,             // the chain stops or waits (stale, dismissed, or waiting for the dictionary)
  StartAiStage,        // the dictionary outcome is in: the AI stage may go
  WaitForContext,      // the AI stage waits for the run's OCR context (recognition_completed)
  StartAiStream,       // the run is AI streaming: start the AI call
  LookUpRefinedCards,  // the AI's entry: look its cards up (`refined_entry`)
  StopAiStream,        // the stream's run is stale or dismissed: raise its flag, drop its task
  HandToHistory,       // the chain is over
};

struct LookupStageStep {
  LookupStageNext next = LookupStageNext::Nothing;
  bool notify = false;  // the flow's observers (the Debug page) hear of the change first
  std::string refined_entry;  // LookUpRefinedCards only
  RunChange change = RunChange::None;  // what the step changed in the run, as the overlay draws it
  std::vector<LookupLogLine> lines;    // written in order, after the run's update
};

// From the AI worker to the AI stream task: the fields each streamed change left changed, then
// at most one final result, each already cut to the answer caps on the worker, the only cut they
// get (`cut`: the worker cut something of the final result).
struct LookupAiWorkerEvent {
  using Finished = Result<server::AiLookupOutcome, server::ServerClientError>;
  std::variant<std::vector<LookupAiFieldUpdate>, Finished> value;
  bool cut = false;
};

inline constexpr std::string_view kAiWorkerLostText = "Could not finish Quimbral AI lookup.";

// Moves the run's AI dispatch one step (LookupRun::start_external_ai_stream or
// request_direct_ai_assistance); its observers hear of it when its state changed (`change`).
struct LookupAiDispatch {
  LookupAiDispatchAdvance advance{};
  RunChange change = RunChange::None;
};
[[nodiscard]] LookupAiDispatch advance_ai_dispatch(LookupRun& run, LookupAiDispatchAdvance (LookupRun::*step)());

// The dictionary stage. A run without a word skips it (logged, then the AI stage); else the job
// the flow runs on its background executor (no runtime: a job that finds nothing).
[[nodiscard]] LookupStageStep skip_dictionary_stage(const LookupRun& run);
[[nodiscard]] dictionary::DictionaryCardLookupJob dictionary_stage_job(const LookupRun& run,
                                                                       const dictionary::DictionaryRuntime* runtime);
[[nodiscard]] LookupStageStep apply_dictionary_cards(LookupRunStanding standing, LookupRun& run,
                                                     std::vector<DictionaryCard> cards);

// The AI stage: waits for the OCR context, starts the stream, or ends the chain.
[[nodiscard]] LookupStageStep advance_ai_stage(LookupRunStanding standing, LookupRun& run);
// The AI call's plan, or the refusal applied to the run (its chain then ends).
[[nodiscard]] std::variant<LookupAiRequestPlan, LookupStageStep> plan_ai_stream(
    LookupRunStanding standing, LookupRun& run, std::optional<std::string> session_token,
    std::shared_ptr<server::AiLookupService> service);
// The AI call's body, on the background executor: its streamed fields and its final result
// sent on `sender`; a call that throws sends no final result, so the channel closes without one
// (its failure comes back as the line). The flow's AI task runs it and writes the line.
[[nodiscard]] std::optional<LookupLogLine> run_ai_call(LookupAiRequestPlan plan, const server::AiLookupCancelFlag& cancel,
                                                       core::Sender<LookupAiWorkerEvent> sender);
// One event of the stream: the streamed fields set on the run as they came, or its final answer
// or failure.
[[nodiscard]] LookupStageStep apply_ai_event(LookupRunStanding standing, LookupRun& run,
                                             LookupAiWorkerEvent event);
// The worker ended without a final result: the run must not stay "AI streaming" for ever.
[[nodiscard]] LookupStageStep apply_ai_worker_lost(LookupRunStanding standing, LookupRun& run);

// The AI-refined stage: the headword the AI's entry names, when it is another one a selected
// pack may know (none: the step to take instead), then its cards.
struct LookupRefinedLookup {
  std::string selected_text;
  std::string ai_entry;
  std::string candidate;
};
[[nodiscard]] std::variant<LookupRefinedLookup, LookupStageStep> refined_lookup_of(LookupRunStanding standing,
                                                                                   const LookupRun& run,
                                                                                   const std::string& ai_entry);
[[nodiscard]] LookupStageStep apply_ai_refined_dictionary_cards(LookupRunStanding standing, LookupRun& run,
                                                                const LookupRefinedLookup& lookup,
                                                                std::vector<DictionaryCard> cards);

// What the history keeps of a finished run: only hotkey lookups with a real capture, never
// development lookups (a mock capture) or preview runs.
[[nodiscard]] std::optional<history::HistoryLookupRecording> history_hand_off(const LookupRun& run,
                                                                              const std::string& monitor_name);

}  // namespace qm::lookup
