#pragma once
// Shared cancellation flags. A StopSource owns the right to cancel; StopTokens only observe.
// Long work polls its token; results also carry operation ids, because a job that has already
// finished can no longer be cancelled.
#include <atomic>
#include <memory>

namespace qm::core {

class StopToken {
 public:
  StopToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  explicit StopToken(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  [[nodiscard]] bool stop_requested() const { return flag_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A cancel flag that can be shared with workers (copies share the flag).
class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_release); }
  [[nodiscard]] bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }
  [[nodiscard]] StopToken token() const { return StopToken(flag_); }
  [[nodiscard]] bool same_as(const CancelFlag& other) const { return flag_ == other.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace qm::core
