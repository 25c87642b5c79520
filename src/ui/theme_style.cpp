#include "ui/theme_style.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QIconEngine>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

#include "ui/design/primitives.h"

namespace qm::ui {
namespace {

// The space between a button's icon and its text.
constexpr int kIconGap = 8;

// Two chevrons pointing right (or down), or a cross, in the text colour of the application's
// palette.
class PaintedIconEngine final : public QIconEngine {
 public:
  enum class Shape { ChevronsRight, ChevronsDown, Cross };
  explicit PaintedIconEngine(Shape shape) : shape_(shape) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QApplication::palette();
    const QColor color = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                       QPalette::ButtonText);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF box = QRectF(rect).adjusted(rect.width() * 0.25, rect.height() * 0.3, -rect.width() * 0.25,
                                             -rect.height() * 0.3);
    if (shape_ == Shape::Cross) {
      const QRectF square = QRectF(rect).adjusted(rect.width() * 0.3, rect.height() * 0.3, -rect.width() * 0.3,
                                                  -rect.height() * 0.3);
      painter->drawLine(square.topLeft(), square.bottomRight());
      painter->drawLine(square.topRight(), square.bottomLeft());
      painter->restore();
      return;
    }
    for (int i = 0; i < 2; ++i) {
      const double at = 0.5 * i;
      QPolygonF chevron;
      if (shape_ == Shape::ChevronsDown) {
        const double y = box.top() + at * box.height();
        chevron << QPointF(box.left(), y) << QPointF(box.center().x(), y + box.height() * 0.5)
                << QPointF(box.right(), y);
      } else {
        const double x = box.left() + at * box.width();
        chevron << QPointF(x, box.top()) << QPointF(x + box.width() * 0.5, box.center().y())
                << QPointF(x, box.bottom());
      }
      painter->drawPolyline(chevron);
    }
    painter->restore();
  }
  // Painted on a transparent pixmap (the base class leaves the pixmap's pixels undefined).
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }
  [[nodiscard]] QIconEngine* clone() const override { return new PaintedIconEngine(shape_); }

 private:
  Shape shape_;
};

// A 1 px outline inside `rect`, rounded by `radius` (the border of a CSS box).
void draw_outline(QPainter* painter, const QRectF& rect, double radius, const QColor& color) {
  painter->setPen(QPen(color, 1));
  painter->setBrush(Qt::NoBrush);
  const QRectF line = rect.adjusted(0.5, 0.5, -0.5, -0.5);
  painter->drawRoundedRect(line, std::max(radius - 0.5, 0.0), std::max(radius - 0.5, 0.0));
}

void fill_rounded(QPainter* painter, const QRectF& rect, double radius, const QColor& color) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  painter->fillPath(path, color);
}

// The palette pop-ups (menus, combo lists) are drawn with: the popover colours, and the accent
// for the highlighted row.
QPalette popup_palette(QPalette palette, const Theme& theme) {
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, theme.color("popover.background"));
    palette.setColor(group, QPalette::Base, theme.color("popover.background"));
    palette.setColor(group, QPalette::Button, theme.color("popover.background"));
    palette.setColor(group, QPalette::WindowText, theme.color("popover.foreground"));
    palette.setColor(group, QPalette::Text, theme.color("popover.foreground"));
    palette.setColor(group, QPalette::ButtonText, theme.color("popover.foreground"));
    palette.setColor(group, QPalette::Highlight, theme.color("accent.background"));
    palette.setColor(group, QPalette::HighlightedText, theme.color("accent.foreground"));
  }
  palette.setColor(QPalette::Disabled, QPalette::Window, theme.color("popover.background"));
  palette.setColor(QPalette::Disabled, QPalette::Base, theme.color("popover.background"));
  return palette;
}

bool hovered(const QStyleOption* option) {
  return (option->state & QStyle::State_Enabled) && (option->state & QStyle::State_MouseOver);
}

// A field's frame: the input border, the ring when focused.
void draw_field(QPainter* painter, const QRectF& rect, const QStyleOption* option, const Theme& theme,
                const QColor& fill) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  fill_rounded(painter, rect, theme.radius, fill);
  const bool focused = option->state & QStyle::State_HasFocus;
  draw_outline(painter, rect, theme.radius, focused ? theme.color("ring") : theme.color("input.border"));
  painter->restore();
}

void draw_chevron_down(QPainter* painter, const QRectF& box, const QColor& color) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF c = box.center();
  painter->drawPolyline(QPolygonF{c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)});
  painter->restore();
}

// Two colours a reader cannot tell apart at a glance.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 48;
}

// The focus ring's offset on a control filled in the ring colour: a 1.5 px line in the page's
// background colour just inside the 2 px ring.
void draw_ring_offset(QPainter& painter, const QRectF& area, double radius, const UiContext& ui) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(ui.theme.color("background"), 1.5));
  painter.setBrush(Qt::NoBrush);
  const QRectF line = area.adjusted(2.75, 2.75, -2.75, -2.75);
  const double r = std::max(radius - 2.75, 0.0);
  painter.drawRoundedRect(line, r, r);
  painter.restore();
}

// One paint call of the style: where, with what state, for which widget, in which theme.
struct Paint {
  QPainter* painter;
  const QStyleOption* option;
  const QWidget* widget;
  const UiContext& ui;

  [[nodiscard]] const Theme& theme() const { return ui.theme; }
  [[nodiscard]] QRectF rect() const { return QRectF(option->rect); }
  [[nodiscard]] bool has(QStyle::StateFlag flag) const { return option->state & flag; }
};

// Draws the widget's painted box if it has one (a design block), and says whether it did.
bool draw_painted_box(const Paint& paint) {
  if (paint.widget == nullptr) return false;
  const design::BoxStyle* box = design::box_style_of(paint.widget);
  if (box == nullptr) return false;
  design::draw_box(*paint.painter, paint.option->rect, *box, *paint.widget, paint.ui);
  return true;
}

enum class ButtonPanel { Command, Tool };

// A stock button's panel: the secondary colours by state, the border unless it is a flat tool
// button. An auto-raised tool button outside hover draws no panel.
void draw_button_panel(const Paint& paint, ButtonPanel kind) {
  const Theme& theme = paint.theme();
  const bool sunken = paint.option->state & (QStyle::State_Sunken | QStyle::State_On);
  const bool tool = kind == ButtonPanel::Tool;
  const bool raised = paint.has(QStyle::State_Raised);
  if (tool && !raised && !sunken && !hovered(paint.option)) return;
  QColor fill = theme.color("secondary.background");
  if (!paint.has(QStyle::State_Enabled)) {
    fill = theme.color("muted.background");
  } else if (sunken) {
    fill = theme.color("secondary.active.background");
  } else if (hovered(paint.option)) {
    fill = theme.color("secondary.hover.background");
  }
  paint.painter->save();
  paint.painter->setRenderHint(QPainter::Antialiasing, true);
  fill_rounded(paint.painter, paint.rect(), theme.radius, fill);
  if (!tool || raised) draw_outline(paint.painter, paint.rect(), theme.radius, theme.color("border"));
  paint.painter->restore();
}

// A 1 px rounded outline in the ring colour when focused (or always, for a focus rectangle),
// else in the input border colour.
void draw_field_outline(const Paint& paint, bool focused) {
  const Theme& theme = paint.theme();
  paint.painter->save();
  paint.painter->setRenderHint(QPainter::Antialiasing, true);
  draw_outline(paint.painter, paint.rect(), theme.radius, focused ? theme.color("ring") : theme.color("input.border"));
  paint.painter->restore();
}

QColor field_fill(const Paint& paint) {
  return paint.has(QStyle::State_Enabled) ? paint.theme().color("background") : paint.theme().color("muted.background");
}

// A line edit's panel; a frameless one (inside a combo box or a spin box) is only its base.
void draw_line_edit_panel(const Paint& paint) {
  const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(paint.option);
  if (frame != nullptr && frame->lineWidth <= 0) {
    paint.painter->fillRect(paint.option->rect, paint.option->palette.brush(QPalette::Base));
    return;
  }
  draw_field(paint.painter, paint.rect(), paint.option, paint.theme(), field_fill(paint));
}

// A multi-line text field (the feedback message) is a field like a line edit: rounded, the
// input border, the ring while it has focus. Other frames keep Fusion's: returns false for them.
bool draw_text_edit_frame(const Paint& paint) {
  if (qobject_cast<const QPlainTextEdit*>(paint.widget) == nullptr &&
      qobject_cast<const QTextEdit*>(paint.widget) == nullptr) {
    return false;
  }
  QStyleOption field = *paint.option;
  if (paint.widget->hasFocus()) field.state |= QStyle::State_HasFocus;
  draw_field(paint.painter, paint.rect(), &field, paint.theme(), field_fill(paint));
  return true;
}

// The square of `rect`'s shorter side, centred in it: the box of a check or radio indicator.
QRectF indicator_box(const QRectF& rect) {
  const double side = std::min(rect.width(), rect.height());
  return {rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side)};
}

// Starts painting a check or radio indicator: antialiased, at half opacity when disabled. The
// caller restores the painter.
void begin_indicator(const Paint& paint) {
  paint.painter->save();
  paint.painter->setRenderHint(QPainter::Antialiasing, true);
  if (!paint.has(QStyle::State_Enabled)) paint.painter->setOpacity(0.5);
}

// A check box: filled in the primary colour with a tick (or a dash when partly checked), else
// an empty rounded square whose border turns to the ring on hover. Disabled is half opacity.
void draw_check_indicator(const Paint& paint) {
  const Theme& theme = paint.theme();
  QPainter* painter = paint.painter;
  const bool on = paint.has(QStyle::State_On);
  const bool partial = paint.has(QStyle::State_NoChange);
  const QRectF box = indicator_box(paint.rect());
  const double side = box.width();
  begin_indicator(paint);
  if (on || partial) {
    fill_rounded(painter, box, 4, theme.color("primary.background"));
    painter->setPen(QPen(theme.color("primary.foreground"), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (partial) {
      painter->drawLine(QPointF(box.left() + side * 0.28, box.center().y()),
                        QPointF(box.right() - side * 0.28, box.center().y()));
    } else {
      painter->drawPolyline(QPolygonF{QPointF(box.left() + side * 0.25, box.top() + side * 0.52),
                                      QPointF(box.left() + side * 0.43, box.top() + side * 0.70),
                                      QPointF(box.left() + side * 0.76, box.top() + side * 0.32)});
    }
  } else {
    fill_rounded(painter, box, 4, theme.color("background"));
    draw_outline(painter, box, 4, hovered(paint.option) ? theme.color("ring") : theme.color("input.border"));
  }
  painter->restore();
}

// A radio button: a ring (primary when on or hovered) with a dot in the middle when on.
void draw_radio_indicator(const Paint& paint) {
  const Theme& theme = paint.theme();
  QPainter* painter = paint.painter;
  const bool on = paint.has(QStyle::State_On);
  const QRectF box = indicator_box(paint.rect());
  const double side = box.width();
  begin_indicator(paint);
  painter->setBrush(theme.color("background"));
  painter->setPen(QPen(on || hovered(paint.option) ? theme.color("primary.background") : theme.color("input.border"), 1));
  painter->drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
  if (on) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme.color("primary.background"));
    painter->drawEllipse(box.center(), side * 0.25, side * 0.25);
  }
  painter->restore();
}

enum class PopupFill { Background, FrameOnly };

// A menu's or tooltip's panel: the popover background (unless only the frame is asked for) and a
// square 1 px border.
void draw_popup_panel(const Paint& paint, PopupFill fill) {
  paint.painter->save();
  if (fill == PopupFill::Background) paint.painter->fillRect(paint.option->rect, paint.theme().color("popover.background"));
  paint.painter->setPen(paint.theme().color("border"));
  paint.painter->drawRect(paint.rect().adjusted(0, 0, -1, -1));
  paint.painter->restore();
}

// List and combo rows: the hover and the selection in the list colours.
void draw_item_view_row(const Paint& paint) {
  if (paint.has(QStyle::State_Selected)) {
    paint.painter->fillRect(paint.option->rect, paint.theme().color("list.active.background"));
  } else if (hovered(paint.option)) {
    paint.painter->fillRect(paint.option->rect, paint.theme().color("list.hover.background"));
  }
}

// A push button's label options: a marked button (its `marked_by` property set) takes its
// marked text colour.
QStyleOptionButton label_option(const QStyleOptionButton& button, const Paint& paint) {
  QStyleOptionButton copy = button;
  if (paint.widget == nullptr) return copy;
  const design::BoxStyle* box = design::box_style_of(paint.widget);
  if (box != nullptr && box->marked_by != nullptr && box->marked.text &&
      paint.widget->property(box->marked_by).toBool()) {
    copy.palette.setColor(QPalette::ButtonText, design::resolve(paint.ui, *box->marked.text));
  }
  return copy;
}

// A label with both an icon and a text: the two centred together, kIconGap apart.
void draw_icon_and_text(const QStyle& style, QPainter* painter, const QStyleOptionButton& button) {
  const QRect area = button.rect;
  const QSize icon = button.iconSize;
  const int text_width = button.fontMetrics.horizontalAdvance(QString(button.text).remove(QLatin1Char('&')));
  const int total = icon.width() + kIconGap + text_width;
  const int left = std::max(area.left(), area.left() + (area.width() - total) / 2);
  const bool enabled = button.state & QStyle::State_Enabled;
  const QRect icon_rect(left, area.top() + (area.height() - icon.height()) / 2, icon.width(), icon.height());
  button.icon.paint(painter, icon_rect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
  const QRect text_rect(icon_rect.right() + 1 + kIconGap, area.top(), area.right() - icon_rect.right() - kIconGap,
                        area.height());
  style.drawItemText(painter, text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, button.palette,
                     enabled, button.text, QPalette::ButtonText);
}

// A menu row or the menu's empty area in the popover colours, the highlighted row as a rounded
// accent bar. Separators and the empty area are drawn whole here (returns nothing); an item
// returns the options to hand on to Fusion for its text, icon and check.
std::optional<QStyleOptionMenuItem> draw_menu_row_background(const Paint& paint, const QStyleOptionMenuItem& item,
                                                             QStyle::ControlElement element) {
  const Theme& theme = paint.theme();
  QPainter* painter = paint.painter;
  QStyleOptionMenuItem copy = item;
  copy.palette = popup_palette(copy.palette, theme);
  painter->fillRect(copy.rect, theme.color("popover.background"));
  if (element != QStyle::CE_MenuItem) return std::nullopt;
  if (copy.menuItemType == QStyleOptionMenuItem::Separator) {
    const int y = copy.rect.center().y();
    painter->fillRect(QRect(copy.rect.left() + 4, y, copy.rect.width() - 8, 1), theme.color("border"));
    return std::nullopt;
  }
  if ((copy.state & QStyle::State_Selected) && (copy.state & QStyle::State_Enabled)) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    fill_rounded(painter, QRectF(copy.rect).adjusted(2, 0, -2, 0), 4, theme.color("accent.background"));
    painter->restore();
    // Fusion would paint its own highlight: hand it a transparent one.
    copy.palette.setColor(QPalette::Highlight, Qt::transparent);
  }
  return copy;
}

// A menu bar entry: its text in the foreground colour, on a rounded sidebar-accent bar while open
// or pressed.
void draw_menu_bar_item(const QStyle& style, const Paint& paint, const QStyleOptionMenuItem& item) {
  const Theme& theme = paint.theme();
  const bool active = (item.state & QStyle::State_Selected) || (item.state & QStyle::State_Sunken);
  if (active && (item.state & QStyle::State_Enabled)) {
    paint.painter->save();
    paint.painter->setRenderHint(QPainter::Antialiasing, true);
    fill_rounded(paint.painter, QRectF(item.rect).adjusted(0, 2, 0, -2), 4, theme.color("sidebar.accent.background"));
    paint.painter->restore();
  }
  QPalette palette = item.palette;
  palette.setColor(QPalette::ButtonText, theme.color("foreground"));
  palette.setColor(QPalette::WindowText, theme.color("foreground"));
  palette.setColor(QPalette::HighlightedText, theme.color("foreground"));
  const uint flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
  style.drawItemText(paint.painter, item.rect, static_cast<int>(flags), palette, item.state & QStyle::State_Enabled,
                     item.text, QPalette::ButtonText);
}

}  // namespace

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

ThemeStyle* ThemeStyle::active() { return dynamic_cast<ThemeStyle*>(QApplication::style()); }

void ThemeStyle::install(const UiContext& context) {
  ThemeStyle* style = active();
  if (style == nullptr) {
    style = new ThemeStyle;
    QApplication::setStyle(style);  // the application owns it
  }
  style->context_ = &context;
  style->alive_ = context.lifetime();
  const QPalette palette = context.theme.palette();
  QApplication::setPalette(palette);
  QToolTip::setPalette(palette);
  // Qt tells the children of windows; windows themselves (dialogs, the overlay's frame before it
  // is shown) are told here, so their painted boxes take the new colours too.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    QEvent change(QEvent::ApplicationPaletteChange);
    QApplication::sendEvent(window, &change);
  }
}

QIcon ThemeStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
  using Shape = PaintedIconEngine::Shape;
  switch (icon) {
    case SP_ToolBarHorizontalExtensionButton: return QIcon(new PaintedIconEngine(Shape::ChevronsRight));
    case SP_ToolBarVerticalExtensionButton: return QIcon(new PaintedIconEngine(Shape::ChevronsDown));
    case SP_LineEditClearButton: return QIcon(new PaintedIconEngine(Shape::Cross));
    default: break;
  }
  return QProxyStyle::standardIcon(icon, option, widget);
}

void ThemeStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  // Scroll areas are transparent: the block behind them paints the background. (QScrollArea
  // turns its widget's background filling on; the theme's blocks paint their own.)
  if (auto* area = qobject_cast<QScrollArea*>(widget)) {
    area->viewport()->setAutoFillBackground(false);
    if (area->widget() != nullptr) area->widget()->setAutoFillBackground(false);
  }
  // A page that changes a state property repolishes the widget: repaint it with the new state.
  widget->update();
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  if (metric == PM_MenuPanelWidth) return 1;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* data) const {
  switch (hint) {
    case SH_ScrollBar_Transient: return 0;
    case SH_ComboBox_Popup: return 1;  // the list is drawn as a menu, in the popover colours
    default: return QProxyStyle::styleHint(hint, option, widget, data);
  }
}

QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                   const QWidget* widget) const {
  if (type == CT_PushButton) {
    // QPushButton leaves 4 px between an icon and its text; the design leaves kIconGap.
    QSize content = contents;
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        button != nullptr && !button->icon.isNull() && !button->text.isEmpty()) {
      content.rwidth() += kIconGap - 4;
    }
    if (const design::BoxStyle* box = design::box_style_of(widget)) {
      // A painted button is its content, its padding and its border (a CSS box).
      QSize size = content;
      if (box->padding) {
        size += QSize(design::px(box->padding->left + box->padding->right),
                      design::px(box->padding->top + box->padding->bottom));
      }
      if (box->border && box->border_sides == design::BorderSides::All) size += QSize(2, 2);
      return size;
    }
    return QProxyStyle::sizeFromContents(type, option, content, widget);
  }
  return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  const UiContext* ui = context();
  if (ui == nullptr) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const Paint paint{painter, option, widget, *ui};
  switch (element) {
    case PE_PanelButtonCommand:
    case PE_PanelButtonBevel:
      if (!draw_painted_box(paint)) draw_button_panel(paint, ButtonPanel::Command);
      return;
    case PE_PanelButtonTool:
      if (!draw_painted_box(paint)) draw_button_panel(paint, ButtonPanel::Tool);
      return;
    case PE_FrameFocusRect:
      // A push button draws its own ring around its whole box (drawControl), not one inset in it.
      if (qobject_cast<const QPushButton*>(widget) != nullptr) return;
      return draw_field_outline(paint, true);
    case PE_PanelLineEdit: return draw_line_edit_panel(paint);
    case PE_Frame:
      if (draw_text_edit_frame(paint)) return;
      break;
    case PE_FrameLineEdit: return draw_field_outline(paint, paint.has(State_HasFocus));
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck: return draw_check_indicator(paint);
    case PE_IndicatorRadioButton: return draw_radio_indicator(paint);
    case PE_PanelMenu:
    case PE_PanelTipLabel: return draw_popup_panel(paint, PopupFill::Background);
    case PE_FrameMenu: return draw_popup_panel(paint, PopupFill::FrameOnly);
    case PE_PanelItemViewItem: return draw_item_view_row(paint);
    default: break;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  const UiContext* ui = context();
  if (ui == nullptr) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  const Paint paint{painter, option, widget, *ui};
  switch (element) {
    case CE_PushButton: {
      QProxyStyle::drawControl(element, option, painter, widget);
      // Every button the keyboard reaches shows it has the focus, painted or stock, in the
      // ring colour around its box (not after a click, nor on the window's first focus).
      if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
        const design::BoxStyle* box = design::box_style_of(widget);
        const double radius = box != nullptr ? box->radius : ui->theme.radius;
        design::draw_focus_ring(*painter, QRectF(option->rect), radius, *ui);
        // On a button filled in the ring's own colour (every theme's primary buttons) the ring
        // would not show: a line in the page's colour inside it sets it off, as a ring's offset.
        if (box != nullptr && box->fill && near(design::resolve(*ui, *box->fill), ui->theme.color("ring"))) {
          draw_ring_offset(*painter, QRectF(option->rect), radius, *ui);
        }
      }
      return;
    }
    case CE_PushButtonBevel:
      if (draw_painted_box(paint)) return;  // flat or not, a painted button always draws its box
      break;
    case CE_PushButtonLabel: {
      const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
      if (button == nullptr) break;
      const QStyleOptionButton label = label_option(*button, paint);
      if (label.icon.isNull() || label.text.isEmpty()) {
        QProxyStyle::drawControl(element, &label, painter, widget);
      } else {
        draw_icon_and_text(*this, painter, label);
      }
      return;
    }
    case CE_MenuItem:
    case CE_MenuEmptyArea: {
      const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
      if (item == nullptr) break;
      if (const auto rest = draw_menu_row_background(paint, *item, element)) {
        QProxyStyle::drawControl(element, &*rest, painter, widget);
      }
      return;
    }
    case CE_ItemViewItem: {
      // A selected row is tinted with the translucent list colour, not filled with the primary
      // colour its highlighted-text colour is made for: its text stays the list's own text.
      const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
      if (item == nullptr || !(item->state & State_Selected)) break;
      QStyleOptionViewItem copy = *item;
      for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        copy.palette.setColor(group, QPalette::HighlightedText, copy.palette.color(group, QPalette::Text));
      }
      QProxyStyle::drawControl(element, &copy, painter, widget);
      return;
    }
    case CE_MenuBarEmptyArea: return;  // the title bar behind it shows through
    case CE_MenuBarItem: {
      const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
      if (item == nullptr) break;
      draw_menu_bar_item(*this, paint, *item);
      return;
    }
    default: break;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
  const UiContext* ui = context();
  if (ui == nullptr) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  const Theme& theme = ui->theme;
  switch (control) {
    case CC_ScrollBar: {
      const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
      if (bar == nullptr) break;
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      // The track in the scroll bar colour over the list colour (a transparent track shows the
      // content's own background), the thumb as a rounded bar inside it.
      painter->fillRect(option->rect, theme.color("list.background"));
      painter->fillRect(option->rect, theme.color("scrollbar.background"));
      const QRect slider = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
      if (slider.isValid() && bar->minimum != bar->maximum) {
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const QRectF thumb = horizontal ? QRectF(slider).adjusted(1, 3, -1, -3) : QRectF(slider).adjusted(3, 1, -3, -1);
        const double radius = (horizontal ? thumb.height() : thumb.width()) / 2;
        QColor color = theme.color("scrollbar.thumb.background");
        if ((bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_MouseOver | State_Sunken))) {
          color = theme.color("muted.foreground");
        }
        fill_rounded(painter, thumb, radius, color);
      }
      painter->restore();
      return;
    }
    case CC_ComboBox: {
      const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
      if (combo == nullptr) break;
      const QRectF rect(option->rect);
      if (combo->frame) {
        QColor fill = theme.color("background");
        if (!(option->state & State_Enabled)) {
          fill = theme.color("muted.background");
        } else if (hovered(option) && !combo->editable) {
          fill = theme.color("secondary.hover.background");
        }
        draw_field(painter, rect, option, theme, fill);
      }
      const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
      draw_chevron_down(painter, QRectF(arrow), theme.color("muted.foreground"));
      return;
    }
    case CC_SpinBox: break;
    default: break;
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

}  // namespace qm::ui
