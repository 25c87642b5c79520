#pragma once
// Small widgets that paint themselves from the theme at paint time (no style, no sheet), for the
// places that build many of them (list rows) or animate (the spinner); and retire(), the one way
// a page takes an old child out. Main thread only.
#include <functional>
#include <string>
#include <string_view>

#include <QAbstractButton>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "ui/design/primitives.h"
#include "ui/theme.h"

namespace qm::ui::design {

// Takes the old child out of its holder at once (its button may be sending the click that led
// here) and deletes it once the event being handled has returned. Null is ignored.
void retire(QWidget* widget);

// A turning three-quarter ring, `size_px` square, in a theme colour; it turns only while shown.
struct SpinnerStyle {
  double size_px = 16;
  double pen_px = 1.5;
  double inset_px = 1.5;  // from the widget's edge to the ring's line
  int interval_ms = 80;    // one 30° step per interval
};
class Spinner final : public QWidget {
 public:
  Spinner(ColorRef color, SpinnerStyle style, const UiContext& context);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorRef color_;
  SpinnerStyle style_;
  const UiContext& context_;
  QTimer timer_;
  int angle_ = 0;
};

// One line of text painted in a theme colour and cut with "…" when it does not fit. Lists use
// it instead of labels: a page of 500 rows builds in a few milliseconds.
class LineText final : public QWidget {
 public:
  LineText(const std::string& text, ColorKey color, double size_px, int weight, const UiContext& context);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  [[nodiscard]] const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  ColorKey color_;
  const UiContext& context_;
};

// A fixed-size thumbnail in a rounded, bordered frame on the muted colour; the picture is asked
// for (at the device pixel ratio) the first time it paints, so rows off screen decode nothing.
class ThumbnailView final : public QWidget {
 public:
  using Source = std::function<const QPixmap&(double device_pixel_ratio)>;
  ThumbnailView(Source source, QSize size, const UiContext& context);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Source source_;
  const UiContext& context_;
};

// A 28 px close (x) button in the muted colour, lit under the pointer.
class DeleteButton final : public QAbstractButton {
 public:
  explicit DeleteButton(const UiContext& context);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const UiContext& context_;
};

}  // namespace qm::ui::design
