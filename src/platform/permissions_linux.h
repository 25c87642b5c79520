#pragma once
// The permissions on X11.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/permissions.h"

namespace qm::platform {

// Wayland when XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY names a display (either may be
// null); X11 otherwise. The second form reads the environment.
[[nodiscard]] DisplaySession display_session_of(const char* xdg_session_type, const char* wayland_display);
[[nodiscard]] DisplaySession display_session_from_environment();

// X11. Screen Recording counts as granted when a 1×1 image of the root window can be read.
// Accessibility stands for "this program can grab keys and watch input": a passive grab of a key
// combination nobody uses (five modifiers on a key that types nothing) succeeds and is released
// at once. Beside it the reading says whether the server offers the RECORD extension that the
// overlay's outside-click monitor reads (`outside_clicks`): a server without it grants the
// accessibility all the same, as nothing could grant RECORD. The user's own hotkey is never grabbed here: another program holding it is not a
// missing permission, and the listener reports it when it starts. No display, a refused
// connection or no answer within `timeout`: not granted. A check that is not granted leaves its
// reason in accessibility_hint(). X11 has neither a prompt nor a privacy pane: a request only
// checks again, and the pane reports that there is none.
//
// Every check asks the server again, on a connection of the provider's own that a thread opens
// as the provider is made, so that the first check finds it open; the checks of one reading
// share their round trips (two in all). A check waits at most `timeout` for the thread; while a
// check that timed out still waits for the server, later ones answer "not granted" at once
// instead of piling up. Main thread.
class LinuxPermissionProvider final : public PermissionProvider {
 public:
  // An empty display name means $DISPLAY. `record_extension` is the extension the input
  // monitor needs; tests name one no server has, to see its absence reported.
  explicit LinuxPermissionProvider(std::string display = {},
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(250),
                                   std::string record_extension = "RECORD");
  ~LinuxPermissionProvider() override;
  LinuxPermissionProvider(const LinuxPermissionProvider&) = delete;
  LinuxPermissionProvider& operator=(const LinuxPermissionProvider&) = delete;

  bool screen_recording_granted() override;
  bool accessibility_granted() override;
  PermissionReading check_both() override;
  std::string accessibility_hint() const override { return accessibility_hint_; }
  DisplaySession display_session() const override { return session_; }
  bool request_screen_recording() override { return screen_recording_granted(); }
  bool request_accessibility() override { return accessibility_granted(); }
  Result<void, PrivacyPaneError> open_privacy_pane(std::string_view anchor) override;

  // Shared with the checking thread; defined with it.
  struct Checker;

 private:
  PermissionReading check(bool screen_recording, bool accessibility);

  std::string display_;
  std::chrono::milliseconds timeout_;
  DisplaySession session_;
  std::string accessibility_hint_;  // the last accessibility check's
  std::shared_ptr<Checker> checker_;  // null without a display
};

}  // namespace qm::platform
