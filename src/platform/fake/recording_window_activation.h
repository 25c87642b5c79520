#pragma once
// A window activation that keeps every window asked for.
#include <vector>

#include "platform/window_activation.h"

namespace qm::platform {

// For tests: keeps every window asked for, in order.
class RecordingWindowActivation final : public WindowActivation {
 public:
  std::vector<QWindow*> activated;
  void activate(QWindow& window) override { activated.push_back(&window); }
};

}  // namespace qm::platform
