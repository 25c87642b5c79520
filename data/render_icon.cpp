// Renders the program's icon drawing at one size: qm-render-icon ICON.svg SIZE OUT.png
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <cstdio>
#include <cstdlib>

// Arguments, drawing and output folder are dealt with in that order, and exit code 2 means wrong
// usage while 1 means a failed render or write.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qm-render-icon ICON.svg SIZE OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const int size = std::atoi(argv[2]);
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  // atoi gives 0 for a SIZE that does not start with a number, so this test refuses such text
  // along with zero and negative sizes.
  if (!renderer.isValid() || size <= 0) {
    std::fprintf(stderr, "qm-render-icon: cannot render %s at %s\n", argv[1], argv[2]);
    return 1;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so without this fill the parts the drawing leaves
  // bare would be noise.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, size, size));
  // The painter is still in scope, so it is ended by hand before the image is saved.
  painter.end();
  const QString out = QString::fromLocal8Bit(argv[3]);
  QDir().mkpath(QFileInfo(out).absolutePath());
  if (!image.save(out, "PNG")) {
    std::fprintf(stderr, "qm-render-icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
