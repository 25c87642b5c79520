#pragma once
// The stages a run goes through once it is open: the dictionary cards, the AI answer streamed
// from its worker, the AI-refined dictionary cards, and at the end of each chain the hand-off of
// a copy of the run to the history. The flow starts the chain (a new run, Retry, "Ask AI about
// screen") and drops it (a new trigger, a dismissal); the stages read the flow's active run, its
// open overlay and its cancel flag as they are at each step, and apply a result only while its
// run is the active run and, for every step after the dictionary cards, while its overlay is
// still open. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/task.h"
#include "lookup/lookup_ports.h"
#include "lookup/lookup_run.h"
#include "lookup/lookup_run_entity.h"
#include "server/ai_lookup.h"

namespace qm::lookup {

struct LookupFlowDeps;

// From the AI worker to the AI stream task: streamed changes, then at most one final result,
// each already cut to the answer caps (`cut`: the worker cut something of this one).
struct LookupAiWorkerEvent {
  using Finished = Result<server::AiLookupOutcome, server::ServerClientError>;
  std::variant<server::AiLookupProgress, Finished> value;
  bool cut = false;
};

inline constexpr std::string_view kAiWorkerLostText = "Could not finish Quimbral AI lookup.";

// Moves the run's AI dispatch one step (LookupRun::start_external_ai_stream or
// request_direct_ai_assistance); its observers hear of it when its state changed.
LookupAiDispatchAdvance advance_ai_dispatch(LookupRunEntity& run, LookupAiDispatchAdvance (LookupRun::*step)());

// What the stages read of the flow, live.
struct LookupStageView {
  const std::shared_ptr<LookupRunEntity>& active_run;
  const std::optional<OpenLookupOverlay>& open_overlay;
  const server::AiLookupCancelFlag& cancel_flag;  // the flag the run's workers share now
  std::function<void()> changed;                  // the flow notifies its observers
};

class LookupStages {
 public:
  using RunHandle = std::shared_ptr<LookupRunEntity>;

  // `deps` outlives the stages (the flow holds both).
  LookupStages(const LookupFlowDeps& deps, LookupStageView flow);
  LookupStages(const LookupStages&) = delete;
  LookupStages& operator=(const LookupStages&) = delete;

  // The dictionary stage, then the AI stage and the AI-refined stage as the run allows.
  void start_dictionary_lookup(const RunHandle& run);
  // The AI call for a run the caller has moved on to AI streaming ("Ask AI about screen").
  void start_ai_stream(const RunHandle& run);
  // The run's OCR context has come (LookupRun::complete_recognition): an AI stage that waited
  // for it goes on.
  void recognition_completed(const RunHandle& run);
  // Drops the replies of the dictionary and AI tasks and a step waiting for the OCR context; a
  // worker inside a service call stops at its next look at the cancel flag, which the caller raises.
  void cancel();

 private:
  struct AiStream;

  void apply_dictionary_cards(const RunHandle& run, std::vector<DictionaryCard> cards);
  void start_ai_stage(const RunHandle& run);
  void apply_ai_event(const std::shared_ptr<AiStream>& stream, std::uint64_t stream_id, LookupAiWorkerEvent event);
  void apply_ai_failure(const RunHandle& run, const server::ServerClientError& error);
  void ai_channel_closed(const std::shared_ptr<AiStream>& stream);
  void start_ai_refined_dictionary(const RunHandle& run, const std::string& ai_entry);
  void apply_ai_refined_dictionary_cards(const RunHandle& run, const std::string& selected_text,
                                         const std::string& ai_entry, std::vector<DictionaryCard> cards);
  void hand_to_history(const RunHandle& run);
  [[nodiscard]] bool is_current(const RunHandle& run) const { return run && run == flow_.active_run; }
  [[nodiscard]] bool is_current_and_open(const RunHandle& run) const {
    return is_current(run) && flow_.open_overlay.has_value();
  }

  const LookupFlowDeps& deps_;
  LookupStageView flow_;
  std::uint64_t ai_stream_ids_ = 0;
  // Task slots: replacing one drops the earlier reply, and destroying the stages drops them all.
  // The run whose AI stage (and with it the hand-off to the history) waits for its OCR context:
  // the AI request carries the context, and the history gets the run complete.
  RunHandle awaiting_context_;
  core::Task dictionary_task_;
  core::Task ai_task_;
  std::uint64_t ai_task_stream_id_ = 0;
};

}  // namespace qm::lookup
