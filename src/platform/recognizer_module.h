#pragma once
// The text recognizer module, quimbral-ocr.so: Tesseract and Leptonica behind the recognizer
// port, so the program loads them on a thread of its own once its window is shown, not before
// main (boot/shared_module.h loads it and waits for it).
#include <stop_token>

#include "platform/text_recognizer.h"

namespace qm::platform {

// The module's recognizer and its warm-up. Made by the entry point; whoever called it owns it.
class RecognizerModule {
 public:
  virtual ~RecognizerModule() = default;
  [[nodiscard]] virtual TextRecognizer& recognizer() = 0;
  // Prepares the calling thread's engine and the line workers' (see LookupServices); returns
  // early once `stop` is requested.
  virtual void warm_up(std::stop_token stop) = 0;
};

// The entry point, `quimbral_text_recognizer` (a C symbol): a new recognizer over the module's
// Tesseract code. `host` carries the program's log into the module's copy of the log.
struct RecognizerModuleHost {
  int version = 1;
  void (*write_log)(const void* event) = nullptr;  // a qm::log::Event
};
using RecognizerModuleEntry = RecognizerModule* (*)(const RecognizerModuleHost* host);
inline constexpr const char* kRecognizerModuleEntry = "quimbral_text_recognizer";

}  // namespace qm::platform
