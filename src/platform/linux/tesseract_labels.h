#pragma once
// The texts that name the Tesseract engine in a lookup, for the recognizer and for whoever stands
// in for it while its module is not loaded.
#include "platform/text_recognizer.h"

namespace qm::platform {

[[nodiscard]] inline RecognizerLabels tesseract_labels() {
  return {"Tesseract OCR (English)", "Tesseract OCR miss", "Tesseract recognition failed: "};
}

}  // namespace qm::platform
