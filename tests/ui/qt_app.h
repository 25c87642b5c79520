#pragma once
// One QApplication for the whole test executable, made on first use (the tests run offscreen).
#include <QApplication>

namespace qm::ui::testing {

inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "qm-ui-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace qm::ui::testing
