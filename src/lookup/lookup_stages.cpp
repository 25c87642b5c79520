/*
 * Carries a lookup run through its stages: dictionary cards, the AI request and its stream, the
 * cards for the AI's refined term, then the hand-off to history. A stage function takes the run,
 * in most cases with its standing, applies a transition and returns a step holding what changed,
 * what comes next and the log lines; acting on that step is left to the caller. The AI call is the
 * exception: it works from a plan without touching the run and sends events through a channel,
 * which apply_ai_event later turns into changes of the run.
 */
#include "lookup/lookup_stages.h"

#include <exception>

#include "dictionary/runtime.h"
#include "lookup/lookup_ai_request.h"
#include "lookup/lookup_flow_log.h"
#include "lookup/lookup_history.h"

namespace qm::lookup {
namespace {


struct CardCounts {
  std::size_t found = 0, not_found = 0, unavailable = 0;
};

// Takes the tally for the log lines. Both callers run it before they move the cards into the run,
// since afterwards the vector has nothing dependable left to count.
CardCounts count_cards(const std::vector<DictionaryCard>& cards) {
  CardCounts counts;
  for (const auto& card : cards) {
    switch (card.status) {
      case DictionaryCardStatus::Found: ++counts.found; break;
      case DictionaryCardStatus::NotFound: ++counts.not_found; break;
      case DictionaryCardStatus::Unavailable: ++counts.unavailable; break;
    }
  }
  return counts;
}

// Once per run, when its AI answer is first cut to the caps.
LookupLogLine ai_answer_capped_line(const LookupRun& run) {
  return {log::Level::Warn, "Lookup AI answer capped",
       {{"operation", "overlay_ai_lookup"}, {"snapshot_id", run.snapshot.snapshot_id}, {"term", run.display_term()},
        {"entry_cap", kAiAnswerCaps.entry}, {"translation_cap", kAiAnswerCaps.translation},
        {"alternatives_cap", kAiAnswerCaps.alternatives}, {"explanation_cap", kAiAnswerCaps.explanation},
        {"answer_cap", kAiAnswerCaps.whole}}};
}

}  // namespace

// `step` is a member pointer, so start_external_ai_stream and request_direct_ai_assistance can
// share this code. They return an advance rather than a changed flag, so the change is read from
// the state: DictionaryFound to AiStreaming reports Status and AiText, while a step that leaves
// the state at Loading reports None.
LookupAiDispatch advance_ai_dispatch(LookupRun& run, LookupAiDispatchAdvance (LookupRun::*step)()) {
  const LookupRunState before = run.state;
  const LookupAiDispatchAdvance advance = (run.*step)();
  return {advance, changed_if(run.state != before, RunChange::Status | RunChange::AiText)};
}

// The run is const here, so the step carries no RunChange, yet it still asks for a notification
// and goes on to the AI stage, where a run without a word is settled.
LookupStageStep skip_dictionary_stage(const LookupRun& run) {
  LookupStageStep step{.next = LookupStageNext::StartAiStage, .notify = true};
  step.lines.push_back({log::Level::Info, "Lookup dictionary cards skipped",
       {{"operation", "lookup_dictionary"}, {"snapshot_id", run.snapshot.snapshot_id},
        {"display_term", run.display_term()}, {"reason", "no_selected_word"},
        {"user_event", "No word under cursor; dictionary lookup skipped."}}});
  return step;
}

dictionary::DictionaryCardLookupJob dictionary_stage_job(const LookupRun& run,
                                                         const dictionary::DictionaryRuntime* runtime) {
  // Without a runtime or a word the job is a default-constructed one; the test also guards the
  // dereference of word() below.
  if (!runtime || !run.word()) return {};
  return runtime->lookup_cards_job(run.word()->term, run.dictionary_ids);
}

LookupStageStep apply_dictionary_cards(LookupRunStanding standing, LookupRun& run, std::vector<DictionaryCard> cards) {
  // Only Stale is turned away here, whereas the later stages that apply AI results insist on
  // CurrentOpen.
  if (standing == LookupRunStanding::Stale) {
    LookupStageStep ignored;
    ignored.lines.push_back({log::Level::Info, "Lookup dictionary cards ignored",
         {{"operation", "lookup_dictionary"}, {"reason", "stale_run"},
          {"user_event", "Lookup run is unavailable for dictionary lookup."}}});
    return ignored;
  }
  const CardCounts counts = count_cards(cards);
  LookupStageStep step{.next = LookupStageNext::StartAiStage, .notify = true};
  step.change = changed_if(run.apply_dictionary_cards(std::move(cards)), RunChange::Status | RunChange::Cards);
  // The card count and the state are read from the run after the transition, the three status
  // counts from the cards as delivered, so they need not add up if the run dropped the cards.
  step.lines.push_back({log::Level::Info, "Lookup dictionary cards applied",
       {{"operation", "lookup_dictionary"}, {"snapshot_id", run.snapshot.snapshot_id},
        {"term", run.display_term()}, {"card_count", run.cards.size()}, {"found_count", counts.found},
        {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable},
        {"state", lookup_run_state_label(run.state)}}});
  return step;
}

LookupStageStep advance_ai_stage(LookupRunStanding standing, LookupRun& run) {
  if (standing != LookupRunStanding::CurrentOpen) return {};
  // Tested before the dispatch, so a waiting run does not enter AiStreaming. The stage has to be
  // entered again once complete_recognition has supplied the context.
  if (run.snapshot.context_pending) {
    LookupStageStep waits{.next = LookupStageNext::WaitForContext};
    waits.lines.push_back({log::Level::Debug, "Lookup AI stage waits for the OCR context",
         {{"operation", "overlay_ai_lookup"}, {"snapshot_id", run.snapshot.snapshot_id},
          {"term", run.display_term()}}});
    return waits;
  }
  const LookupAiDispatch dispatch = advance_ai_dispatch(run, &LookupRun::start_external_ai_stream);
  LookupStageStep step{.next = LookupStageNext::HandToHistory, .change = dispatch.change};
  step.lines.push_back({log::Level::Debug, "Lookup overlay AI dispatch state advanced",
       {{"operation", "overlay_ai_lookup"}, {"snapshot_id", run.snapshot.snapshot_id},
        {"term", run.display_term()}, {"advance", lookup_ai_dispatch_advance_label(dispatch.advance)},
        {"state", lookup_run_state_label(run.state)}, {"dictionary_card_count", run.cards.size()},
        {"retry_count", run.retry_count}}});
  // The step already says HandToHistory, and only Advanced replaces it. The other values are
  // spelled out instead of using a default, so that a compiler can warn when an enumerator is
  // added.
  switch (dispatch.advance) {
    case LookupAiDispatchAdvance::Advanced: step.next = LookupStageNext::StartAiStream; break;
    case LookupAiDispatchAdvance::WaitingForDictionary:
    case LookupAiDispatchAdvance::Complete: break;
  }
  return step;
}

std::variant<LookupAiRequestPlan, LookupStageStep> plan_ai_stream(LookupRunStanding standing, LookupRun& run,
                                                                   std::optional<std::string> session_token,
                                                                   std::shared_ptr<server::AiLookupService> service) {
  auto plan = lookup_ai_request_plan(run, std::move(session_token), std::move(service));
  if (plan) return std::move(*plan);
  // The standing has no say in whether a plan is made; it only decides where a refused run goes. A
  // stale one goes nowhere, any other is handed to history with the refusal as its AI error.
  LookupStageStep refused{.next = standing == LookupRunStanding::Stale ? LookupStageNext::Nothing
                                                                       : LookupStageNext::HandToHistory};
  refused.change = changed_if(run.finish_ai_error(plan.error().message()), RunChange::Status | RunChange::AiText);
  refused.lines.push_back(
      {log::Level::Info, "Lookup AI request skipped", {{"operation", "overlay_ai_lookup"}, {"reason", plan.error().message()}}});
  return refused;
}

// Makes the blocking part of the AI call. Progress events go out first, then at most one final
// result; the returned line is set only when the service threw.
std::optional<LookupLogLine> run_ai_call(LookupAiRequestPlan plan, const server::AiLookupCancelFlag& cancel,
                                         core::Sender<LookupAiWorkerEvent> sender) {
  // Has to happen before the request is moved into the service call below.
  attach_lookup_ai_image_crop(plan.request, plan.crop);
  // Called on this thread in stream order, so the answer so far needs no lock.
  auto answer = std::make_shared<LookupAiAnswerStream>();
  // The callback may be copied, and the shared pointer makes each copy add to the same answer so
  // far. The outcome of send is ignored, so a receiver that has gone does not end the call from
  // here.
  auto progress = [answer, progress_sender = sender](server::AiLookupProgress change) {
    (void)progress_sender.send(LookupAiWorkerEvent{stream_ai_progress(*answer, std::move(change)), false});
  };
  std::optional<LookupAiWorkerEvent::Finished> result;
  std::optional<LookupLogLine> failure;
  if (!plan.service) {
    // A missing service is reported as an ordinary final error, so apply_ai_event ends the run the
    // same way as for a failed call.
    result.emplace(Err{server::ServerClientError::transport("AI lookup service unavailable in this build")});
  } else {
    try {
      result.emplace(
          plan.service->define_ai_lookup(std::move(plan.session_token), std::move(plan.request), cancel, progress));
    } catch (const std::exception& error) {
      // No final result goes out: the stream task sees the channel close without one.
      failure = LookupLogLine{
          log::Level::Warn, "AI lookup worker failed", {{"operation", "overlay_ai_lookup"}, {"error", error.what()}}};
    }
  }
  if (result) {
    // Worked out before the result is moved into the event. The flag must travel along because the
    // run receives text that already fits: an explanation of 4300 characters arrives as 4000,
    // cutting it again changes nothing, and only this flag tells the run that it was capped.
    const bool cut = *result && cap_ai_definition(result->value().definition);
    (void)sender.send(LookupAiWorkerEvent{std::move(*result), cut});
  }
  return failure;
}


// Applies one event from run_ai_call. Streamed fields change only the answer text; a final result
// ends the stream, with an error going to history and an answer going on to the refined dictionary
// lookup.
LookupStageStep apply_ai_event(LookupRunStanding standing, LookupRun& run, LookupAiWorkerEvent event) {
  if (standing != LookupRunStanding::CurrentOpen) {
    LookupStageStep stop{.next = LookupStageNext::StopAiStream};
    stop.lines.push_back({log::Level::Debug, "Stopping AI lookup task before applying stream event",
         {{"operation", "overlay_ai_lookup"}, {"reason", "stale_or_dismissed_overlay"}}});
    return stop;
  }
  // Remembered so that the warning is logged only when the flag goes from false to true; a final
  // answer that was cut after a cut field adds no second line.
  const bool capped_before = run.ai_answer_capped;
  LookupStageStep step;
  if (auto* fields = std::get_if<std::vector<LookupAiFieldUpdate>>(&event.value)) {
    bool changed = false;
    // The |= evaluates its right side each time, so every field is applied; a short-circuiting ||
    // would skip those after the first change. One event can hold several fields: with an entry of
    // 200 and alternatives costing 1000, a translation growing from 100 to 1000 lowers the
    // explanation's share of the 5000 from 3700 to 2800, so both are sent.
    for (LookupAiFieldUpdate& field : *fields) changed |= run.apply_ai_field(std::move(field));
    step.change = changed_if(changed, RunChange::AiText);
    if (!capped_before && run.ai_answer_capped) step.lines.push_back(ai_answer_capped_line(run));
    return step;
  }
  auto& finished = std::get<LookupAiWorkerEvent::Finished>(event.value);
  if (!finished) {
    const server::ServerClientError& error = finished.error();
    (void)run.finish_ai_error(std::string(error.ai_user_message()));
    // Recorded only when the error carries both counts; otherwise the run keeps the transport it
    // had. The user's message goes into the run, the detailed text only into the log.
    if (error.attempt_count && error.retry_count)
      run.ai_transport = LookupAiTransport{*error.attempt_count, *error.retry_count};
    step.change = RunChange::Status | RunChange::AiText;
    std::vector<log::Field> fields{{"operation", "overlay_ai_lookup"}, {"error", error.display()}};
    if (error.attempt_count && error.retry_count) {
      fields.emplace_back("attempt_count", *error.attempt_count);
      fields.emplace_back("retry_count", *error.retry_count);
    }
    step.lines.push_back({log::Level::Warn, "Lookup AI answer failed", std::move(fields)});
    step.next = LookupStageNext::HandToHistory;
    return step;
  }
  const server::AiLookupOutcome& outcome = finished.value();
  run.ai_transport = LookupAiTransport{outcome.attempt_count, outcome.retry_count};
  // `outcome` is a const reference, so the definition stays intact for the lengths logged below
  // and for refined_entry. Those lengths are bytes while the caps count characters, so a
  // five-letter Cyrillic word is logged as 10.
  step.change = changed_if(run.finish_ai_answer(ai_definition_answer(outcome.definition), event.cut),
                           RunChange::Status | RunChange::AiText);
  if (!capped_before && run.ai_answer_capped) step.lines.push_back(ai_answer_capped_line(run));
  step.lines.push_back({log::Level::Info, "Lookup AI answer applied",
       {{"operation", "overlay_ai_lookup"}, {"entry_len", outcome.definition.entry.size()},
        {"translation_len", outcome.definition.translation.size()},
        {"alternatives_count", outcome.definition.alternatives.size()},
        {"explanation_len", outcome.definition.explanation.size()}, {"attempt_count", outcome.attempt_count},
        {"retry_count", outcome.retry_count}}});
  step.next = LookupStageNext::LookUpRefinedCards;
  step.refined_entry = outcome.definition.entry;
  return step;
}

// The counterpart of the catch in run_ai_call: the channel closed with no final event, and without
// this the run would stay in AiStreaming.
LookupStageStep apply_ai_worker_lost(LookupRunStanding standing, LookupRun& run) {
  if (standing != LookupRunStanding::CurrentOpen) return {};
  LookupStageStep step{.next = LookupStageNext::HandToHistory};
  step.change = changed_if(run.finish_ai_error(std::string(kAiWorkerLostText)), RunChange::Status | RunChange::AiText);
  step.lines.push_back({log::Level::Warn, "Lookup AI answer failed",
       {{"operation", "overlay_ai_lookup"}, {"error", "AI worker ended without a final result"}}});
  return step;
}

std::variant<LookupRefinedLookup, LookupStageStep> refined_lookup_of(LookupRunStanding standing, const LookupRun& run,
                                                                     const std::string& ai_entry) {
  if (standing != LookupRunStanding::CurrentOpen) {
    LookupStageStep skipped;
    skipped.lines.push_back({log::Level::Debug, "AI-refined dictionary lookup skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"reason", "stale_or_dismissed_overlay"}}});
    return skipped;
  }
  // The term and the entry are copied into the result, so the lookup does not depend on the run
  // while it is under way.
  std::string selected = run.display_term();
  std::optional<std::string> candidate = dictionary::ai_refined_dictionary_candidate(selected, ai_entry, run.dictionary_ids);
  if (!candidate) {
    LookupStageStep skipped{.next = LookupStageNext::HandToHistory};
    skipped.lines.push_back({log::Level::Debug, "AI-refined dictionary lookup skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", run.snapshot.snapshot_id},
          {"selected_text", selected}, {"ai_entry", ai_entry}, {"reason", "no_candidate"}}});
    return skipped;
  }
  return LookupRefinedLookup{std::move(selected), ai_entry, std::move(*candidate)};
}

LookupStageStep apply_ai_refined_dictionary_cards(LookupRunStanding standing, LookupRun& run,
                                                  const LookupRefinedLookup& lookup, std::vector<DictionaryCard> cards) {
  const std::string& selected_text = lookup.selected_text;
  // Despite its name this is the candidate that was looked up, not the entry as the AI sent it,
  // which refined_lookup_of logs under the same field name.
  const std::string& ai_entry = lookup.candidate;
  if (standing != LookupRunStanding::CurrentOpen) {
    LookupStageStep skipped;
    skipped.lines.push_back({log::Level::Debug, "AI-refined dictionary lookup result skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"selected_text", selected_text}, {"ai_entry", ai_entry},
          {"reason", "stale_or_dismissed_overlay_after_lookup"}}});
    return skipped;
  }
  const CardCounts counts = count_cards(cards);
  LookupStageStep step{.next = LookupStageNext::HandToHistory};
  // The run decides whether the new cards replace the old ones. When it declines, the first cards
  // stay, no notification is asked for and the log gives a dictionary miss; the run goes to
  // history either way.
  step.change = changed_if(run.apply_ai_refined_dictionary_cards(ai_entry, std::move(cards)), RunChange::Cards);
  step.notify = step.change != RunChange::None;
  if (step.notify) {
    step.lines.push_back({log::Level::Info, "AI-refined dictionary cards applied",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", run.snapshot.snapshot_id},
          {"selected_text", selected_text}, {"ai_entry", ai_entry}, {"found_count", counts.found},
          {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable}}});
  } else {
    step.lines.push_back({log::Level::Info, "AI-refined dictionary lookup did not replace dictionary cards",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", run.snapshot.snapshot_id},
          {"selected_text", selected_text}, {"ai_entry", ai_entry}, {"found_count", counts.found},
          {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable},
          {"reason", "dictionary_miss"}}});
  }
  return step;
}

std::optional<history::HistoryLookupRecording> history_hand_off(const LookupRun& run, const std::string& monitor_name) {
  // Preview runs and runs holding a mock capture are left out. A run without a word still passes
  // if it has a real crop, since the word is not tested here.
  if (run.trigger != LookupTriggerKind::Hotkey || !run.snapshot.image()) return std::nullopt;
  return history_recording_of(run, monitor_name);
}

}  // namespace qm::lookup
