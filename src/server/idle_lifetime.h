#pragma once
// A resource made on its first use and dropped once it has gone unused for a while: the service
// client's runtime, whose threads (and gRPC's own timer thread) would otherwise wake the process
// for as long as it runs, although most sessions never call the service. Any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/executor.h"

namespace qm::server {

template <class T>
class IdleLifetime final : public std::enable_shared_from_this<IdleLifetime<T>> {
 public:
  using Factory = std::function<std::unique_ptr<T>()>;

  // Held for the length of one use; the resource stays while any lease is held.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : owner_(std::move(other.owner_)), resource_(std::move(other.resource_)) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      resource_.reset();
      if (owner_) owner_->release();
    }
    [[nodiscard]] T& operator*() const { return *resource_; }
    [[nodiscard]] T* operator->() const { return resource_.get(); }

   private:
    friend class IdleLifetime;
    Lease(std::shared_ptr<IdleLifetime> owner, std::shared_ptr<T> resource)
        : owner_(std::move(owner)), resource_(std::move(resource)) {}
    std::shared_ptr<IdleLifetime> owner_;
    std::shared_ptr<T> resource_;
  };

  // `timer` runs the idle check `idle` after the last lease went; without a timer the resource,
  // once made, stays until this object goes. The timer must outlive this object.
  static std::shared_ptr<IdleLifetime> create(Factory make, core::Executor* timer, std::chrono::milliseconds idle) {
    return std::shared_ptr<IdleLifetime>(new IdleLifetime(std::move(make), timer, idle));
  }

  // The resource, made now when there is none. Throws whatever the factory throws (and then
  // nothing is kept).
  [[nodiscard]] Lease acquire() {
    std::lock_guard lock(mutex_);
    if (!resource_) resource_ = std::shared_ptr<T>(make_());
    ++users_;
    ++uses_;
    return Lease(this->shared_from_this(), resource_);
  }

  // The resource if it exists now, without making it or counting as a use.
  [[nodiscard]] std::shared_ptr<T> current() const {
    std::lock_guard lock(mutex_);
    return resource_;
  }

 private:
  IdleLifetime(Factory make, core::Executor* timer, std::chrono::milliseconds idle)
      : make_(std::move(make)), timer_(timer), idle_(idle) {}

  void release() {
    std::uint64_t use = 0;
    {
      std::lock_guard lock(mutex_);
      if (--users_ > 0 || !timer_) return;
      use = uses_;
    }
    timer_->post_after(idle_, [weak = this->weak_from_this(), use] {
      if (auto self = weak.lock()) self->expire(use);
    });
  }

  // Drops the resource when no use began since the check was set. Destroyed outside the lock,
  // so a new use can make a new one meanwhile.
  void expire(std::uint64_t use) {
    std::shared_ptr<T> dropped;
    {
      std::lock_guard lock(mutex_);
      if (users_ > 0 || uses_ != use) return;
      dropped = std::move(resource_);
    }
  }

  Factory make_;
  core::Executor* timer_;
  std::chrono::milliseconds idle_;
  mutable std::mutex mutex_;
  std::shared_ptr<T> resource_;
  int users_ = 0;
  std::uint64_t uses_ = 0;  // leases handed out so far
};

}  // namespace qm::server
