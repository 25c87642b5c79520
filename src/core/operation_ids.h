#pragma once
// Per-kind operation ids for results that can arrive late: starting an operation takes the next
// id and makes it the active one; a finish whose id is no longer active is stale.
#include <cstdint>
#include <limits>

namespace qm::core {

class OperationIds {
 public:
  OperationIds() = default;
  // Ids taken from here on follow `last` (a test of the saturation rule starts near the maximum).
  explicit OperationIds(std::uint64_t last) : last_(last) {}

  // Saturates at the maximum instead of wrapping, so an old id can never become active again.
  std::uint64_t next() {
    if (last_ < std::numeric_limits<std::uint64_t>::max()) ++last_;
    active_ = last_;
    return active_;
  }
  [[nodiscard]] std::uint64_t active() const { return active_; }
  [[nodiscard]] bool is_active(std::uint64_t id) const { return active_ != 0 && id == active_; }
  // Forgets the active id so that any late result counts as stale.
  void clear_active() { active_ = 0; }

 private:
  std::uint64_t last_ = 0;
  std::uint64_t active_ = 0;
};

}  // namespace qm::core
