// Saves pictures for end-to-end tests and for people to look at.
// Usage: qm-screenshot OUT.png       a PNG of the whole X display
//        qm-screenshot --pages DIR   the galleries, the main window's pages, the History page and
//                                    the lookup overlay in both Quimbral themes, offscreen, as
//                                    PNG files in DIR
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstring>

#include "pictures.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--pages") == 0) {
    QApplication app(argc, argv);
    const int failed = qm::tools::write_pictures(QString::fromLocal8Bit(argv[2]));
    if (failed > 0) std::fprintf(stderr, "%d pictures could not be written to %s\n", failed, argv[2]);
    return failed > 0 ? 1 : 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png | --pages DIR\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "no screen\n");
    return 1;
  }
  if (!screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
