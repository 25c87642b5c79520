// The text recognizer module's entry: the program loads this shared module after its window is
// shown, so Tesseract and Leptonica stay off its start-up. The module keeps its own copy of the
// log, whose events go to the program's.
#include <memory>
#include <stop_token>

#include "log/log.h"
#include "platform/linux/tesseract_recognizer.h"
#include "platform/recognizer_module.h"

namespace {

class TesseractModule final : public qm::platform::RecognizerModule {
 public:
  qm::platform::TextRecognizer& recognizer() override { return recognizer_; }
  void warm_up(std::stop_token stop) override { (void)recognizer_.warm_up(std::move(stop)); }

 private:
  qm::platform::TesseractTextRecognizer recognizer_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) qm::platform::RecognizerModule* quimbral_text_recognizer(
    const qm::platform::RecognizerModuleHost* host) {
  static const bool logging = host && qm::log::install_forwarding_to(host->write_log);
  (void)logging;
  return new TesseractModule;
}
