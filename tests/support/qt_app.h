#pragma once
// One QApplication for the whole test executable, made on first use (the tests run offscreen).
// Never destroyed: tearing Qt down in the exit handlers crashes inside QtGui.
#include <QApplication>

namespace qm::testing {

inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "qm-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace qm::testing

namespace qm::ui::testing {
using qm::testing::qt_app;
}  // namespace qm::ui::testing
