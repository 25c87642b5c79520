#include "lookup/lookup_capture.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "log/log.h"
#include "lookup/elided_term.h"
#include "lookup/ocr_word.h"
#include "platform/recognition_languages.h"
#include "qm/language.h"

namespace qm::lookup {
namespace {

constexpr std::string_view kLookupCaptureLog = "quimbral_desktop_vexa::lookup";
// The capture library's steps keep their own target, so a filter can single them out.
constexpr std::string_view kCaptureTarget = "quimbral_desktop_vexa::capture";

std::string format(const char* pattern, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

// A word's box, in crop pixels, back in global points: the inverse of pointer_in_crop, grown
// out to whole points. The crop's origin need not be whole, and the overlay placed from the box
// must be: a window stands at whole points, and a half-point frame would round onto the word.
platform::RectF box_in_points(const capture::CropPlan& plan, const platform::VisionWord& word) {
  const double sx = double(plan.point_width) / plan.pixel_width;
  const double sy = double(plan.point_height) / plan.pixel_height;
  const double left = std::floor(plan.origin_x + word.x * sx);
  const double top = std::floor(plan.origin_y + word.y * sy);
  const double right = std::ceil(plan.origin_x + (word.x + word.width) * sx);
  const double bottom = std::ceil(plan.origin_y + (word.y + word.height) * sy);
  return {left, top, right - left, bottom - top};
}

// The lookup's term for the word at `i`: in a language written without spaces the headword or
// script run under the pointer; in French and Italian the word after an elided article or
// pronoun; else (or when that finds nothing) the engine's word.
std::string term_at(const std::vector<platform::VisionWord>& words, std::size_t i, double x,
                    const LookupTermRule& rule) {
  if (!language::written_without_spaces(rule.source_language)) {
    std::optional<std::string> after = elided_term(rule.source_language, words, i);
    return after ? std::move(*after) : words[i].text;
  }
  const auto started = std::chrono::steady_clock::now();
  std::optional<UnspacedTerm> term = choose_unspaced_term(words, i, x, rule.known_headwords);
  // Which rule gave the term, and what asking the packs cost, for the Debug page's log and the
  // timing of a slow lookup.
  log::debug(kLookupCaptureLog, "Term under the pointer chosen",
             {{"operation", "lookup_term"}, {"source_language", rule.source_language},
              {"term", term ? term->text : words[i].text},
              {"rule", !term ? "engine_word" : (term->headword ? "headword" : "script_run")},
              {"elapsed_ms", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count()}});
  return term ? std::move(term->text) : words[i].text;
}

}  // namespace

void ContextReadHold::release(Release why) {
  if (why == Release::Dropped) unwanted_.request_stop();
  {
    std::lock_guard lock(mutex_);
    if (released_) return;
    released_ = why;
  }
  changed_.notify_all();
}

ContextReadHold::Release ContextReadHold::wait(std::stop_token stop, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, stop, limit, [&] { return released_.has_value(); }))
    released_ = stop.stop_requested() ? Release::Stopped : Release::TimedOut;
  return *released_;
}

std::optional<ContextReadHold::Release> ContextReadHold::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

std::string_view context_hold_release_label(ContextReadHold::Release release) {
  switch (release) {
    case ContextReadHold::Release::Shown: return "shown";
    case ContextReadHold::Release::NoWindow: return "no_window";
    case ContextReadHold::Release::Dropped: return "dropped";
    case ContextReadHold::Release::Stopped: return "stopped";
    case ContextReadHold::Release::TimedOut: return "timed_out";
  }
  return "unknown";
}

std::string recognition_language_for(std::string_view source_language) {
  const platform::RecognitionLanguage* read = platform::recognition_language(source_language);
  if (!read || read->code == "en") return std::string(kRecognitionLanguage);
  return std::string(read->code);
}

Result<void, platform::RecognitionError> check_recognition_model(platform::TextRecognizer& recognizer,
                                                                std::string_view source_language) {
  const std::string language = recognition_language_for(source_language);
  if (language != kRecognitionLanguage && !platform::missing_recognition_model("en") &&
      !platform::missing_recognition_model(language))
    if (recognizer.check_model_for(language)) return {};
  return recognizer.check_model();
}

std::string no_word_reason_for(std::string_view source_language) {
  const platform::RecognitionLanguage* read = platform::recognition_language(source_language);
  if (!read || read->code == "en") return std::string(kNoWordReason);
  return "No readable " + std::string(read->name) + " word was found near the cursor.";
}

LookupCaptureOutcome failed_capture_outcome(std::uint64_t snapshot_id, double x, double y, std::string reason) {
  LookupCaptureOutcome out;
  out.snapshot_id = snapshot_id;
  out.cursor = {x, y};
  out.candidate = LookupNoWord{std::string(kNoWordDisplayText), std::string(kCaptureUnavailableLabel), reason};
  out.permission_error = reason;
  out.capture = LookupMockPreview{320, 180, std::move(reason)};
  return out;
}

namespace {

// Milliseconds since the capture began.
struct CaptureClock {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  [[nodiscard]] double ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
};

// The pixels around the pointer and how they map back to points.
struct PointerCrop {
  capture::CropPlan plan;
  LookupCrop crop;
};

// The capture stage: the crop around the pointer, or the outcome that says why there is none.
std::variant<PointerCrop, LookupCaptureOutcome> crop_at_pointer(std::uint64_t snapshot_id, double x, double y,
                                                                capture::ScreenCapture* capture,
                                                                const std::string& service_error) {
  if (!capture) return failed_capture_outcome(snapshot_id, x, y, "Capture service unavailable: " + service_error);
  auto captured = capture->capture_crop({x, y}, kCropWidthPoints, kCropHeightPoints);
  if (!captured)
    return failed_capture_outcome(snapshot_id, x, y, "Screen capture failed: " + captured.error().display());
  const capture::CursorCapture& shot = captured->shot;
  log_capture_steps(shot);
  if (!captured->crop)
    switch (captured->crop.error()) {
      case capture::CropRefusal::OtherDisplay:
        return failed_capture_outcome(snapshot_id, x, y, std::string(kNoDisplayReason));
      case capture::CropRefusal::ZeroSizeDisplay:
        return failed_capture_outcome(snapshot_id, x, y, std::string(kZeroSizeDisplayReason));
    }
  const capture::CropPlan plan = *captured->crop;
  log::debug(kLookupCaptureLog, "In-process region captured",
             {{"operation", "lookup_capture"}, {"image_width", shot.image.width()},
              {"image_height", shot.image.height()}, {"region_px_w", plan.pixel_width},
              {"region_px_h", plan.pixel_height}, {"scale_x", plan.scale_x}});
  return PointerCrop{plan, LookupCrop(shot.image, plan.x0, plan.y0, plan.pixel_width, plan.pixel_height)};
}

// The word under the pointer as it went on from the pointer's line, before the lines around it.
struct HandedWord {
  platform::VisionWord word;
  std::string term;
};

// The lookup's read of the crop: the pointer's colours decide what is ink, and only the lines the
// OCR context needs are read around it, stopping at `context_stop`.
platform::RecognitionRequest lookup_request(std::string language, platform::PointF pointer,
                                            std::stop_token context_stop) {
  platform::RecognitionRequest request;
  request.language = std::move(language);
  request.level = platform::RecognitionLevel::Accurate;
  request.language_correction = false;
  request.focus = std::pair{pointer.x, pointer.y};
  request.context_lines = kOcrContextLines;
  request.context_stop = std::move(context_stop);
  return request;
}

// The outcome with no word under the pointer, for `reason`; `missing_model` when the reading
// language's model is not installed.
LookupCaptureOutcome no_word_outcome(LookupCaptureOutcome out, const CaptureClock& clock,
                                     const platform::RecognizerLabels& labels, std::string reason,
                                     bool missing_model = false) {
  out.candidate = LookupNoWord{std::string(kNoWordDisplayText), labels.miss_label, std::move(reason), missing_model};
  out.timings.total_ms = clock.ms();
  return out;
}

// The whole outcome, once every line has been read (or has failed): the handed word stands, with
// context from every line when they were all read.
LookupCaptureOutcome outcome_from_words(
    LookupCaptureOutcome out, const CaptureClock& clock, const capture::CropPlan& plan, platform::PointF q,
    const platform::RecognizerLabels& labels, const LookupTermRule& term_rule, const std::optional<HandedWord>& handed,
    const Result<std::vector<platform::VisionWord>, platform::RecognitionError>& words,
    const platform::RecognitionTimings& recognition, bool context_stopped) {
  const auto found = [&](std::string term, std::optional<std::string> context, const platform::VisionWord& word) {
    out.candidate = LookupWordFound{std::move(term), labels.source_label, std::move(context), box_in_points(plan, word)};
    out.timings.total_ms = clock.ms();
    return std::move(out);
  };
  const auto no_word = [&](std::string reason, bool missing_model = false) {
    return no_word_outcome(std::move(out), clock, labels, std::move(reason), missing_model);
  };
  if (!words && handed) {
    // The word was handed on and stands; only its context is lost.
    out.context_error = words.error();
    log::warn(kLookupCaptureLog, "Text recognition failed after the pointer's word was read",
              {{"operation", "lookup_ocr_timing"}, {"error", words.error().display}});
    return found(handed->term, std::nullopt, handed->word);
  }
  // A missing model is said as it is: the user has a package to install, not a failure to read.
  if (!words && words.error().missing_model) return no_word(words.error().message, true);
  if (!words) return no_word(labels.failure_prefix + words.error().display);

  // A word handed on is the word of the whole outcome too, with its context from every line.
  std::optional<std::size_t> chosen;
  if (handed) {
    const auto at = std::find(words->begin(), words->end(), handed->word);
    if (at != words->end()) chosen = std::size_t(at - words->begin());
  } else {
    chosen = select_cursor_word(*words, q.x, q.y);
  }
  // What the pointer's line waited for: nothing but its band, a layout of the rows around it, or
  // a layout of the whole crop.
  const char* laid_out_before_line =
      recognition.laid_out ? "whole_crop" : (recognition.rows_laid_out ? "pointer_rows" : "no");
  const auto timing_fields = [&](auto... more) {
    log::info(kLookupCaptureLog, "Text recognition complete",
              {{"operation", "lookup_ocr_timing"}, {"word_count", words->size()},
               {"capture_ms", out.timings.capture_ms}, {"recognition_ms", out.timings.recognition_ms},
               {"word_ms", out.timings.word_ms}, {"recognition_path", recognition.path},
               {"laid_out_before_line", laid_out_before_line}, {"polarity", recognition.polarity}, more...});
  };
  if (chosen) timing_fields(log::Field::debug_raw("selected_confidence", std::to_string((*words)[*chosen].confidence)));
  else timing_fields();
  if (!chosen && handed) return found(handed->term, std::nullopt, handed->word);
  if (!chosen) return no_word(no_word_reason_for(out.recognition_language));
  // A term handed on stands, so that the run opened from it and its completion agree.
  std::string term = handed ? handed->term : term_at(*words, *chosen, q.x, term_rule);
  return found(std::move(term), context_stopped ? std::nullopt : build_ocr_context(*words, *chosen),
               (*words)[*chosen]);
}

}  // namespace

LookupCaptureOutcome capture_and_recognize_lookup(std::uint64_t snapshot_id, double x, double y,
                                                  capture::ScreenCapture* capture,
                                                  platform::TextRecognizer& recognizer,
                                                  const std::string& service_error, std::stop_token stop,
                                                  const LookupWordHandOff& on_word, ContextReadHold* context_hold,
                                                  const LookupTermRule& term_rule) {
  const CaptureClock clock;
  auto cropped = crop_at_pointer(snapshot_id, x, y, capture, service_error);
  if (auto* failed = std::get_if<LookupCaptureOutcome>(&cropped)) return std::move(*failed);
  // Named references rather than a structured binding: the word hand-off below captures the plan,
  // and clang 14 cannot capture a binding in a lambda.
  const PointerCrop& pointer_crop = std::get<PointerCrop>(cropped);
  const capture::CropPlan& plan = pointer_crop.plan;
  const LookupCrop& crop = pointer_crop.crop;

  LookupCaptureOutcome out;
  out.snapshot_id = snapshot_id;
  out.cursor = {x, y};
  out.timings.started_at = clock.started;
  out.timings.capture_ms = clock.ms();
  out.capture = LookupCaptureImage{plan.point_width, plan.point_height, plan.origin_x, plan.origin_y, crop};
  const std::string language = recognition_language_for(term_rule.source_language);
  out.recognition_language = language;
  const platform::RecognizerLabels labels =
      language == kRecognitionLanguage ? recognizer.labels() : recognizer.labels_for(language);

  // Recognition stage.
  if (plan.point_width == 0 || plan.point_height == 0)
    return no_word_outcome(std::move(out), clock, labels, std::string(kZeroSizeRegionReason));
  const platform::PointF q = capture::pointer_in_crop(plan, x, y);
  // The lines around the word stop once nobody will take the context: the task stopped (the run
  // replaced, the flow gone) or the run dropped.
  std::stop_source context_stop;
  const auto stop_context = [&context_stop] { context_stop.request_stop(); };
  const std::stop_callback<std::function<void()>> on_task_stop(stop, stop_context);
  std::optional<std::stop_callback<std::function<void()>>> on_dropped;
  if (context_hold) on_dropped.emplace(context_hold->unwanted(), stop_context);
  platform::RecognitionRequest request = lookup_request(language, q, context_stop.get_token());
  // The word under the pointer goes on from the pointer's line; the lines around it, which only
  // the OCR context needs, are read after it.
  std::optional<HandedWord> handed;
  if (on_word)
    request.on_focus_line = [&](const platform::RecognizedLine& line) {
      const std::optional<std::size_t> on_line = select_cursor_word(line.words, q.x, q.y);
      if (!on_line) return;
      handed = HandedWord{line.words[*on_line], term_at(line.words, *on_line, q.x, term_rule)};
      LookupCaptureOutcome early = out;
      early.candidate = LookupWordFound{handed->term, labels.source_label, std::nullopt, box_in_points(plan, handed->word)};
      early.timings.word_ms = clock.ms();
      early.context_pending = true;
      on_word(std::move(early));
    };
  if (on_word && context_hold)
    request.hold_context_lines = [&, stop] {
      if (!handed) return;  // no word went on: nothing is shown before the context
      const double held_at = clock.ms();
      const ContextReadHold::Release why = context_hold->wait(stop, context_hold->limit());
      log::debug(kLookupCaptureLog, "Lines around the pointer's word held",
                 {{"operation", "lookup_ocr_timing"}, {"held_ms", clock.ms() - held_at},
                  {"released_by", context_hold_release_label(why)}});
    };
  const double recognition_start = clock.ms();
  platform::RecognitionTimings recognition;
  auto words = crop.recognize_words(recognizer, request, &recognition);
  out.timings.recognition_ms = clock.ms() - recognition_start;
  out.timings.word_ms = recognition.focus_line_ms > 0 ? recognition_start + recognition.focus_line_ms : clock.ms();
  out.timings.recognition_path = recognition.path;
  out.timings.polarity = recognition.polarity;
  const bool context_stopped = words && context_stop.stop_requested();
  if (context_stopped)
    log::debug(kLookupCaptureLog, "Lines around the pointer's word left unread",
               {{"operation", "lookup_ocr_timing"}, {"recognition_ms", out.timings.recognition_ms}});
  return outcome_from_words(std::move(out), clock, plan, q, labels, term_rule, handed, words, recognition,
                            context_stopped);
}

void log_display_cache_fill(const capture::DisplayCacheFill& fill) {
  if (fill.already_filled) {
    log::warn(kCaptureTarget, "Display cache already initialized");
    return;
  }
  if (fill.watching)
    log::debug(kCaptureTarget, "Display reconfiguration callback registered");
  else
    log::warn(kCaptureTarget, "Failed to register display reconfiguration callback: display changes cannot be watched");
  log::info(kCaptureTarget, format("Display cache initialized with %zu displays", fill.display_count));
}

void log_display_refresh(const capture::DisplayRefresh& refreshed) {
  if (!refreshed) {
    log::error(kCaptureTarget, "Failed to refresh display cache: " + refreshed.error().message);
    return;
  }
  log::info(kCaptureTarget, format("Display config changed, cache refreshed (%zu displays)", *refreshed));
}

void log_capture_steps(const capture::CursorCapture& shot) {
  const capture::CaptureTimings& t = shot.timings;
  log::info(kCaptureTarget, format("Cursor position: %.2fms", t.cursor_ms));
  log::debug(kCaptureTarget, format("Cursor screen pos: (%.1f, %.1f)", shot.pointer_on_screen.x, shot.pointer_on_screen.y));
  if (shot.cache_fill) {
    log::info(kCaptureTarget, "Display cache empty at capture; filling it now");
    log_display_cache_fill(*shot.cache_fill);
  }
  log::info(kCaptureTarget, format("Get displays from cache (%zu displays): %.2fms", shot.cached_display_count, t.cache_ms));
  log::info(kCaptureTarget, format("Find monitor '%s': %.2fms", shot.display_name.c_str(), t.display_ms));
  const auto& b = shot.display_bounds;
  log::debug(kCaptureTarget, format("Monitor id=%u, origin=(%.1f, %.1f), size=(%.1fx%.1f)", shot.display_id, b.x, b.y,
                                    b.width, b.height));
  log::info(kCaptureTarget, format("Capture image: %.2fms", t.screenshot_ms));
  log::info(kCaptureTarget, format("Capture pipeline (%ux%u): %.2fms", shot.image.width(), shot.image.height(), t.total_ms));
}

void warm_screen_capture(capture::ScreenCapture& capture) {
  auto result = capture.init_early();
  if (result) log_display_cache_fill(*result);
  if (!result) {
    log::warn(kLookupCaptureLog, "Screen capture warmup failed; first lookup may be slower",
              {{"operation", "capture_warmup"}, {"error", result.error().display()}});
    return;
  }
  log::info(kLookupCaptureLog, "Display cache warmed", {{"operation", "capture_warmup"}});
  // One crop-sized grab where the pointer is: it opens this thread's display connection and
  // attaches the shared segment, which the first lookup would otherwise pay for.
  const auto started = std::chrono::steady_clock::now();
  auto shot = capture.capture_at_cursor([](const platform::DisplayInfo& display) {
    return std::optional(platform::PixelRect{0, 0, std::uint32_t(std::lround(kCropWidthPoints * display.scale)),
                                             std::uint32_t(std::lround(kCropHeightPoints * display.scale))});
  });
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (shot)
    log::debug(kLookupCaptureLog, "Screen grab warmed", {{"operation", "capture_warmup"}, {"elapsed_ms", elapsed}});
  else
    log::warn(kLookupCaptureLog, "Screen grab warmup failed; first lookup may be slower",
              {{"operation", "capture_warmup"}, {"error", shot.error().display()}});
}

}  // namespace qm::lookup
