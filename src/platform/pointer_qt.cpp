#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "platform/pointer.h"

namespace qm::platform {
namespace {

class QtPointerPosition final : public PointerPosition {
 public:
  std::optional<PointerPoint> current() override {
    if (!QGuiApplication::instance() || QGuiApplication::screens().isEmpty()) return std::nullopt;
    const QPoint position = QCursor::pos();
    // A pointer on a screen we do not drive is reported outside every screen we know.
    if (!QGuiApplication::screenAt(position)) return std::nullopt;
    return PointerPoint{static_cast<double>(position.x()), static_cast<double>(position.y())};
  }
};

}  // namespace

std::shared_ptr<PointerPosition> make_qt_pointer_position() { return std::make_shared<QtPointerPosition>(); }

}  // namespace qm::platform
