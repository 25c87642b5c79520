#pragma once
// The hotkey's verb for the window: the Settings page, where the notice sends the user, tries a
// refused grab again when it is opened. The hotkey binding implements it. Main thread only.
namespace qm::lookup {

class HotkeyCommands {
 public:
  virtual ~HotkeyCommands() = default;
  // A hotkey whose grab another program (or the X server) refused is tried again now, instead of
  // at the next retry; nothing while the hotkey works or no refusal is being retried.
  virtual void retry_refused_grab() = 0;
};

}  // namespace qm::lookup
