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

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace qm::core
