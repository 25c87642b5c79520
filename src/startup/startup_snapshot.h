#pragma once
// What the startup page draws: a plain copy of the startup store's stage, permissions and
// status line, made at each store notification.
#include <string>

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

  [[nodiscard]] static StartupSnapshot from_stage(const StartupStage& stage, const std::string& status_message,
                                                  std::string settings_path, PermissionStatus screen_recording,
                                                  PermissionStatus accessibility);
  bool operator==(const StartupSnapshot&) const = default;
};

}  // namespace qm::startup
