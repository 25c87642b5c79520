#pragma once
// Where the mouse pointer is, in global logical display coordinates.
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

}  // namespace qm::platform
