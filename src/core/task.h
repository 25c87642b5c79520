#pragma once
// Tasks: a handle to work whose result is applied on the main thread only while still wanted.
// Dropping or replacing the handle requests a stop on the work's std::stop_token and drops a
// result that has not been applied yet. A detached task runs to its end. The handle is the
// liveness guard: a store that keeps its tasks in member slots is never called back after it
// is destroyed, because its destructor drops the slots first. Handles are main-thread objects.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/channel.h"
#include "core/executor.h"

namespace qm::core {

namespace detail {
struct TaskControl {
  std::stop_source stop;
  std::atomic<bool> finished{false};
  std::function<void()> on_cancel;  // main thread; releases what the work holds
};
}  // namespace detail

class [[nodiscard]] Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}
  Task(Task&& other) noexcept = default;
  // Assigning into a slot cancels the task it held.
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      cancel();
      control_ = std::move(other.control_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  void cancel() {
    if (!control_) return;
    control_->stop.request_stop();
    if (auto release = std::move(control_->on_cancel)) release();
    control_.reset();
  }
  // Lets the work run to its end with nobody holding the handle.
  void detach() { control_.reset(); }
  // True while the handle holds work that has neither finished nor been cancelled.
  [[nodiscard]] bool is_running() const {
    return control_ && !control_->finished.load() && !control_->stop.stop_requested();
  }
  [[nodiscard]] bool is_empty() const { return control_ == nullptr; }
  // A handle without work gives a token that can never be stopped.
  [[nodiscard]] std::stop_token token() const { return control_ ? control_->stop.get_token() : std::stop_token(); }

 private:
  std::shared_ptr<detail::TaskControl> control_;
};

// Runs `work(token)` on `background`, then `done(result)` on `main` unless the task was
// cancelled in the meantime.
template <class Work, class Done>
Task spawn(Executor& background, Executor& main, Work work, Done done) {
  auto control = std::make_shared<detail::TaskControl>();
  background.post([control, &main, work = std::move(work), done = std::move(done)]() mutable {
    const std::stop_token token = control->stop.get_token();
    if (token.stop_requested()) return;
    using R = std::invoke_result_t<Work&, std::stop_token>;
    if constexpr (std::is_void_v<R>) {
      work(token);
      main.post([control, done = std::move(done)]() mutable {
        if (control->stop.stop_requested()) return;
        control->finished = true;
        done();
      });
    } else {
      R result = work(token);
      main.post([control, done = std::move(done), result = std::move(result)]() mutable {
        if (control->stop.stop_requested()) return;
        control->finished = true;
        done(std::move(result));
      });
    }
  });
  return Task(control);
}

// Runs `job` on `executor` after `delay` unless cancelled first.
template <class Job>
Task spawn_after(Executor& executor, std::chrono::milliseconds delay, Job job) {
  auto control = std::make_shared<detail::TaskControl>();
  executor.post_after(delay, [control, job = std::move(job)]() mutable {
    if (control->stop.stop_requested()) return;
    control->finished = true;
    job();
  });
  return Task(control);
}

// A foreground loop over a channel: each message is handled on `main`, one at a time and in
// order; `on_closed` runs once when every sender is gone. No thread blocks in receive: senders
// wake the loop. Cancelling the task stops delivery and drops the receiver; a detached loop
// lives until the channel closes.
template <class T, class OnMessage, class OnClosed>
Task listen(Executor& main, Receiver<T> receiver, OnMessage on_message, OnClosed on_closed) {
  struct Loop {
    std::shared_ptr<detail::TaskControl> control;
    std::optional<Receiver<T>> receiver;
    std::function<void(T)> on_message;
    std::function<void()> on_closed;
    std::shared_ptr<Loop> self;  // keeps the loop alive until it closes or is cancelled
    std::atomic<bool> drain_posted{false};

    void drain() {
      drain_posted = false;
      while (receiver && !control->stop.stop_requested()) {
        auto received = receiver->try_recv();
        if (received.status == ReceiveStatus::Timeout) return;
        if (received.status == ReceiveStatus::Closed) {
          control->finished = true;
          receiver.reset();
          auto keep = std::move(self);
          on_closed();
          return;
        }
        on_message(std::move(*received.message));
      }
    }
  };
  auto control = std::make_shared<detail::TaskControl>();
  auto loop = std::make_shared<Loop>();
  loop->control = control;
  loop->receiver.emplace(std::move(receiver));
  loop->on_message = std::move(on_message);
  loop->on_closed = std::move(on_closed);
  loop->self = loop;
  std::weak_ptr<Loop> weak = loop;
  control->on_cancel = [weak] {
    if (auto alive = weak.lock()) {
      alive->receiver.reset();
      alive->self.reset();
    }
  };
  loop->receiver->set_waker([&main, weak] {
    auto alive = weak.lock();
    if (!alive || alive->drain_posted.exchange(true)) return;
    main.post([weak] {
      if (auto l = weak.lock()) l->drain();
    });
  });
  return Task(control);
}

}  // namespace qm::core
