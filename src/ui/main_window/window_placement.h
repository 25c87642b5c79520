#pragma once
// Where the main window first opens, and its smallest size. Any thread (plain values).
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

namespace qm::ui {

inline constexpr QSize kMinimumWindowSize(800, 500);
inline constexpr QSize kFirstWindowSize(1000, 700);
inline constexpr QPoint kFirstWindowOffset(160, 120);

// Where the window first opens inside `available` (a screen's area without its panels): 1000 x 700
// at (160, 120) from its corner when that fits; else as much of that size as fits with room for
// the window manager's frame, moved up and left until the frame is on the screen. Never below
// the window's minimum size.
[[nodiscard]] QRect first_main_window_geometry(const QRect& available);

}  // namespace qm::ui
