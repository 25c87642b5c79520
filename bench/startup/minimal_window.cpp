// The floor the program's start-up is compared with: the least a Qt Widgets program does to put a
// window on the screen. It opens one plain window of the main window's size and place, prints
// "mapped" when the X server first exposes it and "painted" after its first paint, then exits.
// startup_bench.sh times these lines from the moment it starts the process.
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>

namespace {

// Prints the first expose of the native window; the widget's own paint comes after it.
class ExposeWatch final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      seen_ = true;
      std::printf("mapped\n");
      std::fflush(stdout);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool seen_ = false;
};

class Window final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (painted_) return;
    painted_ = true;
    std::printf("painted\n");
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle("Minimal window");
  window.setGeometry(160, 120, 1000, 700);
  window.winId();  // the native window exists now, so its first expose can be watched
  ExposeWatch watch;
  window.windowHandle()->installEventFilter(&watch);
  window.show();
  return QApplication::exec();
}
