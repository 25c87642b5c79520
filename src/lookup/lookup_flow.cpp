#include "lookup/lookup_flow.h"

#include <exception>
#include <stop_token>

#include "dictionary/headword_probe.h"
#include "dictionary/runtime.h"
#include "lookup/lookup_capture.h"
#include "lookup/lookup_flow_log.h"
#include "lookup/lookup_geometry.h"
#include "lookup/lookup_history.h"
#include "qm/capture.h"
#include "qm/language.h"

namespace qm::lookup {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto emit = emit_flow_event;

void add_snapshot_fields(std::vector<log::Field>& fields, const LookupTriggerSnapshot& snapshot) {
  for (log::Field& field : lookup_snapshot_fields(snapshot)) fields.push_back(std::move(field));
}

// The copy status a run shows for the clipboard's answer.
LookupCopyStatus copy_status_of(platform::ClipboardCopyOutcome::Kind kind) {
  switch (kind) {
    case platform::ClipboardCopyOutcome::Kind::Copied: return {LookupCopyStatus::Kind::Copied, {}};
    case platform::ClipboardCopyOutcome::Kind::ReadBackUnavailable:
      return {LookupCopyStatus::Kind::Failed, "clipboard text was unavailable"};
    case platform::ClipboardCopyOutcome::Kind::ReadBackMismatch: break;
  }
  return {LookupCopyStatus::Kind::Failed, "clipboard read-back differed"};
}

}  // namespace

LookupFlow::LookupFlow(LookupFlowDeps deps)
    : Observable(deps.main),
      deps_(deps),
      capture_(std::make_shared<capture::ScreenCapture>(*deps.capture.displays, *deps.capture.grabber,
                                                        log_display_refresh)) {}

LookupFlow::~LookupFlow() {
  // Workers still inside a service call stop at their next look at the flag.
  cancel_flag_->store(true);
  // The overlay host outlives the flow (boot releases it last); a closed window never calls its
  // commands again, so nothing reaches this flow once it is gone.
  if (open_overlay_ && open_overlay_->window) open_overlay_->window->close();
}

void LookupFlow::activate() {
  if (activated_) return;
  activated_ = true;
  startup_observer_ = deps_.startup.observe([this] { warm_up_when_ready(); });
  settings_observer_ = deps_.settings.observe([this] { warm_up_reading_language(); });
  warm_up_when_ready();
}

void LookupFlow::warm_up_when_ready() {
  if (warmed_up_ || !deps_.startup.is_ready()) return;
  warmed_up_ = true;
  // On the capture worker: its connection, segment and engine are the ones lookups use. The
  // engines are the saved reading language's; English has its own warm-up, as before.
  warmed_language_ = recognition_language_for(deps_.settings.snapshot().lookup().source_language);
  warm_up_task_ = core::spawn(
      deps_.capture_worker, deps_.main,
      [capture = capture_, &services = deps_.capture, language = warmed_language_](std::stop_token stop) {
        const auto started = SteadyClock::now();
        warm_screen_capture(*capture);
        if (language != kRecognitionLanguage) {
          if (auto warmed = services.recognizer->warm_language(language, stop); !warmed)
            emit(log::Level::Warn, "Text recognition warm-up failed",
                 {{"operation", "lookup_warmup"}, {"language", language}, {"error", warmed.error().display}});
        } else if (services.warm_up_recognizer) {
          services.warm_up_recognizer(stop);
        }
        if (stop.stop_requested()) return;
        emit(log::Level::Info, "Lookup capture and recognition warmed",
             {{"operation", "lookup_warmup"}, {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
      },
      [] {});
  // On the main thread, where each trigger reads it: the reader's first read opens its own
  // connection to the display, which the first hotkey would otherwise wait for.
  overlay_warm_up_task_ = core::spawn_after(
      deps_.main, kOverlayWarmUpDelay, [&overlay = deps_.overlay, &source = *deps_.capture.source_context] {
        (void)platform::current_source_context(source, std::chrono::milliseconds(150));
        overlay.warm_up();
      });
  warm_up_selected_packs();
}

void LookupFlow::warm_up_reading_language() {
  if (!warmed_up_) return;  // the first Ready warms the saved language itself
  const std::string language = recognition_language_for(deps_.settings.snapshot().lookup().source_language);
  if (language == warmed_language_) return;
  warmed_language_ = language;
  // Queued on the capture worker, so it runs between lookups; a change before it is done replaces
  // it (its stop is requested) and the next language is warmed instead.
  language_warm_up_task_ = core::spawn(
      deps_.capture_worker, deps_.main,
      [&recognizer = *deps_.capture.recognizer, language](std::stop_token stop) {
        const auto started = SteadyClock::now();
        auto warmed = recognizer.warm_language(language, stop);
        if (stop.stop_requested()) return;
        if (!warmed) {
          emit(log::Level::Warn, "Text recognition warm-up failed",
               {{"operation", "lookup_warmup"}, {"language", language}, {"error", warmed.error().display}});
          return;
        }
        emit(log::Level::Info, "Text recognition warmed for the reading language",
             {{"operation", "lookup_warmup"}, {"language", language},
              {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
      },
      [] {});
}

// At the lowest priority, giving way to every card job (dictionary/card_reader.h): a lookup never
// waits for it. Packs checked in full at an earlier start have only their forms index read. A
// hotkey stops it (its stop is requested) and the opened run starts it again, until one warm-up
// has gone through to its end; what an earlier one did is not done again.
void LookupFlow::warm_up_selected_packs() {
  const auto runtime = deps_.dictionary.dictionary_runtime();
  if (!runtime) return;
  const dictionary::DictionaryCardLookupJob job =
      runtime->lookup_cards_job({}, deps_.settings.snapshot().lookup().dictionary_card_order);
  pack_warm_up_task_ = core::spawn(
      deps_.background, deps_.main,
      [job](std::stop_token stop) {
        const auto started = SteadyClock::now();
        const std::size_t opened = job.open_packs_once(stop);
        if (stop.stop_requested()) return false;
        emit(log::Level::Info, "Selected dictionary packs warmed",
             {{"operation", "lookup_warmup"}, {"pack_count", job.packs.size()}, {"opened_count", opened},
              {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
        return true;
      },
      [this](bool finished) { packs_warmed_ = packs_warmed_ || finished; });
}

void LookupFlow::resume_pack_warm_up() {
  if (warmed_up_ && !packs_warmed_) warm_up_selected_packs();
}

void LookupFlow::stop_background_work() {
  warm_up_task_.cancel();
  language_warm_up_task_.cancel();
  pack_warm_up_task_.cancel();
  overlay_warm_up_task_.cancel();
  cancel_run_tasks();
}

void LookupFlow::raise_and_replace_cancel_flag() {
  cancel_flag_->store(true);
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
}

void LookupFlow::release_context_hold(ContextReadHold::Release why) {
  if (context_hold_) context_hold_->release(why);
}

void LookupFlow::cancel_run_tasks() {
  state_.drop_run_work();
  drop_run_effects();
}

void LookupFlow::drop_run_effects() {
  release_context_hold(ContextReadHold::Release::Dropped);
  context_hold_.reset();
  raise_and_replace_cancel_flag();
  overlay_wait_task_ = core::Task();
  overlay_wait_timeout_ = core::Task();
  capture_task_ = core::Task();
  cancel_stage_tasks();
}

void LookupFlow::trigger_hotkey_lookup(double x, double y) {
  if (!deps_.startup.is_ready()) {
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
  // The pack warm-up, at the lowest priority, would still take what the capture leaves of the
  // cores and the disk: it stops here, and the opened run starts it again.
  pack_warm_up_task_.cancel();
  // The front window is read before anything changes it: closing the overlay may hand the focus
  // back to another window. With no overlay open nothing here changes it, and it is read once the
  // capture has started, beside it: the capture is what the user waits for.
  const auto front_window = [this] {
    return platform::current_source_context(*deps_.capture.source_context, std::chrono::milliseconds(150));
  };
  const bool overlay_was_open = state_.overlay_open;
  std::optional<source_context::SourceContext> source;
  if (overlay_was_open) source = front_window();
  const LookupTriggerOutcome trigger = state_.trigger_capture();
  drop_run_effects();
  std::optional<core::Receiver<LookupOverlayClosed>> closed;
  if (open_overlay_) {
    OpenLookupOverlay previous = std::move(*open_overlay_);
    open_overlay_.reset();
    if (previous.window) previous.window->close();
    closed.emplace(std::move(previous.closed));
  }
  const bool closing_overlay_active = trigger.closes_overlay;
  const std::uint64_t snapshot_id = trigger.snapshot_id;
  active_run_.reset();
  const std::string cursor = format_cursor({x, y});
  emit(log::Level::Info, "Lookup trigger requested",
       {{"operation", "lookup_trigger"}, {"trigger", "hotkey"}, {"snapshot_id", snapshot_id}, {"cursor", cursor},
        {"capture_enabled", capture_enabled_}, {"closing_overlay_active", closing_overlay_active},
        {"user_event", "Preparing lookup snapshot #" + std::to_string(snapshot_id) + " at " + cursor + "."}});
  spawn_lookup_task(std::move(closed), snapshot_id, x, y, closing_overlay_active);
  if (!overlay_was_open) source = front_window();
  trigger_source_ = TriggerSource{snapshot_id, std::move(source)};
  notify();
}

void LookupFlow::spawn_lookup_task(std::optional<core::Receiver<LookupOverlayClosed>> closed, std::uint64_t snapshot_id,
                                   double x, double y, bool closing_overlay_active) {
  emit(log::Level::Info, "Lookup task started",
       {{"operation", "lookup_capture"}, {"snapshot_id", snapshot_id}, {"cursor", format_cursor({x, y})},
        {"capture_enabled", capture_enabled_}, {"closing_overlay_active", closing_overlay_active}});
  if (!closed) {
    start_capture(snapshot_id, x, y);
    return;
  }
  // The closed signal (or its dropped sender) and the time-out race; the first one starts the
  // capture and drops the other, so the capture starts exactly once.
  auto gone = [this, snapshot_id, x, y] {
    emit(log::Level::Debug, "Previous lookup overlay closed before capture", {{"operation", "lookup_capture"}});
    overlay_wait_timeout_ = core::Task();
    overlay_wait_task_ = core::Task();
    start_capture(snapshot_id, x, y);
  };
  overlay_wait_task_ = core::listen(
      deps_.main, std::move(*closed), [gone](LookupOverlayClosed) { gone(); }, [gone] { gone(); });
  overlay_wait_timeout_ = core::spawn_after(deps_.main, kOverlayCloseWait, [this, snapshot_id, x, y] {
    emit(log::Level::Warn, "Previous lookup overlay was still visible before capture",
         {{"operation", "lookup_capture"}, {"close_wait_timeout_ms", kOverlayCloseWait.count()}});
    overlay_wait_task_ = core::Task();
    start_capture(snapshot_id, x, y);
  });
}

LookupTermRule LookupFlow::term_rule() const {
  const settings::LookupPreferencesSnapshot preferences = deps_.settings.snapshot().lookup();
  LookupTermRule rule{preferences.source_language, {}};
  if (!language::written_without_spaces(rule.source_language)) return rule;
  if (const auto runtime = deps_.dictionary.dictionary_runtime())
    rule.known_headwords = [probe = dictionary::headword_probe(*runtime, preferences.dictionary_card_order)](
                               const std::vector<std::string>& candidates) { return probe.known_terms(candidates); };
  return rule;
}

void LookupFlow::start_capture(std::uint64_t snapshot_id, double x, double y) {
  context_hold_ = std::make_shared<ContextReadHold>();
  state_.capture_started();
  capture_task_ = core::spawn(
      deps_.capture_worker, deps_.main,
      [this, &main = deps_.main, capture = capture_, &recognizer = *deps_.capture.recognizer, snapshot_id, x,
       y, hold = context_hold_, rule = term_rule()](std::stop_token stop) {
        const auto started = SteadyClock::now();
        // The pointer's word goes to the main thread as soon as its line is read, while the lines
        // around it are still being read here. It is delivered, before the whole snapshot, only
        // while this task is still wanted: the task's stop is requested on the main thread when
        // it is dropped, and the flow drops its tasks before it is destroyed.
        const LookupWordHandOff hand_on = [this, &main, stop](LookupCaptureOutcome early) {
          main.post([this, stop, snapshot = LookupTriggerSnapshot::from_capture(std::move(early), {})]() mutable {
            if (stop.stop_requested()) return;
            open_hotkey_lookup_snapshot(std::move(snapshot));
          });
        };
        LookupCaptureOutcome outcome;
        bool handed_on = false;
        try {
          outcome = capture_and_recognize_lookup(snapshot_id, x, y, capture.get(), recognizer, {}, stop,
                                                 [&](LookupCaptureOutcome early) {
                                                   handed_on = true;
                                                   hand_on(std::move(early));
                                                 },
                                                 hold.get(), rule);
        } catch (const std::exception& error) {
          outcome = failed_capture_outcome(snapshot_id, x, y, std::string("Screen capture failed: ") + error.what());
          // The word handed on stands: a run opened from it loses only its context.
          if (handed_on) outcome.context_error = platform::RecognitionError{error.what(), error.what()};
        }
        LookupTriggerSnapshot snapshot = LookupTriggerSnapshot::from_capture(std::move(outcome), {});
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
      [this](LookupTriggerSnapshot snapshot) { finish_hotkey_lookup_snapshot(std::move(snapshot)); });
}

void LookupFlow::open_hotkey_lookup_snapshot(LookupTriggerSnapshot snapshot) {
  LookupSnapshotOutcome outcome = state_.snapshot_ready(snapshot);
  switch (outcome.next) {
    case LookupSnapshotOutcome::Next::Drop: return emit_flow_line(std::move(outcome.line));
    case LookupSnapshotOutcome::Next::OpenRun: break;
  }
  if (trigger_source_ && trigger_source_->snapshot_id == snapshot.snapshot_id)
    snapshot.source_context = trigger_source_->source;
  emit_flow_line(std::move(outcome.line));
  const std::string user_event = "Captured lookup from " + snapshot.debug_summary() + ".";
  const LookupRunState initial = snapshot.word_candidate.word() ? LookupRunState::Loading : LookupRunState::NoWord;
  (void)open_run(LookupRun::make(LookupTriggerKind::Hotkey, std::move(snapshot), initial), user_event);
  resume_pack_warm_up();  // it gives way to the card job just started
  // The dictionary stage started before the window was shown, and its reply is usually back
  // already. Left to the event loop, it would come after the window's first expose, which paints
  // the loading state: the loop handles the display's events before the jobs posted during this
  // one. Run here, it reaches the run, and the run's delivery it posts reaches the window, before
  // that paint: the cards that are back are in the first frame, and a slower reply fills the
  // window as before. This is the end of a main-thread job, so nothing waits on it to return.
  if (deps_.run_posted_main_jobs) {
    deps_.run_posted_main_jobs();  // the dictionary stage's reply, if it is back
    deps_.run_posted_main_jobs();  // the run's delivery to the window
  }
}

void LookupFlow::finish_hotkey_lookup_snapshot(LookupTriggerSnapshot snapshot) {
  LookupContextOutcome outcome = state_.context_ready(snapshot);
  switch (outcome.next) {
    // No run was opened early from this capture: the whole snapshot is accepted (or dropped as
    // stale) as the capture's only one.
    case LookupContextOutcome::Next::OpenRun: return open_hotkey_lookup_snapshot(std::move(snapshot));
    case LookupContextOutcome::Next::Drop: return;
    case LookupContextOutcome::Next::KeepContext:
    case LookupContextOutcome::Next::KeepAndStartAi: break;
  }
  emit_flow_line(std::move(*outcome.line));
  // Nothing the overlay draws changes: only the flow's observers (the Debug page) hear of it.
  (void)active_run_->update([&](LookupRun& r) {
    (void)r.complete_recognition(snapshot);
    return RunChange::None;
  });
  if (outcome.next == LookupContextOutcome::Next::KeepAndStartAi) start_ai_stage(active_run_);
  notify();
}

LookupFlow::RunHandle LookupFlow::open_run(LookupRun run, const std::string& user_event) {
  // Read once per run: later settings changes do not reach a run that has started.
  run = apply_lookup_preferences(deps_.settings.snapshot().lookup(), std::move(run));
  const platform::PointF cursor = run.snapshot.cursor;
  std::optional<platform::RectF> display = capture_->display_bounds_containing(cursor.x, cursor.y);
  const LookupWordFound* word = run.word();
  run.overlay_frame = lookup_overlay_frame_anchored(
      lookup_overlay_anchor(cursor, word ? word->screen_box : std::nullopt), display.value_or(kFallbackDisplay));
  const platform::RectF& frame = run.overlay_frame;
  emit(log::Level::Info, "Lookup overlay window requested",
       {{"operation", "overlay_open"}, {"user_event", user_event}, {"trigger", lookup_trigger_label(run.trigger)},
        {"snapshot_id", run.snapshot.snapshot_id}, {"term", run.display_term()},
        {"state", lookup_run_state_label(run.state)}, {"frame_x", frame.x}, {"frame_y", frame.y},
        {"frame_width", frame.width}, {"frame_height", frame.height},
        {"overlay_open_count", overlay_open_count_ + 1}});
  const std::uint64_t snapshot_id = run.snapshot.snapshot_id;
  auto entity = std::make_shared<LookupRunEntity>(deps_.main, std::move(run));
  active_run_ = entity;
  (void)state_.open_run(snapshot_id);
  // The dictionary stage runs on its worker while the window maps: cards that are ready before
  // the window's first paint are in it, later ones fill its cards block in place. Its reply comes
  // on a later turn, when the window is open.
  const bool has_word = entity->run().word() != nullptr;
  if (has_word) start_dictionary_stage(entity);
  // The window opens now, so that the stages that follow see it open.
  open_overlay_ = deps_.overlay.open_lookup_overlay_window(*this, entity);
  ++overlay_open_count_;
  // A host without a window paints nothing that the lines around the word could wait for.
  std::optional<LookupOverlayWindowId> window;
  if (open_overlay_->window) window = open_overlay_->window->id();
  if (state_.window_opened(window)) release_context_hold(ContextReadHold::Release::NoWindow);
  notify();
  // Without a word the stage is skipped at once, and the AI stage that follows needs the window.
  if (!has_word) start_dictionary_stage(entity);
  return entity;
}

void LookupFlow::open_lookup_overlay() {
  if (deps_.startup.is_ready()) return trigger_development_lookup();
  emit(log::Level::Info, "Development lookup ignored before startup is ready",
       {{"operation", "lookup_trigger"}, {"reason", "startup_not_ready"},
        {"user_event", "Lookup ignored until startup is Ready."}});
}

void LookupFlow::trigger_development_lookup() {
  const platform::PointerPoint at = deps_.pointer.current().value_or(platform::PointerPoint{820.0, 180.0});
  const std::uint64_t snapshot_id = state_.trigger_mocked();
  drop_run_effects();
  LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = LookupWordCandidate::make("account", "Mocked at snapshot boundary");
  snapshot.capture = LookupMockPreview{320, 180, "OCR is mocked at the snapshot boundary."};
  snapshot.source_context =
      platform::current_source_context(*deps_.capture.source_context, std::chrono::milliseconds(150));
  snapshot.snapshot_id = snapshot_id;
  snapshot.cursor = {at.x, at.y};
  emit(log::Level::Info, "Development lookup trigger requested",
       {{"operation", "lookup_trigger"}, {"trigger", "debug_preview"}, {"snapshot_id", snapshot_id},
        {"cursor", format_cursor(snapshot.cursor)}, {"term", "account"}});
  const std::string user_event = "Opened development lookup run from " + snapshot.debug_summary() + ".";
  (void)open_run(LookupRun::make(LookupTriggerKind::Hotkey, std::move(snapshot), LookupRunState::Loading), user_event);
}

void LookupFlow::retry_lookup(const RunHandle& run) {
  if (standing_of(run) != LookupRunStanding::CurrentOpen) return;
  state_.restart_chain();
  raise_and_replace_cancel_flag();
  cancel_stage_tasks();
  run->update([](LookupRun& r) {
    r.restart_from_snapshot();
    return RunChange::All;
  });
  const LookupRun& current = run->run();
  emit(log::Level::Info, "Lookup overlay retry clicked",
       {{"operation", "overlay_retry"}, {"snapshot_id", current.snapshot.snapshot_id},
        {"term", current.display_term()}, {"trigger", lookup_trigger_label(current.trigger)},
        {"state", lookup_run_state_label(current.state)}, {"retry_count", current.retry_count}});
  start_dictionary_stage(run);
}

void LookupFlow::request_direct_ai(const RunHandle& run) {
  if (standing_of(run) != LookupRunStanding::CurrentOpen) return;
  LookupAiDispatchAdvance advance{};
  (void)run->update([&](LookupRun& r) {
    const LookupAiDispatch dispatch = advance_ai_dispatch(r, &LookupRun::request_direct_ai_assistance);
    advance = dispatch.advance;
    return dispatch.change;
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
  const platform::ClipboardCopyOutcome::Kind copied = platform::copy_text_to_clipboard(deps_.clipboard, payload).kind;
  run->update([&](LookupRun& r) {
    r.copy_status = copy_status_of(copied);
    return RunChange::Copy;
  });
  const LookupRun& current = run->run();
  emit(log::Level::Info, "Lookup overlay copy clicked",
       {{"operation", "overlay_copy"}, {"snapshot_id", current.snapshot.snapshot_id}, {"term", current.display_term()},
        {"trigger", lookup_trigger_label(current.trigger)}, {"state", lookup_run_state_label(current.state)},
        {"payload_bytes", payload.size()}, {"retry_count", current.retry_count},
        {"copy_result", platform::copy_outcome_label(copied)}});
}

void LookupFlow::sign_in() { deps_.session.sign_in(); }

void LookupFlow::overlay_dismissed(LookupOverlayWindowId window, LookupOverlayDismissReason reason) {
  const std::string_view label = lookup_overlay_dismiss_reason_label(reason);
  switch (state_.dismissed(window)) {
    case LookupWindowEvent::Ignored: return emit_flow_line(LookupState::ignored_dismissal_line(reason));
    case LookupWindowEvent::Applied: break;
  }
  open_overlay_.reset();
  release_context_hold(ContextReadHold::Release::Dropped);
  cancel_flag_->store(true);  // replaced only by the next trigger
  cancel_stage_tasks();
  if (active_run_) {
    const LookupRun& current = active_run_->run();
    emit(log::Level::Info, "Lookup overlay dismissed",
         {{"operation", "overlay_dismiss"}, {"snapshot_id", current.snapshot.snapshot_id},
          {"term", current.display_term()}, {"reason", label}, {"state", lookup_run_state_label(current.state)},
          {"user_event", "Lookup overlay dismissed by " + std::string(label) + "."}});
  }
  notify();
}

void LookupFlow::overlay_showed_dictionary_outcome(LookupOverlayWindowId window) {
  switch (state_.first_paint(window)) {
    case LookupWindowEvent::Ignored: return;
    case LookupWindowEvent::Applied: return release_context_hold(ContextReadHold::Release::Shown);
  }
}

// The stage chain.

struct LookupFlow::AiStream {
  RunHandle run;
  server::AiLookupCancelFlag cancel;  // the flow's flag as it was when the stream started
  std::uint64_t id = 0;
  bool finished = false;  // the final event, or the staleness stop, was handled
};

LookupRunStanding LookupFlow::standing_of(const RunHandle& run) const {
  return state_.standing(run && run == active_run_ ? state_.run_id : 0);
}

template <class Stage>
void LookupFlow::run_stage(const RunHandle& run, Stage stage) {
  take_stage_step(run, run->update_with(std::move(stage)));
}

void LookupFlow::take_stage_step(const RunHandle& run, LookupStageStep&& step) {
  for (LookupLogLine& line : step.lines) emit_flow_line(std::move(line));
  if (step.next != LookupStageNext::Nothing) state_.stage_reached(run && run == active_run_ ? state_.run_id : 0, step.next);
  if (step.notify) notify();
  switch (step.next) {
    case LookupStageNext::Nothing:
    case LookupStageNext::StopAiStream: return;  // the stream's own handler stops it
    case LookupStageNext::StartAiStage: return start_ai_stage(run);
    case LookupStageNext::WaitForContext: return;  // the state holds the wait
    case LookupStageNext::StartAiStream: return start_ai_stream(run);
    case LookupStageNext::LookUpRefinedCards: return start_refined_dictionary_stage(run, step.refined_entry);
    case LookupStageNext::HandToHistory: return hand_to_history(run);
  }
}

void LookupFlow::cancel_stage_tasks() {
  dictionary_task_ = core::Task();
  ai_task_ = core::Task();
  ai_worker_task_ = core::Task();
}

void LookupFlow::start_dictionary_stage(const RunHandle& run) {
  if (standing_of(run) == LookupRunStanding::Stale) return;
  const LookupRun& current = run->run();
  if (!current.word()) return take_stage_step(run, skip_dictionary_stage(current));
  const auto runtime = deps_.dictionary.dictionary_runtime();
  dictionary_task_ = core::spawn(
      deps_.background, deps_.main,
      [job = dictionary_stage_job(current, runtime.get()), snapshot_id = current.snapshot.snapshot_id,
       term = current.word()->term](std::stop_token stop) {
        const auto started = SteadyClock::now();
        auto cards = job.run(stop);
        emit(log::Level::Debug, "Lookup dictionary worker finished",
             {{"operation", "lookup_dictionary"}, {"snapshot_id", snapshot_id}, {"term", term},
              {"card_count", cards.size()}, {"elapsed_ms", whole_ms(SteadyClock::now() - started)}});
        return cards;
      },
      [this, run](std::vector<DictionaryCard> cards) {
        run_stage(run, [&, standing = standing_of(run)](LookupRun& r) {
          return apply_dictionary_cards(standing, r, std::move(cards));
        });
      });
}

void LookupFlow::start_ai_stage(const RunHandle& run) {
  run_stage(run, [standing = standing_of(run)](LookupRun& r) { return advance_ai_stage(standing, r); });
}

void LookupFlow::start_ai_stream(const RunHandle& run) {
  // The worker holds the service: it can outlast the flow at quit, when the workers are not waited for.
  std::variant<LookupAiRequestPlan, LookupStageStep> planned;
  (void)run->update([&, standing = standing_of(run)](LookupRun& r) {
    planned = plan_ai_stream(standing, r, deps_.session.session_token(), deps_.ai.shared_from_this());
    const auto* refused = std::get_if<LookupStageStep>(&planned);
    return refused ? refused->change : RunChange::None;
  });
  if (auto* refused = std::get_if<LookupStageStep>(&planned)) return take_stage_step(run, std::move(*refused));
  auto stream = std::make_shared<AiStream>();
  stream->run = run;
  stream->cancel = cancel_flag_;
  stream->id = state_.start_ai_stream();
  auto [sender, receiver] = core::make_channel<LookupAiWorkerEvent>();
  ai_task_ = core::listen(
      deps_.main, std::move(receiver),
      [this, stream](LookupAiWorkerEvent event) { apply_ai_stream_event(stream, std::move(event)); },
      [this, stream] { ai_stream_closed(stream); });
  // The worker is a task like the others: dropping it requests its stop, which raises the
  // stream's cancel flag, the one the service call reads. A worker still queued then never
  // calls the service; one inside the call ends it at its next look at the flag. It holds the
  // service and never the flow, so it may outlast the flow at quit, when the workers are not
  // waited for.
  ai_worker_task_ = core::spawn(
      deps_.background, deps_.main,
      [plan = std::get<LookupAiRequestPlan>(std::move(planned)), cancel = stream->cancel,
       sender = std::move(sender)](std::stop_token stop) mutable {
        const std::stop_callback raise(stop, [&cancel] { cancel->store(true); });
        if (auto failure = run_ai_call(std::move(plan), cancel, std::move(sender))) emit_flow_line(std::move(*failure));
      },
      [] {});
}

void LookupFlow::apply_ai_stream_event(const std::shared_ptr<AiStream>& stream, LookupAiWorkerEvent event) {
  if (stream->finished) return;
  const bool final_event = std::holds_alternative<LookupAiWorkerEvent::Finished>(event.value);
  LookupStageStep step = stream->run->update_with(
      [&, standing = standing_of(stream->run)](LookupRun& r) { return apply_ai_event(standing, r, std::move(event)); });
  if (step.next == LookupStageNext::StopAiStream) {
    for (LookupLogLine& line : step.lines) emit_flow_line(std::move(line));
    stream->finished = true;
    stream->cancel->store(true);
    if (state_.stop_ai_stream(stream->id)) {
      ai_task_ = core::Task();
      ai_worker_task_ = core::Task();
    }
    return;
  }
  if (final_event) stream->finished = true;
  take_stage_step(stream->run, std::move(step));
}

void LookupFlow::ai_stream_closed(const std::shared_ptr<AiStream>& stream) {
  if (stream->finished) return;
  stream->finished = true;
  run_stage(stream->run,
            [standing = standing_of(stream->run)](LookupRun& r) { return apply_ai_worker_lost(standing, r); });
}

void LookupFlow::start_refined_dictionary_stage(const RunHandle& run, const std::string& ai_entry) {
  auto refined = refined_lookup_of(standing_of(run), run->run(), ai_entry);
  if (auto* step = std::get_if<LookupStageStep>(&refined)) return take_stage_step(run, std::move(*step));
  auto lookup = std::get<LookupRefinedLookup>(std::move(refined));
  const auto runtime = deps_.dictionary.dictionary_runtime();
  dictionary::DictionaryCardLookupJob job;
  if (runtime) job = runtime->lookup_cards_job(lookup.candidate, run->run().dictionary_ids);
  dictionary_task_ = core::spawn(
      deps_.background, deps_.main, [job = std::move(job)](std::stop_token stop) { return job.run(stop); },
      [this, run, lookup = std::move(lookup)](std::vector<DictionaryCard> cards) {
        run_stage(run, [&, standing = standing_of(run)](LookupRun& r) {
          return apply_ai_refined_dictionary_cards(standing, r, lookup, std::move(cards));
        });
      });
}

void LookupFlow::hand_to_history(const RunHandle& run) {
  if (auto recording = history_hand_off(run->run(), deps_.capture.grabber->monitor_name()))
    deps_.history.record_lookup(std::move(*recording));
}

}  // namespace qm::lookup
