#pragma once
// The application style: Qt's Fusion geometry with every stock control drawn from the active
// theme (push and tool buttons, combo boxes and their pop-up lists, line edits, check boxes,
// radio buttons, scroll bars, menus, the menu bar and tooltips), and painted design blocks
// (design::paint) drawn from their BoxStyle. It reads the theme at paint time, so a theme change
// is a new application palette and a repaint. Main thread only.
#include <QPointer>
#include <QProxyStyle>

#include "ui/theme.h"

namespace qm::ui {

class ThemeStyle final : public QProxyStyle {
 public:
  // Makes a ThemeStyle the application's style (once) and has it read `context`'s theme, and
  // sets the theme's palette on the application and its tooltips.
  static void install(const UiContext& context);
  // The application's ThemeStyle, or null before install.
  [[nodiscard]] static ThemeStyle* active();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override;
  [[nodiscard]] QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                       const QWidget* widget) const override;
  // A menu's frame is 1 px wide: QMenu paints only what lies inside the frame with its rows and
  // empty area, so with Fusion's frame of 0 the popover fill covered the border and a menu in a
  // light theme (its popover colour is the page's) showed no edge at all.
  [[nodiscard]] int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  [[nodiscard]] int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* data) const override;
  // The menu bar's overflow button (chevrons) and a line edit's clear button (a cross), painted in
  // the palette's text colour. Fusion's come from PNG files, and reading the first one makes Qt
  // load every image-format plugin and their libraries (about 20 ms) while the window is built.
  [[nodiscard]] QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                                   const QWidget* widget) const override;
  void polish(QWidget* widget) override;
  using QProxyStyle::polish;

 private:
  ThemeStyle();
  [[nodiscard]] const UiContext* context() const { return alive_.isNull() ? nullptr : context_; }

  const UiContext* context_ = nullptr;
  QPointer<const QObject> alive_;
};

}  // namespace qm::ui
