#pragma once
// The pointer position through Qt.
#include <memory>

#include "platform/pointer.h"

namespace qm::platform {

// Reads QCursor::pos(); needs a QGuiApplication.
[[nodiscard]] std::shared_ptr<PointerPosition> make_qt_pointer_position();

}  // namespace qm::platform
