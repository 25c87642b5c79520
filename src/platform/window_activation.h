#pragma once
// Asking the window manager to give a window the focus: what a click on it would do. A program's
// own request for focus (QWidget::activateWindow) is weighed against the user's last input in
// another window, so a window brought forward because the user asked elsewhere (the tray, a
// second launch) may only be marked as wanting attention; this request says the user asked.
// Main thread only.
#include <vector>

class QWindow;

namespace qm::platform {

class WindowActivation {
 public:
  virtual ~WindowActivation() = default;
  // Once the window is on the screen: at once when it is, else when it is next exposed.
  virtual void activate(QWindow& window) = 0;
};

// Through _NET_ACTIVE_WINDOW with the pager's source indication on X11; elsewhere Qt's own request.
class X11WindowActivation final : public WindowActivation {
 public:
  void activate(QWindow& window) override;
};

// For tests: keeps every window asked for, in order.
class RecordingWindowActivation final : public WindowActivation {
 public:
  std::vector<QWindow*> activated;
  void activate(QWindow& window) override { activated.push_back(&window); }
};

}  // namespace qm::platform
