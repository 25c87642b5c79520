#pragma once
// An unbounded multi-producer, single-consumer channel. The channel closes when every Sender is
// gone (or the receiver closes it); a closed channel is an outcome of its own for the receiver.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm::core {

enum class ReceiveStatus { Message, Timeout, Closed };

template <class T>
struct Received {
  ReceiveStatus status;
  std::optional<T> message;
};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Called (outside the lock) after each send and when the channel closes; lets a main-thread
  // listener drain without a thread blocked in receive.
  std::function<void()> waker;

  void wake() {
    std::function<void()> w;
    {
      std::lock_guard lock(mutex);
      w = waker;
    }
    if (w) w();
  }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) { acquire(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone; the message is then dropped.
  bool send(T message) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(message));
    }
    state_->changed.notify_all();
    state_->wake();
    return true;
  }
  [[nodiscard]] bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  void acquire() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool closed = false;
    {
      std::lock_guard lock(state_->mutex);
      closed = --state_->senders == 0;
    }
    if (closed) {
      state_->changed.notify_all();
      state_->wake();
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a message arrives or the channel is closed (nullopt). Queued messages are
  // still delivered after the last sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }
  Received<T> recv_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; })) {
      return {ReceiveStatus::Timeout, std::nullopt};
    }
    auto message = pop_locked();
    return {message ? ReceiveStatus::Message : ReceiveStatus::Closed, std::move(message)};
  }
  // Never blocks: Timeout here means "nothing queued yet".
  Received<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty()) {
      return {state_->senders == 0 ? ReceiveStatus::Closed : ReceiveStatus::Timeout, std::nullopt};
    }
    return {ReceiveStatus::Message, pop_locked()};
  }
  void set_waker(std::function<void()> waker) {
    {
      std::lock_guard lock(state_->mutex);
      state_->waker = std::move(waker);
    }
    state_->wake();  // catch up with anything sent before the waker was set
  }
  [[nodiscard]] bool valid() const { return state_ != nullptr; }

 private:
  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
      state_->waker = nullptr;
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->senders = 1;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qm::core
