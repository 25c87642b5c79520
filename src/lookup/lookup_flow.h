#pragma once
// The lookup flow: the entity that owns the life of every lookup. A trigger (the hotkey, the
// tray's Look Up, the development lookup) cancels what the previous lookup still runs, closes its
// overlay, captures and recognises the word under the pointer, opens a run with the user's
// lookup preferences and its overlay, and runs its stages (lookup_stages.h: dictionary, AI,
// AI-refined, history hand-off): it gives each step the run and where it stands, and runs the
// step's effects (the jobs in its task slots, the AI worker, the history, its notification).
// The overlay's verbs (retry, Ask AI about screen, copy, dismissal) come back here. It is the
// store of its area: its ids, the active run's stage and what it waits for are a LookupState
// (lookup_state.h) whose outcomes it follows, the stages compute the run's change, their lines
// and the next step, and only the flow logs, notifies and spawns.
//
// Staleness: a stage's result is applied only while its run is the active run and, for every
// step after the dictionary cards, while its overlay is still open. Every run's workers share one
// cancel flag, which the AI call reads; a trigger, Retry and Ask AI about screen raise it and
// install a fresh one, a dismissal raises it, dropping the AI worker's task raises the one it
// took, and nothing lowers it. Main thread only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/lookup_session.h"
#include "core/observable.h"
#include "core/task.h"
#include "dictionary/dictionary_store.h"
#include "history/lookup_recorder.h"
#include "lookup/hotkey_lookup_target.h"
#include "lookup/lookup_capture.h"
#include "lookup/lookup_commands.h"
#include "lookup/lookup_overlay_commands.h"
#include "lookup/lookup_ports.h"
#include "lookup/lookup_run.h"
#include "lookup/lookup_run_entity.h"
#include "lookup/lookup_stages.h"
#include "lookup/lookup_state.h"
#include "platform/clipboard.h"
#include "platform/lookup_services.h"
#include "platform/pointer.h"
#include "server/ai_lookup.h"
#include "settings/settings_store.h"
#include "startup/startup_store.h"

namespace qm::capture {
class ScreenCapture;
}

namespace qm::lookup {

// Everything the flow reaches, built once at start. Each one outlives the flow and the work the
// flow posted: the program shuts its executors down before it releases the stores and the
// desktop services.
struct LookupFlowDeps {
  core::Executor& main;
  core::Executor& background;      // dictionary jobs, the pack warm-up and the AI worker
  core::Executor& capture_worker;  // capture, recognition and their warm-up, one lookup at a time
  settings::SettingsStore& settings;
  dictionary::DictionaryStore& dictionary;
  startup::Startup& startup;
  platform::LookupServices& capture;  // displays, grabber, source context and recognizer, all set
  server::AiLookupService& ai;  // owned by a shared_ptr: each AI worker keeps it alive
  account::LookupSession& session;
  history::LookupRecorder& history;
  LookupOverlayHost& overlay;
  platform::Clipboard& clipboard;
  platform::PointerPosition& pointer;  // where the development lookup opens
  // Runs now the main-thread jobs posted before the call (QtMainExecutor::run_posted), from inside
  // a main-thread job. Empty: they wait for the event loop, which draws a new overlay window first.
  std::function<void()> run_posted_main_jobs = {};
};

inline constexpr std::chrono::milliseconds kOverlayCloseWait{480};
// The overlay's drawing is warmed on the main thread this long after the first Ready, once the
// window's own Ready page has been drawn.
inline constexpr std::chrono::milliseconds kOverlayWarmUpDelay{300};

class LookupFlow final : public core::Observable,
                         public LookupCommands,
                         public LookupOverlayCommands,
                         public HotkeyLookupTarget {
 public:
  explicit LookupFlow(LookupFlowDeps deps);
  // Closes its open overlay window first: the window then calls nothing more.
  ~LookupFlow() override;

  // Starts following the startup stage: at the first Ready the flow warms, off the main thread,
  // what the first lookup would otherwise pay for: the capture path (display cache, connection,
  // shared segment) and every recognition engine on the capture worker, the validation of the
  // selected packs on the background executor, and a little later the overlay's drawing on the
  // main thread. Once only.
  void activate();
  // At quit, before the workers are shut down: stops the warm-ups and the running lookup's work
  // at their next check, so that the quit need not wait for them.
  void stop_background_work();

  // The hotkey and the tray's Look Up, at the pointer (global points). Refused before Ready.
  void trigger_hotkey_lookup(double x, double y) override;
  // A mocked run for "account" at the pointer; its caller checks the startup stage. Never recorded.
  void trigger_development_lookup();
  // The Debug page's button: the mocked run once start-up is Ready, else a log line only.
  void open_lookup_overlay() override;

  // The overlay's verbs (lookup_overlay_commands.h).
  void retry_lookup(const std::shared_ptr<LookupRunEntity>& run) override;
  void request_direct_ai(const std::shared_ptr<LookupRunEntity>& run) override;
  void copy_run_result(const std::shared_ptr<LookupRunEntity>& run) override;
  void sign_in() override;
  void overlay_dismissed(LookupOverlayWindowId window, LookupOverlayDismissReason reason) override;
  // The lines around the word, held while the main thread brought the outcome to the screen,
  // are read now.
  void overlay_showed_dictionary_outcome(LookupOverlayWindowId window) override;

  // The run of the latest lookup; kept after a dismissal, cleared by the next hotkey trigger.
  [[nodiscard]] const std::shared_ptr<LookupRunEntity>& active_run() const { return active_run_; }
  // The ids, the stage and the waits of the latest lookup (lookup_state.h).
  [[nodiscard]] const LookupState& state() const { return state_; }
  [[nodiscard]] std::optional<std::uint64_t> active_snapshot_id() const { return state_.awaited_snapshot_id; }
  // The run opened from the pointer's word still waits for its OCR context.
  [[nodiscard]] bool awaits_ocr_context() const { return state_.awaits_ocr_context(); }
  [[nodiscard]] std::uint64_t next_snapshot_id() const { return state_.next_snapshot_id; }
  [[nodiscard]] std::uint64_t overlay_open_count() const { return overlay_open_count_; }
  [[nodiscard]] bool has_open_overlay() const { return state_.overlay_open; }
  [[nodiscard]] const server::AiLookupCancelFlag& cancel_flag() const { return cancel_flag_; }
 private:
  // Tests of the saturation rule start the snapshot ids near the maximum through it.
  friend struct LookupFlowTestAccess;

  using RunHandle = std::shared_ptr<LookupRunEntity>;

  // Quit: the state drops the lookup's work, then its effects go.
  void cancel_run_tasks();
  // Drops the capture's hold, the task slots and the run's shared cancel flag (raised and replaced).
  void drop_run_effects();
  void raise_and_replace_cancel_flag();
  void spawn_lookup_task(std::optional<core::Receiver<LookupOverlayClosed>> closed, std::uint64_t snapshot_id,
                         double x, double y, bool closing_overlay_active);
  void start_capture(std::uint64_t snapshot_id, double x, double y);
  // The capture's term rule from the lookup preferences as they stand at the trigger.
  [[nodiscard]] LookupTermRule term_rule() const;
  // The capture's snapshot: the pointer's word handed on early (`context_pending`), or the whole
  // one. The whole snapshot of a run opened early completes that run; any other opens a run.
  void open_hotkey_lookup_snapshot(LookupTriggerSnapshot snapshot);
  void finish_hotkey_lookup_snapshot(LookupTriggerSnapshot snapshot);
  // Makes the run the active one, starts its dictionary stage and opens its overlay.
  RunHandle open_run(LookupRun run, const std::string& user_event);
  void release_context_hold(ContextReadHold::Release why);

  // The stage chain: each step's result is applied with the run's standing, then its next step
  // is taken here.
  struct AiStream;
  [[nodiscard]] LookupRunStanding standing_of(const RunHandle& run) const;
  // Edits the run with the stage (a function of its value returning the step), then takes the step.
  template <class Stage>
  void run_stage(const RunHandle& run, Stage stage);
  // Writes the step's lines, records the stage it reaches and runs its effect.
  void take_stage_step(const RunHandle& run, LookupStageStep&& step);
  void start_dictionary_stage(const RunHandle& run);
  void start_ai_stage(const RunHandle& run);
  // The AI call for a run the caller has moved on to AI streaming.
  void start_ai_stream(const RunHandle& run);
  void apply_ai_stream_event(const std::shared_ptr<AiStream>& stream, LookupAiWorkerEvent event);
  void ai_stream_closed(const std::shared_ptr<AiStream>& stream);
  void start_refined_dictionary_stage(const RunHandle& run, const std::string& ai_entry);
  void hand_to_history(const RunHandle& run);
  // Drops the replies of the stage jobs (the state no longer waits for the OCR context); a worker
  // inside a service call stops at its next look at the cancel flag, which the caller raises.
  void cancel_stage_tasks();
  void warm_up_when_ready();
  // After the first Ready: a changed "I'm reading" warms the new language's engines.
  void warm_up_reading_language();
  void warm_up_selected_packs();
  // After a hotkey stopped it: the pack warm-up again, unless one has gone through to its end.
  void resume_pack_warm_up();

  const LookupFlowDeps deps_;
  // Made from the capture services; shared with the capture worker's jobs.
  std::shared_ptr<capture::ScreenCapture> capture_;

  // The awaited snapshot, the active run's id and stage, and what the flow waits for.
  LookupState state_;
  // The active run's entity (state_.run_id); kept after a dismissal, cleared by the next hotkey.
  RunHandle active_run_;
  // The front window when the hotkey was pressed, for the capture of that trigger: added to its
  // snapshots here, as they arrive.
  struct TriggerSource {
    std::uint64_t snapshot_id = 0;
    std::optional<source_context::SourceContext> source;
  };
  std::optional<TriggerSource> trigger_source_;
  // The running capture's hold on the lines around the pointer's word; shared with its task.
  std::shared_ptr<ContextReadHold> context_hold_;
  // The window of state_.overlay_open.
  std::optional<OpenLookupOverlay> open_overlay_;
  server::AiLookupCancelFlag cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t overlay_open_count_ = 0;
  const bool capture_enabled_ = true;

  // Task slots: replacing one drops the earlier reply, and destroying the flow drops them all.
  // The capture task is its wait for the closing overlay (the closed signal or the time-out,
  // whichever comes first) and then the capture itself.
  core::Task overlay_wait_task_;
  core::Task overlay_wait_timeout_;
  core::Task capture_task_;
  // The stage chain's slots: the dictionary (or refined cards) job, the AI stream's listener
  // (state_.ai_stream_id) and its worker, the AI call on the background executor.
  core::Task dictionary_task_;
  core::Task ai_task_;
  core::Task ai_worker_task_;

  core::Task warm_up_task_;
  core::Task pack_warm_up_task_;
  core::Task overlay_warm_up_task_;
  core::Task language_warm_up_task_;

  bool activated_ = false;
  bool warmed_up_ = false;
  bool packs_warmed_ = false;  // a pack warm-up has gone through to its end
  std::string warmed_language_;  // the recognition language last warmed (or being warmed)
  core::Subscription startup_observer_;
  core::Subscription settings_observer_;
};

}  // namespace qm::lookup
