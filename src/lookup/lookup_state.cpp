/*
 * Decides what each event of a lookup means for the flow by comparing the id it carries with the
 * ids held here, so late replies fall away without being cancelled. A capture trigger takes a
 * snapshot id, snapshot_ready accepts that id once, and open_run then gives the run its own id,
 * against which later chain steps are judged. Snapshot, run and stream ids are counted separately,
 * with 0 or an empty optional meaning none. snapshot_ready must come before context_ready for the
 * same capture, since it records whether a context is still due.
 */
#include "lookup/lookup_state.h"

#include <limits>

namespace qm::lookup {

std::string_view lookup_stage_label(LookupStage stage) {
  switch (stage) {
    case LookupStage::Idle: return "idle";
    case LookupStage::Capture: return "capture";
    case LookupStage::DictionaryCards: return "dictionary_cards";
    case LookupStage::AiContext: return "ai_context";
    case LookupStage::AiStream: return "ai_stream";
    case LookupStage::RefinedCards: return "refined_cards";
    case LookupStage::Done: return "done";
  }
  return "idle";
}

std::vector<log::Field> lookup_snapshot_fields(const LookupTriggerSnapshot& snapshot) {
  std::vector<log::Field> fields;
  fields.emplace_back("snapshot_id", snapshot.snapshot_id);
  fields.emplace_back("term", snapshot.display_term());
  fields.emplace_back("capture_kind", capture_kind_label(snapshot.capture));
  fields.emplace_back("capture_width", capture_width(snapshot.capture));
  fields.emplace_back("capture_height", capture_height(snapshot.capture));
  if (snapshot.permission_error) fields.emplace_back("permission_error", *snapshot.permission_error);
  return fields;
}

LookupRunStanding LookupState::standing(std::uint64_t id) const {
  // Between a trigger and its run's opening run_id is 0, so without the first test an id of 0
  // would pass for the active run.
  if (id == 0 || id != run_id) return LookupRunStanding::Stale;
  return overlay_open ? LookupRunStanding::CurrentOpen : LookupRunStanding::CurrentClosed;
}

std::uint64_t LookupState::take_snapshot_id() {
  const std::uint64_t id = next_snapshot_id;
  // At the maximum the id repeats instead of wrapping round to 0.
  if (next_snapshot_id < std::numeric_limits<std::uint64_t>::max()) ++next_snapshot_id;
  return id;
}

void LookupState::drop_run_work() {
  awaited_snapshot_id.reset();
  context_snapshot_id.reset();
  awaits_first_paint = false;
  ai_stream_id = 0;
  // Idle and Capture have no run's chain to end, so they stay. run_id is left too: a caller that
  // wants the old run stale must clear it, as trigger_capture does.
  if (stage != LookupStage::Idle && stage != LookupStage::Capture) stage = LookupStage::Done;
}

LookupTriggerOutcome LookupState::trigger_capture() {
  drop_run_work();
  const bool closes_overlay = overlay_open;
  overlay_open = false;
  window.reset();
  const std::uint64_t id = take_snapshot_id();
  awaited_snapshot_id = id;
  // From here the previous run's steps stand as Stale, even though the new run has no id yet.
  run_id = 0;
  run_snapshot_id = 0;
  stage = LookupStage::Capture;
  return {id, closes_overlay};
}

// Awaits nothing, so a capture still under way has its snapshot dropped by snapshot_ready. The
// overlay and the active run stay as they are until open_run replaces the run.
std::uint64_t LookupState::trigger_mocked() {
  drop_run_work();
  return take_snapshot_id();
}

LookupSnapshotOutcome LookupState::snapshot_ready(const LookupTriggerSnapshot& snapshot) {
  // An empty optional equals no id, so a snapshot is also dropped when none is awaited. With 5
  // awaited, snapshot 4 is dropped and the line names 5 as the active one.
  if (awaited_snapshot_id != snapshot.snapshot_id) {
    std::vector<log::Field> fields{{"operation", "lookup_snapshot"}, {"snapshot_id", snapshot.snapshot_id}};
    if (awaited_snapshot_id) fields.emplace_back("active_snapshot_id", *awaited_snapshot_id);
    fields.emplace_back("reason", "stale_snapshot");
    return {LookupSnapshotOutcome::Next::Drop, {log::Level::Info, "Lookup snapshot ignored", std::move(fields)}};
  }
  // Clearing the id makes a second delivery of the same snapshot stale here; the rest of its
  // recognition goes through context_ready.
  awaited_snapshot_id.reset();
  if (snapshot.context_pending) context_snapshot_id = snapshot.snapshot_id;
  std::vector<log::Field> fields{{"operation", "lookup_snapshot"}};
  for (log::Field& field : lookup_snapshot_fields(snapshot)) fields.push_back(std::move(field));
  fields.emplace_back("context_pending", snapshot.context_pending);
  fields.emplace_back("capture_ms", snapshot.timings.capture_ms);
  fields.emplace_back("word_ms", snapshot.timings.word_ms);
  return {LookupSnapshotOutcome::Next::OpenRun, {log::Level::Info, "Lookup trigger snapshot ready", std::move(fields)}};
}

LookupContextOutcome LookupState::context_ready(const LookupTriggerSnapshot& snapshot) {
  // This answer says just that no run waits for this context; whether the snapshot is still
  // awaited is snapshot_ready's test.
  if (context_snapshot_id != snapshot.snapshot_id) return {LookupContextOutcome::Next::OpenRun, std::nullopt};
  context_snapshot_id.reset();
  // A trigger or a development lookup in between clears the awaited id, so the run is this one.
  if (run_id == 0 || run_snapshot_id != snapshot.snapshot_id) return {LookupContextOutcome::Next::Drop, std::nullopt};
  // Null when the pointer met no word; the log then says false, as it does for a word without
  // context.
  const std::optional<std::string>* context =
      snapshot.word_candidate.word() ? &snapshot.word_candidate.word()->ocr_context : nullptr;
  std::vector<log::Field> fields{{"operation", "lookup_snapshot"},
                                 {"snapshot_id", snapshot.snapshot_id},
                                 {"term", snapshot.display_term()},
                                 {"has_ocr_context", context && context->has_value()},
                                 {"recognition_ms", whole_ms(snapshot.timings.recognition_ms)}};
  if (snapshot.timings.total_ms > 0) fields.emplace_back("total_ms", whole_ms(snapshot.timings.total_ms));
  LookupLogLine line{log::Level::Debug, "Lookup OCR context ready", std::move(fields)};
  // A chain still at its dictionary cards has not reached the AI stage yet, and one that is Done
  // must not be started again; both just keep the context.
  if (stage != LookupStage::AiContext) return {LookupContextOutcome::Next::KeepContext, std::move(line)};
  // The AI stage goes on; its step names the stage it reaches.
  return {LookupContextOutcome::Next::KeepAndStartAi, std::move(line)};
}

std::uint64_t LookupState::open_run(std::uint64_t snapshot_id) {
  // Incremented before use, so the first run is 1 and 0 stays free for none.
  run_id = ++run_ids;
  run_snapshot_id = snapshot_id;
  stage = LookupStage::DictionaryCards;
  return run_id;
}

bool LookupState::window_opened(std::optional<LookupOverlayWindowId> opened) {
  overlay_open = true;
  window = opened;
  // Without a window no first_paint can match, so the hold has to be released here.
  if (opened) return false;
  awaits_first_paint = false;
  return true;
}

LookupWindowEvent LookupState::first_paint(LookupOverlayWindowId painted) {
  if (!overlay_open || window != painted) return LookupWindowEvent::Ignored;
  awaits_first_paint = false;
  return LookupWindowEvent::Applied;
}

LookupWindowEvent LookupState::dismissed(LookupOverlayWindowId dismissed_window) {
  if (!overlay_open || window != dismissed_window) return LookupWindowEvent::Ignored;
  overlay_open = false;
  window.reset();
  awaits_first_paint = false;
  ai_stream_id = 0;
  // run_id and context_snapshot_id are kept: later steps stand as CurrentClosed, not Stale, and a
  // late context can still complete the run.
  if (run_id != 0) stage = LookupStage::Done;
  return LookupWindowEvent::Applied;
}

LookupLogLine LookupState::ignored_dismissal_line(LookupOverlayDismissReason reason) {
  return {log::Level::Info, "Stale lookup overlay dismiss ignored",
          {{"operation", "overlay_dismiss"}, {"reason", lookup_overlay_dismiss_reason_label(reason)}, {"ignored", true}}};
}

void LookupState::restart_chain() {
  // The run keeps its id, so the old stream is told apart by its stream id alone.
  ai_stream_id = 0;
  stage = LookupStage::DictionaryCards;
}

void LookupState::stage_reached(std::uint64_t id, LookupStageNext next) {
  // A run whose overlay is closed still passes, so its hand-off to the history can mark it Done.
  if (standing(id) == LookupRunStanding::Stale) return;
  switch (next) {
    case LookupStageNext::Nothing:
    case LookupStageNext::StartAiStage:
    case LookupStageNext::StartAiStream: return;  // start_ai_stream names the stream
    case LookupStageNext::StopAiStream: stage = LookupStage::Done; return;
    case LookupStageNext::WaitForContext: stage = LookupStage::AiContext; return;
    case LookupStageNext::LookUpRefinedCards: stage = LookupStage::RefinedCards; return;
    case LookupStageNext::HandToHistory: stage = LookupStage::Done; return;
  }
}

std::uint64_t LookupState::start_ai_stream() {
  // Never reused: if stream 1 is dropped by a retry that starts stream 2, stop_ai_stream(1)
  // returns false and leaves 2 running.
  ai_stream_id = ++ai_stream_ids;
  stage = LookupStage::AiStream;
  return ai_stream_id;
}

bool LookupState::stop_ai_stream(std::uint64_t id) {
  if (ai_stream_id != id) return false;
  ai_stream_id = 0;
  return true;
}

}  // namespace qm::lookup
