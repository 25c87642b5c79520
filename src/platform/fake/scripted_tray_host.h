#pragma once
// A tray host that the test starts and stops.
#include "platform/tray_host.h"

namespace qm::platform {

class ScriptedTrayHostWatch final : public TrayHostWatch {
 public:
  using TrayHostWatch::TrayHostWatch;
  [[nodiscard]] bool present() const override { return present_; }
  // A host starts (true) or goes away (false); the watch notifies as the real one does.
  void set_present(bool present) {
    if (present_ == present) return;
    present_ = present;
    notify();
  }

 private:
  bool present_ = false;
};

}  // namespace qm::platform
