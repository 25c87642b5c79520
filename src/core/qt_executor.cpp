#include "core/qt_executor.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace qm::core {

QtMainExecutor::QtMainExecutor() : context_(std::make_unique<QObject>()) {}
QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(Job job) {
  QMetaObject::invokeMethod(context_.get(), [job = std::move(job)]() mutable { job(); }, Qt::QueuedConnection);
}

void QtMainExecutor::post_after(std::chrono::milliseconds delay, Job job) {
  // Timers must start on the context's own thread.
  QPointer<QObject> context = context_.get();
  QMetaObject::invokeMethod(
      context_.get(),
      [context, delay, job = std::move(job)]() mutable {
        if (!context) return;
        QTimer::singleShot(delay, context.data(), [job = std::move(job)]() mutable { job(); });
      },
      Qt::QueuedConnection);
}

}  // namespace qm::core
