#pragma once
// A text recognizer that answers from a script.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text_recognizer.h"

namespace qm::platform {

// Test double: answers from a script, one per call, and records every request. Like an engine,
// it hands on the line at the focus first (`on_focus_line`): the answer's first line with a word
// whose box, grown by 3 pixels, holds the focus.
class ScriptedTextRecognizer final : public TextRecognizer {
 public:
  std::deque<Result<RecognizedText, RecognitionError>> answers;
  std::optional<RecognitionError> model_error;  // set: check_model fails with it
  int model_checks = 0;
  std::vector<std::string> warmed_languages;  // every warm_language call's language, in order
  std::vector<RecognitionRequest> requests;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> image_sizes;
  bool hands_on_focus_line = true;  // false: an engine that never reads the focus's line first
  // Runs after the line at the focus was handed on and before the answer returns: the moment
  // while the lines around it are still being read.
  std::function<void()> after_focus_line;
  // True: calls the request's hold_context_lines after that, as an engine does. Off by default, as
  // a hold blocks the thread that would release it when every executor runs on one thread.
  bool holds_context_lines = false;
  int context_holds = 0;  // calls made to hold_context_lines

  Result<RecognizedText, RecognitionError> recognize(const RgbaView& image, const RecognitionRequest& r) override {
    requests.push_back(r);
    image_sizes.emplace_back(image.width, image.height);
    if (answers.empty()) return RecognizedText{};
    auto next = std::move(answers.front());
    answers.pop_front();
    if (next && hands_on_focus_line && r.focus && r.on_focus_line)
      if (const RecognizedLine* line = line_at(*next, *r.focus)) {
        r.on_focus_line(*line);
        if (after_focus_line) after_focus_line();
        if (holds_context_lines && r.hold_context_lines) {
          ++context_holds;
          r.hold_context_lines();
        }
        if (r.context_stop.stop_requested()) return RecognizedText{{*line}, next->timings};
      }
    return next;
  }
  static const RecognizedLine* line_at(const RecognizedText& text, std::pair<double, double> focus) {
    const auto [x, y] = focus;
    for (const auto& line : text.lines)
      for (const auto& w : line.words)
        if (w.x - 3 <= x && x <= w.x + w.width + 3 && w.y - 3 <= y && y <= w.y + w.height + 3) return &line;
    return nullptr;
  }
  // The labels of the macOS engine (Apple Vision), verbatim, so tests see the reference texts.
  RecognizerLabels labels() const override {
    return {"Apple Vision OCR (English)", "Apple Vision OCR miss", "Vision recognition failed: "};
  }
  // Other languages' labels name the language the way the engine's do.
  RecognizerLabels labels_for(std::string_view language) const override {
    RecognizerLabels named = labels();
    if (const RecognitionLanguage* read = recognition_language(language))
      named.source_label = "Apple Vision OCR (" + std::string(read->name) + ")";
    return named;
  }
  Result<void, RecognitionError> check_model() override {
    ++model_checks;
    if (model_error) return Err{*model_error};
    return {};
  }
  Result<void, RecognitionError> warm_language(std::string_view language, std::stop_token) override {
    warmed_languages.emplace_back(language);
    return {};
  }
  static RecognitionError error(std::string message) {
    return {message, "Vision text recognition failed: " + message};
  }
};

}  // namespace qm::platform
