#pragma once
// The program drives X11 itself (the hotkey grab, screen pixels, the front window), so Qt has to
// run on its xcb plugin too, whatever the session offers: in a Wayland session that is XWayland.
// The display is tried before Qt starts, because Qt's own failure to open one is fatal.
#include <string_view>

namespace qm::platform {

enum class QtPlatformPlan {
  Headless,   // QT_QPA_PLATFORM names a plugin that needs no display (tests run "offscreen")
  X11,        // a display answers: Qt is to use xcb
  NoDisplay,  // DISPLAY is unset or nothing answers there
};

// Decides from QT_QPA_PLATFORM (empty when unset) and, unless the plugin is headless, from a
// connection to $DISPLAY. X11 also sets QT_QPA_PLATFORM to "xcb" for this process.
[[nodiscard]] QtPlatformPlan choose_qt_platform(std::string_view qt_qpa_platform);

}  // namespace qm::platform
