#pragma once
// Where the mouse pointer is, in global logical display coordinates.
#include <deque>
#include <memory>
#include <optional>

namespace qm::platform {

struct PointerPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PointerPoint&) const = default;
};

class PointerPosition {
 public:
  virtual ~PointerPosition() = default;
  // Main thread only. Nothing when the position cannot be read (no application, no screen at
  // all); callers skip what needed it rather than guess. A position outside every screen is
  // answered as it is.
  [[nodiscard]] virtual std::optional<PointerPoint> current() = 0;
};

// Reads QCursor::pos(); needs a QGuiApplication.
[[nodiscard]] std::shared_ptr<PointerPosition> make_qt_pointer_position();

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
