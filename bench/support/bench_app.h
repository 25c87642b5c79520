#pragma once
// What the widget benchmarks share: their one QApplication, on the offscreen platform so that a
// run needs no display and measures no window manager; the Quimbral Light context they draw in;
// and the main thread's CPU time they measure with.
#include <time.h>

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>

#include "qt_app.h"
#include "ui/theme_catalog.h"

namespace qm::bench {

// The tests' application (tests/support/qt_app.h), on the offscreen platform whatever the
// environment says. Made on first use; lives until the process ends.
inline QApplication& app() {
  static QApplication& instance = [] () -> QApplication& {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return qm::testing::qt_app();
  }();
  return instance;
}

// Quimbral Light at a 14 px root font, made on first use (after the application).
inline ui::UiContext& quimbral_light() {
  static ui::UiContext* context = [] {
    auto* made = new ui::UiContext;
    made->root_font_px = 14;
    (void)ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, *made);
    return made;
  }();
  return *context;
}

// The main thread's CPU time in milliseconds: on a machine shared with other builds it moves
// with the work done here, not with the load.
inline double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace qm::bench
