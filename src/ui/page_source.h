#pragma once
// What a page needs to follow its own sources: a subscription kept for as long as a QObject (the
// page's root widget) lives, and a refresh asked for any number of times in one turn of the event
// loop that runs once, on the next turn, and never after its context is gone. Main thread only.
#include <functional>
#include <memory>

#include <QtCore/QObject>

#include "core/observable.h"

namespace qm::ui {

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

}  // namespace qm::ui
