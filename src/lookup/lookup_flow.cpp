#include "lookup/lookup_flow.h"

#include <exception>
#include <limits>

#include "dictionary/runtime.h"
#include "log/log.h"
#include "lookup/lookup_capture.h"
#include "lookup/lookup_geometry.h"
#include "qm/capture.h"

namespace qm::lookup {
namespace {

constexpr std::string_view kTarget = "quimbral_desktop_vexa::lookup::flow";
// The capture worker's clock is not the UI's; these stay the process's real time.
using SteadyClock = std::chrono::steady_clock;

void emit(log::Level level, std::string_view message, std::vector<log::Field> fields) {
  log::write_event({level, std::string(kTarget), std::string(message), std::move(fields)});
}

std::uint64_t whole_ms(SteadyClock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t whole_ms(double ms) { return ms > 0 ? static_cast<std::uint64_t>(ms) : 0; }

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

void add_snapshot_fields(std::vector<log::Field>& fields, const LookupTriggerSnapshot& snapshot) {
  fields.emplace_back("snapshot_id", snapshot.snapshot_id);
  fields.emplace_back("term", snapshot.display_term());
  fields.emplace_back("capture_kind", capture_kind_label(snapshot.capture));
  fields.emplace_back("capture_width", capture_width(snapshot.capture));
  fields.emplace_back("capture_height", capture_height(snapshot.capture));
  if (snapshot.permission_error) fields.emplace_back("permission_error", *snapshot.permission_error);
}

// A capture that threw: the run opens without a word and says why, like any capture failure.
LookupCaptureOutcome failed_capture(std::uint64_t snapshot_id, double x, double y, std::string reason) {
  LookupCaptureOutcome out;
  out.snapshot_id = snapshot_id;
  out.cursor = {x, y};
  out.candidate = LookupNoWord{std::string(kNoWordDisplayText), std::string(kCaptureUnavailableLabel), reason};
  out.permission_error = reason;
  out.capture = LookupMockPreview{320, 180, std::move(reason)};
  return out;
}

// Once per run, when its AI answer is first cut to the caps.
void log_ai_answer_capped(const LookupRun& run) {
  emit(log::Level::Warn, "Lookup AI answer capped",
       {{"operation", "overlay_ai_lookup"}, {"snapshot_id", run.snapshot.snapshot_id}, {"term", run.display_term()},
        {"entry_cap", kAiAnswerCaps.entry}, {"translation_cap", kAiAnswerCaps.translation},
        {"alternatives_cap", kAiAnswerCaps.alternatives}, {"explanation_cap", kAiAnswerCaps.explanation},
        {"answer_cap", kAiAnswerCaps.whole}});
}

}  // namespace

struct LookupFlow::AiStream {
  RunHandle run;
  server::AiLookupCancelFlag cancel;  // the flow's flag as it was when the stream started
  LookupAiAnswerAccumulator answer;
  bool finished = false;  // the final event, or the staleness stop, was handled
};

LookupFlow::LookupFlow(core::Executor& main, std::shared_ptr<settings::SettingsStore> settings,
                       std::shared_ptr<dictionary::DictionaryStore> dictionary,
                       std::shared_ptr<history::HistoryService> history, std::shared_ptr<account::AccountStore> account,
                       std::shared_ptr<server::ServerStore> server, std::shared_ptr<startup::Startup> startup)
    : Observable(main),
      settings_(std::move(settings)),
      dictionary_(std::move(dictionary)),
      history_(std::move(history)),
      account_(std::move(account)),
      server_(std::move(server)),
      startup_(std::move(startup)),
      events_(main),
      main_(main) {}

LookupFlow::~LookupFlow() {
  // Workers still inside a service call stop at their next look at the flag.
  cancel_flag_->store(true);
}

void LookupFlow::set_capture_services(std::shared_ptr<platform::LookupServices> services, core::Executor& capture_worker) {
  services_ = std::move(services);
  capture_worker_ = &capture_worker;
  capture_ = std::make_shared<capture::ScreenCapture>(*services_->displays, *services_->grabber, log_display_refresh);
}

void LookupFlow::set_ports(LookupFlowPorts ports) { ports_ = std::move(ports); }

void LookupFlow::activate() {
  if (activated_) return;
  activated_ = true;
  startup_observer_ = startup_->observe([this] { warm_up_when_ready(); });
  warm_up_when_ready();
  HotkeyBinding::Sources sources;
  sources.settings = settings_.get();
  sources.hotkey = [settings = settings_.get()] { return settings->settings().hotkey; };
  sources.startup = startup_.get();
  sources.stage = [startup = startup_.get()] { return startup->stage().kind(); };
  sources.trigger = [this](double x, double y) { trigger_hotkey_lookup(x, y); };
  sources.changed = [this] { notify(); };
  // A copy: the development lookup reads the same pointer after the binding has started.
  hotkey_binding_ = std::make_unique<HotkeyBinding>(main_executor(), std::move(sources), hotkey_services_);
  hotkey_binding_->activate();
}

std::optional<std::string> LookupFlow::hotkey_failure_notice() const {
  if (!hotkey_binding_ || !hotkey_binding_->failure()) return std::nullopt;
  return lookup::hotkey_failure_notice(*hotkey_binding_->failure());
}

void LookupFlow::warm_up_when_ready() {
  if (warmed_up_ || !startup_->is_ready()) return;
  warmed_up_ = true;
  if (capture_ && capture_worker_) {
    // On the capture worker: its connection, segment and engine are the ones lookups use.
    warm_up_task_ = core::spawn(
        *capture_worker_, main_,
        [capture = capture_, services = services_](std::stop_token stop) {
          const auto started = SteadyClock::now();
          warm_screen_capture(*capture);
          if (services->warm_up_recognizer) services->warm_up_recognizer(stop);
          if (stop.stop_requested()) return;
          emit(log::Level::Info, "Lookup capture and recognition warmed",
               {{"operation", "lookup_warmup"}, {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
        },
        [] {});
  }
  if (ports_.overlay)
    overlay_warm_up_task_ = core::spawn_after(main_, kOverlayWarmUpDelay, [overlay = ports_.overlay] { overlay->warm_up(); });
  const auto runtime = dictionary_ ? dictionary_->dictionary_runtime() : nullptr;
  if (!runtime || (!ports_.background && !capture_worker_)) return;
  const dictionary::DictionaryCardLookupJob job =
      runtime->lookup_cards_job({}, settings_->snapshot().lookup().dictionary_card_order);
  pack_warm_up_task_ = core::spawn(
      background(), main_,
      [job](std::stop_token stop) {
        const auto started = SteadyClock::now();
        const std::size_t opened = job.open_packs_once(stop);
        if (stop.stop_requested()) return;
        emit(log::Level::Info, "Selected dictionary packs warmed",
             {{"operation", "lookup_warmup"}, {"pack_count", job.packs.size()}, {"opened_count", opened},
              {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
      },
      [] {});
}

void LookupFlow::stop_background_work() {
  warm_up_task_.cancel();
  pack_warm_up_task_.cancel();
  overlay_warm_up_task_.cancel();
  cancel_run_tasks();
}

std::uint64_t LookupFlow::take_snapshot_id() {
  const std::uint64_t id = next_snapshot_id_;
  if (next_snapshot_id_ < std::numeric_limits<std::uint64_t>::max()) ++next_snapshot_id_;
  return id;
}

void LookupFlow::raise_and_replace_cancel_flag() {
  cancel_flag_->store(true);
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
}

void LookupFlow::cancel_run_tasks() {
  active_snapshot_id_.reset();
  raise_and_replace_cancel_flag();
  overlay_wait_task_ = core::Task();
  overlay_wait_timeout_ = core::Task();
  capture_task_ = core::Task();
  dictionary_task_ = core::Task();
  ai_task_ = core::Task();
}

void LookupFlow::trigger_hotkey_lookup(double x, double y) {
  if (!startup_->is_ready()) {
    emit(log::Level::Info, "Lookup trigger skipped",
         {{"operation", "lookup_trigger"}, {"trigger", "hotkey"}, {"reason", "startup_not_ready"},
          {"user_event", "Hotkey ignored until startup is Ready."}});
    notify();
    return;
  }
  // A lookup makes the engines it needs itself, so the rest of a warm-up still queued or running
  // on the capture worker would only delay it; its overlay warms the drawing by being drawn.
  warm_up_task_.cancel();
  overlay_warm_up_task_.cancel();
  // Read before anything changes: closing the overlay may hand the focus back to another window.
  std::optional<source_context::SourceContext> source;
  if (services_ && services_->source_context)
    source = platform::current_source_context(*services_->source_context, std::chrono::milliseconds(150));
  cancel_run_tasks();
  std::optional<core::Receiver<LookupOverlayClosed>> closed;
  if (open_overlay_) {
    OpenLookupOverlay previous = std::move(*open_overlay_);
    open_overlay_.reset();
    if (previous.window) previous.window->close();
    closed.emplace(std::move(previous.closed));
  }
  const bool closing_overlay_active = closed.has_value();
  const std::uint64_t snapshot_id = take_snapshot_id();
  active_snapshot_id_ = snapshot_id;
  active_run_.reset();
  const std::string cursor = format_cursor({x, y});
  emit(log::Level::Info, "Lookup trigger requested",
       {{"operation", "lookup_trigger"}, {"trigger", "hotkey"}, {"snapshot_id", snapshot_id}, {"cursor", cursor},
        {"capture_enabled", capture_enabled_}, {"closing_overlay_active", closing_overlay_active},
        {"user_event", "Preparing lookup snapshot #" + std::to_string(snapshot_id) + " at " + cursor + "."}});
  spawn_lookup_task(std::move(closed), std::move(source), snapshot_id, x, y, closing_overlay_active);
  notify();
}

void LookupFlow::spawn_lookup_task(std::optional<core::Receiver<LookupOverlayClosed>> closed,
                                   std::optional<source_context::SourceContext> source, std::uint64_t snapshot_id,
                                   double x, double y, bool closing_overlay_active) {
  emit(log::Level::Info, "Lookup task started",
       {{"operation", "lookup_capture"}, {"snapshot_id", snapshot_id}, {"cursor", format_cursor({x, y})},
        {"capture_enabled", capture_enabled_}, {"closing_overlay_active", closing_overlay_active}});
  if (!closed) {
    start_capture(std::move(source), snapshot_id, x, y);
    return;
  }
  // The closed signal (or its dropped sender) and the time-out race; the first one starts the
  // capture and drops the other, so the capture starts exactly once.
  auto gone = [this, source, snapshot_id, x, y] {
    emit(log::Level::Debug, "Previous lookup overlay closed before capture", {{"operation", "lookup_capture"}});
    overlay_wait_timeout_ = core::Task();
    overlay_wait_task_ = core::Task();
    start_capture(source, snapshot_id, x, y);
  };
  overlay_wait_task_ = core::listen(
      main_, std::move(*closed), [gone](LookupOverlayClosed) { gone(); }, [gone] { gone(); });
  overlay_wait_timeout_ = core::spawn_after(main_, kOverlayCloseWait, [this, source, snapshot_id, x, y] {
    emit(log::Level::Warn, "Previous lookup overlay was still visible before capture",
         {{"operation", "lookup_capture"}, {"close_wait_timeout_ms", kOverlayCloseWait.count()}});
    overlay_wait_task_ = core::Task();
    start_capture(source, snapshot_id, x, y);
  });
}

void LookupFlow::start_capture(std::optional<source_context::SourceContext> source, std::uint64_t snapshot_id,
                               double x, double y) {
  if (!capture_ || !capture_worker_) {
    // Nothing can capture (tests and tools without the services): no snapshot will come, so the
    // id is not kept waiting.
    active_snapshot_id_.reset();
    return;
  }
  capture_task_ = core::spawn(
      *capture_worker_, main_,
      [capture = capture_, services = services_, source, snapshot_id, x, y](std::stop_token stop) {
        const auto started = SteadyClock::now();
        LookupCaptureOutcome outcome;
        try {
          outcome = capture_and_recognize_lookup(snapshot_id, x, y, capture.get(), *services->recognizer, {}, stop);
        } catch (const std::exception& error) {
          outcome = failed_capture(snapshot_id, x, y, std::string("Screen capture failed: ") + error.what());
        }
        LookupTriggerSnapshot snapshot = LookupTriggerSnapshot::from_capture(std::move(outcome), source);
        std::vector<log::Field> fields{{"operation", "lookup_capture"}};
        add_snapshot_fields(fields, snapshot);
        fields.emplace_back("lookup_ms", whole_ms(SteadyClock::now() - started));
        // The figures the run's timeline holds, in whole milliseconds from the capture's start.
        const LookupCaptureTimings& t = snapshot.timings;
        fields.emplace_back("capture_ms", whole_ms(t.capture_ms));
        fields.emplace_back("word_ms", whole_ms(t.word_ms));
        fields.emplace_back("recognition_ms", whole_ms(t.recognition_ms));
        emit(log::Level::Info, "Lookup task finished", std::move(fields));
        return snapshot;
      },
      [this](LookupTriggerSnapshot snapshot) { open_hotkey_lookup_snapshot(std::move(snapshot)); });
}

void LookupFlow::open_hotkey_lookup_snapshot(LookupTriggerSnapshot snapshot) {
  if (active_snapshot_id_ != snapshot.snapshot_id) {
    std::vector<log::Field> fields{{"operation", "lookup_snapshot"}, {"snapshot_id", snapshot.snapshot_id}};
    if (active_snapshot_id_) fields.emplace_back("active_snapshot_id", *active_snapshot_id_);
    fields.emplace_back("reason", "stale_snapshot");
    emit(log::Level::Info, "Lookup snapshot ignored", std::move(fields));
    return;
  }
  active_snapshot_id_.reset();
  std::vector<log::Field> fields{{"operation", "lookup_snapshot"}};
  add_snapshot_fields(fields, snapshot);
  emit(log::Level::Info, "Lookup trigger snapshot ready", std::move(fields));
  const std::string user_event = "Captured lookup from " + snapshot.debug_summary() + ".";
  const LookupRunState initial = snapshot.word_candidate.word() ? LookupRunState::Loading : LookupRunState::NoWord;
  (void)open_run(LookupRun::make(LookupTriggerKind::Hotkey, std::move(snapshot), initial), user_event);
}

LookupFlow::RunHandle LookupFlow::open_run(LookupRun run, const std::string& user_event) {
  // Read once per run: later settings changes do not reach a run that has started.
  run = apply_lookup_preferences(settings_->snapshot().lookup(), std::move(run));
  const platform::PointF cursor = run.snapshot.cursor;
  std::optional<platform::RectF> display = capture_ ? capture_->display_bounds_containing(cursor.x, cursor.y) : std::nullopt;
  run.overlay_frame = lookup_overlay_frame_anchored({cursor.x, cursor.y, 0, 0}, display.value_or(kFallbackDisplay));
  const platform::RectF& frame = run.overlay_frame;
  emit(log::Level::Info, "Lookup overlay window requested",
       {{"operation", "overlay_open"}, {"user_event", user_event}, {"trigger", lookup_trigger_label(run.trigger)},
        {"snapshot_id", run.snapshot.snapshot_id}, {"term", run.display_term()},
        {"state", lookup_run_state_label(run.state)}, {"frame_x", frame.x}, {"frame_y", frame.y},
        {"frame_width", frame.width}, {"frame_height", frame.height},
        {"overlay_open_count", overlay_open_count_ + 1}});
  auto entity = std::make_shared<LookupRunEntity>(main_, std::move(run));
  active_run_ = entity;
  events_.publish(LookupFlowEvent{entity});
  // The dictionary stage runs on its worker while the window maps: cards that are ready before
  // the window's first paint are in it, later ones fill its cards block in place. Its reply comes
  // on a later turn, when the window is open.
  const bool has_word = entity->run().word() != nullptr;
  if (has_word) start_dictionary_lookup(entity);
  // The window opens now, so that the stages that follow see it open.
  if (ports_.overlay) {
    open_overlay_ = ports_.overlay->open_lookup_overlay_window(weak_from_this(), entity);
    ++overlay_open_count_;
  }
  notify();
  // Without a word the stage is skipped at once, and the AI stage that follows needs the window.
  if (!has_word) start_dictionary_lookup(entity);
  return entity;
}

void LookupFlow::open_lookup_overlay() {
  if (startup_->is_ready()) return trigger_development_lookup();
  emit(log::Level::Info, "Development lookup ignored before startup is ready",
       {{"operation", "lookup_trigger"}, {"reason", "startup_not_ready"},
        {"user_event", "Lookup ignored until startup is Ready."}});
}

void LookupFlow::trigger_development_lookup() {
  std::optional<platform::PointerPoint> pointer =
      hotkey_services_.pointer ? hotkey_services_.pointer->current() : std::nullopt;
  const platform::PointerPoint at = pointer.value_or(platform::PointerPoint{820.0, 180.0});
  cancel_run_tasks();
  const std::uint64_t snapshot_id = take_snapshot_id();
  LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = LookupWordCandidate::make("account", "Mocked at snapshot boundary");
  snapshot.capture = LookupMockPreview{320, 180, "OCR is mocked at the snapshot boundary."};
  if (services_ && services_->source_context)
    snapshot.source_context = platform::current_source_context(*services_->source_context, std::chrono::milliseconds(150));
  snapshot.snapshot_id = snapshot_id;
  snapshot.cursor = {at.x, at.y};
  emit(log::Level::Info, "Development lookup trigger requested",
       {{"operation", "lookup_trigger"}, {"trigger", "debug_preview"}, {"snapshot_id", snapshot_id},
        {"cursor", format_cursor(snapshot.cursor)}, {"term", "account"}});
  const std::string user_event = "Opened development lookup run from " + snapshot.debug_summary() + ".";
  (void)open_run(LookupRun::make(LookupTriggerKind::Hotkey, std::move(snapshot), LookupRunState::Loading), user_event);
}

void LookupFlow::start_dictionary_lookup(const RunHandle& run) {
  if (!is_current(run)) return;
  const LookupRun& current = run->run();
  if (!current.word()) {
    emit(log::Level::Info, "Lookup dictionary cards skipped",
         {{"operation", "lookup_dictionary"}, {"snapshot_id", current.snapshot.snapshot_id},
          {"display_term", current.display_term()}, {"reason", "no_selected_word"},
          {"user_event", "No word under cursor; dictionary lookup skipped."}});
    notify();
    start_ai_stage(run);
    return;
  }
  const std::string term = current.word()->term;
  const std::uint64_t snapshot_id = current.snapshot.snapshot_id;
  const auto runtime = dictionary_ ? dictionary_->dictionary_runtime() : nullptr;
  dictionary::DictionaryCardLookupJob job;
  if (runtime) job = runtime->lookup_cards_job(term, current.dictionary_ids);
  dictionary_task_ = core::spawn(
      background(), main_,
      [job = std::move(job), snapshot_id, term](std::stop_token stop) {
        const auto started = SteadyClock::now();
        auto cards = job.run(stop);
        emit(log::Level::Debug, "Lookup dictionary worker finished",
             {{"operation", "lookup_dictionary"}, {"snapshot_id", snapshot_id}, {"term", term},
              {"card_count", cards.size()}, {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
        return cards;
      },
      [this, run](std::vector<DictionaryCard> cards) { apply_dictionary_cards(run, std::move(cards)); });
}

void LookupFlow::apply_dictionary_cards(const RunHandle& run, std::vector<DictionaryCard> cards) {
  if (!is_current(run)) {
    emit(log::Level::Info, "Lookup dictionary cards ignored",
         {{"operation", "lookup_dictionary"}, {"reason", "stale_run"},
          {"user_event", "Lookup run is unavailable for dictionary lookup."}});
    return;
  }
  const CardCounts counts = count_cards(cards);
  run->update([&](LookupRun& r) {
    return changed_if(r.apply_dictionary_cards(std::move(cards)), RunChange::Status | RunChange::Cards);
  });
  const LookupRun& current = run->run();
  emit(log::Level::Info, "Lookup dictionary cards applied",
       {{"operation", "lookup_dictionary"}, {"snapshot_id", current.snapshot.snapshot_id},
        {"term", current.display_term()}, {"card_count", current.cards.size()}, {"found_count", counts.found},
        {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable},
        {"state", lookup_run_state_label(current.state)}});
  notify();
  start_ai_stage(run);
}

void LookupFlow::start_ai_stage(const RunHandle& run) {
  if (!is_current_and_open(run)) return;
  LookupAiDispatchAdvance advance{};
  run->update([&](LookupRun& r) {
    const LookupRunState before = r.state;
    advance = r.start_external_ai_stream();
    return changed_if(r.state != before, RunChange::Status | RunChange::AiText);
  });
  const LookupRun& current = run->run();
  emit(log::Level::Debug, "Lookup overlay AI dispatch state advanced",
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

void LookupFlow::start_ai_stream(const RunHandle& run) {
  std::optional<std::string> token = ports_.session ? ports_.session->session_token() : std::nullopt;
  auto plan = lookup_ai_request_plan(run->run(), std::move(token), ports_.ai);
  if (!plan) {
    run->update([&](LookupRun& r) { return changed_if(r.finish_ai_error(plan.error()), RunChange::Status | RunChange::AiText); });
    emit(log::Level::Info, "Lookup AI request skipped", {{"operation", "overlay_ai_lookup"}, {"reason", plan.error()}});
    if (is_current(run)) hand_to_history(run);
    return;
  }
  auto stream = std::make_shared<AiStream>();
  stream->run = run;
  stream->cancel = cancel_flag_;
  const std::uint64_t stream_id = ++ai_stream_ids_;
  auto [sender, receiver] = core::make_channel<LookupAiWorkerEvent>();
  ai_task_ = core::listen(
      main_, std::move(receiver),
      [this, stream, stream_id](LookupAiWorkerEvent event) { apply_ai_event(stream, stream_id, std::move(event)); },
      [this, stream] { ai_channel_closed(stream); });
  ai_task_stream_id_ = stream_id;
  // The worker is not a task of the flow: dropping the stream does not stop it, the cancel flag
  // does, inside the service call.
  background().post([plan = std::move(*plan), cancel = stream->cancel, sender = std::move(sender)]() mutable {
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
        result.emplace(plan.service->define_ai_lookup(std::move(plan.session_token), std::move(plan.request), cancel,
                                                      progress));
      } catch (const std::exception& error) {
        // No final result goes out: the stream task sees the channel close without one.
        emit(log::Level::Warn, "AI lookup worker failed", {{"operation", "overlay_ai_lookup"}, {"error", error.what()}});
      }
    }
    if (result) {
      const bool cut = *result && cap_ai_definition(result->value().definition);
      (void)sender.send(LookupAiWorkerEvent{std::move(*result), cut});
    }
  });
}

void LookupFlow::apply_ai_event(const std::shared_ptr<AiStream>& stream, std::uint64_t stream_id,
                                LookupAiWorkerEvent event) {
  if (stream->finished) return;
  const RunHandle& run = stream->run;
  if (!is_current_and_open(run)) {
    stream->finished = true;
    stream->cancel->store(true);
    emit(log::Level::Debug, "Stopping AI lookup task before applying stream event",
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
  if (!finished) {
    const server::ServerClientError& error = finished.error();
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
    emit(log::Level::Warn, "Lookup AI answer failed", std::move(fields));
    if (is_current(run)) hand_to_history(run);
    return;
  }
  const server::AiLookupOutcome& outcome = finished.value();
  const std::string entry = outcome.definition.entry;
  run->update([&](LookupRun& r) {
    r.ai_transport = LookupAiTransport{outcome.attempt_count, outcome.retry_count};
    return changed_if(r.finish_ai_answer(ai_definition_answer(outcome.definition), event.cut),
                      RunChange::Status | RunChange::AiText);
  });
  if (!capped_before && run->run().ai_answer_capped) log_ai_answer_capped(run->run());
  emit(log::Level::Info, "Lookup AI answer applied",
       {{"operation", "overlay_ai_lookup"}, {"entry_len", outcome.definition.entry.size()},
        {"translation_len", outcome.definition.translation.size()},
        {"alternatives_count", outcome.definition.alternatives.size()},
        {"explanation_len", outcome.definition.explanation.size()}, {"attempt_count", outcome.attempt_count},
        {"retry_count", outcome.retry_count}});
  start_ai_refined_dictionary(run, entry);
}

void LookupFlow::ai_channel_closed(const std::shared_ptr<AiStream>& stream) {
  if (stream->finished) return;
  stream->finished = true;
  // The worker ended without a final result (it failed): the run must not stay "AI streaming"
  // for ever, and its chain still ends with the hand-off.
  const RunHandle& run = stream->run;
  if (!is_current_and_open(run)) return;
  run->update([](LookupRun& r) {
    return changed_if(r.finish_ai_error(std::string(kAiWorkerLostText)), RunChange::Status | RunChange::AiText);
  });
  emit(log::Level::Warn, "Lookup AI answer failed",
       {{"operation", "overlay_ai_lookup"}, {"error", "AI worker ended without a final result"}});
  hand_to_history(run);
}

void LookupFlow::start_ai_refined_dictionary(const RunHandle& run, const std::string& ai_entry) {
  if (!is_current_and_open(run)) {
    emit(log::Level::Debug, "AI-refined dictionary lookup skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"reason", "stale_or_dismissed_overlay"}});
    return;
  }
  const LookupRun& current = run->run();
  const std::string selected = current.display_term();
  const std::vector<std::string> ids = current.dictionary_ids;
  std::optional<std::string> candidate = dictionary::ai_refined_dictionary_candidate(selected, ai_entry, ids);
  if (!candidate) {
    emit(log::Level::Debug, "AI-refined dictionary lookup skipped",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", current.snapshot.snapshot_id},
          {"selected_text", selected}, {"ai_entry", ai_entry}, {"reason", "no_candidate"}});
    hand_to_history(run);
    return;
  }
  const auto runtime = dictionary_ ? dictionary_->dictionary_runtime() : nullptr;
  dictionary::DictionaryCardLookupJob job;
  if (runtime) job = runtime->lookup_cards_job(*candidate, ids);
  dictionary_task_ = core::spawn(
      background(), main_, [job = std::move(job)](std::stop_token stop) { return job.run(stop); },
      [this, run, selected, refined = *candidate](std::vector<DictionaryCard> cards) {
        apply_ai_refined_dictionary_cards(run, selected, refined, std::move(cards));
      });
}

void LookupFlow::apply_ai_refined_dictionary_cards(const RunHandle& run, const std::string& selected_text,
                                                   const std::string& ai_entry, std::vector<DictionaryCard> cards) {
  if (!is_current_and_open(run)) {
    emit(log::Level::Debug, "AI-refined dictionary lookup result skipped",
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
    emit(log::Level::Info, "AI-refined dictionary cards applied",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", snapshot_id},
          {"selected_text", selected_text}, {"ai_entry", ai_entry}, {"found_count", counts.found},
          {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable}});
    notify();
  } else {
    emit(log::Level::Info, "AI-refined dictionary lookup did not replace dictionary cards",
         {{"operation", "lookup_ai_refined_dictionary"}, {"snapshot_id", snapshot_id},
          {"selected_text", selected_text}, {"ai_entry", ai_entry}, {"found_count", counts.found},
          {"not_found_count", counts.not_found}, {"unavailable_count", counts.unavailable},
          {"reason", "dictionary_miss"}});
  }
  hand_to_history(run);
}

void LookupFlow::hand_to_history(const RunHandle& run) {
  const LookupRun& current = run->run();
  // Only hotkey lookups with a real capture are history; development lookups (a mock capture)
  // and preview runs never are.
  if (current.trigger != LookupTriggerKind::Hotkey || !current.snapshot.image()) return;
  if (ports_.history) ports_.history->record_lookup(current);
}

void LookupFlow::retry_lookup(const RunHandle& run) {
  if (!is_current_and_open(run)) return;
  raise_and_replace_cancel_flag();
  dictionary_task_ = core::Task();
  ai_task_ = core::Task();
  run->update([](LookupRun& r) {
    r.restart_from_snapshot();
    return RunChange::All;
  });
  const LookupRun& current = run->run();
  emit(log::Level::Info, "Lookup overlay retry clicked",
       {{"operation", "overlay_retry"}, {"snapshot_id", current.snapshot.snapshot_id},
        {"term", current.display_term()}, {"trigger", lookup_trigger_label(current.trigger)},
        {"state", lookup_run_state_label(current.state)}, {"retry_count", current.retry_count}});
  start_dictionary_lookup(run);
}

void LookupFlow::request_direct_ai(const RunHandle& run) {
  if (!is_current_and_open(run)) return;
  LookupAiDispatchAdvance advance{};
  run->update([&](LookupRun& r) {
    const LookupRunState before = r.state;
    advance = r.request_direct_ai_assistance();
    return changed_if(r.state != before, RunChange::Status | RunChange::AiText);
  });
  // Only a run that moves on to a request gets a fresh flag: a second click while the first
  // request starts leaves the run as it is and must not cancel that request.
  if (advance == LookupAiDispatchAdvance::Advanced) raise_and_replace_cancel_flag();
  const LookupRun& current = run->run();
  emit(log::Level::Info, "Lookup overlay direct AI clicked",
       {{"operation", "overlay_direct_ai"}, {"snapshot_id", current.snapshot.snapshot_id},
        {"term", current.display_term()}, {"trigger", lookup_trigger_label(current.trigger)},
        {"state", lookup_run_state_label(current.state)}, {"advance", lookup_ai_dispatch_advance_label(advance)},
        {"retry_count", current.retry_count}});
  switch (advance) {
    case LookupAiDispatchAdvance::Advanced: start_ai_stream(run); return;
    case LookupAiDispatchAdvance::WaitingForDictionary:
    case LookupAiDispatchAdvance::Complete: return;
  }
}

void LookupFlow::copy_run_result(const RunHandle& run) {
  if (!run) return;
  const std::string payload = run->run().copy_payload();
  const std::string_view label =
      platform::copy_outcome_label(platform::copy_text_to_clipboard(ports_.clipboard.get(), payload).kind);
  run->update([&](LookupRun& r) {
    if (label == "copied")
      r.copy_status = {LookupCopyStatus::Kind::Copied, {}};
    else if (label == "read-back-unavailable")
      r.copy_status = {LookupCopyStatus::Kind::Failed, "clipboard text was unavailable"};
    else
      r.copy_status = {LookupCopyStatus::Kind::Failed, "clipboard read-back differed"};
    return RunChange::Copy;
  });
  const LookupRun& current = run->run();
  emit(log::Level::Info, "Lookup overlay copy clicked",
       {{"operation", "overlay_copy"}, {"snapshot_id", current.snapshot.snapshot_id}, {"term", current.display_term()},
        {"trigger", lookup_trigger_label(current.trigger)}, {"state", lookup_run_state_label(current.state)},
        {"payload_bytes", payload.size()}, {"retry_count", current.retry_count}, {"copy_result", label}});
}

void LookupFlow::sign_in() {
  if (ports_.session) ports_.session->sign_in();
}

void LookupFlow::overlay_dismissed(LookupOverlayWindowId window, LookupOverlayDismissReason reason) {
  const std::string_view label = lookup_overlay_dismiss_reason_label(reason);
  if (!open_overlay_ || !open_overlay_->window || open_overlay_->window->id() != window) {
    emit(log::Level::Info, "Stale lookup overlay dismiss ignored",
         {{"operation", "overlay_dismiss"}, {"reason", label}, {"ignored", true}});
    return;
  }
  open_overlay_.reset();
  cancel_flag_->store(true);  // replaced only by the next trigger
  dictionary_task_ = core::Task();
  ai_task_ = core::Task();
  if (active_run_) {
    const LookupRun& current = active_run_->run();
    emit(log::Level::Info, "Lookup overlay dismissed",
         {{"operation", "overlay_dismiss"}, {"snapshot_id", current.snapshot.snapshot_id},
          {"term", current.display_term()}, {"reason", label}, {"state", lookup_run_state_label(current.state)},
          {"user_event", "Lookup overlay dismissed by " + std::string(label) + "."}});
  }
  notify();
}

}  // namespace qm::lookup
