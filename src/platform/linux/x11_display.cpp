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

DisplayTrial& DisplayTrial::operator=(DisplayTrial&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = other.connection_;
    other.connection_ = nullptr;
  }
  return *this;
}

void DisplayTrial::release() {
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
}

QtPlatformChoice choose_qt_platform(std::string_view qt_qpa_platform) {
  const std::string_view plugin = plugin_name(qt_qpa_platform);
  if (plugin == "offscreen" || plugin == "minimal") return {QtPlatformPlan::Headless, {}};
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return {};
  int screen = 0;
  xcb_connection_t* connection = xcb::connect_with_retry(display, &screen);
  if (!connection) return {};
  // Kept as given when it already names xcb, with its options.
  if (plugin != "xcb") ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  return {QtPlatformPlan::X11, DisplayTrial(connection)};
}

}  // namespace qm::platform
