#pragma once
// The buttons of the startup gate and of the Settings page, beside the startup snapshot; the
// startup store implements them. Each Grant asks the desktop for the permission (its prompt, or
// its privacy settings) and then reads both permissions again. Main thread only.
namespace qm::startup {

class StartupCommands {
 public:
  virtual ~StartupCommands() = default;
  virtual void request_screen_recording() = 0;
  virtual void request_accessibility() = 0;
  // Where the X server lacks RECORD: go on with an overlay that closes only with Escape, its ×
  // or the next hotkey.
  virtual void continue_without_outside_clicks() = 0;
  // The failure page's Retry, where the failed step can be mended without a restart.
  virtual void retry_startup() = 0;
};

}  // namespace qm::startup
