#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "platform/linux/tesseract_recognizer.h"
#include "platform/linux/xcb_screen.h"
#include "platform/linux/xcb_source_context.h"
#include "platform/lookup_services.h"

namespace qm::platform {

LookupServices make_linux_lookup_services() {
  const double scale = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
  LookupServices services;
  services.displays = std::make_unique<XcbDisplaySource>(std::string(), scale);
  services.grabber = std::make_unique<XcbScreenGrabber>();
  services.source_context = std::make_unique<XcbSourceContextReader>();
  auto recognizer = std::make_unique<TesseractTextRecognizer>();
  auto* raw = recognizer.get();
  services.warm_up_recognizer = [raw](std::stop_token stop) { (void)raw->warm_up(std::move(stop)); };
  services.recognizer = std::move(recognizer);
  return services;
}

}  // namespace qm::platform
