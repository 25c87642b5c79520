/*
 * Fills the services record with newly made Linux implementations, so two calls share none of the
 * objects created here. Callers reach them through the interfaces alone, and the shared pointers
 * keep each one alive as long as some copy of the record holds it.
 */
#include "platform/desktop_services.h"
#include "platform/clipboard_qt.h"
#include "platform/global_hotkey_x11.h"
#include "platform/lookup_services_linux.h"
#include "platform/permissions_linux.h"
#include "platform/pointer_qt.h"
#include "platform/save_dialog_qt.h"
#include "platform/url_opener_qt.h"
#include "platform/user_locale_linux.h"
#include "platform/window_activation_x11.h"

namespace qm::platform {

DesktopServices make_linux_desktop_services(LookupRecognition recognition) {
  DesktopServices services;
  services.permissions = std::make_shared<LinuxPermissionProvider>();
  services.user_locale = std::make_shared<LinuxUserLocaleSource>();
  services.pointer = make_qt_pointer_position();
  // A factory rather than a listener: each listener gets its hotkey and sender when it is started.
  services.hotkey_listeners = x11_global_hotkey_listener_factory();
  services.clipboard = std::make_shared<QtClipboard>();
  // `recognition` is moved from here, so nothing below may use it.
  services.lookup = std::make_shared<LookupServices>(make_linux_lookup_services(std::move(recognition)));
  services.url_opener = std::make_shared<QtUrlOpener>();
  services.save_dialog = std::make_shared<QtSaveDialog>();
  services.window_activation = std::make_shared<X11WindowActivation>();
  return services;
}

}  // namespace qm::platform
