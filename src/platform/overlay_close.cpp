/*
 * Listens for input on its own thread while an overlay is shown and reports at most one reason to
 * close it. The input source passes each event to a callback, which asks the decision function;
 * the first reason goes into the dismiss channel and ends the listening. Controller and thread
 * share one block of state, whose flags are atomic. Destroying the controller stops the source and
 * waits for the thread.
 */
#include "platform/overlay_close.h"

#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "log/log.h"

namespace qm::platform {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::platform::overlay_close";
constexpr const char* kOperation = "overlay_close_listener";

}  // namespace

// Depends only on its arguments; none means the overlay stays. With x 100 and width 200, a press
// at 300 is inside and one at 301 outside.
std::optional<OverlayCloseReason> overlay_close_decision(const OverlayInputEvent& event,
                                                                 const RectF& frame) {
  switch (event.kind) {
    case OverlayInputKind::ButtonPress: {
      // Inside is inclusive on all four edges.
      const bool inside = event.x >= frame.x && event.x <= frame.x + frame.width && event.y >= frame.y &&
                          event.y <= frame.y + frame.height;
      if (inside) return std::nullopt;
      // X reports wheel steps as presses of buttons 4 to 7, so button 1 is a click and button 5 a
      // scroll.
      const bool wheel = event.detail >= 4 && event.detail <= 7;
      return wheel ? OverlayCloseReason::ScrollOutside : OverlayCloseReason::OutsideClick;
    }
    case OverlayInputKind::KeyPress:
      if (event.detail == kKeysymEscape) return OverlayCloseReason::EscapeKey;
      // Shift+Tab usually arrives as its own keysym, so both are tested to catch switching in
      // either direction.
      if ((event.detail == kKeysymTab || event.detail == kKeysymIsoLeftTab) &&
          (event.modifiers & kOverlayModifierSuper) != 0) {
        return OverlayCloseReason::AppSwitch;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// Frame and source are filled in before the thread starts and not replaced afterwards, so they
// need no lock. The source's stop() is called from the destroying thread while run() may be active
// on the listener.
struct OverlayCloseController::Shared {
  RectF frame;
  std::unique_ptr<OverlayInputSource> source;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> reported{false};
  std::atomic<bool> panicked{false};
};

// The source must not be null: the destructor calls it unconditionally.
OverlayCloseController::OverlayCloseController(RectF frame, core::Sender<OverlayCloseReason> dismiss,
                                               std::unique_ptr<OverlayInputSource> source)
    : shared_(std::make_shared<Shared>()) {
  shared_->frame = frame;
  shared_->source = std::move(source);
  try {
    listener_thread_ = std::thread([shared = shared_, dismiss = std::move(dismiss)]() mutable {
      try {
        qm::log::info(kTarget, "Overlay close listener thread started",
                      {{"operation", kOperation},
                       {"frame_x", shared->frame.x},
                       {"frame_y", shared->frame.y},
                       {"frame_width", shared->frame.width},
                       {"frame_height", shared->frame.height}});
        const auto deliver = [&](const OverlayInputEvent& event) {
          // Events still arriving after a stop request give no reason.
          if (shared->stop_requested.load()) return OverlayInputNext::Stop;
          const auto reason = overlay_close_decision(event, shared->frame);
          if (!reason) return OverlayInputNext::Continue;
          // The first reason wins; a closed channel (the overlay is already going) is ignored.
          if (!shared->reported.exchange(true)) (void)dismiss.send(*reason);
          shared->stop_requested.store(true);
          return OverlayInputNext::Stop;
        };
        // The controller may be destroyed before the thread gets this far; then the source is not
        // run at all.
        const OverlayInputEnd end = shared->stop_requested.load() ? OverlayInputEnd::Stopped
                                                                  : shared->source->run(deliver);
        switch (end) {
          case OverlayInputEnd::Stopped: break;
          case OverlayInputEnd::Unavailable:
            qm::log::warn(kTarget, "Overlay close listener unavailable; the X server's RECORD extension may be required",
                          {{"operation", kOperation}, {"reason", "event_tap_unavailable"}});
            break;
          case OverlayInputEnd::Lost:
            qm::log::warn(kTarget, "Overlay close listener lost its connection to the X server",
                          {{"operation", kOperation}, {"reason", "x11_connection_lost"}});
            break;
        }
      } catch (...) {
        // An exception leaving the thread function would end the program, so it is only noted here
        // and logged by the destructor.
        shared->panicked.store(true);
      }
      // The dismiss sender goes here, with the thread: the overlay's dismiss task then learns
      // that no reason will come.
    });
  } catch (const std::system_error&) {
    qm::log::error(kTarget, "failed to spawn thread", {{"operation", kOperation}});
    std::abort();
  }
}

OverlayCloseController::~OverlayCloseController() {
  // The flag goes first, so that a listener woken by stop() already sees it. The panic flag is
  // read after the join, when its value is final.
  shared_->stop_requested.store(true);
  shared_->source->stop();
  if (listener_thread_.joinable()) listener_thread_.join();
  if (shared_->panicked.load()) {
    qm::log::error(kTarget, "Overlay close listener thread panicked",
                   {{"operation", kOperation}, {"reason", "thread_panicked"}});
  }
}

}  // namespace qm::platform
