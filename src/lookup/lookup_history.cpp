/*
 * Flattens a lookup run and its trigger snapshot into one recording value for the history. Nearly
 * everything is filled in at once; the crop's pixels stay behind a callable that produces them on
 * demand.
 */
#include "lookup/lookup_history.h"

#include "qm/text.h"

namespace qm::lookup {

history::HistoryLookupRecording history_recording_of(const LookupRun& run, std::string monitor_name) {
  history::HistoryLookupRecording recording;
  const LookupTriggerSnapshot& snapshot = run.snapshot;
  recording.snapshot_id = snapshot.snapshot_id;
  switch (run.trigger) {
    // No default case: a trigger kind without a case here would leave the recording's own initial
    // value.
    case LookupTriggerKind::Hotkey: recording.trigger = history::HistoryTrigger::Hotkey; break;
    case LookupTriggerKind::DebugPreview: recording.trigger = history::HistoryTrigger::DebugPreview; break;
  }
  // Without an image the crop keeps its initial state, and the rest is still recorded.
  if (const LookupCaptureImage* image = snapshot.image()) {
    recording.crop = history::HistoryCrop{
        [crop = image->crop]() -> std::optional<history::RgbaImage> {
          auto pixels = crop.rgba_image();
          // Unavailable pixels come back as nullopt, not as an empty image.
          if (!pixels) return std::nullopt;
          return history::RgbaImage{pixels->width, pixels->height, std::move(pixels->bytes)};
        },
        image->width_points, image->height_points, image->origin_x, image->origin_y};
  }
  recording.monitor_name = std::move(monitor_name);
  recording.pointer_x = snapshot.cursor.x;
  recording.pointer_y = snapshot.cursor.y;
  recording.word = snapshot.word_candidate.display_term();
  if (const LookupNoWord* no_word = snapshot.word_candidate.no_word()) recording.no_word_reason = no_word->reason;
  recording.word_source_label = snapshot.word_candidate.source_label();
  recording.ai_refined_term = run.ai_refined_term;
  recording.ai_entry = std::string(text::trim(run.ai_answer.entry));
  recording.cards = run.cards;
  recording.ai_display_text = run.ai_display_text();
  recording.source_context = snapshot.source_context;
  recording.source_language = run.source_language;
  recording.target_language = run.target_language;
  return recording;
}

}  // namespace qm::lookup
