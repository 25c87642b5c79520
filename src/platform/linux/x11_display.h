#pragma once
// The program drives X11 itself (the hotkey grab, screen pixels, the front window), so Qt has to
// run on its xcb plugin too, whatever the session offers: in a Wayland session that is XWayland.
// The display is tried before Qt starts, because Qt's own failure to open one is fatal.
#include <string_view>

struct xcb_connection_t;

namespace qm::platform {

// The connection that tried the display, kept open until Qt's own connection is up: an X server
// whose last client leaves resets (Xvfb, Xorg under xinit or a kiosk, unless started with
// -noreset), and a connection made during the reset fails, which Qt would take as no display at
// all. Closing it (the destructor, or `release`) lets such a server reset once nobody else is
// connected. Main thread only.
class DisplayTrial {
 public:
  DisplayTrial() = default;
  explicit DisplayTrial(xcb_connection_t* connection) : connection_(connection) {}
  ~DisplayTrial() { release(); }
  DisplayTrial(DisplayTrial&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
  DisplayTrial& operator=(DisplayTrial&& other) noexcept;
  DisplayTrial(const DisplayTrial&) = delete;
  DisplayTrial& operator=(const DisplayTrial&) = delete;

  [[nodiscard]] bool holds_connection() const { return connection_ != nullptr; }
  void release();

 private:
  xcb_connection_t* connection_ = nullptr;
};

enum class QtPlatformPlan {
  Headless,   // QT_QPA_PLATFORM names a plugin that needs no display (tests run "offscreen")
  X11,        // a display answers: Qt is to use xcb
  NoDisplay,  // DISPLAY is unset or nothing answers there
};

struct QtPlatformChoice {
  QtPlatformPlan plan = QtPlatformPlan::NoDisplay;
  DisplayTrial trial;  // X11: the connection that answered, to hold until Qt has connected
};

// Decides from QT_QPA_PLATFORM (empty when unset) and, unless the plugin is headless, from a
// connection to $DISPLAY. X11 also sets QT_QPA_PLATFORM to "xcb" for this process.
[[nodiscard]] QtPlatformChoice choose_qt_platform(std::string_view qt_qpa_platform);

}  // namespace qm::platform
