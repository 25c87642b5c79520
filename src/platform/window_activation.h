#pragma once
// Asking the window manager to give a window the focus: what a click on it would do. A program's
// own request for focus (QWidget::activateWindow) is weighed against the user's last input in
// another window, so a window brought forward because the user asked elsewhere (the tray, a
// second launch) may only be marked as wanting attention; this request says the user asked.
// Main thread only.

class QWindow;

namespace qm::platform {

class WindowActivation {
 public:
  virtual ~WindowActivation() = default;
  // Once the window is on the screen: at once when it is, else when it is next exposed.
  virtual void activate(QWindow& window) = 0;
};

}  // namespace qm::platform
