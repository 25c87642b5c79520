#pragma once
// What the startup page draws: a plain copy of the startup store's stage, permissions and
// status line, made at each store notification.
#include <optional>
#include <string>

#include "platform/permissions.h"
#include "startup/startup_model.h"

namespace qm::startup {

struct StartupSnapshot {
  StartupStageKind stage = StartupStageKind::PermissionCheck;
  // The store's latest permission statuses, in every stage (the Settings page shows them).
  PermissionStatus screen_recording = PermissionStatus::NotGranted;
  PermissionStatus accessibility = PermissionStatus::NotGranted;
  // Why accessibility is not granted, shown under its row; empty when there is nothing to say.
  std::string accessibility_hint;
  // The status message; in InitFailed, the error.
  std::string message;
  // The settings file, which the InitFailed page names for a settings load failure.
  std::string settings_path;
  // The PreparingAssets stage's payload; empty in every other stage.
  StartupAssetsProgress assets;
  // The session as the permission provider named it. In a Wayland session a refused screen
  // grab is the session's doing, and nothing Quimbral offers can grant it.
  platform::DisplaySession session = platform::DisplaySession::X11;
  // False when the X server lacks RECORD; `outside_clicks_waived` once the user chose to go on
  // without it (the overlay then closes with Escape, its × or the next hotkey).
  bool outside_clicks = true;
  bool outside_clicks_waived = false;
  // In InitFailed: the step that failed, and whether Retry is offered for it.
  std::optional<StartupStep> failed_step;
  bool retry_offered = false;

  [[nodiscard]] static StartupSnapshot from_stage(const StartupStage& stage, const std::string& status_message,
                                                  std::string settings_path, PermissionStatus screen_recording,
                                                  PermissionStatus accessibility);
  bool operator==(const StartupSnapshot&) const = default;
};

}  // namespace qm::startup
