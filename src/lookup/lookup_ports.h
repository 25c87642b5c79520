#pragma once
// The overlay window, which the lookup flow opens through a host implemented above it (in the
// UI) and scripted in tests. Main thread only.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/channel.h"
#include "lookup/lookup_run_entity.h"

namespace qm::lookup {

class LookupOverlayCommands;

// Why an overlay closed.
enum class LookupOverlayDismissReason : std::uint8_t {
  DismissButton = 0,
  EscapeKey = 1,
  OutsideClick = 2,
  ScrollOutside = 3,
  AppSwitch = 4,
};
// "Dismiss button", "Escape key", "Outside click", "Scroll outside", "App switch".
[[nodiscard]] std::string_view lookup_overlay_dismiss_reason_label(LookupOverlayDismissReason reason);

// Tells one overlay window from another; the flow ignores a dismissal of a window that is no
// longer its open overlay. Ids are never reused within a process.
using LookupOverlayWindowId = std::uint64_t;

// The one message of the overlay-closed signal, sent when the overlay's view is released after
// its window closed. A dropped sender means the same: the overlay is gone.
struct LookupOverlayClosed {};

// One open overlay window as the flow holds it. Dropping the handle does not close the window.
class LookupOverlayWindow {
 public:
  virtual ~LookupOverlayWindow() = default;
  [[nodiscard]] virtual LookupOverlayWindowId id() const = 0;
  // Removes the window without a dismissal (a new trigger replaces it); its release then signals
  // `closed`. A window that is already gone is ignored.
  virtual void close() = 0;
};

struct OpenLookupOverlay {
  std::shared_ptr<LookupOverlayWindow> window;
  core::Receiver<LookupOverlayClosed> closed;
};

// Opens overlay windows for the flow.
class LookupOverlayHost {
 public:
  virtual ~LookupOverlayHost() = default;
  // Opens the overlay window at the run's `overlay_frame`, without focus or animation, showing
  // `run` (observe it: every notification is a change to render). The window's buttons and
  // dismissals go to `commands` (lookup_overlay_commands.h), only while the window is open.
  // Returns the window and the receiving end of its closed signal.
  [[nodiscard]] virtual OpenLookupOverlay open_lookup_overlay_window(LookupOverlayCommands& commands,
                                                                     std::shared_ptr<LookupRunEntity> run) = 0;
  // Does once, off screen, what only the first overlay's drawing would otherwise pay for, so
  // that the first lookup shows as fast as the next ones. Optional.
  virtual void warm_up() {}
};

}  // namespace qm::lookup
