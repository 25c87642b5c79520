/*
 * Renders a widget tree to an image without showing a window: a themed column box becomes the
 * top-level host, the element is added to it, and the laid-out host is grabbed.
 */
#include "ui/design/render.h"

#include <memory>

#include <QApplication>
#include <QBoxLayout>
#include <QPixmap>

#include "ui/design/frames.h"
#include "ui/design/primitives.h"

namespace qm::ui::design {

QWidget* make_render_host(UiContext& context) {
  QFrame* host = make_box(Axis::Column, 0, Edges::all(16));
  host->layout()->setAlignment(Qt::AlignTop);
  QFont font = context.theme.ui_font();
  font.setPixelSize(px(context.root_font_px));
  host->setFont(font);
  paint(host, context, {.fill = role(kBackground), .text = role(kForeground)});
  return host;
}

QImage render_element(QWidget* element, QSize size, UiContext& context) {
  std::unique_ptr<QWidget> host(make_render_host(context));
  add_child(host.get(), element);
  host->setAttribute(Qt::WA_DontShowOnScreen, true);
  host->show();
  // The first activation makes the size hint current for a zero height; the second, after the
  // resize, gives the children their final geometry before the grab.
  host->layout()->activate();
  const int height = size.height() > 0 ? size.height() : host->sizeHint().height();
  host->resize(size.width(), height);
  host->layout()->activate();
  QApplication::processEvents();
  return host->grab().toImage();
}

bool render_element_png(QWidget* element, QSize size, const QString& path, UiContext& context) {
  return render_element(element, size, context).save(path, "PNG");
}

}  // namespace qm::ui::design
