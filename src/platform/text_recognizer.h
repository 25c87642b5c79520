#pragma once
// Text recognition of an image: lines of words, each word with its own box in pixels of the image
// (origin at the top-left) and the confidence of the line it came from.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/recognition_languages.h"
#include "qm/result.h"

namespace qm::platform {

enum class RecognitionLevel { Fast, Accurate };

struct RecognizedLine;

struct RecognitionRequest {
  // The language to read: "en-US" (English), or a source language code of
  // recognition_languages.h ("de", "ja", "zh-Hans", …).
  std::string language = "en-US";
  RecognitionLevel level = RecognitionLevel::Accurate;
  bool language_correction = false;
  // The pixel size the boxes are given in. Normally the image's own size; a larger size scales the
  // boxes up accordingly. 0 means "the image's size".
  std::uint32_t box_width = 0;
  std::uint32_t box_height = 0;
  // Recognition gives up and fails after this long.
  std::chrono::milliseconds timeout{5000};
  // Where in the image (pixels) the caller's interest lies, e.g. the pointer. An engine may use
  // it to judge the text's colours there (selected text, dark side panels); it never limits which
  // text is returned.
  std::optional<std::pair<double, double>> focus;
  // With a focus: the result must hold the line at the focus complete and this many lines of
  // text above and below it; lines further away may be left out, which lets an engine answer as
  // soon as those are read. Unset: every line.
  std::optional<std::size_t> context_lines;
  // With a focus: called once, on the recognizing thread, with the line at the focus (boxes as in
  // the result) as soon as it is read and holds a word there, before the lines around it are
  // done, so the word can be handed on early. Not called when no such line is found; the result
  // holds the line as well.
  std::function<void(const RecognizedLine&)> on_focus_line;
  // With on_focus_line: called on the recognizing thread right after it, before any line around
  // the focus is begun (here or on a worker; a read already under way goes on, though an engine
  // whose lines around the focus go to workers of the lowest priority begins none of them before
  // the line at the focus is handed on). It may block: the caller holds those reads back while it
  // brings what the focus's line gave to the screen, and they are read once it returns. Not
  // called when on_focus_line is not.
  std::function<void()> hold_context_lines;
  // With a focus: once requested, the lines around the focus are no longer wanted. Those not yet
  // read are left (a read under way finishes on its own, unwaited) and the call returns as soon
  // as the line at the focus is read, with that line alone.
  std::stop_token context_stop;
};

// Tightly packed 8-bit RGBA rows, top to bottom. Borrowed for the call.
struct RgbaView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_line = 0;
};

// One recognised character of a word: where its text ends in the word's text (bytes; it begins
// where the previous one ends) and its horizontal extent in pixels of the image.
struct VisionGlyph {
  std::uint32_t end = 0;
  double left = 0;
  double right = 0;

  bool operator==(const VisionGlyph&) const = default;
};

struct VisionWord {
  std::string text;  // exactly as recognised, case kept
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  float confidence = 0;  // 0..1, the line's; every word of a line shares it
  // Left to right, for words that hold characters of a script written without spaces (Han,
  // kana), where the term under the pointer can be a part of the word; empty otherwise, and when
  // the engine gave no character boxes.
  std::vector<VisionGlyph> glyphs{};

  bool operator==(const VisionWord&) const = default;
};

struct RecognizedLine {
  std::string text;
  float confidence = 0;  // 0..1
  std::vector<VisionWord> words;
};

// Where one recognition spent its time, on one steady clock from the call's start.
struct RecognitionTimings {
  double preprocess_ms = 0;  // grey, polarity and scaling
  double layout_ms = 0;      // finding the lines
  double focus_line_ms = 0;  // until the line at the focus was read (0 without one)
  // Within focus_line_ms: cutting and cleaning the focus line's strips, and the engine's reads of
  // them (more than one when the colours were in doubt or the line gave no word at first).
  double focus_strip_ms = 0;
  double focus_engine_ms = 0;
  std::size_t focus_reads = 0;
  bool laid_out = false;  // the crop was laid out before its line at the focus was read
  // The line at the focus was read from a layout of only the rows around the focus, and kept since
  // the whole crop's layout (on a worker meanwhile) gave the same strip of the same pixels.
  bool rows_laid_out = false;
  // The reads of lines around the focus begun (here or on a worker) by the time the line at the
  // focus was handed on (on_focus_line); 0 without that call.
  std::size_t lines_begun_before_focus_handed_on = 0;
  double total_ms = 0;       // until the call returned
  std::size_t lines_read = 0;
  // How the result was read, for logs and the Debug page, e.g. "lines", "whole crop".
  std::string path;
  // What decided the colours, e.g. "focus", "whole crop", "focus and whole crop".
  std::string polarity;
};

struct RecognizedText {
  std::vector<RecognizedLine> lines;  // in the engine's reading order
  RecognitionTimings timings;

  // Every word, lines in order and words within a line from its start to its end.
  [[nodiscard]] std::vector<VisionWord> words() const {
    std::vector<VisionWord> all;
    for (const auto& line : lines) all.insert(all.end(), line.words.begin(), line.words.end());
    return all;
  }
};

struct RecognitionError {
  std::string message;
  // "<engine prefix>{message}", e.g. "Tesseract text recognition failed: timed out".
  std::string display;
  // The language's model is not installed: `message` (and `display`) is then the whole sentence
  // for the user, e.g. "Text recognition for Japanese needs Tesseract's Japanese data (Debian:
  // tesseract-ocr-jpn).", shown as it is, without any prefix.
  bool missing_model = false;
};

// The user-visible texts that name the engine, in the shape the lookup shows them.
struct RecognizerLabels {
  std::string source_label;     // e.g. "Tesseract OCR (English)"
  std::string miss_label;       // e.g. "Tesseract OCR miss"
  std::string failure_prefix;   // e.g. "Tesseract recognition failed: "
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // Worker threads only; safe on several threads at once. Never blocks longer than the request's
  // time-out. An image without text gives an empty result, not an error.
  [[nodiscard]] virtual Result<RecognizedText, RecognitionError> recognize(const RgbaView& image,
                                                                           const RecognitionRequest& request) = 0;
  [[nodiscard]] virtual RecognizerLabels labels() const = 0;
  // The labels of a lookup read in `language` (a request's language): the source label names it,
  // e.g. "Tesseract OCR (German)". An engine that reads only English keeps labels().
  [[nodiscard]] virtual RecognizerLabels labels_for(std::string_view language) const {
    (void)language;
    return labels();
  }
  // Whether the engine's model for English can be loaded; the error's message is the sentence
  // for the user, naming what is missing and where it was looked for. Blocking (it may load the
  // model), on a background thread; start-up asks once.
  [[nodiscard]] virtual Result<void, RecognitionError> check_model() { return {}; }
  // The same for `language`'s model; a missing one gives the sentence with `missing_model` set.
  [[nodiscard]] virtual Result<void, RecognitionError> check_model_for(std::string_view language) {
    (void)language;
    return check_model();
  }
  // Makes the engines that read `language` ready on every thread that reads, so the first lookup
  // in it is as quick as the next; blocking, on the thread lookups recognise on; returns early
  // (with success) once `stop` is requested.
  [[nodiscard]] virtual Result<void, RecognitionError> warm_language(std::string_view language, std::stop_token stop) {
    (void)language, (void)stop;
    return {};
  }
  // At quit: asks the recognizer's own threads to end and waits at most `limit` for them; true
  // when every one has. After false one is still inside a read or the making of an engine, and
  // destroying the recognizer would wait for it, so the program ends without destroying it.
  // Reads asked for afterwards may never be answered.
  [[nodiscard]] virtual bool stop_workers(std::chrono::milliseconds limit) {
    (void)limit;
    return true;
  }
};

}  // namespace qm::platform
