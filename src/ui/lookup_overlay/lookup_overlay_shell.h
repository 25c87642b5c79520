#pragma once
// The lookup overlay's window: a frameless tool window above every other window that never
// takes the keyboard and that the window manager never sees (so it cannot focus it either). It
// is made once, hidden, with the surface it holds for its whole life, and is shown for each run
// without animation with its frame at the run's place, running the close listener while it is
// open, then hidden again. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/channel.h"
#include "qm/display_source.h"
#include "lookup/lookup_ports.h"
#include "platform/overlay_close.h"
#include "ui/theme.h"

class QWidget;
class QObject;

namespace qm::ui {

struct LookupOverlayShellOptions {
  platform::RectF frame;  // where the overlay's frame goes until the first open, in logical points
  // The close listener's input; without one only the dismiss button closes the overlay.
  platform::OverlayInputSourceFactory close_source;
  // The user dismissed the overlay (listener or button); called once per open, after the
  // listener has stopped and the window has been hidden.
  std::function<void(lookup::LookupOverlayDismissReason)> on_dismiss;
  // The window painted on screen. Called on every paint, so it must stay cheap.
  std::function<void()> on_painted;
};

class LookupOverlayShell {
 public:
  // Makes the window, hidden, with `surface` in it (the window then owns it).
  LookupOverlayShell(LookupOverlayShellOptions options, QWidget* surface, UiContext& ui);
  // Stops its listener and deletes the window.
  ~LookupOverlayShell();
  LookupOverlayShell(const LookupOverlayShell&) = delete;
  LookupOverlayShell& operator=(const LookupOverlayShell&) = delete;

  // Places the frame at `frame`, shows the window at once (ordered front, not activated) and
  // starts the close listener.
  void open(const platform::RectF& frame);
  // Stops the listener and hides the window, without a dismissal (a new run replaces this one).
  void hide();
  // Stops the listener, hides the window and reports the reason. A second dismissal, from the
  // button and the listener in quick succession, does nothing.
  void dismiss_with_reason(lookup::LookupOverlayDismissReason reason);

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  [[nodiscard]] QWidget* surface() const { return surface_; }
  // The frame's place in global logical points, as the window system has it now.
  [[nodiscard]] platform::RectF frame_on_screen() const;
  [[nodiscard]] bool dismissed() const { return dismissed_; }
  [[nodiscard]] bool is_open() const { return open_; }
  // Space around the frame for its shadow (zero without a compositing manager, which could not
  // show it translucent).
  [[nodiscard]] int shadow_margin() const { return margin_; }
  // The parts of a window of `size` (at its own origin) that show the screen behind it, when it
  // is opaque: an opaque frame's corners, or all of it under a translucent one.
  [[nodiscard]] std::vector<QRect> backdrop_pieces(QSize size) const;

 private:
  void place(const platform::RectF& frame);
  void start_close_listener();
  void stop_close_listener();
  void on_reason_arrived();

  LookupOverlayShellOptions options_;
  UiContext& ui_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<QObject> paint_watch_;
  QWidget* surface_ = nullptr;
  int margin_ = 0;
  std::unique_ptr<platform::OverlayCloseController> close_controller_;
  std::optional<core::Receiver<platform::OverlayCloseReason>> dismiss_receiver_;
  bool open_ = false;
  bool dismissed_ = false;
};

}  // namespace qm::ui
