#pragma once
// The lookup flow's state: plain values, no executor, no Qt. It knows which snapshot the flow
// awaits, which run is the active one and how far its chain has come, and what the flow waits
// for on its behalf (the overlay's first paint, the OCR context, the AI, the refined cards). Each
// event (a trigger, a snapshot ready, a window opened or dismissed, a stage step) is a
// transition that returns an outcome naming the flow's next effect and, where the state alone
// knows it, the log line; the flow (lookup_flow.cpp) runs the effects, writes the lines and
// notifies. Main thread only, like the flow that owns it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lookup/lookup_flow_log.h"
#include "lookup/lookup_ports.h"
#include "lookup/lookup_snapshot.h"
#include "lookup/lookup_stages.h"

namespace qm::lookup {

// How far the active run's chain has come.
enum class LookupStage : std::uint8_t {
  Idle,             // no lookup yet, or the last one was dropped before its run opened
  Capture,          // the capture runs; its snapshot is awaited
  DictionaryCards,  // the run is open; its dictionary cards are looked up (or skipped)
  AiContext,        // the AI stage waits for the run's OCR context
  AiStream,         // the AI call streams
  RefinedCards,     // the AI-refined cards are looked up
  Done,             // handed to the history, refused, stopped or dismissed
};
// "idle", "capture", "dictionary_cards", "ai_context", "ai_stream", "refined_cards", "done".
[[nodiscard]] std::string_view lookup_stage_label(LookupStage stage);

// The fields every snapshot line starts with: its id, term and capture.
[[nodiscard]] std::vector<log::Field> lookup_snapshot_fields(const LookupTriggerSnapshot& snapshot);

// A trigger's outcome: the snapshot its capture (or its mocked run) carries, and whether it
// closes an open overlay first (the capture then waits for it to go).
struct LookupTriggerOutcome {
  std::uint64_t snapshot_id = 0;
  bool closes_overlay = false;
};

// A snapshot from the capture: the pointer's word handed on early, or the capture's only one.
struct LookupSnapshotOutcome {
  enum class Next : std::uint8_t {
    Drop,     // stale: another trigger (or none) is awaited
    OpenRun,  // the awaited snapshot: open its run
  };
  Next next = Next::Drop;
  LookupLogLine line;
};

// The capture's whole snapshot.
struct LookupContextOutcome {
  enum class Next : std::uint8_t {
    OpenRun,        // no run was opened early from it: it is the capture's only snapshot
    Drop,           // the run opened early from it is no longer the active one
    KeepContext,    // the run takes the rest of its recognition
    KeepAndStartAi, // …and its AI stage, which waited for it, goes on
  };
  Next next = Next::Drop;
  std::optional<LookupLogLine> line;  // the OCR context's line, for the two Keep outcomes
};

// The overlay's first paint of the dictionary stage's outcome, or its dismissal.
enum class LookupWindowEvent : std::uint8_t {
  Ignored,  // not the flow's open window (a window closed before, or none)
  Applied,  // the open window: release the capture's hold / drop the chain
};

struct LookupState {
  std::uint64_t next_snapshot_id = 1;  // saturates at the maximum
  // The capture's snapshot that opens the next run.
  std::optional<std::uint64_t> awaited_snapshot_id;
  // The run opened from the pointer's word still waits for the rest of that capture: its OCR
  // context (the AI request carries it, and the history takes the run complete).
  std::optional<std::uint64_t> context_snapshot_id;
  // The active run: 0 is none. Run ids are never reused, unlike saturated snapshot ids.
  std::uint64_t run_id = 0;
  std::uint64_t run_snapshot_id = 0;
  LookupStage stage = LookupStage::Idle;
  // Its overlay: open from the window's opening to its dismissal or the next trigger. A host
  // without a window leaves it open with no window id (nothing can dismiss or paint it).
  bool overlay_open = false;
  std::optional<LookupOverlayWindowId> window;
  // The capture holds the lines around the word until the overlay has painted the dictionary
  // stage's outcome (or there is no window to paint it).
  bool awaits_first_paint = false;
  // The AI stream the flow listens to; 0 is none.
  std::uint64_t ai_stream_id = 0;
  std::uint64_t run_ids = 0;
  std::uint64_t ai_stream_ids = 0;

  // Where a step of run `id`'s chain stands.
  [[nodiscard]] LookupRunStanding standing(std::uint64_t id) const;
  [[nodiscard]] bool awaits_ocr_context() const { return context_snapshot_id.has_value(); }

  // The hotkey (or the tray): drops what the previous lookup still runs, closes its overlay and
  // awaits this capture's snapshot; the previous run stops being the active one.
  [[nodiscard]] LookupTriggerOutcome trigger_capture();
  // The development lookup: drops what the previous lookup still runs; its mocked run opens at once.
  [[nodiscard]] std::uint64_t trigger_mocked();
  // The capture task has started, with its hold on the lines around the word.
  void capture_started() { awaits_first_paint = true; }
  // Quit, or a trigger: the snapshot, the OCR context, the first paint and the chain's
  // replies are no longer awaited.
  void drop_run_work();
  [[nodiscard]] LookupSnapshotOutcome snapshot_ready(const LookupTriggerSnapshot& snapshot);
  [[nodiscard]] LookupContextOutcome context_ready(const LookupTriggerSnapshot& snapshot);
  // The run of `snapshot_id` becomes the active one, its dictionary stage next; returns its id.
  [[nodiscard]] std::uint64_t open_run(std::uint64_t snapshot_id);
  // Its overlay window has opened; true when the capture's hold goes at once (no window).
  [[nodiscard]] bool window_opened(std::optional<LookupOverlayWindowId> opened);
  [[nodiscard]] LookupWindowEvent first_paint(LookupOverlayWindowId painted);
  // A dismissal of the open window stops the chain; one of another window is ignored, with
  // `ignored_dismissal_line` to say so.
  [[nodiscard]] LookupWindowEvent dismissed(LookupOverlayWindowId dismissed_window);
  [[nodiscard]] static LookupLogLine ignored_dismissal_line(LookupOverlayDismissReason reason);
  // Retry restarts the chain at the dictionary stage.
  void restart_chain();
  // A stage step of run `id`: the stage its chain has reached. A stale run's step changes nothing.
  void stage_reached(std::uint64_t id, LookupStageNext next);
  // The AI call starts for the active run; returns the stream's id.
  [[nodiscard]] std::uint64_t start_ai_stream();
  // Stream `id` stopped for staleness: true when it is the one the flow listens to.
  [[nodiscard]] bool stop_ai_stream(std::uint64_t id);

 private:
  [[nodiscard]] std::uint64_t take_snapshot_id();
};

}  // namespace qm::lookup
