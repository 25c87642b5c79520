/*
 * Builds the X11 display source, grabber and active-window reader, and moves the given recognizer
 * and its warm-up in beside them.
 */
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "platform/linux/xcb_screen.h"
#include "platform/linux/xcb_source_context.h"
#include "platform/lookup_services_linux.h"

namespace qm::platform {

LookupServices make_linux_lookup_services(LookupRecognition recognition) {
  // Read once, so a later change of ratio does not reach the display source. Without a primary
  // screen it is 1.0.
  const double scale = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
  LookupServices services;
  services.displays = std::make_unique<XcbDisplaySource>(std::string(), scale);
  services.grabber = std::make_unique<XcbScreenGrabber>();
  services.source_context = std::make_unique<XcbSourceContextReader>();
  services.recognizer = std::move(recognition.recognizer);
  services.warm_up_recognizer = std::move(recognition.warm_up);
  return services;
}

}  // namespace qm::platform
