#include "lookup/lookup_stages.h"

#include <exception>

#include "dictionary/runtime.h"
#include "lookup/lookup_ai_request.h"
#include "lookup/lookup_flow.h"
#include "lookup/lookup_flow_log.h"
#include "lookup/lookup_history.h"

namespace qm::lookup {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto emit_stage_event = emit_flow_event;

struct CardCounts {
  std::size_t found = 0, not_found = 0, unavailable = 0;
};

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
void log_ai_answer_capped(const LookupRun& run) {
  emit_stage_event(log::Level::Warn, "Lookup AI answer capped",
       {{"operation", "overlay_ai_lookup"}, {"snapshot_id", run.snapshot.snapshot_id}, {"term", run.display_term()},
        {"entry_cap", kAiAnswerCaps.entry}, {"translation_cap", kAiAnswerCaps.translation},
        {"alternatives_cap", kAiAnswerCaps.alternatives}, {"explanation_cap", kAiAnswerCaps.explanation},
        {"answer_cap", kAiAnswerCaps.whole}});
}

// The AI call on its worker: streamed changes and the final result go out on `sender`, each cut
// to the caps; a call that throws sends no final result.
void run_ai_worker(LookupAiRequestPlan plan, const server::AiLookupCancelFlag& cancel,
                   core::Sender<LookupAiWorkerEvent> sender) {
  attach_lookup_ai_image_crop(plan.request, plan.crop);
  core::Sender<LookupAiWorkerEvent> progress_sender = sender;
  auto progress = [progress_sender](server::AiLookupProgress change) {
    const bool cut = cap_ai_progress(change);
    (void)progress_sender.send(LookupAiWorkerEvent{std::move(change), cut});
  };
  std::optional<LookupAiWorkerEvent::Finished> result;
  if (!plan.service) {
    result.emplace(Err{server::ServerClientError::transport("AI lookup service unavailable in this build")});
  } else {
    try {
      result.emplace(
          plan.service->define_ai_lookup(std::move(plan.session_token), std::move(plan.request), cancel, progress));
    } catch (const std::exception& error) {
      // No final result goes out: the stream task sees the channel close without one.
      emit_stage_event(log::Level::Warn, "AI lookup worker failed", {{"operation", "overlay_ai_lookup"}, {"error", error.what()}});
    }
  }
  if (result) {
    const bool cut = *result && cap_ai_definition(result->value().definition);
    (void)sender.send(LookupAiWorkerEvent{std::move(*result), cut});
  }
}

}  // namespace

struct LookupStages::AiStream {
  RunHandle run;
  server::AiLookupCancelFlag cancel;  // the flow's flag as it was when the stream started
  LookupAiAnswerAccumulator answer;
  bool finished = false;  // the final event, or the staleness stop, was handled
};

LookupAiDispatchAdvance advance_ai_dispatch(LookupRunEntity& run, LookupAiDispatchAdvance (LookupRun::*step)()) {
  LookupAiDispatchAdvance advance{};
  run.update([&](LookupRun& r) {
    const LookupRunState before = r.state;
    advance = (r.*step)();
    return changed_if(r.state != before, RunChange::Status | RunChange::AiText);
  });
  return advance;
}

LookupStages::LookupStages(const LookupFlowDeps& deps, LookupStageView flow) : deps_(deps), flow_(std::move(flow)) {}

void LookupStages::cancel() {
  awaiting_context_.reset();
  dictionary_task_ = core::Task();
  ai_task_ = core::Task();
}

void LookupStages::start_dictionary_lookup(const RunHandle& run) {
  if (!is_current(run)) return;
  const LookupRun& current = run->run();
  if (!current.word()) {
    emit_stage_event(log::Level::Info, "Lookup dictionary cards skipped",
         {{"operation", "lookup_dictionary"}, {"snapshot_id", current.snapshot.snapshot_id},
          {"display_term", current.display_term()}, {"reason", "no_selected_word"},
          {"user_event", "No word under cursor; dictionary lookup skipped."}});
    flow_.changed();
    start_ai_stage(run);
    return;
  }
  const std::string term = current.word()->term;
  const std::uint64_t snapshot_id = current.snapshot.snapshot_id;
  const auto runtime = deps_.dictionary.dictionary_runtime();
  dictionary::DictionaryCardLookupJob job;
  if (runtime) job = runtime->lookup_cards_job(term, current.dictionary_ids);
  dictionary_task_ = core::spawn(
      deps_.background, deps_.main,
      [job = std::move(job), snapshot_id, term](std::stop_token stop) {
        const auto started = SteadyClock::now();
        auto cards = job.run(stop);
        emit_stage_event(log::Level::Debug, "Lookup dictionary worker finished",
             {{"operation", "lookup_dictionary"}, {"snapshot_id", snapshot_id}, {"term", term},
              {"card_count", cards.size()}, {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
        return cards;
      },
      [this, run](std::vector<DictionaryCard> cards) { apply_dictionary_cards(run, std::move(cards)); });
}

void LookupStages::apply_dictionary_cards(const RunHandle& run, std::vector<DictionaryCard> cards) {
  if (!is_current(run)) {
    emit_stage_event(log::Level::Info, "Lookup dictionary cards ignored",
         {{"operation", "lookup_dictionary"}, {"reason", "stale_run"},
          {"user_event", "Lookup run is unavailable for dictionary lookup."}});
    return;
  }
  const CardCounts counts = count_cards(cards);
  run->update([&](LookupRun& r) {
    return changed_if(r.apply_dictionary_cards(std::move(cards)), RunChange::Status | RunChange::Cards);
  });
  const LookupRun& current = run->run();
  emit_stage_event(log::Level::Info, "Lookup dictionary cards applied",
       {{"operation", "lookup_dictionary"}, {"snapshot_id", current.snapshot.snapshot_id},
        {"term", current.display_term()}, {"card_count", current.cards.size()}, {"found_count", counts.found},
        {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable},
        {"state", lookup_run_state_label(current.state)}});
  flow_.changed();
  start_ai_stage(run);
}

void LookupStages::recognition_completed(const RunHandle& run) {
  if (!run || run != awaiting_context_) return;
  awaiting_context_.reset();
  start_ai_stage(run);
}

void LookupStages::start_ai_stage(const RunHandle& run) {
  if (!is_current_and_open(run)) return;
  if (run->run().snapshot.context_pending) {
    awaiting_context_ = run;
    emit_stage_event(log::Level::Debug, "Lookup AI stage waits for the OCR context",
         {{"operation", "overlay_ai_lookup"}, {"snapshot_id", run->run().snapshot.snapshot_id},
          {"term", run->run().display_term()}});
    return;
  }
  const LookupAiDispatchAdvance advance = advance_ai_dispatch(*run, &LookupRun::start_external_ai_stream);
  const LookupRun& current = run->run();
  emit_stage_event(log::Level::Debug, "Lookup overlay AI dispatch state advanced",
       {{"operation", "overlay_ai_lookup"}, {"snapshot_id", current.snapshot.snapshot_id},
        {"term", current.display_term()}, {"advance", lookup_ai_dispatch_advance_label(advance)},
        {"state", lookup_run_state_label(current.state)}, {"dictionary_card_count", current.cards.size()},
        {"retry_count", current.retry_count}});
  switch (advance) {
    case LookupAiDispatchAdvance::Advanced: start_ai_stream(run); return;
    case LookupAiDispatchAdvance::WaitingForDictionary:
    case LookupAiDispatchAdvance::Complete: hand_to_history(run); return;
  }
}

void LookupStages::start_ai_stream(const RunHandle& run) {
  // The worker holds the service: it can outlast the flow at quit, when the workers are not waited for.
  auto plan = lookup_ai_request_plan(run->run(), deps_.session.session_token(), deps_.ai.shared_from_this());
  if (!plan) {
    run->update([&](LookupRun& r) { return changed_if(r.finish_ai_error(plan.error()), RunChange::Status | RunChange::AiText); });
    emit_stage_event(log::Level::Info, "Lookup AI request skipped", {{"operation", "overlay_ai_lookup"}, {"reason", plan.error()}});
    if (is_current(run)) hand_to_history(run);
    return;
  }
  auto stream = std::make_shared<AiStream>();
  stream->run = run;
  stream->cancel = flow_.cancel_flag;
  const std::uint64_t stream_id = ++ai_stream_ids_;
  auto [sender, receiver] = core::make_channel<LookupAiWorkerEvent>();
  ai_task_ = core::listen(
      deps_.main, std::move(receiver),
      [this, stream, stream_id](LookupAiWorkerEvent event) { apply_ai_event(stream, stream_id, std::move(event)); },
      [this, stream] { ai_channel_closed(stream); });
  ai_task_stream_id_ = stream_id;
  // The worker is not a task of the flow: dropping the stream does not stop it, the cancel flag
  // does, inside the service call.
  deps_.background.post([plan = std::move(*plan), cancel = stream->cancel, sender = std::move(sender)]() mutable {
    run_ai_worker(std::move(plan), cancel, std::move(sender));
  });
}

void LookupStages::apply_ai_event(const std::shared_ptr<AiStream>& stream, std::uint64_t stream_id,
                                  LookupAiWorkerEvent event) {
  if (stream->finished) return;
  const RunHandle& run = stream->run;
  if (!is_current_and_open(run)) {
    stream->finished = true;
    stream->cancel->store(true);
    emit_stage_event(log::Level::Debug, "Stopping AI lookup task before applying stream event",
         {{"operation", "overlay_ai_lookup"}, {"reason", "stale_or_dismissed_overlay"}});
    if (ai_task_stream_id_ == stream_id) ai_task_ = core::Task();
    return;
  }
  const bool capped_before = run->run().ai_answer_capped;
  if (auto* progress = std::get_if<server::AiLookupProgress>(&event.value)) {
    run->update([&](LookupRun& r) {
      return changed_if(r.apply_ai_progress(stream->answer.apply(std::move(*progress)), event.cut), RunChange::AiText);
    });
    if (!capped_before && run->run().ai_answer_capped) log_ai_answer_capped(run->run());
    return;
  }
  stream->finished = true;
  auto& finished = std::get<LookupAiWorkerEvent::Finished>(event.value);
  if (!finished) return apply_ai_failure(run, finished.error());
  const server::AiLookupOutcome& outcome = finished.value();
  const std::string entry = outcome.definition.entry;
  run->update([&](LookupRun& r) {
    r.ai_transport = LookupAiTransport{outcome.attempt_count, outcome.retry_count};
    return changed_if(r.finish_ai_answer(ai_definition_answer(outcome.definition), event.cut),
                      RunChange::Status | RunChange::AiText);
  });
  if (!capped_before && run->run().ai_answer_capped) log_ai_answer_capped(run->run());
  emit_stage_event(log::Level::Info, "Lookup AI answer applied",
       {{"operation", "overlay_ai_lookup"}, {"entry_len", outcome.definition.entry.size()},
        {"translation_len", outcome.definition.translation.size()},
        {"alternatives_count", outcome.definition.alternatives.size()},
        {"explanation_len", outcome.definition.explanation.size()}, {"attempt_count", outcome.attempt_count},
        {"retry_count", outcome.retry_count}});
  start_ai_refined_dictionary(run, entry);
}

void LookupStages::apply_ai_failure(const RunHandle& run, const server::ServerClientError& error) {
  run->update([&](LookupRun& r) {
    (void)r.finish_ai_error(std::string(error.ai_user_message()));
    if (error.attempt_count && error.retry_count)
      r.ai_transport = LookupAiTransport{*error.attempt_count, *error.retry_count};
    return RunChange::Status | RunChange::AiText;
  });
  std::vector<log::Field> fields{{"operation", "overlay_ai_lookup"}, {"error", error.display()}};
  if (error.attempt_count && error.retry_count) {
    fields.emplace_back("attempt_count", *error.attempt_count);
    fields.emplace_back("retry_count", *error.retry_count);
  }
  emit_stage_event(log::Level::Warn, "Lookup AI answer failed", std::move(fields));
  if (is_current(run)) hand_to_history(run);
}

void LookupStages::ai_channel_closed(const std::shared_ptr<AiStream>& stream) {
  if (stream->finished) return;
  stream->finished = true;
  // The worker ended without a final result (it failed): the run must not stay "AI streaming"
  // for ever, and its chain still ends with the hand-off.
  const RunHandle& run = stream->run;
  if (!is_current_and_open(run)) return;
  run->update([](LookupRun& r) {
    return changed_if(r.finish_ai_error(std::string(kAiWorkerLostText)), RunChange::Status | RunChange::AiText);
  });
  emit_stage_event(log::Level::Warn, "Lookup AI answer failed",
       {{"operation", "overlay_ai_lookup"}, {"error", "AI worker ended without a final result"}});
  hand_to_history(run);
}

void LookupStages::start_ai_refined_dictionary(const RunHandle& run, const std::string& ai_entry) {
  if (!is_current_and_open(run)) {
    emit_stage_event(log::Level::Debug, "AI-refined dictionary lookup skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"reason", "stale_or_dismissed_overlay"}});
    return;
  }
  const LookupRun& current = run->run();
  const std::string selected = current.display_term();
  const std::vector<std::string> ids = current.dictionary_ids;
  std::optional<std::string> candidate = dictionary::ai_refined_dictionary_candidate(selected, ai_entry, ids);
  if (!candidate) {
    emit_stage_event(log::Level::Debug, "AI-refined dictionary lookup skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", current.snapshot.snapshot_id},
          {"selected_text", selected}, {"ai_entry", ai_entry}, {"reason", "no_candidate"}});
    hand_to_history(run);
    return;
  }
  const auto runtime = deps_.dictionary.dictionary_runtime();
  dictionary::DictionaryCardLookupJob job;
  if (runtime) job = runtime->lookup_cards_job(*candidate, ids);
  dictionary_task_ = core::spawn(
      deps_.background, deps_.main, [job = std::move(job)](std::stop_token stop) { return job.run(stop); },
      [this, run, selected, refined = *candidate](std::vector<DictionaryCard> cards) {
        apply_ai_refined_dictionary_cards(run, selected, refined, std::move(cards));
      });
}

void LookupStages::apply_ai_refined_dictionary_cards(const RunHandle& run, const std::string& selected_text,
                                                     const std::string& ai_entry, std::vector<DictionaryCard> cards) {
  if (!is_current_and_open(run)) {
    emit_stage_event(log::Level::Debug, "AI-refined dictionary lookup result skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"selected_text", selected_text}, {"ai_entry", ai_entry},
          {"reason", "stale_or_dismissed_overlay_after_lookup"}});
    return;
  }
  const CardCounts counts = count_cards(cards);
  const std::uint64_t snapshot_id = run->run().snapshot.snapshot_id;
  const bool replaced = run->update([&](LookupRun& r) {
    return changed_if(r.apply_ai_refined_dictionary_cards(ai_entry, std::move(cards)), RunChange::Cards);
  }) != RunChange::None;
  if (replaced) {
    emit_stage_event(log::Level::Info, "AI-refined dictionary cards applied",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", snapshot_id},
          {"selected_text", selected_text}, {"ai_entry", ai_entry}, {"found_count", counts.found},
          {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable}});
    flow_.changed();
  } else {
    emit_stage_event(log::Level::Info, "AI-refined dictionary lookup did not replace dictionary cards",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", snapshot_id},
          {"selected_text", selected_text}, {"ai_entry", ai_entry}, {"found_count", counts.found},
          {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable},
          {"reason", "dictionary_miss"}});
  }
  hand_to_history(run);
}

void LookupStages::hand_to_history(const RunHandle& run) {
  const LookupRun& current = run->run();
  // Only hotkey lookups with a real capture are history; development lookups (a mock capture)
  // and preview runs never are.
  if (current.trigger != LookupTriggerKind::Hotkey || !current.snapshot.image()) return;
  deps_.history.record_lookup(history_recording_of(current, deps_.capture.grabber->monitor_name()));
}

}  // namespace qm::lookup
