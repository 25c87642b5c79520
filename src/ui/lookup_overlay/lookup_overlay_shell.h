#pragma once
// The lookup overlay's window: a frameless tool window above every other window that never
// takes the keyboard and that the window manager never sees (so it cannot focus it either). It
// opens without animation with its frame at the given place, holds the surface it is opened
// with (which its view keeps up to date), and runs the close listener while it is open. Main
// thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/channel.h"
#include "qm/display_source.h"
#include "lookup/lookup_ports.h"
#include "platform/overlay_close.h"
#include "ui/theme.h"

class QWidget;
class QObject;

namespace qm::ui {

struct LookupOverlayShellOptions {
  platform::RectF frame;  // where the overlay's frame goes, in logical points
  // The close listener's input; without one only the dismiss button closes the overlay.
  platform::OverlayInputSourceFactory close_source;
  // The user dismissed the overlay (listener or button); called once, after the listener has
  // stopped and the window has been hidden.
  std::function<void(lookup::LookupOverlayDismissReason)> on_dismiss;
  // The window painted on screen. Called on every paint, so it must stay cheap.
  std::function<void()> on_painted;
};

class LookupOverlayShell {
 public:
  LookupOverlayShell(LookupOverlayShellOptions options, UiContext& ui);
  // Releasing the window stops its listener and sends the closed signal.
  ~LookupOverlayShell();
  LookupOverlayShell(const LookupOverlayShell&) = delete;
  LookupOverlayShell& operator=(const LookupOverlayShell&) = delete;

  // Puts the surface in the window (which then owns it), shows the window at once (ordered
  // front, not activated) and starts the close listener. Once only.
  void open(QWidget* surface);
  // Stops the listener, hides the window and reports the reason. A second dismissal, from the
  // button and the listener in quick succession, does nothing.
  void dismiss_with_reason(lookup::LookupOverlayDismissReason reason);

  // One empty message is sent when this object is destroyed; a closed receiver is ignored.
  [[nodiscard]] core::Receiver<lookup::LookupOverlayClosed> take_closed_signal();

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  [[nodiscard]] QWidget* surface() const { return surface_; }
  // The frame's place in global logical points, as the window system has it now.
  [[nodiscard]] platform::RectF frame_on_screen() const;
  [[nodiscard]] bool dismissed() const { return dismissed_; }
  // Space around the frame for its shadow (zero without a compositing manager, which could not
  // show it translucent).
  [[nodiscard]] int shadow_margin() const { return margin_; }

 private:
  void start_close_listener();
  void on_reason_arrived();

  LookupOverlayShellOptions options_;
  UiContext& ui_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<QObject> paint_watch_;
  QWidget* surface_ = nullptr;
  int margin_ = 0;
  std::optional<core::Sender<lookup::LookupOverlayClosed>> closed_sender_;
  std::optional<core::Receiver<lookup::LookupOverlayClosed>> closed_receiver_;
  std::unique_ptr<platform::OverlayCloseController> close_controller_;
  std::optional<core::Receiver<platform::OverlayCloseReason>> dismiss_receiver_;
  bool dismissed_ = false;
};

}  // namespace qm::ui
