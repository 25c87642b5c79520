#include "core/qt_executor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>

namespace qm::core {

QtMainExecutor::QtMainExecutor() : context_(std::make_unique<QObject>()) {}
QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(Job job) {
  QMetaObject::invokeMethod(context_.get(), [job = std::move(job)]() mutable { job(); }, Qt::QueuedConnection);
}

void QtMainExecutor::run_posted() { QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall); }

// The delay counts from this call: a timer started only when the loop comes round to the queued
// start would add whatever the loop was busy with (a window's first paint) to every pause.
void QtMainExecutor::post_after(std::chrono::milliseconds delay, Job job) {
  const Clock::time_point due = Clock::now() + delay;
  // Timers must start on the context's own thread.
  QPointer<QObject> context = context_.get();
  QMetaObject::invokeMethod(
      context_.get(),
      [context, due, job = std::move(job)]() mutable {
        if (!context) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), Qt::PreciseTimer, context.data(),
                           [job = std::move(job)]() mutable { job(); });
      },
      Qt::QueuedConnection);
}

}  // namespace qm::core
