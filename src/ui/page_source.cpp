#include "ui/page_source.h"

#include <utility>

namespace qm::ui {
namespace {

// A child object of the context that holds the subscription; Qt deletes it with the context.
class SubscriptionHolder final : public QObject {
 public:
  SubscriptionHolder(QObject& context, core::Subscription subscription)
      : QObject(&context), subscription_(std::move(subscription)) {}

 private:
  core::Subscription subscription_;
};

}  // namespace

void keep_while_alive(QObject& context, core::Subscription subscription) {
  (void)new SubscriptionHolder(context, std::move(subscription));
}

QueuedRefresh::QueuedRefresh(QObject& context, std::function<void()> refresh)
    : context_(&context), refresh_(std::move(refresh)) {}

void QueuedRefresh::request() {
  if (*pending_) return;
  *pending_ = true;
  QMetaObject::invokeMethod(
      context_,
      [pending = pending_, refresh = refresh_] {
        *pending = false;
        refresh();
      },
      Qt::QueuedConnection);
}

}  // namespace qm::ui
