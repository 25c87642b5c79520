#include "lookup/lookup_stages.h"

#include <exception>

#include "dictionary/runtime.h"
#include "lookup/lookup_ai_request.h"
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

}  // namespace

LookupAiDispatchAdvance advance_ai_dispatch(LookupRunEntity& run, LookupAiDispatchAdvance (LookupRun::*step)()) {
  LookupAiDispatchAdvance advance{};
  run.update([&](LookupRun& r) {
    const LookupRunState before = r.state;
    advance = (r.*step)();
    return changed_if(r.state != before, RunChange::Status | RunChange::AiText);
  });
  return advance;
}

LookupStageStep skip_dictionary_stage(const LookupRun& run) {
  emit_stage_event(log::Level::Info, "Lookup dictionary cards skipped",
       {{"operation", "lookup_dictionary"}, {"snapshot_id", run.snapshot.snapshot_id},
        {"display_term", run.display_term()}, {"reason", "no_selected_word"},
        {"user_event", "No word under cursor; dictionary lookup skipped."}});
  return {.next = LookupStageNext::StartAiStage, .notify = true};
}

dictionary::DictionaryCardLookupJob dictionary_stage_job(const LookupRun& run,
                                                         const dictionary::DictionaryRuntime* runtime) {
  if (!runtime || !run.word()) return {};
  return runtime->lookup_cards_job(run.word()->term, run.dictionary_ids);
}

std::vector<DictionaryCard> run_dictionary_stage_job(const dictionary::DictionaryCardLookupJob& job,
                                                     std::uint64_t snapshot_id, const std::string& term,
                                                     std::stop_token stop) {
  const auto started = SteadyClock::now();
  auto cards = job.run(stop);
  emit_stage_event(log::Level::Debug, "Lookup dictionary worker finished",
       {{"operation", "lookup_dictionary"}, {"snapshot_id", snapshot_id}, {"term", term},
        {"card_count", cards.size()}, {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
  return cards;
}

LookupStageStep apply_dictionary_cards(LookupRunStanding standing, LookupRunEntity& run,
                                       std::vector<DictionaryCard> cards) {
  if (standing == LookupRunStanding::Stale) {
    emit_stage_event(log::Level::Info, "Lookup dictionary cards ignored",
         {{"operation", "lookup_dictionary"}, {"reason", "stale_run"},
          {"user_event", "Lookup run is unavailable for dictionary lookup."}});
    return {};
  }
  const CardCounts counts = count_cards(cards);
  run.update([&](LookupRun& r) {
    return changed_if(r.apply_dictionary_cards(std::move(cards)), RunChange::Status | RunChange::Cards);
  });
  const LookupRun& current = run.run();
  emit_stage_event(log::Level::Info, "Lookup dictionary cards applied",
       {{"operation", "lookup_dictionary"}, {"snapshot_id", current.snapshot.snapshot_id},
        {"term", current.display_term()}, {"card_count", current.cards.size()}, {"found_count", counts.found},
        {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable},
        {"state", lookup_run_state_label(current.state)}});
  return {.next = LookupStageNext::StartAiStage, .notify = true};
}

LookupStageStep advance_ai_stage(LookupRunStanding standing, LookupRunEntity& run) {
  if (standing != LookupRunStanding::CurrentOpen) return {};
  if (run.run().snapshot.context_pending) {
    emit_stage_event(log::Level::Debug, "Lookup AI stage waits for the OCR context",
         {{"operation", "overlay_ai_lookup"}, {"snapshot_id", run.run().snapshot.snapshot_id},
          {"term", run.run().display_term()}});
    return {.next = LookupStageNext::WaitForContext};
  }
  const LookupAiDispatchAdvance advance = advance_ai_dispatch(run, &LookupRun::start_external_ai_stream);
  const LookupRun& current = run.run();
  emit_stage_event(log::Level::Debug, "Lookup overlay AI dispatch state advanced",
       {{"operation", "overlay_ai_lookup"}, {"snapshot_id", current.snapshot.snapshot_id},
        {"term", current.display_term()}, {"advance", lookup_ai_dispatch_advance_label(advance)},
        {"state", lookup_run_state_label(current.state)}, {"dictionary_card_count", current.cards.size()},
        {"retry_count", current.retry_count}});
  switch (advance) {
    case LookupAiDispatchAdvance::Advanced: return {.next = LookupStageNext::StartAiStream};
    case LookupAiDispatchAdvance::WaitingForDictionary:
    case LookupAiDispatchAdvance::Complete: return {.next = LookupStageNext::HandToHistory};
  }
  return {.next = LookupStageNext::HandToHistory};
}

std::variant<LookupAiRequestPlan, LookupStageStep> plan_ai_stream(LookupRunStanding standing, LookupRunEntity& run,
                                                                   std::optional<std::string> session_token,
                                                                   std::shared_ptr<server::AiLookupService> service) {
  auto plan = lookup_ai_request_plan(run.run(), std::move(session_token), std::move(service));
  if (plan) return std::move(*plan);
  run.update([&](LookupRun& r) { return changed_if(r.finish_ai_error(plan.error().message()), RunChange::Status | RunChange::AiText); });
  emit_stage_event(log::Level::Info, "Lookup AI request skipped", {{"operation", "overlay_ai_lookup"}, {"reason", plan.error().message()}});
  if (standing == LookupRunStanding::Stale) return LookupStageStep{};
  return LookupStageStep{.next = LookupStageNext::HandToHistory};
}

void run_ai_worker(LookupAiRequestPlan plan, const server::AiLookupCancelFlag& cancel,
                   core::Sender<LookupAiWorkerEvent> sender) {
  attach_lookup_ai_image_crop(plan.request, plan.crop);
  // Called on this thread in stream order, so the answer so far needs no lock.
  auto answer = std::make_shared<LookupAiAnswerStream>();
  auto progress = [answer, progress_sender = sender](server::AiLookupProgress change) {
    (void)progress_sender.send(LookupAiWorkerEvent{stream_ai_progress(*answer, std::move(change)), false});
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


LookupStageStep apply_ai_event(LookupRunStanding standing, LookupRunEntity& run, LookupAiWorkerEvent event) {
  if (standing != LookupRunStanding::CurrentOpen) {
    emit_stage_event(log::Level::Debug, "Stopping AI lookup task before applying stream event",
         {{"operation", "overlay_ai_lookup"}, {"reason", "stale_or_dismissed_overlay"}});
    return {.next = LookupStageNext::StopAiStream};
  }
  const bool capped_before = run.run().ai_answer_capped;
  if (auto* fields = std::get_if<std::vector<LookupAiFieldUpdate>>(&event.value)) {
    run.update([&](LookupRun& r) {
      bool changed = false;
      for (LookupAiFieldUpdate& field : *fields) changed |= r.apply_ai_field(std::move(field));
      return changed_if(changed, RunChange::AiText);
    });
    if (!capped_before && run.run().ai_answer_capped) log_ai_answer_capped(run.run());
    return {};
  }
  auto& finished = std::get<LookupAiWorkerEvent::Finished>(event.value);
  if (!finished) {
    const server::ServerClientError& error = finished.error();
    run.update([&](LookupRun& r) {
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
    return {.next = LookupStageNext::HandToHistory};
  }
  const server::AiLookupOutcome& outcome = finished.value();
  std::string entry = outcome.definition.entry;
  run.update([&](LookupRun& r) {
    r.ai_transport = LookupAiTransport{outcome.attempt_count, outcome.retry_count};
    return changed_if(r.finish_ai_answer(ai_definition_answer(outcome.definition), event.cut),
                      RunChange::Status | RunChange::AiText);
  });
  if (!capped_before && run.run().ai_answer_capped) log_ai_answer_capped(run.run());
  emit_stage_event(log::Level::Info, "Lookup AI answer applied",
       {{"operation", "overlay_ai_lookup"}, {"entry_len", outcome.definition.entry.size()},
        {"translation_len", outcome.definition.translation.size()},
        {"alternatives_count", outcome.definition.alternatives.size()},
        {"explanation_len", outcome.definition.explanation.size()}, {"attempt_count", outcome.attempt_count},
        {"retry_count", outcome.retry_count}});
  return {.next = LookupStageNext::LookUpRefinedCards, .refined_entry = std::move(entry)};
}

LookupStageStep apply_ai_worker_lost(LookupRunStanding standing, LookupRunEntity& run) {
  if (standing != LookupRunStanding::CurrentOpen) return {};
  run.update([](LookupRun& r) {
    return changed_if(r.finish_ai_error(std::string(kAiWorkerLostText)), RunChange::Status | RunChange::AiText);
  });
  emit_stage_event(log::Level::Warn, "Lookup AI answer failed",
       {{"operation", "overlay_ai_lookup"}, {"error", "AI worker ended without a final result"}});
  return {.next = LookupStageNext::HandToHistory};
}

std::variant<LookupRefinedLookup, LookupStageStep> refined_lookup_of(LookupRunStanding standing, const LookupRun& run,
                                                                     const std::string& ai_entry) {
  if (standing != LookupRunStanding::CurrentOpen) {
    emit_stage_event(log::Level::Debug, "AI-refined dictionary lookup skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"reason", "stale_or_dismissed_overlay"}});
    return LookupStageStep{};
  }
  std::string selected = run.display_term();
  std::optional<std::string> candidate = dictionary::ai_refined_dictionary_candidate(selected, ai_entry, run.dictionary_ids);
  if (!candidate) {
    emit_stage_event(log::Level::Debug, "AI-refined dictionary lookup skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", run.snapshot.snapshot_id},
          {"selected_text", selected}, {"ai_entry", ai_entry}, {"reason", "no_candidate"}});
    return LookupStageStep{.next = LookupStageNext::HandToHistory};
  }
  return LookupRefinedLookup{std::move(selected), ai_entry, std::move(*candidate)};
}

LookupStageStep apply_ai_refined_dictionary_cards(LookupRunStanding standing, LookupRunEntity& run,
                                                  const LookupRefinedLookup& lookup, std::vector<DictionaryCard> cards) {
  const std::string& selected_text = lookup.selected_text;
  const std::string& ai_entry = lookup.candidate;
  if (standing != LookupRunStanding::CurrentOpen) {
    emit_stage_event(log::Level::Debug, "AI-refined dictionary lookup result skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"selected_text", selected_text}, {"ai_entry", ai_entry},
          {"reason", "stale_or_dismissed_overlay_after_lookup"}});
    return {};
  }
  const CardCounts counts = count_cards(cards);
  const std::uint64_t snapshot_id = run.run().snapshot.snapshot_id;
  const bool replaced = run.update([&](LookupRun& r) {
    return changed_if(r.apply_ai_refined_dictionary_cards(ai_entry, std::move(cards)), RunChange::Cards);
  }) != RunChange::None;
  if (replaced) {
    emit_stage_event(log::Level::Info, "AI-refined dictionary cards applied",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", snapshot_id},
          {"selected_text", selected_text}, {"ai_entry", ai_entry}, {"found_count", counts.found},
          {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable}});
  } else {
    emit_stage_event(log::Level::Info, "AI-refined dictionary lookup did not replace dictionary cards",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", snapshot_id},
          {"selected_text", selected_text}, {"ai_entry", ai_entry}, {"found_count", counts.found},
          {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable},
          {"reason", "dictionary_miss"}});
  }
  return {.next = LookupStageNext::HandToHistory, .notify = replaced};
}

std::optional<history::HistoryLookupRecording> history_hand_off(const LookupRun& run, const std::string& monitor_name) {
  if (run.trigger != LookupTriggerKind::Hotkey || !run.snapshot.image()) return std::nullopt;
  return history_recording_of(run, monitor_name);
}

}  // namespace qm::lookup
