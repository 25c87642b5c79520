#pragma once
// A pointer position that answers from a script.
#include <deque>
#include <optional>

#include "platform/pointer.h"

namespace qm::platform {

class ScriptedPointerPosition final : public PointerPosition {
 public:
  // One answer per call; when empty, `fallback` is answered.
  std::deque<std::optional<PointerPoint>> answers;
  std::optional<PointerPoint> fallback;
  int reads = 0;

  std::optional<PointerPoint> current() override {
    ++reads;
    if (answers.empty()) return fallback;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace qm::platform
