#include "ui/main_window/page_preparation.h"

#include <QtCore/QTimer>
#include <QtGui/QRegion>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QWidget>

namespace qm::ui {

std::string_view preparation_step_name(PreparationStep step) {
  switch (step) {
    case PreparationStep::Lay: return "lay";
    case PreparationStep::Paint: return "paint";
    case PreparationStep::Show: return "show";
    case PreparationStep::Done: return "done";
  }
  return "done";
}

PagePreparation::PagePreparation(QStackedWidget* stack, QWidget* page) : stack_(stack), page_(page) {}

PreparationStep PagePreparation::step() {
  // A page on screen has had its polish, layout, show and paint.
  if (stack_.isNull() || page_.isNull() || page_->isVisible()) next_ = PreparationStep::Done;
  const PreparationStep taken = next_;
  switch (taken) {
    case PreparationStep::Lay: lay(); break;
    case PreparationStep::Paint: paint_band(); break;
    case PreparationStep::Show: show_and_hide(); break;
    case PreparationStep::Done: band_ = QImage(); break;
  }
  return taken;
}

void PagePreparation::lay() {
  page_->ensurePolished();
  page_->resize(stack_->size());
  // A render does this first, whatever it paints: it sends the hidden tree's pending move and
  // resize events and activates every layout in it, top down, the scroll areas' contents among
  // them (which the page's own layout does not reach). A render of one pixel just outside the
  // page, where nothing paints, has it done here, apart from the bands.
  QImage pixel(1, 1, QImage::Format_RGB32);
  page_->render(&pixel, QPoint(0, 0), QRegion(-1, -1, 1, 1));
  next_ = PreparationStep::Paint;
}

void PagePreparation::paint_band() {
  const int width = page_->width();
  const qreal ratio = page_->devicePixelRatioF();
  const QSize band_size = (QSizeF(width, kBandHeight) * ratio).toSize();
  if (band_.size() != band_size) {
    band_ = QImage(band_size, QImage::Format_RGB32);
    band_.setDevicePixelRatio(ratio);
  }
  // The band's rows of the page, drawn at the image's top: only the widgets that cross it paint.
  if (!band_.isNull()) page_->render(&band_, QPoint(0, 0), QRegion(0, painted_to_, width, kBandHeight));
  painted_to_ += kBandHeight;
  if (painted_to_ < page_->height()) return;
  band_ = QImage();
  next_ = PreparationStep::Show;
}

void PagePreparation::show_and_hide() {
  // Under the page on screen and hidden again before anything paints. The current page is left
  // alone: hidden by hand it would stay hidden when the window shows.
  if (page_ != stack_->currentWidget()) {
    page_->lower();
    page_->show();
    page_->hide();
  }
  next_ = PreparationStep::Done;
}

IdleSteps::IdleSteps(QObject& context, std::function<bool()> step) : timer_(new QTimer(&context)) {
  timer_->setSingleShot(true);
  timer_->setInterval(0);
  QObject::connect(timer_, &QTimer::timeout, &context, [timer = timer_, step = std::move(step)] {
    if (step()) timer->start();
  });
}

void IdleSteps::start() { timer_->start(); }

bool IdleSteps::running() const { return timer_->isActive(); }

}  // namespace qm::ui
