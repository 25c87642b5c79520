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

std::optional<OverlayCloseReason> overlay_close_decision(const OverlayInputEvent& event,
                                                                 const RectF& frame) {
  switch (event.kind) {
    case OverlayInputKind::ButtonPress: {
      // Inside is inclusive on all four edges.
      const bool inside = event.x >= frame.x && event.x <= frame.x + frame.width && event.y >= frame.y &&
                          event.y <= frame.y + frame.height;
      if (inside) return std::nullopt;
      const bool wheel = event.detail >= 4 && event.detail <= 7;
      return wheel ? OverlayCloseReason::ScrollOutside : OverlayCloseReason::OutsideClick;
    }
    case OverlayInputKind::KeyPress:
      if (event.detail == kKeysymEscape) return OverlayCloseReason::EscapeKey;
      if ((event.detail == kKeysymTab || event.detail == kKeysymIsoLeftTab) &&
          (event.modifiers & kOverlayModifierSuper) != 0) {
        return OverlayCloseReason::AppSwitch;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

struct OverlayCloseController::Shared {
  RectF frame;
  std::unique_ptr<OverlayInputSource> source;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> reported{false};
  std::atomic<bool> panicked{false};
};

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
          if (shared->stop_requested.load()) return OverlayInputNext::Stop;
          const auto reason = overlay_close_decision(event, shared->frame);
          if (!reason) return OverlayInputNext::Continue;
          // The first reason wins; a closed channel (the overlay is already going) is ignored.
          if (!shared->reported.exchange(true)) (void)dismiss.send(*reason);
          shared->stop_requested.store(true);
          return OverlayInputNext::Stop;
        };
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
  shared_->stop_requested.store(true);
  shared_->source->stop();
  if (listener_thread_.joinable()) listener_thread_.join();
  if (shared_->panicked.load()) {
    qm::log::error(kTarget, "Overlay close listener thread panicked",
                   {{"operation", kOperation}, {"reason", "thread_panicked"}});
  }
}

void ScriptedOverlayInputSource::Script::press(const OverlayInputEvent& event) {
  {
    std::lock_guard lock(mutex);
    pending.push_back(event);
    ++pressed;
  }
  changed.notify_all();
}

void ScriptedOverlayInputSource::Script::end_unavailable() {
  {
    std::lock_guard lock(mutex);
    unavailable = true;
  }
  changed.notify_all();
}

bool ScriptedOverlayInputSource::Script::wait_delivered(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, patience, [&] { return delivered == pressed || finished; });
}

bool ScriptedOverlayInputSource::Script::wait_running(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, patience, [&] { return running || finished; });
}

OverlayInputEnd ScriptedOverlayInputSource::run(
    const std::function<OverlayInputNext(const OverlayInputEvent&)>& deliver) {
  std::unique_lock lock(script_->mutex);
  script_->running = true;
  script_->changed.notify_all();
  OverlayInputEnd end = OverlayInputEnd::Stopped;
  for (;;) {
    script_->changed.wait(lock, [&] { return script_->stopped || script_->unavailable || !script_->pending.empty(); });
    if (script_->stopped) break;
    if (script_->unavailable) {
      end = OverlayInputEnd::Unavailable;
      break;
    }
    const OverlayInputEvent event = script_->pending.front();
    script_->pending.pop_front();
    lock.unlock();
    const OverlayInputNext next = deliver(event);
    lock.lock();
    ++script_->delivered;
    script_->changed.notify_all();
    if (next == OverlayInputNext::Stop) break;
  }
  // Events pressed after the listener stopped are never delivered; count them as passed over.
  script_->delivered = script_->pressed;
  script_->running = false;
  script_->finished = true;
  script_->changed.notify_all();
  return end;
}

void ScriptedOverlayInputSource::stop() {
  {
    std::lock_guard lock(script_->mutex);
    script_->stopped = true;
  }
  script_->changed.notify_all();
}

}  // namespace qm::platform
