#pragma once
// The desktop services a lookup needs: the display list and grabs, the front window and text
// recognition.
#include <functional>
#include <memory>
#include <stop_token>

#include "qm/display_source.h"
#include "qm/screen_grabber.h"
#include "platform/source_context_reader.h"
#include "platform/text_recognizer.h"

namespace qm::platform {

struct LookupServices {
  std::unique_ptr<DisplaySource> displays;
  std::unique_ptr<ScreenGrabber> grabber;
  std::unique_ptr<SourceContextReader> source_context;
  std::unique_ptr<TextRecognizer> recognizer;
  // Prepares the recognizer on the thread that will use it (engines are per thread); returns
  // early once the token's stop is requested.
  std::function<void(std::stop_token)> warm_up_recognizer;
};

// Text recognition as the lookup services take it: the recognizer and its warm-up.
struct LookupRecognition {
  std::unique_ptr<TextRecognizer> recognizer;
  std::function<void(std::stop_token)> warm_up;
};

}  // namespace qm::platform
