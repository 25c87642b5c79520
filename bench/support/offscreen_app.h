#pragma once
// The one QApplication of a widget benchmark, on the offscreen platform so that a run needs no
// display and measures no window manager. Made on first use; lives until the process ends.
#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>

namespace qm::bench {

inline QApplication& offscreen_app() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

}  // namespace qm::bench
