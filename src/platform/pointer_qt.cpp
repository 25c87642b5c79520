#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "platform/pointer_qt.h"

namespace qm::platform {
namespace {

class QtPointerPosition final : public PointerPosition {
 public:
  std::optional<PointerPoint> current() override {
    if (!QGuiApplication::instance() || QGuiApplication::screens().isEmpty()) return std::nullopt;
    // A position outside every screen (a gap between monitors of different sizes) is still the
    // pointer's: the lookup places its overlay on an assumed display there.
    const QPoint position = QCursor::pos();
    return PointerPoint{static_cast<double>(position.x()), static_cast<double>(position.y())};
  }
};

}  // namespace

std::shared_ptr<PointerPosition> make_qt_pointer_position() { return std::make_shared<QtPointerPosition>(); }

}  // namespace qm::platform
