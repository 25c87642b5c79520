#pragma once
// Turns a pointer position into what a lookup knows about the screen: the crop of 320 x 180 points
// around the pointer, the recognised word under it with its OCR context, or the reason there is
// none. Never fails: every failure becomes a no-word outcome with its reason.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "lookup/lookup_crop.h"
#include "lookup/unspaced_term.h"
#include "platform/text_recognizer.h"
#include "qm/capture.h"

namespace qm::lookup {

inline constexpr double kCropWidthPoints = 320.0;
inline constexpr double kCropHeightPoints = 180.0;
inline constexpr std::string_view kRecognitionLanguage = "en-US";
inline constexpr std::string_view kNoWordDisplayText = "No word under cursor";
inline constexpr std::string_view kCaptureUnavailableLabel = "Screen capture unavailable";
inline constexpr std::string_view kNoDisplayReason = "No display found at cursor";
inline constexpr std::string_view kZeroSizeDisplayReason = "Cursor display reported zero size";
inline constexpr std::string_view kZeroSizeRegionReason = "Captured region had zero size.";
inline constexpr std::string_view kNoWordReason = "No readable English word was found near the cursor.";

// The recognition language a lookup reads its crop in: "en-US" for English (the request the
// English road has always made), else the source language code itself ("de", "ja", …).
[[nodiscard]] std::string recognition_language_for(std::string_view source_language);
// The start-up's text recognition check, made with the engine that lookups in `source_language`
// read with, so that the warm-up at Ready keeps it instead of making one more: English's check
// (its failure is the sentence naming the English data and where it was looked for) where the
// language is English, English's model file is missing, or the language's own model is missing or
// does not load (lookups in it then say so themselves); else the language's own model. Blocking.
[[nodiscard]] Result<void, platform::RecognitionError> check_recognition_model(platform::TextRecognizer& recognizer,
                                                                              std::string_view source_language);
// kNoWordReason with the language read named: "No readable German word was found near the cursor."
[[nodiscard]] std::string no_word_reason_for(std::string_view source_language);

struct LookupWordFound {
  std::string term;
  std::string source_label;
  std::optional<std::string> ocr_context;
  // The recognised word's box in global display points: the overlay stands clear of it, so
  // large text is not covered. Absent for a word that no recognition placed (mocks, fixtures).
  std::optional<platform::RectF> screen_box;
};

struct LookupNoWord {
  std::string display_text;
  std::string source_label;
  std::string reason;
  // The reading language's model is not installed; `reason` is the sentence that says so, and the
  // overlay shows it in place of its own no-word text.
  bool missing_model = false;
};

struct LookupCaptureImage {
  std::uint32_t width_points = 0;
  std::uint32_t height_points = 0;
  double origin_x = 0;
  double origin_y = 0;
  LookupCrop crop;
};

struct LookupMockPreview {
  std::uint32_t width = 320;
  std::uint32_t height = 180;
  std::string label;
};

// Where a lookup's capture task spent its time, all on one steady clock from the task's start, so
// the run's timeline, the Debug rows and the log agree. A stage that did not run stays 0.
struct LookupCaptureTimings {
  // When the capture task started: the clock every figure here, and the run's timeline, count
  // from. Unset (the epoch) when no capture ran (mocks, a capture service that could not be made).
  std::chrono::steady_clock::time_point started_at{};
  double capture_ms = 0;      // pointer, display and the grab of the crop
  double recognition_ms = 0;  // text recognition of the crop
  double word_ms = 0;         // from the start until the word under the pointer was read
  double total_ms = 0;        // the whole task, word choice and OCR context included (0 while pending)
  std::string recognition_path;  // how the text was read, e.g. "lines", "whole crop"
  std::string polarity;          // what decided ink and background, e.g. "focus"
};

struct LookupCaptureOutcome {
  std::uint64_t snapshot_id = 0;
  platform::PointF cursor;
  std::variant<LookupWordFound, LookupNoWord> candidate;
  std::optional<std::string> permission_error;  // only after a capture-stage failure
  std::variant<LookupMockPreview, LookupCaptureImage> capture;  // the mock preview only after a capture-stage failure
  LookupCaptureTimings timings;
  // The word was handed on from the pointer's line before the lines around it were read: the
  // OCR context and the recognition's figures come with the whole outcome later.
  bool context_pending = false;
  // The recognition failed after the pointer's word had been handed on: the word stands, without
  // OCR context.
  std::optional<platform::RecognitionError> context_error;
  // The language the crop was read in, as the request named it ("en-US", "de", "zh-Hans"): what
  // script the recognised line is in, for whoever splits or matches its words.
  std::string recognition_language;
};

// How long the lines around the pointer's word wait at most for the run's first frame: the hold
// must never cost the OCR context more than this, whatever the overlay does.
inline constexpr std::chrono::milliseconds kContextHoldLimit{200};

// Holds the reading of the lines around the pointer's word, once the word has been handed on,
// until the flow releases it: on two cores those reads would take the core the main thread needs
// to bring the run's first frame to the screen, and only the OCR context (which the AI request
// and the history wait for) needs them. The first release, stop or time-out decides. Any thread.
class ContextReadHold {
 public:
  enum class Release : std::uint8_t {
    Shown,     // the overlay has painted the dictionary stage's outcome
    NoWindow,  // there is no overlay to paint one
    Dropped,   // the run was dismissed or replaced
    Stopped,   // the capture task's stop was requested
    TimedOut,  // the hold's limit passed first
  };
  // `limit`: how long a reader waits at most; the lookup's is kContextHoldLimit.
  explicit ContextReadHold(std::chrono::milliseconds limit = kContextHoldLimit) : limit_(limit) {}
  [[nodiscard]] std::chrono::milliseconds limit() const { return limit_; }
  // Lets the reads go; a later release changes nothing, but for a Dropped one: the run wants no
  // OCR context any more (neither its AI request nor its history entry will take it), and
  // unwanted() is requested whatever came first.
  void release(Release why);
  // Blocks until released, `stop` is requested or `limit` has passed; returns what came first.
  Release wait(std::stop_token stop, std::chrono::milliseconds limit);
  [[nodiscard]] std::optional<Release> released() const;
  // Requested by a Dropped release: the lines around the word are no longer read.
  [[nodiscard]] std::stop_token unwanted() const { return unwanted_.get_token(); }

 private:
  const std::chrono::milliseconds limit_;
  std::stop_source unwanted_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Release> released_;
};
// "shown", "no_window", "dropped", "stopped", "timed_out".
[[nodiscard]] std::string_view context_hold_release_label(ContextReadHold::Release release);

// Called once, on the recognizing thread, with the outcome as it stands when the pointer's line
// has been read and holds the word under the pointer: that word without OCR context,
// `context_pending` set. The whole outcome that follows holds the same word.
using LookupWordHandOff = std::function<void(LookupCaptureOutcome)>;

// How the term is taken from the word under the pointer: the run's source language decides.
// Languages written without spaces take the longest headword of the selected packs there (see
// unspaced_term.h); the others take the engine's word.
struct LookupTermRule {
  std::string source_language = "en";  // a code of the language table
  KnownHeadwords known_headwords;      // the selected packs; unset: no pack holds anything
};

// The whole road: capture, crop, recognition, word choice, OCR context. Blocking; background
// threads only. `capture` null means the capture service could not be made (`service_error`).
// `stop` is the capture task's token. The capture and the pointer's line do not poll it: a capture
// that has started runs to its word, and the flow drops a superseded result by its snapshot id;
// the lines around the word, which only the OCR context wants, are left unread once it is
// requested (or `context_hold` is released as Dropped), and the word then comes without OCR
// context and without waiting for the reads under way. With `on_word`, the word
// under the pointer is handed on as soon as the engine has read the pointer's line (see
// LookupWordHandOff); without one, or when the engine hands on no such line, only the whole
// outcome is returned. With `context_hold` as well, the lines around the word are read once it is
// released (or `stop` is requested, or the hold's limit has passed). The crop is read in
// `term_rule.source_language` (the lookup's "I'm reading" code, so the crop is read in the
// language the term rule chooses for); when that language's model is not installed the outcome
// is at once a no-word one whose reason is the recognizer's sentence saying so, never a word read
// in another language.
[[nodiscard]] LookupCaptureOutcome capture_and_recognize_lookup(std::uint64_t snapshot_id, double x, double y,
                                                                capture::ScreenCapture* capture,
                                                                platform::TextRecognizer& recognizer,
                                                                const std::string& service_error = {},
                                                                std::stop_token stop = {},
                                                                const LookupWordHandOff& on_word = {},
                                                                ContextReadHold* context_hold = nullptr,
                                                                const LookupTermRule& term_rule = {});

// A capture that failed at its capture stage (no capture service, a refused or thrown grab): no
// word, the reason as the permission error, and the mock preview in place of the image.
[[nodiscard]] LookupCaptureOutcome failed_capture_outcome(std::uint64_t snapshot_id, double x, double y,
                                                          std::string reason);

// Fills the capture library's display cache and starts its change watch, then grabs one crop at
// the pointer so the grab's connection and shared segment exist before the first lookup; logs
// the outcome. Run it on the thread that captures: the connection and segment are per thread.
void warm_screen_capture(capture::ScreenCapture& capture);

// The capture library logs nothing; these write what it returned. The refresh one is the
// library's refresh observer and runs on the platform thread of the change watch.
void log_display_cache_fill(const capture::DisplayCacheFill& fill);
void log_display_refresh(const capture::DisplayRefresh& refreshed);
// Each step of a capture with its time, in step order.
void log_capture_steps(const capture::CursorCapture& shot);

}  // namespace qm::lookup
