#include "ui/widgets.h"

#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "ui/design/primitives.h"
#include "ui/theme_binding.h"

namespace qm::ui {

using namespace qm::ui::design;

QString css_color(const QColor& color) { return color.name(QColor::HexArgb); }

QPushButton* text_button(std::string_view id, std::string_view text, std::string_view accessible, UiContext& ui) {
  auto* button = new QPushButton(qstr(text));
  set_id_and_label(button, id, accessible);
  button->setCursor(Qt::PointingHandCursor);
  bind_theme(button, ui, [&ui](QWidget& w) {
    const Theme& theme = ui.theme;
    w.setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                            " padding: 4px 12px; } QPushButton:disabled { color: %5; }")
                        .arg(css_color(theme.color("secondary.background")), css_color(theme.color("foreground")),
                             css_color(theme.color("border")), QString::number(theme.radius),
                             css_color(theme.color("muted.foreground"))));
  });
  return button;
}

void set_button_icon(QPushButton* button, AppIcon icon, UiContext& ui) {
  bind_theme(button, ui, [&ui, icon](QWidget& w) {
    static_cast<QPushButton&>(w).setIcon(
        QIcon(render_icon(icon, ui.theme.color("foreground"), px(14), w.devicePixelRatioF())));
  });
}

QPushButton* styled_button(std::string_view id, std::string_view text, std::string_view accessible, ButtonStyle style,
                           ButtonSize size, UiContext& ui) {
  auto* button = new QPushButton(qstr(text));
  set_id_and_label(button, id, accessible);
  button->setCursor(Qt::PointingHandCursor);
  const int height = size == ButtonSize::Small ? 28 : size == ButtonSize::Default ? 32 : 40;
  const int padding = size == ButtonSize::Small ? 10 : size == ButtonSize::Default ? 12 : 16;
  button->setFixedHeight(px(height));
  button->setProperty("qm_button_style", style == ButtonStyle::Primary ? "primary" : "outline");
  bind_theme(button, ui, [&ui, style, padding](QWidget& w) {
    const Theme& theme = ui.theme;
    const bool primary = style == ButtonStyle::Primary;
    const QColor fill = primary ? theme.color("primary.background") : QColor(0, 0, 0, 0);
    const QColor hover = primary ? theme.color("primary.hover.background") : theme.color("secondary.hover.background");
    const QColor pressed = primary ? theme.color("primary.active.background") : theme.color("secondary.active.background");
    const QColor text = primary ? theme.color("primary.foreground") : theme.color("foreground");
    const QColor border = primary ? fill : theme.color("border");
    w.setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                            " padding: 0 %5px; } QPushButton:hover { background: %6; }"
                            " QPushButton:pressed { background: %7; }"
                            " QPushButton:disabled { background: %1; color: %8; }")
                        .arg(css_color(fill), css_color(text), css_color(border), QString::number(theme.radius),
                             QString::number(padding), css_color(hover), css_color(pressed),
                             css_color(with_alpha_fraction(text, 0.5))));
  });
  return button;
}

QToolButton* icon_button(std::string_view id, AppIcon icon, std::string_view label, UiContext& ui) {
  auto* button = new QToolButton();
  set_id_and_label(button, id, label);
  button->setToolTip(qstr(label));
  button->setFixedSize(px(40), px(40));
  button->setIconSize(QSize(px(18), px(18)));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  bind_theme(button, ui, [&ui, icon](QWidget& w) {
    auto& b = static_cast<QToolButton&>(w);
    b.setIcon(QIcon(render_icon(icon, ui.theme.color("foreground"), px(18), w.devicePixelRatioF())));
    b.setStyleSheet(QString("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                            " QToolButton:hover { background: %1; }")
                        .arg(css_color(ui.theme.color("sidebar.accent.background"))));
  });
  return button;
}

QScrollArea* page_scroll_area(QWidget* panel) {
  auto* scroll = new QScrollArea();
  set_id(scroll, "desktop-vexa-content-scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The card behind it paints the page background.
  scroll->setStyleSheet(
      "QScrollArea#desktop-vexa-content-scroll, #desktop-vexa-content-viewport, #desktop-vexa-page-scroll-content"
      " { background: transparent; }");
  scroll->viewport()->setObjectName("desktop-vexa-content-viewport");
  scroll->viewport()->setAutoFillBackground(false);
  QFrame* column = make_box(Axis::Column, 0, Edges::all(24), CrossAlign::Center);
  set_id(column, "desktop-vexa-page-scroll-content");
  column->setAutoFillBackground(false);
  column->setAttribute(Qt::WA_TranslucentBackground);
  add_child(column, panel);
  if (auto* box = column->layout()) box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  scroll->setWidget(column);
  set_fill(scroll);
  return scroll;
}

}  // namespace qm::ui
