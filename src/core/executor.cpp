/*
 * Provides two executors: one that runs jobs only when its caller asks, on a clock moved by hand,
 * and a thread pool with real timers. In both, a delayed job waits in a map ordered by due time,
 * and the pool's timer thread moves due jobs into the ordinary queue. The pool's workers, timer
 * thread and posters share one locked state, held by shared pointer so that a worker can outlast
 * the executor. Shutdown drops what has not started and waits a limited time for the rest.
 */
#include "core/executor.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace qm::core {

void ManualExecutor::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  posted_.notify_all();
}

// A negative delay counts as zero. Even then the job runs only in advance(), since run_one() and
// run_all() look at the queue alone.
void ManualExecutor::post_after(std::chrono::milliseconds delay, Job job) {
  std::lock_guard lock(mutex_);
  timers_.emplace(now_ + std::max(delay, std::chrono::milliseconds(0)), std::move(job));
}

Clock::time_point ManualExecutor::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualExecutor::run_one() {
  Job job;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    job = std::move(queue_.front());
    queue_.pop_front();
  }
  // Run outside the lock, so the job itself may post to this executor.
  job();
  return true;
}

// Jobs posted by the running jobs are run and counted too, so a job that always posts another
// keeps this from returning.
std::size_t ManualExecutor::run_all() {
  std::size_t count = 0;
  while (run_one()) ++count;
  return count;
}

// Moves the clock through each due time in turn instead of jumping to the end. From 0,
// advance(100) with a timer at 30 runs it with now() at 30; if that job asks for a delay of 50,
// the new timer at 80 runs in the same call, and the clock ends at 100.
void ManualExecutor::advance(std::chrono::milliseconds by) {
  Clock::time_point target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  // Jobs already queued run before the clock moves, so the timers they set count from the old
  // time.
  run_all();
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      auto first = timers_.begin();
      // A timer due exactly at the target still runs.
      if (first == timers_.end() || first->first > target) break;
      now_ = std::max(now_, first->first);
      job = std::move(first->second);
      timers_.erase(first);
    }
    job();
    run_all();
  }
  std::lock_guard lock(mutex_);
  now_ = target;
}

std::size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t ManualExecutor::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

// Waits for a job without running it. One that is already queued satisfies the wait at once; false
// means the limit passed with the queue empty.
bool ManualExecutor::wait_for_post(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return posted_.wait_for(lock, limit, [this] { return !queue_.empty(); });
}

struct ThreadPoolExecutor::Shared {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable timer_changed;
  std::condition_variable idle_changed;
  std::deque<Job> queue;
  std::multimap<Clock::time_point, Job> timers;
  std::size_t threads = 0;
  // Counts threads free to take a job, including those started but not yet running; post()
  // compares it with the queue length to decide on growth.
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;
  std::string thread_name;  // empty: the threads keep the process's name
};

ThreadPoolExecutor::ThreadPoolExecutor(std::size_t max_threads)
    : shared_(std::make_shared<Shared>()), max_threads_(std::max<std::size_t>(1, max_threads)) {
  timer_thread_ = std::thread([this] { timer_loop(); });
}

ThreadPoolExecutor::ThreadPoolExecutor(std::size_t max_threads, std::string thread_name)
    : ThreadPoolExecutor(max_threads) {
  std::lock_guard lock(shared_->mutex);
  // Linux allows a thread name 16 bytes with its terminator, and pthread_setname_np refuses a
  // longer one, hence the cut to 15.
  shared_->thread_name = thread_name.substr(0, 15);
}

ThreadPoolExecutor::~ThreadPoolExecutor() { shutdown(std::chrono::milliseconds(1000)); }

void ThreadPoolExecutor::post(Job job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->queue.push_back(std::move(job));
  // Grows only when the waiting jobs outnumber the idle threads. Two quick posts to an empty pool
  // start two threads: first 0 idle against 1 job, then 1 idle against 2, if the maximum allows
  // it.
  const bool grow = shared_->idle < shared_->queue.size() && shared_->threads < max_threads_;
  if (grow) {
    ++shared_->threads;
    ++shared_->idle;  // counted idle until it takes a job
  }
  shared_->work_ready.notify_one();
  if (!grow) return;
  // The thread is started outside the lock: the pool's other posters and workers need not wait
  // on the kernel's thread creation.
  lock.unlock();
  try {
    std::thread(&ThreadPoolExecutor::worker_loop, shared_).detach();
  } catch (const std::system_error&) {
    // No thread could be made (the system's limit): the job waits for a running worker, or for
    // the thread that a later post makes.
    lock.lock();
    // Takes back the counts made before the start; otherwise shutdown would wait for a thread that
    // does not exist.
    --shared_->threads;
    --shared_->idle;
    shared_->idle_changed.notify_all();
  }
}

void ThreadPoolExecutor::post_after(std::chrono::milliseconds delay, Job job) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->timers.emplace(Clock::now() + delay, std::move(job));
  // The new job may be due before the one the timer thread is sleeping for, so the thread must
  // look again.
  shared_->timer_changed.notify_all();
}

// Holds its own reference: a detached worker may outlive the executor after a bounded shutdown.
void ThreadPoolExecutor::worker_loop(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  if (!shared->thread_name.empty()) pthread_setname_np(pthread_self(), shared->thread_name.c_str());
  for (;;) {
    shared->work_ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    // The wait ends with an empty queue only when the pool is stopping.
    if (shared->queue.empty()) break;  // stopping
    Job job = std::move(shared->queue.front());
    shared->queue.pop_front();
    --shared->idle;
    ++shared->running;
    lock.unlock();
    job();
    // Destroys the job's captures before the lock is retaken, so their destructors may post
    // without deadlock.
    job = nullptr;
    lock.lock();
    --shared->running;
    ++shared->idle;
    shared->idle_changed.notify_all();
  }
  --shared->idle;
  --shared->threads;
  shared->idle_changed.notify_all();
}

void ThreadPoolExecutor::timer_loop() {
  std::shared_ptr<Shared> shared = shared_;
  std::unique_lock lock(shared->mutex);
  while (!shared->stopping) {
    if (shared->timers.empty()) {
      shared->timer_changed.wait(lock);
      continue;
    }
    auto due = shared->timers.begin()->first;
    if (Clock::now() < due) {
      // Any wake leads back to the top, where the earliest timer is read afresh.
      shared->timer_changed.wait_until(lock, due);
      continue;
    }
    Job job = std::move(shared->timers.begin()->second);
    shared->timers.erase(shared->timers.begin());
    // post() takes the same mutex, so it must be released first. If shutdown starts in between,
    // post() drops the job.
    lock.unlock();
    post(std::move(job));
    lock.lock();
  }
}

// Queued and delayed jobs are dropped, while running ones may finish. The result is false if
// workers remain after the limit; a later call skips the clearing and waits again.
bool ThreadPoolExecutor::shutdown(std::chrono::milliseconds limit) {
  bool ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->stopping) {
      shared_->stopping = true;
      shared_->queue.clear();
      shared_->timers.clear();
      shared_->work_ready.notify_all();
      shared_->timer_changed.notify_all();
    }
    ended = shared_->idle_changed.wait_for(lock, limit, [&] { return shared_->threads == 0; });
  }
  // The limit does not cover this join, but the timer thread runs no jobs itself and leaves its
  // loop once it sees `stopping`.
  if (timer_thread_.joinable()) timer_thread_.join();
  return ended;
}

}  // namespace qm::core
