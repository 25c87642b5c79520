#pragma once
// Closing the lookup overlay from outside it. The overlay never takes the keyboard, so it cannot
// see the click, scroll or key with which the user leaves it; a listen-only monitor of the whole
// display's input watches instead, and the first event that means "the user left" is reported,
// once, on the overlay's dismiss channel. Nothing is changed or swallowed: every event still
// reaches the window it was meant for.
//
// The pieces: the pure decision for one event, the controller that owns the listener thread, and
// the input sources it runs: the X11 RECORD monitor (overlay_close_x11.h) and a scripted one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/channel.h"
#include "qm/display_source.h"  // RectF

namespace qm::platform {

// Why the user left the overlay, as the listener sees it. The numbers are those of the lookup
// overlay's dismiss reasons, which add the dismiss button (0).
enum class OverlayCloseReason : std::uint8_t {
  EscapeKey = 1,
  OutsideClick = 2,
  ScrollOutside = 3,
  AppSwitch = 4,
};

// Modifier bits in the X11 core state layout.
inline constexpr std::uint32_t kOverlayModifierShift = 0x01;
inline constexpr std::uint32_t kOverlayModifierSuper = 0x40;  // Mod4: the Command key's place
// The keysyms the decision knows. Shift+Tab is ISO_Left_Tab on most keymaps.
inline constexpr std::uint32_t kKeysymEscape = 0xff1b;
inline constexpr std::uint32_t kKeysymTab = 0xff09;
inline constexpr std::uint32_t kKeysymIsoLeftTab = 0xfe20;

enum class OverlayInputKind : std::uint8_t { ButtonPress, KeyPress };

// One press as the monitor saw it.
struct OverlayInputEvent {
  OverlayInputKind kind = OverlayInputKind::ButtonPress;
  // The button number (1 left, 2 middle, 3 right, 4 to 7 the wheel, 8 and up extra buttons) or
  // the key's keysym.
  std::uint32_t detail = 0;
  std::uint32_t modifiers = 0;  // the state before the event, as X11 reports it
  // Where the pointer was, in global logical points; keys ignore it.
  double x = 0;
  double y = 0;
};

// The close reason an event means for an overlay at `frame`, or nothing. Presses of any button
// count by position (inside is inclusive on every edge); the wheel buttons 4 to 7 mean a scroll.
// Keys count wherever the pointer is: Escape with any modifiers, Tab with Super (also with Shift).
[[nodiscard]] std::optional<OverlayCloseReason> overlay_close_decision(const OverlayInputEvent& event,
                                                                               const RectF& frame);

// Whether a source keeps delivering after an event.
enum class OverlayInputNext : std::uint8_t { Continue, Stop };
// How a source's run ended: asked to stop, never able to listen, or cut off (connection lost).
enum class OverlayInputEnd : std::uint8_t { Stopped, Unavailable, Lost };

// A system-wide, read-only input monitor. The controller calls `run` once, on its listener thread.
class OverlayInputSource {
 public:
  virtual ~OverlayInputSource() = default;
  // Delivers every button and key press to `deliver` until it answers Stop or `stop` is called;
  // never blocks on anything but input and `stop`.
  [[nodiscard]] virtual OverlayInputEnd run(const std::function<OverlayInputNext(const OverlayInputEvent&)>& deliver) = 0;
  // Any thread, any time, also before `run` has started (it then returns at once) or after it
  // returned. Never waits for input.
  virtual void stop() = 0;
};

// The listener of one open overlay: a thread that runs the source and reports the first close
// reason on `dismiss`. Logs "Overlay close listener thread started" when it starts and, when the
// source cannot listen, the warning after which only the dismiss button closes the overlay. The
// dismiss sender goes with the thread, so the receiver sees the channel close when the listener
// ended without a reason. Dropping the controller stops the source and joins the thread; that
// is prompt whatever state the thread is in.
class OverlayCloseController {
 public:
  OverlayCloseController(RectF frame, core::Sender<OverlayCloseReason> dismiss,
                         std::unique_ptr<OverlayInputSource> source);
  ~OverlayCloseController();
  OverlayCloseController(const OverlayCloseController&) = delete;
  OverlayCloseController& operator=(const OverlayCloseController&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread listener_thread_;
};

// Makes the input source of each new overlay's controller, for the device pixel ratio of the
// overlay's screen; the program picks the X11 one.
using OverlayInputSourceFactory = std::function<std::unique_ptr<OverlayInputSource>(double device_pixel_ratio)>;

}  // namespace qm::platform
