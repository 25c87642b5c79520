#pragma once
// What one trigger produced before any dictionary or AI work: the word under the pointer (or why
// there is none), the screenshot crop, the source context, the pointer and the snapshot id. Plain
// values that never change once built; copies share the crop's pixels. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lookup/lookup_capture.h"
#include "qm/source_context.h"

namespace qm::lookup {

// The recognised word under the pointer, or the reason there is none.
class LookupWordCandidate {
 public:
  LookupWordCandidate() : value_(LookupNoWord{}) {}
  explicit LookupWordCandidate(LookupWordFound word) : value_(std::move(word)) {}
  explicit LookupWordCandidate(LookupNoWord no_word) : value_(std::move(no_word)) {}
  explicit LookupWordCandidate(std::variant<LookupWordFound, LookupNoWord> value) : value_(std::move(value)) {}

  // Without a reason: a word with `text` as its term and no OCR context. With one: no word,
  // `text` standing where the word would. Nothing is validated (an empty term stays a word).
  [[nodiscard]] static LookupWordCandidate make(std::string text, std::string source_label,
                                                std::optional<std::string> reason = std::nullopt);
  // A word keeps the context trimmed (none when blank); a no-word candidate is returned unchanged.
  [[nodiscard]] LookupWordCandidate with_ocr_context(std::optional<std::string> context) &&;

  [[nodiscard]] const LookupWordFound* word() const { return std::get_if<LookupWordFound>(&value_); }
  [[nodiscard]] const LookupNoWord* no_word() const { return std::get_if<LookupNoWord>(&value_); }
  // The term of a word, the display text of no word: what the logs, the copy and the mocks use.
  [[nodiscard]] const std::string& display_term() const;
  [[nodiscard]] const std::string& source_label() const;

 private:
  std::variant<LookupWordFound, LookupNoWord> value_;
};

// The screenshot crop, or a mock in its place (a fixture, or the capture failure's text).
using LookupSnapshotCapture = std::variant<LookupMockPreview, LookupCaptureImage>;

// "image" or "mock_preview".
[[nodiscard]] std::string_view capture_kind_label(const LookupSnapshotCapture& capture);
[[nodiscard]] std::uint32_t capture_width(const LookupSnapshotCapture& capture);
[[nodiscard]] std::uint32_t capture_height(const LookupSnapshotCapture& capture);
// "Screenshot preview {w}x{h}" or "Mock screenshot preview {w}x{h}: {label}".
[[nodiscard]] std::string capture_preview_label(const LookupSnapshotCapture& capture);

// The pointer as whole numbers, "820,180".
[[nodiscard]] std::string format_cursor(platform::PointF cursor);

struct LookupTriggerSnapshot {
  LookupWordCandidate word_candidate;
  std::optional<source_context::SourceContext> source_context;
  std::optional<std::string> permission_error;
  LookupSnapshotCapture capture;
  std::uint64_t snapshot_id = 0;
  platform::PointF cursor;
  // Where the capture task spent its time; all zero (and no start) without a real capture.
  LookupCaptureTimings timings;
  // The word came from the pointer's line alone; its OCR context (and the recognition's whole
  // time) follow. Whatever needs the context (the AI request, the history hand-off) waits.
  bool context_pending = false;
  // The language the crop was read in ("en-US", "de", …); empty without a recognition.
  std::string recognition_language;

  // The capture's result with the source context taken at the trigger in place of its own.
  [[nodiscard]] static LookupTriggerSnapshot from_capture(LookupCaptureOutcome outcome,
                                                          std::optional<source_context::SourceContext> source);
  // A no-word snapshot with a mock capture, for previews.
  [[nodiscard]] static LookupTriggerSnapshot mocked_no_word(std::uint64_t snapshot_id, double x, double y);

  // "Snapshot #{id}: {display term} at {x},{y}".
  [[nodiscard]] std::string debug_summary() const;
  [[nodiscard]] const std::string& display_term() const { return word_candidate.display_term(); }
  // The real crop; null for a mock preview.
  [[nodiscard]] const LookupCaptureImage* image() const { return std::get_if<LookupCaptureImage>(&capture); }
};

}  // namespace qm::lookup
