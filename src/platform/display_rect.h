#pragma once
// A rectangle in global logical display points: origin at the top left of the primary display,
// y growing downward (the space Qt reports screens and the pointer in).
namespace qm::platform {

struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // Inclusive on all four edges: a point exactly on the right or bottom edge is inside.
  [[nodiscard]] bool contains_inclusive(double px, double py) const {
    return px >= x && px <= x + width && py >= y && py <= y + height;
  }
  bool operator==(const DisplayRect&) const = default;
};

}  // namespace qm::platform
