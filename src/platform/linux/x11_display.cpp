#include "platform/linux/x11_display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "platform/linux/xcb_connection.h"

namespace qm::platform {
namespace {

// The plugin name without its options ("offscreen:fontengine=freetype"); the first of a list.
std::string_view plugin_name(std::string_view value) {
  value = value.substr(0, value.find(';'));
  return value.substr(0, value.find(':'));
}

}  // namespace

QtPlatformPlan choose_qt_platform(std::string_view qt_qpa_platform) {
  const std::string_view plugin = plugin_name(qt_qpa_platform);
  if (plugin == "offscreen" || plugin == "minimal") return QtPlatformPlan::Headless;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return QtPlatformPlan::NoDisplay;
  int screen = 0;
  xcb_connection_t* connection = xcb::connect_with_retry(display, &screen);
  if (!connection) return QtPlatformPlan::NoDisplay;
  xcb_disconnect(connection);
  // Kept as given when it already names xcb, with its options.
  if (plugin != "xcb") ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  return QtPlatformPlan::X11;
}

}  // namespace qm::platform
