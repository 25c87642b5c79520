#pragma once
// An overlay input source driven by the test's script.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/overlay_close.h"

namespace qm::platform {

// A source driven by the test through its script: `press` hands an event to the listener thread,
// `end_unavailable` makes the source a monitor that could not start. The script also tells
// what the controller did with the source.
class ScriptedOverlayInputSource final : public OverlayInputSource {
 public:
  struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<OverlayInputEvent> pending;
    bool unavailable = false;
    bool running = false;  // inside run, waiting for events
    bool stopped = false;  // stop was called
    bool finished = false;  // run returned
    int pressed = 0;
    int delivered = 0;  // events handed to the controller

    void press(const OverlayInputEvent& event);
    void end_unavailable();
    // Waits until every pressed event was delivered (or run returned); false after `patience`.
    [[nodiscard]] bool wait_delivered(std::chrono::milliseconds patience);
    [[nodiscard]] bool wait_running(std::chrono::milliseconds patience);
  };
  explicit ScriptedOverlayInputSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  OverlayInputEnd run(const std::function<OverlayInputNext(const OverlayInputEvent&)>& deliver) override;
  void stop() override;

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace qm::platform
