/*
 * Flattens a stage and the store's latest readings into one value for the page to draw. The
 * caller's statuses and message go in first and the stage's own payload then overwrites what it
 * carries, so the order matters.
 */
#include "startup/startup_snapshot.h"

namespace qm::startup {

// The session, the waiver and the retry flag keep their defaults here; Startup::snapshot fills
// them in afterwards.
StartupSnapshot StartupSnapshot::from_stage(const StartupStage& stage, const std::string& status_message,
                                            std::string settings_path, PermissionStatus screen_recording,
                                            PermissionStatus accessibility) {
  StartupSnapshot snapshot;
  snapshot.stage = stage.kind();
  snapshot.screen_recording = screen_recording;
  snapshot.accessibility = accessibility;
  snapshot.message = status_message;
  snapshot.settings_path = std::move(settings_path);
  if (const auto* check = stage.get_if<PermissionCheckStage>()) {
    snapshot.screen_recording = check->screen_recording;
    snapshot.accessibility = check->accessibility;
    snapshot.accessibility_hint = check->accessibility_hint;
    snapshot.outside_clicks = check->outside_clicks;
  } else if (const auto* preparing = stage.get_if<PreparingAssetsStage>()) {
    snapshot.assets = preparing->progress;
  } else if (const auto* failed = stage.get_if<InitFailedStage>()) {
    snapshot.message = failed->error;
    snapshot.failed_step = failed->step;
  }
  return snapshot;
}

}  // namespace qm::startup
