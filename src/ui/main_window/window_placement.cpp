#include "ui/main_window/window_placement.h"

#include <QtCore/QMargins>

namespace qm::ui {

QRect first_main_window_geometry(const QRect& available) {
  // The frame is drawn by the window manager and not known before the window is mapped: room for
  // a usual titlebar above and a thin border around.
  const QMargins frame(4, 32, 4, 4);
  const QRect room = available.marginsRemoved(frame);
  const QSize size = kFirstWindowSize.boundedTo(room.size()).expandedTo(kMinimumWindowSize);
  QRect placed(available.topLeft() + kFirstWindowOffset, size);
  if (placed.right() > room.right()) placed.moveRight(room.right());
  if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
  if (placed.left() < room.left()) placed.moveLeft(room.left());
  if (placed.top() < room.top()) placed.moveTop(room.top());
  return placed;
}

}  // namespace qm::ui
