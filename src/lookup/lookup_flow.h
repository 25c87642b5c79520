#pragma once
// The lookup flow: the entity that owns the life of every lookup. A trigger (the hotkey, the
// tray's Look Up, the development lookup) cancels what the previous lookup still runs, closes its
// overlay, captures and recognises the word under the pointer, opens a run with the user's
// lookup preferences and its overlay, and moves it through the dictionary stage, the AI stage
// and the AI-refined stage; the end of each chain hands a copy of the run to the history. The
// overlay's actions (retry, Ask AI about screen, copy, dismissal) come back here.
//
// Staleness: a stage's result is applied only while its run is the active run and, for every
// step after the dictionary cards, while its overlay is still open. Every run's workers share one
// cancel flag; a trigger, Retry and Ask AI about screen raise it and install a fresh one, a
// dismissal raises it, and nothing lowers it. Main thread only.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "account/account_store.h"
#include "core/observable.h"
#include "core/task.h"
#include "dictionary/dictionary_store.h"
#include "history/history_service.h"
#include "lookup/hotkey_binding.h"
#include "lookup/lookup_ai_request.h"
#include "lookup/lookup_commands.h"
#include "lookup/lookup_ports.h"
#include "lookup/lookup_run.h"
#include "lookup/lookup_run_entity.h"
#include "platform/clipboard.h"
#include "platform/lookup_services.h"
#include "server/ai_lookup.h"
#include "server/server_store.h"
#include "settings/settings_store.h"
#include "startup/startup_store.h"

namespace qm::capture {
class ScreenCapture;
}

namespace qm::lookup {

// Emitted when a run's overlay is to be opened; carries the run.
struct LookupFlowEvent {
  std::shared_ptr<LookupRunEntity> run;
};

// What the flow reaches beyond its stores. Each may be left out: without the AI service every AI
// call is refused as unreachable, without a session the user counts as signed out, without a
// history nothing is recorded, without an overlay host no window opens (and the AI stages stop
// after the cards, as for a dismissed overlay).
struct LookupFlowPorts {
  core::Executor* background = nullptr;  // dictionary jobs and the AI worker; the capture worker when unset
  std::shared_ptr<server::AiLookupService> ai;
  std::shared_ptr<LookupSession> session;
  std::shared_ptr<LookupHistoryRecorder> history;
  std::shared_ptr<LookupOverlayHost> overlay;
  std::shared_ptr<platform::Clipboard> clipboard;
};

// From the AI worker to the AI stream task: streamed changes, then at most one final result,
// each already cut to the answer caps (`cut`: the worker cut something of this one).
struct LookupAiWorkerEvent {
  using Finished = Result<server::AiLookupOutcome, server::ServerClientError>;
  std::variant<server::AiLookupProgress, Finished> value;
  bool cut = false;
};

inline constexpr std::chrono::milliseconds kOverlayCloseWait{480};
// The overlay's drawing is warmed on the main thread this long after the first Ready, once the
// window's own Ready page has been drawn.
inline constexpr std::chrono::milliseconds kOverlayWarmUpDelay{300};
inline constexpr std::string_view kAiWorkerLostText = "Could not finish Quimbral AI lookup.";

class LookupFlow final : public core::Observable, public LookupCommands, public std::enable_shared_from_this<LookupFlow> {
 public:
  LookupFlow(core::Executor& main, std::shared_ptr<settings::SettingsStore> settings,
             std::shared_ptr<dictionary::DictionaryStore> dictionary, std::shared_ptr<history::HistoryService> history,
             std::shared_ptr<account::AccountStore> account, std::shared_ptr<server::ServerStore> server,
             std::shared_ptr<startup::Startup> startup);
  ~LookupFlow() override;

  // Where hotkey events come from and where the pointer is read; set before `activate`.
  // Without them the flow runs no hotkey listener (tests, tools).
  void set_hotkey_services(HotkeyServices services) { hotkey_services_ = std::move(services); }
  // The services and the worker that capture and recognise; without them a trigger only logs.
  void set_capture_services(std::shared_ptr<platform::LookupServices> services, core::Executor& capture_worker);
  void set_ports(LookupFlowPorts ports);
  // Starts following the startup stage and the saved hotkey: the listener runs from the first
  // Ready on and is restarted when the hotkey changes. At that first Ready the flow also warms,
  // off the main thread, what the first lookup would otherwise pay for: the capture path (display
  // cache, connection, shared segment) and every recognition engine on the capture worker, the
  // validation of the selected packs on the background executor, and a little later the
  // overlay's drawing on the main thread. Once only.
  void activate();
  // At quit, before the workers are shut down: stops the warm-ups and the running lookup's work
  // at their next check, so that the quit need not wait for them.
  void stop_background_work();

  // The hotkey and the tray's Look Up, at the pointer (global points). Refused before Ready.
  void trigger_hotkey_lookup(double x, double y);
  // A mocked run for "account" at the pointer; its caller checks the startup stage. Never recorded.
  void trigger_development_lookup();
  // The Debug page's button: the mocked run once start-up is Ready, else a log line only.
  void open_lookup_overlay() override;

  // The overlay's actions, with the run it shows.
  void retry_lookup(const std::shared_ptr<LookupRunEntity>& run);
  void request_direct_ai(const std::shared_ptr<LookupRunEntity>& run);
  void copy_run_result(const std::shared_ptr<LookupRunEntity>& run);
  void sign_in();
  // The user dismissed the overlay window `window` (the overlay removes it itself).
  void overlay_dismissed(LookupOverlayWindowId window, LookupOverlayDismissReason reason);

  // The run of the latest lookup; kept after a dismissal, cleared by the next hotkey trigger.
  [[nodiscard]] const std::shared_ptr<LookupRunEntity>& active_run() const { return active_run_; }
  [[nodiscard]] std::optional<std::uint64_t> active_snapshot_id() const { return active_snapshot_id_; }
  [[nodiscard]] std::uint64_t next_snapshot_id() const { return next_snapshot_id_; }
  [[nodiscard]] std::uint64_t overlay_open_count() const { return overlay_open_count_; }
  [[nodiscard]] std::uint64_t overlay_openings() const { return overlay_open_count_; }
  // Why the hotkey does not work now, for the window's notice; empty while it works, before
  // the first listener and without hotkey services.
  [[nodiscard]] std::optional<std::string> hotkey_failure_notice() const;
  [[nodiscard]] bool has_open_overlay() const { return open_overlay_.has_value(); }
  [[nodiscard]] const server::AiLookupCancelFlag& cancel_flag() const { return cancel_flag_; }
  [[nodiscard]] core::EventEmitter<LookupFlowEvent>& events() { return events_; }
  // For tests of the saturation rule.
  void set_next_snapshot_id_for_test(std::uint64_t id) { next_snapshot_id_ = id; }

 private:
  struct AiStream;
  using RunHandle = std::shared_ptr<LookupRunEntity>;

  [[nodiscard]] std::uint64_t take_snapshot_id();
  void cancel_run_tasks();
  void raise_and_replace_cancel_flag();
  void spawn_lookup_task(std::optional<core::Receiver<LookupOverlayClosed>> closed,
                         std::optional<source_context::SourceContext> source, std::uint64_t snapshot_id, double x,
                         double y, bool closing_overlay_active);
  void start_capture(std::optional<source_context::SourceContext> source, std::uint64_t snapshot_id, double x, double y);
  void open_hotkey_lookup_snapshot(LookupTriggerSnapshot snapshot);
  // Makes the run the active one, starts its dictionary stage and opens its overlay.
  RunHandle open_run(LookupRun run, const std::string& user_event);
  void start_dictionary_lookup(const RunHandle& run);
  void apply_dictionary_cards(const RunHandle& run, std::vector<DictionaryCard> cards);
  void start_ai_stage(const RunHandle& run);
  void start_ai_stream(const RunHandle& run);
  void apply_ai_event(const std::shared_ptr<AiStream>& stream, std::uint64_t stream_id, LookupAiWorkerEvent event);
  void ai_channel_closed(const std::shared_ptr<AiStream>& stream);
  void start_ai_refined_dictionary(const RunHandle& run, const std::string& ai_entry);
  void apply_ai_refined_dictionary_cards(const RunHandle& run, const std::string& selected_text,
                                         const std::string& ai_entry, std::vector<DictionaryCard> cards);
  void hand_to_history(const RunHandle& run);
  [[nodiscard]] bool is_current(const RunHandle& run) const { return run && run == active_run_; }
  [[nodiscard]] bool is_current_and_open(const RunHandle& run) const { return is_current(run) && open_overlay_; }
  [[nodiscard]] core::Executor& background() const { return ports_.background ? *ports_.background : *capture_worker_; }

  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<dictionary::DictionaryStore> dictionary_;
  std::shared_ptr<history::HistoryService> history_;
  std::shared_ptr<account::AccountStore> account_;
  std::shared_ptr<server::ServerStore> server_;
  std::shared_ptr<startup::Startup> startup_;
  core::EventEmitter<LookupFlowEvent> events_;
  core::Executor& main_;
  std::shared_ptr<platform::LookupServices> services_;
  std::shared_ptr<capture::ScreenCapture> capture_;
  core::Executor* capture_worker_ = nullptr;
  LookupFlowPorts ports_;

  RunHandle active_run_;
  std::optional<std::uint64_t> active_snapshot_id_;
  std::uint64_t next_snapshot_id_ = 1;
  std::optional<OpenLookupOverlay> open_overlay_;
  server::AiLookupCancelFlag cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t overlay_open_count_ = 0;
  const bool capture_enabled_ = true;
  std::uint64_t ai_stream_ids_ = 0;

  // Task slots: replacing one drops the earlier reply, and destroying the flow drops them all.
  // The capture task is its wait for the closing overlay (the closed signal or the time-out,
  // whichever comes first) and then the capture itself.
  core::Task overlay_wait_task_;
  core::Task overlay_wait_timeout_;
  core::Task capture_task_;
  core::Task dictionary_task_;
  core::Task ai_task_;
  std::uint64_t ai_task_stream_id_ = 0;

  void warm_up_when_ready();
  core::Task warm_up_task_;
  core::Task pack_warm_up_task_;
  core::Task overlay_warm_up_task_;

  bool activated_ = false;
  bool warmed_up_ = false;
  core::Subscription startup_observer_;
  HotkeyServices hotkey_services_;
  std::unique_ptr<HotkeyBinding> hotkey_binding_;
};

}  // namespace qm::lookup
