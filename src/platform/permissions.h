#pragma once
// The two capabilities a lookup needs from the desktop: reading the screen and watching the
// keyboard and mouse (the global hotkey's key grab and the overlay's input monitor). The silent
// checks never show anything to the user; the requests may prompt where the desktop has a
// prompt. Main thread; every call returns within a short time-out.
#include <cstdint>
#include <string>
#include <string_view>

#include "qm/result.h"

namespace qm::platform {

// The kind of desktop session the program runs in. In a Wayland session the X display is the
// compositor's XWayland: it shows only the windows of X11 programs, and many refuse a grab of it.
enum class DisplaySession : std::uint8_t { X11, Wayland };

// One reading of both silent checks.
struct PermissionReading {
  bool screen_recording = false;
  bool accessibility = false;
  // Whether the input monitor can see clicks outside the overlay (X11: the server offers
  // RECORD). Not a permission: nothing grants it, and lookups work without it, the overlay
  // then closing only by its own means. Read with accessibility; true where not read.
  bool outside_clicks = true;
};

// Why the desktop's privacy settings could not be opened.
struct PrivacyPaneError {
  enum class Kind : std::uint8_t {
    NoPane,     // "this desktop has no privacy pane for this permission"
    NotOpened,  // the settings program could not be started: `reason` says why
  };
  Kind kind = Kind::NoPane;
  std::string reason;  // NotOpened only
  [[nodiscard]] std::string message() const {
    return kind == Kind::NoPane ? std::string("this desktop has no privacy pane for this permission") : reason;
  }
};

class PermissionProvider {
 public:
  virtual ~PermissionProvider() = default;
  // Silent checks.
  [[nodiscard]] virtual bool screen_recording_granted() = 0;
  [[nodiscard]] virtual bool accessibility_granted() = 0;
  // Both silent checks, screen recording first. A desktop whose checks share their round trips
  // answers both at once.
  [[nodiscard]] virtual PermissionReading check_both() {
    const bool screen_recording = screen_recording_granted();
    return {screen_recording, accessibility_granted()};
  }
  // May show the desktop's own prompt; true when the permission is held afterwards.
  [[nodiscard]] virtual bool request_screen_recording() = 0;
  [[nodiscard]] virtual bool request_accessibility() = 0;
  // Why the last accessibility check did not grant, as one or two sentences for the user;
  // empty after a grant, and where the desktop gives no reason.
  [[nodiscard]] virtual std::string accessibility_hint() const { return {}; }
  // The session, as the environment named it when the provider was made.
  [[nodiscard]] virtual DisplaySession display_session() const { return DisplaySession::X11; }
  // Opens the desktop's privacy settings at `anchor` ("Privacy_ScreenCapture"). Does not wait
  // for the settings program. The error says why nothing could be opened.
  [[nodiscard]] virtual Result<void, PrivacyPaneError> open_privacy_pane(std::string_view anchor) = 0;
};

}  // namespace qm::platform
