#pragma once
// The texts that name the Tesseract engine in a lookup, for the recognizer and for whoever stands
// in for it while its module is not loaded.
#include <string>
#include <string_view>

#include "platform/recognition_languages.h"
#include "platform/text_recognizer.h"

namespace qm::platform {

[[nodiscard]] inline RecognizerLabels tesseract_labels() {
  return {"Tesseract OCR (English)", "Tesseract OCR miss", "Tesseract recognition failed: "};
}

// The source label names the language read: "Tesseract OCR (German)". Unknown codes keep English's.
[[nodiscard]] inline RecognizerLabels tesseract_labels_for(std::string_view language) {
  RecognizerLabels labels = tesseract_labels();
  if (const RecognitionLanguage* read = recognition_language(language))
    labels.source_label = "Tesseract OCR (" + std::string(read->name) + ")";
  return labels;
}

}  // namespace qm::platform
