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

extern "C" __attribute__((visibility("default"))) void quimbral_text_recognizer(
    const qm::platform::RecognizerModuleHost* host, qm::platform::RecognizerModuleAnswer* answer) {
  if (!answer) return;
  // A host of another interface would read our recognizer through another layout.
  if (!qm::platform::RecognizerModuleHandshake::answer_host(host, *answer)) return;
  static const bool logging = qm::log::install_forwarding_to(host->write_log);
  (void)logging;
  answer->made = new TesseractModule;
}
