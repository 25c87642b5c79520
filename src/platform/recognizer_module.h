#pragma once
// The text recognizer module, quimbral-ocr.so: Tesseract and Leptonica behind the recognizer
// port, so the program loads them on a thread of its own once its window is shown, not before
// main (boot/shared_module.h loads it and waits for it).
#include <cstdint>
#include <stop_token>

#include "core/module_handshake.h"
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
// Tesseract code, in the answer's `made`, which the caller owns and deletes. The handshake is
// core/module_handshake.h's; the number changes with any change to the classes above.
inline constexpr std::uint32_t kRecognizerModuleInterface = 3;
using RecognizerModuleHandshake = core::ModuleHandshake<RecognizerModule, kRecognizerModuleInterface>;
using RecognizerModuleHost = RecognizerModuleHandshake::Host;
using RecognizerModuleAnswer = RecognizerModuleHandshake::Answer;
using RecognizerModuleEntry = RecognizerModuleHandshake::Entry;
inline constexpr const char* kRecognizerModuleEntry = "quimbral_text_recognizer";

}  // namespace qm::platform
