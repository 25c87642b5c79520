#pragma once
// Entities with observe/notify and typed events. notify() and publish() never call out inside the
// update that raised them: delivery is posted to the main executor, and several notify() calls
// before delivery coalesce into one.
//
// Thread rule: an entity belongs to the thread that created it (the main thread in the program).
// observe, notify, subscribe and publish assert that they run there, in builds with assertions.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/executor.h"

namespace qm::core {

// Ends the observation or subscription it stands for when dropped, unless detached.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }
  void detach() { cancel_ = nullptr; }

 private:
  std::function<void()> cancel_;
};

namespace detail {
// Remembers the creating thread; `check` is the debug assertion of the thread rule above.
class OwnerThread {
 public:
  void check() const {
    assert(std::this_thread::get_id() == owner_ && "entity used off the thread that created it");
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
};

template <class... Args>
struct CallbackList {
  struct Entry {
    std::uint64_t id;
    std::function<void(const Args&...)> callback;
  };
  std::vector<Entry> entries;
  std::uint64_t next_id = 1;

  std::uint64_t add(std::function<void(const Args&...)> callback) {
    entries.push_back({next_id, std::move(callback)});
    return next_id++;
  }
  void remove(std::uint64_t id) {
    std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
  }
  // Callbacks added during delivery wait for the next one; removed ones are skipped.
  void call(const Args&... args, const std::shared_ptr<CallbackList>& self) {
    std::vector<std::uint64_t> ids;
    ids.reserve(entries.size());
    for (const auto& e : entries) ids.push_back(e.id);
    for (auto id : ids) {
      auto it = std::find_if(self->entries.begin(), self->entries.end(), [id](const Entry& e) { return e.id == id; });
      if (it == self->entries.end()) continue;
      auto callback = it->callback;  // the callback may unsubscribe itself
      callback(args...);
    }
  }
};
}  // namespace detail

class Observable {
 public:
  explicit Observable(Executor& main) : main_(&main), shared_(std::make_shared<Shared>()) {}
  virtual ~Observable() = default;
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  // Main thread only.
  Subscription observe(std::function<void()> callback) {
    owner_.check();
    const auto id = shared_->observers->add([callback = std::move(callback)] { callback(); });
    std::weak_ptr<Shared> weak = shared_;
    return Subscription([weak, id] {
      if (auto shared = weak.lock()) shared->observers->remove(id);
    });
  }
  [[nodiscard]] Executor& main_executor() const { return *main_; }
  // How many notifications have been delivered; tests use it to see that nothing changed.
  [[nodiscard]] std::uint64_t notifications_delivered() const { return shared_->delivered; }

 protected:
  // Main thread only. Delivered after the current update returns, once per batch.
  void notify() {
    owner_.check();
    if (shared_->pending) return;
    shared_->pending = true;
    std::weak_ptr<Shared> weak = shared_;
    main_->post([weak] {
      auto shared = weak.lock();
      if (!shared) return;
      shared->pending = false;
      ++shared->delivered;
      auto observers = shared->observers;
      observers->call(observers);
    });
  }

 private:
  struct Shared {
    std::shared_ptr<detail::CallbackList<>> observers = std::make_shared<detail::CallbackList<>>();
    bool pending = false;
    std::uint64_t delivered = 0;
  };
  Executor* main_;
  std::shared_ptr<Shared> shared_;
  detail::OwnerThread owner_;
};

// Typed events, delivered in publishing order after the emitting update returns.
template <class Event>
class EventEmitter {
 public:
  explicit EventEmitter(Executor& main) : main_(&main) {}

  // Main thread only, like publish.
  Subscription subscribe(std::function<void(const Event&)> callback) {
    owner_.check();
    const auto id = subscribers_->add(std::move(callback));
    std::weak_ptr<detail::CallbackList<Event>> weak = subscribers_;
    return Subscription([weak, id] {
      if (auto list = weak.lock()) list->remove(id);
    });
  }
  void publish(Event event) {
    owner_.check();
    std::weak_ptr<detail::CallbackList<Event>> weak = subscribers_;
    main_->post([weak, event = std::move(event)] {
      if (auto list = weak.lock()) list->call(event, list);
    });
  }

 private:
  Executor* main_;
  std::shared_ptr<detail::CallbackList<Event>> subscribers_ = std::make_shared<detail::CallbackList<Event>>();
  detail::OwnerThread owner_;
};

}  // namespace qm::core
