#pragma once
// The text recognizer module, quimbral-ocr.so: Tesseract and Leptonica behind the recognizer
// port, so the program loads them on a thread of its own once its window is shown, not before
// main (boot/shared_module.h loads it and waits for it).
#include <cstdint>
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
// Program and module each say which interface they were built against (its number and their
// struct's size), first in both structs: a module makes its recognizer only for a host of its own
// interface, and the program takes one only from a module whose answer is of its own; either
// mismatch is a load failure, never a call into the wrong layout. Whatever the host, a module
// writes the answer's first two fields, and the rest only for a host of its own interface. The
// number changes with any change to these structs or to the classes above.
inline constexpr std::uint32_t kRecognizerModuleInterface = 3;
struct RecognizerModuleHost {
  std::uint32_t interface = kRecognizerModuleInterface;
  std::uint32_t size = sizeof(RecognizerModuleHost);
  void (*write_log)(const void* event) = nullptr;  // a qm::log::Event
};
struct RecognizerModuleAnswer {
  std::uint32_t interface = 0;  // the module's; 0 from a module that wrote nothing
  std::uint32_t size = 0;
  RecognizerModule* module = nullptr;  // the caller's to delete
};
using RecognizerModuleEntry = void (*)(const RecognizerModuleHost* host, RecognizerModuleAnswer* answer);
inline constexpr const char* kRecognizerModuleEntry = "quimbral_text_recognizer";

}  // namespace qm::platform
