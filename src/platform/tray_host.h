#pragma once
// Whether a tray host runs, for the status-bar tray (status_tray.h) to be made when one does. The
// X11 watch is in linux/tray_host_x11.h, the scripted one for tests in fake/scripted_tray_host.h.
#include "core/observable.h"

namespace qm::platform {

// Follows whether an X11 tray host runs (the owner of the `_NET_SYSTEM_TRAY_S<screen>`
// selection), which may start after the program (a panel started at login after it) and may go
// and come back (a panel restarted). Notifies after each change. Main thread only.
class TrayHostWatch : public core::Observable {
 public:
  using core::Observable::Observable;
  [[nodiscard]] virtual bool present() const = 0;
};

}  // namespace qm::platform
