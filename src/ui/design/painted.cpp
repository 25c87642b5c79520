/*
 * Paints small widgets directly with QPainter, reading theme colours from the context in each
 * paintEvent, so a plain repaint is enough to pick up a new theme. Each widget holds the context
 * by reference and must not outlive it. Sizes are fixed in the constructors, except for the width
 * of a text line, which its layout decides.
 */
#include "ui/design/painted.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/icons.h"

namespace qm::ui::design {

void retire(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  // Has to run before setParent(nullptr), since the layout is found through the parent.
  if (QWidget* parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
  widget->setParent(nullptr);
  // Deferred, because the widget may still be on the call stack as the sender of the current
  // event.
  widget->deleteLater();
}

Spinner::Spinner(ColorRef color, SpinnerStyle style, const UiContext& context)
    : color_(color), style_(style), context_(context) {
  setFixedSize(px(style_.size_px), px(style_.size_px));
  timer_.setInterval(style_.interval_ms);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve steps make a full turn, so at the default 80 ms one takes 960 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

// angle_ is kept while hidden, so the ring resumes where it stopped.
void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(resolve(context_, color_), style_.pen_px);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const double inset = style_.inset_px;
  // drawArc counts in sixteenths of a degree, anticlockwise. The negated angle makes the ring turn
  // clockwise, and 270 * 16 leaves a quarter open.
  painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -angle_ * 16, 270 * 16);
}

LineText::LineText(const std::string& text, ColorKey color, double size_px, int weight, const UiContext& context)
    : text_(qstr(text)), color_(color), context_(context) {
  QFont f = font();
  f.setPixelSize(px(size_px));
  f.setWeight(static_cast<QFont::Weight>(weight));
  setFont(f);
  setProperty("qm_line_text", text_);
  // The layout ignores the width hint and gives the line whatever space there is; the text is cut
  // to that width on each paint.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(QFontMetrics(f).height() + 2);
}

QSize LineText::sizeHint() const { return {QFontMetrics(font()).horizontalAdvance(text_) + 2, height()}; }
QSize LineText::minimumSizeHint() const { return {0, height()}; }

void LineText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(context_.theme.color(color_));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width()));
}

ThumbnailView::ThumbnailView(Source source, QSize size, const UiContext& context)
    : source_(std::move(source)), context_(context) {
  setFixedSize(size);
}

void ThumbnailView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.fillPath(clip, context_.theme.color("muted.background"));
  // Asked on every paint, so any caching is up to the source, and the reference it returns must
  // stay valid until painting ends.
  const QPixmap& pixmap = source_(devicePixelRatioF());
  if (!pixmap.isNull()) {
    const QSizeF size = pixmap.deviceIndependentSize();
    // Centred in logical pixels: an 80 px pixmap at ratio 2 measures 40, so in a 48 px view it
    // starts at 4. A larger one starts at a negative offset and the clip crops it evenly.
    const QPointF at((width() - size.width()) / 2, (height() - size.height()) / 2);
    painter.setClipPath(clip);
    painter.drawPixmap(at, pixmap);
    // Clipping ends before the border is drawn, or the outer half of its line would be cut off.
    painter.setClipping(false);
  }
  painter.setPen(QPen(context_.theme.color("border"), 1));
  painter.drawPath(clip);
}

DeleteButton::DeleteButton(const UiContext& context) : context_(context) {
  setFixedSize(px(28), px(28));
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint on enter and leave, which the underMouse() test in paintEvent relies on.
  setAttribute(Qt::WA_Hover);
}

void DeleteButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(context_.theme.color("sidebar.accent.background"));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const QPixmap icon = render_icon(AppIcon::X, context_.theme.color("muted.foreground"), px(14), devicePixelRatioF());
  const QSizeF size = icon.deviceIndependentSize();
  painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), icon);
}

}  // namespace qm::ui::design
