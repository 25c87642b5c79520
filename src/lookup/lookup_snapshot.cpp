/*
 * Builds the values a lookup starts from and turns them into text. A capture outcome, or a fixture
 * for previews, becomes a LookupTriggerSnapshot; the readers then branch on what its two variants
 * hold: a found word or no word, a real crop or a mock. Each variant has two alternatives, so once
 * one is ruled out the plain std::get takes the other. No state is shared between calls.
 */
#include "lookup/lookup_snapshot.h"

#include <cmath>
#include <cstdio>

#include "qm/text.h"

namespace qm::lookup {

LookupWordCandidate LookupWordCandidate::make(std::string text, std::string source_label,
                                              std::optional<std::string> reason) {
  // The presence of a reason decides, not its text: an empty but engaged reason still gives no
  // word.
  if (reason) return LookupWordCandidate(LookupNoWord{std::move(text), std::move(source_label), std::move(*reason)});
  return LookupWordCandidate(LookupWordFound{std::move(text), std::move(source_label), std::nullopt});
}

LookupWordCandidate LookupWordCandidate::with_ocr_context(std::optional<std::string> context) && {
  if (auto* found = std::get_if<LookupWordFound>(&value_)) {
    // Cleared first, so an absent or blank context also removes an earlier one: "  a red fox " is
    // kept as "a red fox", while "   " leaves none.
    found->ocr_context.reset();
    if (context) {
      std::string trimmed(text::trim(*context));
      if (!trimmed.empty()) found->ocr_context = std::move(trimmed);
    }
  }
  return std::move(*this);
}

// The reference points into the variant, so it lasts only as long as this candidate lives
// unchanged.
const std::string& LookupWordCandidate::display_term() const {
  if (const auto* found = word()) return found->term;
  return std::get<LookupNoWord>(value_).display_text;
}

const std::string& LookupWordCandidate::source_label() const {
  if (const auto* found = word()) return found->source_label;
  return std::get<LookupNoWord>(value_).source_label;
}

std::string_view capture_kind_label(const LookupSnapshotCapture& capture) {
  return std::holds_alternative<LookupCaptureImage>(capture) ? "image" : "mock_preview";
}

std::uint32_t capture_width(const LookupSnapshotCapture& capture) {
  if (const auto* image = std::get_if<LookupCaptureImage>(&capture)) return image->width_points;
  return std::get<LookupMockPreview>(capture).width;
}

std::uint32_t capture_height(const LookupSnapshotCapture& capture) {
  if (const auto* image = std::get_if<LookupCaptureImage>(&capture)) return image->height_points;
  return std::get<LookupMockPreview>(capture).height;
}

std::string capture_preview_label(const LookupSnapshotCapture& capture) {
  const std::string size = std::to_string(capture_width(capture)) + "x" + std::to_string(capture_height(capture));
  if (std::holds_alternative<LookupCaptureImage>(capture)) return "Screenshot preview " + size;
  return "Mock screenshot preview " + size + ": " + std::get<LookupMockPreview>(capture).label;
}

std::string format_cursor(platform::PointF cursor) {
  char buffer[96];
  // Rounds rather than truncates, so 819.6 prints as 820; text too long for the buffer would be
  // cut but still terminated.
  std::snprintf(buffer, sizeof buffer, "%.0f,%.0f", cursor.x, cursor.y);
  return buffer;
}

LookupTriggerSnapshot LookupTriggerSnapshot::from_capture(LookupCaptureOutcome outcome,
                                                          std::optional<source_context::SourceContext> source) {
  LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = LookupWordCandidate(std::move(outcome.candidate));
  snapshot.source_context = std::move(source);
  snapshot.permission_error = std::move(outcome.permission_error);
  snapshot.capture = std::move(outcome.capture);
  snapshot.snapshot_id = outcome.snapshot_id;
  snapshot.cursor = outcome.cursor;
  snapshot.timings = std::move(outcome.timings);
  snapshot.context_pending = outcome.context_pending;
  snapshot.recognition_language = std::move(outcome.recognition_language);
  return snapshot;
}

LookupTriggerSnapshot LookupTriggerSnapshot::mocked_no_word(std::uint64_t snapshot_id, double x, double y) {
  LookupTriggerSnapshot snapshot;
  snapshot.word_candidate = LookupWordCandidate::make(std::string(kNoWordDisplayText), "Apple Vision OCR miss",
                                                      std::string(kNoWordReason));
  // The mock alternative makes image() null, so history_hand_off returns nothing for this
  // snapshot. Its preview label reads "Mock screenshot preview 320x180: No-word OCR mock fixture."
  snapshot.capture = LookupMockPreview{320, 180, "No-word OCR mock fixture."};
  snapshot.snapshot_id = snapshot_id;
  snapshot.cursor = {x, y};
  return snapshot;
}

std::string LookupTriggerSnapshot::debug_summary() const {
  return "Snapshot #" + std::to_string(snapshot_id) + ": " + display_term() + " at " + format_cursor(cursor);
}

}  // namespace qm::lookup
