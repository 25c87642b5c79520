#pragma once
// Window activation on X11.
#include "platform/window_activation.h"

namespace qm::platform {

// Through _NET_ACTIVE_WINDOW with the pager's source indication on X11; elsewhere Qt's own request.
class X11WindowActivation final : public WindowActivation {
 public:
  void activate(QWindow& window) override;
};

}  // namespace qm::platform
