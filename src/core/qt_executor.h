#pragma once
// The main-thread dispatcher on Qt's event loop. Jobs posted from any thread run on the thread
// that owns the context object (the GUI thread), in posting order.
#include <memory>

#include "core/executor.h"

class QObject;

namespace qm::core {

class QtMainExecutor final : public Executor {
 public:
  QtMainExecutor();  // must be created on the GUI thread, after the QCoreApplication
  ~QtMainExecutor() override;
  void post(Job job) override;
  void post_after(std::chrono::milliseconds delay, Job job) override;
  [[nodiscard]] Clock::time_point now() const override { return Clock::now(); }
  // Runs now, on the GUI thread and from inside one of its jobs, the jobs posted before this call,
  // in posting order; the jobs they post wait for the event loop (or the next call). The loop
  // would run them on its next pass, but only after the window system's events that arrived
  // meanwhile (a new window's first expose, which paints it).
  void run_posted();

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace qm::core
