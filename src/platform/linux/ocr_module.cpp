// The text recognizer module's entry: the program loads this shared module after its window is
// shown, so Tesseract and Leptonica stay off its start-up. The module keeps its own copy of the
// log, whose events go to the program's.
#include <memory>
#include <stop_token>

#include "log/log.h"
#include "platform/linux/tesseract_recognizer.h"
#include "platform/recognizer_module.h"

namespace {

class HostLog final : public qm::log::Sink {
 public:
  explicit HostLog(void (*write)(const void*)) : write_(write) {}
  void write(const qm::log::Event& event) override { write_(&event); }

 private:
  void (*write_)(const void*);
};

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
  static const bool logging = host && host->write_log &&
                              qm::log::install([](std::string_view, qm::log::Level) { return true; },
                                               {std::make_shared<HostLog>(host->write_log)});
  (void)logging;
  return new TesseractModule;
}
