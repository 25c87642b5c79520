#pragma once
// Executors: the main-thread dispatcher, the background pool and a manual executor with a
// virtual clock for tests. Every executor accepts work from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::core {

using Clock = std::chrono::steady_clock;
using Job = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs the job later, never inside this call.
  virtual void post(Job job) = 0;
  // Runs the job once `delay` has passed on this executor's clock.
  virtual void post_after(std::chrono::milliseconds delay, Job job) = 0;
  [[nodiscard]] virtual Clock::time_point now() const = 0;
};

// Runs nothing by itself: tests call run_all / advance. Its clock only moves through advance.
class ManualExecutor final : public Executor {
 public:
  void post(Job job) override;
  void post_after(std::chrono::milliseconds delay, Job job) override;
  [[nodiscard]] Clock::time_point now() const override;

  // Runs queued jobs (and jobs they post) until the queue is empty; returns how many ran.
  std::size_t run_all();
  bool run_one();
  // Moves the clock forward, running every timer that falls due, in due order, with the queue
  // drained after each one.
  void advance(std::chrono::milliseconds by);
  [[nodiscard]] std::size_t pending() const;
  [[nodiscard]] std::size_t pending_timers() const;
  // Blocks until a job is queued (by any thread) or `limit` has passed on the real clock; true
  // when one is queued. Timers do not wake it: only advance moves this executor's clock.
  bool wait_for_post(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> queue_;
  std::multimap<Clock::time_point, Job> timers_;
  Clock::time_point now_{};
};

// The background executor: a pool that grows while every thread is busy (up to a limit), so a
// job that blocks does not starve the others. Timed jobs wait on a dedicated timer thread.
class ThreadPoolExecutor final : public Executor {
 public:
  explicit ThreadPoolExecutor(std::size_t max_threads = 64);
  // `thread_name` (at most 15 characters, the kernel's limit) names every worker thread, so a
  // dedicated worker can be told apart in ps, top and /proc.
  ThreadPoolExecutor(std::size_t max_threads, std::string thread_name);
  ~ThreadPoolExecutor() override;
  ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
  ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

  void post(Job job) override;
  void post_after(std::chrono::milliseconds delay, Job job) override;
  [[nodiscard]] Clock::time_point now() const override { return Clock::now(); }

  // Stops taking work and waits at most `limit` for running jobs; threads still busy then are
  // left detached so that one stuck job cannot freeze Quit. True when every thread has ended.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  struct Shared;
  static void worker_loop(std::shared_ptr<Shared> shared);
  void timer_loop();

  std::shared_ptr<Shared> shared_;
  std::size_t max_threads_;
  std::thread timer_thread_;
};

}  // namespace qm::core
