#pragma once
// What the startup page draws: a plain copy of the startup store's stage, permissions and
// status line, made at each store notification.
#include <string>

#include "startup/startup_model.h"

namespace qm::startup {

struct StartupSnapshot {
  StartupStageKind stage = StartupStageKind::PermissionCheck;
  // The statuses of the PermissionCheck stage; NotGranted in every other stage.
  PermissionStatus screen_recording = PermissionStatus::NotGranted;
  PermissionStatus accessibility = PermissionStatus::NotGranted;
  // Why accessibility is not granted, shown under its row; empty when there is nothing to say.
  std::string accessibility_hint;
  // The status message; in InitFailed, the error.
  std::string message;
  // The settings file, which the InitFailed page names for a settings load failure.
  std::string settings_path;

  [[nodiscard]] static StartupSnapshot from_stage(const StartupStage& stage, const std::string& status_message,
                                                  std::string settings_path);
  bool operator==(const StartupSnapshot&) const = default;
};

}  // namespace qm::startup
