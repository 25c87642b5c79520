#include "core/fan_out.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qm::core {

namespace {

struct Pieces {
  explicit Pieces(std::size_t total, const std::function<void(std::size_t)>& work) : total(total), work(&work) {}
  const std::size_t total;
  // Valid while some piece is unfinished: the caller does not return before then, and a piece is
  // only claimed while one is left.
  const std::function<void(std::size_t)>* const work;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;

  void take_until_none_left() {
    for (;;) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= total) return;
      (*work)(index);
      std::lock_guard lock(mutex);
      if (++done == total) all_done.notify_all();
    }
  }
};

}  // namespace

void run_indexed(Executor& pool, std::size_t helpers, std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto pieces = std::make_shared<Pieces>(count, work);
  const std::size_t posted = std::min(helpers, count - 1);
  for (std::size_t i = 0; i < posted; ++i) pool.post([pieces] { pieces->take_until_none_left(); });
  pieces->take_until_none_left();
  std::unique_lock lock(pieces->mutex);
  pieces->all_done.wait(lock, [&] { return pieces->done == pieces->total; });
}

}  // namespace qm::core
