#pragma once
// What a page needs to follow its own source: the source's interface (a snapshot of now and a
// change signal tied to a QObject's life), a subscription kept for as long as a QObject (the
// page's root widget) lives, a refresh asked for any number of times in one turn of the event
// loop that runs once, on the next turn, and never after its context is gone, and the follower
// that puts these together for a page. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QtCore/QObject>

#include "core/observable.h"

namespace qm::ui {

// Where a page reads what it draws. Each page names its own: `HomePageSource` is a
// `PageSource<HomePanelSnapshot>`, and so on. Main thread only.
template <class Snapshot>
class PageSource {
 public:
  // What the page shows now.
  [[nodiscard]] virtual Snapshot snapshot() = 0;
  // Calls `changed` after each change of what snapshot() returns, for as long as `context` lives.
  virtual void subscribe(QObject& context, std::function<void()> changed) = 0;

 protected:
  ~PageSource() = default;
};

// Ends `subscription` when `context` is destroyed.
void keep_while_alive(QObject& context, core::Subscription subscription);

// `request()` queues one call of `refresh` on `context`; further requests before it runs join it.
// Qt drops the queued call once `context` is destroyed.
class QueuedRefresh {
 public:
  QueuedRefresh(QObject& context, std::function<void()> refresh);
  void request();
  // Whether a call is queued and has not run yet.
  [[nodiscard]] bool pending() const { return *pending_; }

 private:
  QObject* context_;
  std::function<void()> refresh_;
  std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

// A page's hold on its source: after the source's change signals of one turn it reads the
// snapshot once, on the next turn, and hands it to `draw` unless it equals the one drawn last.
// The subscription and the queued read end with `context` (the page's root widget); a signal or
// a queued read that comes after the follower is gone does nothing.
template <class Snapshot>
class SourceFollower {
 public:
  SourceFollower(PageSource<Snapshot>& source, QObject& context, std::function<void(const Snapshot&)> draw)
      : source_(source), draw_(std::move(draw)) {
    auto queued = std::make_shared<QueuedRefresh>(context, [self = self_] {
      if (*self) (*self)->refresh();
    });
    source_.subscribe(context, [queued] { queued->request(); });
  }
  ~SourceFollower() { *self_ = nullptr; }
  SourceFollower(const SourceFollower&) = delete;
  SourceFollower& operator=(const SourceFollower&) = delete;

  // Reads the source now and draws what it gives unless that was drawn last.
  void refresh() {
    ++reads_;
    Snapshot snapshot = source_.snapshot();
    if (drawn_ == snapshot) return;
    ++draws_;
    draw_(snapshot);
    drawn_ = std::move(snapshot);
  }
  // The snapshot drawn last; none before the first draw.
  [[nodiscard]] const std::optional<Snapshot>& drawn() const { return drawn_; }
  // How often the source was read, and how often a snapshot was drawn.
  [[nodiscard]] std::uint64_t reads() const { return reads_; }
  [[nodiscard]] std::uint64_t draws() const { return draws_; }

 private:
  std::shared_ptr<SourceFollower*> self_ = std::make_shared<SourceFollower*>(this);
  PageSource<Snapshot>& source_;
  std::function<void(const Snapshot&)> draw_;
  std::optional<Snapshot> drawn_;
  std::uint64_t reads_ = 0;
  std::uint64_t draws_ = 0;
};

}  // namespace qm::ui
