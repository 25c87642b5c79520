/*
 * Builds the buttons and the scrolling page column that screens are assembled from. Each builder
 * creates its widget without a parent, gives it an id, and returns it for the caller to place in a
 * layout or parent, which then owns it. Colours are passed to the paint calls as role names rather
 * than fixed values, and pixel sizes set directly on a widget go through px first.
 */
#include "ui/widgets.h"

#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"

namespace qm::ui {

using namespace qm::ui::design;

// Sets no fixed height, so the button's size follows from its text and padding, unlike
// styled_button.
QPushButton* text_button(std::string_view id, std::string_view text, std::string_view accessible, UiContext& ui) {
  auto* button = new QPushButton(qstr(text));
  set_id_and_label(button, id, accessible);
  button->setCursor(Qt::PointingHandCursor);
  paint(button, ui,
        {.fill = role("secondary.background"), .border = role(kBorder), .text = role(kForeground), .radius = 6,
         .padding = Edges::symmetric(12, 4)});
  return button;
}

// Replaces whatever icon the button had. The tint is the same role that text_button and the
// outline style use for their text.
void set_button_icon(QPushButton* button, AppIcon icon, UiContext& ui) {
  button->setIcon(theme_icon(icon, role(kForeground), ui));
  button->setIconSize(QSize(px(14), px(14)));
}

QPushButton* styled_button(std::string_view id, std::string_view text, std::string_view accessible, ButtonStyle style,
                           ButtonSize size, UiContext& ui) {
  auto* button = new QPushButton(qstr(text));
  set_id_and_label(button, id, accessible);
  button->setCursor(Qt::PointingHandCursor);
  // Any size other than Small or Default falls through to the largest pair: Small gives 28 and 10,
  // Default 32 and 12, the rest 40 and 16.
  const int height = size == ButtonSize::Small ? 28 : size == ButtonSize::Default ? 32 : 40;
  const int padding = size == ButtonSize::Small ? 10 : size == ButtonSize::Default ? 12 : 16;
  button->setFixedHeight(px(height));
  // Everything but Primary is recorded as "outline", matching the else branch below.
  button->setProperty("qm_button_style", style == ButtonStyle::Primary ? "primary" : "outline");
  if (style == ButtonStyle::Primary) {
    paint(button, ui,
          {.fill = role("primary.background"), .border = role("primary.background"), .text = role("primary.foreground"),
           .radius = 6, .hover_fill = role("primary.hover.background"), .pressed_fill = role("primary.active.background"),
           .padding = Edges::symmetric(padding, 0)});
  } else {
    paint(button, ui,
          {.border = role(kBorder), .text = role(kForeground), .radius = 6,
           .hover_fill = role("secondary.hover.background"), .pressed_fill = role("secondary.active.background"),
           .padding = Edges::symmetric(padding, 0)});
  }
  return button;
}

// The button shows no text, so the label doubles as its tooltip. An 18 icon in a 40 square leaves
// 11 on each side.
QToolButton* icon_button(std::string_view id, AppIcon icon, std::string_view label, UiContext& ui) {
  auto* button = new QToolButton();
  set_id_and_label(button, id, label);
  button->setToolTip(qstr(label));
  button->setFixedSize(px(40), px(40));
  button->setIconSize(QSize(px(18), px(18)));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  button->setIcon(theme_icon(icon, role(kForeground), ui));
  paint(button, ui, {.radius = 8, .hover_fill = role("sidebar.accent.background")});
  return button;
}

QScrollArea* page_scroll_area(QWidget* panel) {
  QFrame* column = make_box(Axis::Column, 0, Edges::all(24), CrossAlign::Center);
  set_id(column, "desktop-vexa-page-scroll-content");
  add_child(column, panel);
  if (auto* box = column->layout()) {
    // Added after the panel so that it takes the spare height and keeps a short panel at the top.
    // The layout owns the spacer.
    box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The scroll area sizes the content from its height at the viewport's width. Its minimum
    // height would hold it at the sum of its children's minimum heights instead, where each
    // wrapped text counts as wrapped at its narrowest: far taller than the page, so an empty
    // stretch would scroll below it. Neither the layout's constraint nor the hint is taken.
    box->setSizeConstraint(QLayout::SetNoConstraint);
    // sizePolicy() returns a copy, so the change has no effect until it is set back.
    QSizePolicy policy = column->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Ignored);
    column->setSizePolicy(policy);
  }
  QScrollArea* scroll = content_scroll_area(column);
  scroll->viewport()->setObjectName("desktop-vexa-content-viewport");
  set_fill(scroll);
  return scroll;
}

}  // namespace qm::ui
