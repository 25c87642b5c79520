/*
 * Runs an overlay input loop on events that another thread queues. The test's calls and run()
 * share one mutex and one condition variable, used in both directions: run() waits for events or
 * an end flag, the test waits for progress. Hence notify_all, since a single wake-up could reach a
 * waiter whose condition is still false.
 */
#include "platform/fake/scripted_overlay_input.h"

#include <utility>

namespace qm::platform {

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
  // `finished` ends the wait because an event pressed after run() returned raises `pressed` with
  // nothing left to raise `delivered`.
  return changed.wait_for(lock, patience, [&] { return delivered == pressed || finished; });
}

bool ScriptedOverlayInputSource::Script::wait_running(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex);
  // Also true when run() has already returned, although `running` is false again by then.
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
    // Tested first, so a stop wins over unavailability and leaves queued events undelivered. The
    // flag is never reset: a stop made before run() ends it at once.
    if (script_->stopped) break;
    if (script_->unavailable) {
      end = OverlayInputEnd::Unavailable;
      break;
    }
    const OverlayInputEvent event = script_->pending.front();
    script_->pending.pop_front();
    // Released during the call so that `deliver` may itself call stop() or press(), which take
    // this mutex. Counting only afterwards means wait_delivered sees an event once its handler has
    // returned.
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
