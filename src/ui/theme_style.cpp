#include "ui/theme_style.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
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
  const Theme& theme = ui->theme;
  const QRectF rect(option->rect);
  switch (element) {
    case PE_PanelButtonCommand:
    case PE_PanelButtonTool:
    case PE_PanelButtonBevel: {
      if (widget != nullptr) {
        if (const design::BoxStyle* box = design::box_style_of(widget)) {
          design::draw_box(*painter, option->rect, *box, *widget, *ui);
          return;
        }
      }
      const bool sunken = option->state & (State_Sunken | State_On);
      const bool tool = element == PE_PanelButtonTool;
      const bool raise_only = tool && !(option->state & State_Raised) && !sunken && !hovered(option);
      if (raise_only) return;  // an auto-raised tool button outside hover draws no panel
      QColor fill = theme.color("secondary.background");
      if (!(option->state & State_Enabled)) {
        fill = theme.color("muted.background");
      } else if (sunken) {
        fill = theme.color("secondary.active.background");
      } else if (hovered(option)) {
        fill = theme.color("secondary.hover.background");
      }
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      fill_rounded(painter, rect, theme.radius, fill);
      if (!tool || (option->state & State_Raised)) draw_outline(painter, rect, theme.radius, theme.color("border"));
      painter->restore();
      return;
    }
    case PE_FrameFocusRect: {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      draw_outline(painter, rect, theme.radius, theme.color("ring"));
      painter->restore();
      return;
    }
    case PE_PanelLineEdit: {
      const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
      if (frame != nullptr && frame->lineWidth <= 0) {
        painter->fillRect(option->rect, option->palette.brush(QPalette::Base));
        return;
      }
      const bool enabled = option->state & State_Enabled;
      draw_field(painter, rect, option, theme, enabled ? theme.color("background") : theme.color("muted.background"));
      return;
    }
    case PE_Frame: {
      // A multi-line text field (the feedback message) is a field like a line edit: rounded,
      // the input border, the ring while it has focus. Other frames keep Fusion's.
      if (qobject_cast<const QPlainTextEdit*>(widget) == nullptr && qobject_cast<const QTextEdit*>(widget) == nullptr) {
        break;
      }
      QStyleOption field = *option;
      if (widget->hasFocus()) field.state |= State_HasFocus;
      const bool enabled = option->state & State_Enabled;
      draw_field(painter, rect, &field, theme, enabled ? theme.color("background") : theme.color("muted.background"));
      return;
    }
    case PE_FrameLineEdit: {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      const bool focused = option->state & State_HasFocus;
      draw_outline(painter, rect, theme.radius, focused ? theme.color("ring") : theme.color("input.border"));
      painter->restore();
      return;
    }
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck: {
      const bool on = option->state & State_On;
      const bool partial = option->state & State_NoChange;
      const bool enabled = option->state & State_Enabled;
      const double side = std::min(rect.width(), rect.height());
      const QRectF box(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      if (!enabled) painter->setOpacity(0.5);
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
        draw_outline(painter, box, 4, hovered(option) ? theme.color("ring") : theme.color("input.border"));
      }
      painter->restore();
      return;
    }
    case PE_IndicatorRadioButton: {
      const bool on = option->state & State_On;
      const double side = std::min(rect.width(), rect.height());
      const QRectF box(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      if (!(option->state & State_Enabled)) painter->setOpacity(0.5);
      painter->setBrush(theme.color("background"));
      painter->setPen(QPen(on || hovered(option) ? theme.color("primary.background") : theme.color("input.border"), 1));
      painter->drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
      if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.color("primary.background"));
        painter->drawEllipse(box.center(), side * 0.25, side * 0.25);
      }
      painter->restore();
      return;
    }
    case PE_PanelMenu:
    case PE_FrameMenu: {
      painter->save();
      if (element == PE_PanelMenu) painter->fillRect(option->rect, theme.color("popover.background"));
      painter->setPen(theme.color("border"));
      painter->drawRect(QRectF(option->rect).adjusted(0, 0, -1, -1));
      painter->restore();
      return;
    }
    case PE_PanelTipLabel: {
      painter->save();
      painter->fillRect(option->rect, theme.color("popover.background"));
      painter->setPen(theme.color("border"));
      painter->drawRect(QRectF(option->rect).adjusted(0, 0, -1, -1));
      painter->restore();
      return;
    }
    case PE_PanelMenuBar:
    case PE_FrameGroupBox:
    case PE_FrameDockWidget: break;
    case PE_PanelItemViewItem: {
      // List and combo rows: the hover and the selection in the list colours.
      const bool selected = option->state & State_Selected;
      if (selected) {
        painter->fillRect(option->rect, theme.color("list.active.background"));
      } else if (hovered(option)) {
        painter->fillRect(option->rect, theme.color("list.hover.background"));
      }
      return;
    }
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
  const Theme& theme = ui->theme;
  switch (element) {
    case CE_PushButtonBevel: {
      if (widget != nullptr) {
        if (const design::BoxStyle* box = design::box_style_of(widget)) {
          // Flat or not, a painted button always draws its box.
          design::draw_box(*painter, option->rect, *box, *widget, *ui);
          return;
        }
      }
      break;
    }
    case CE_PushButtonLabel: {
      const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
      if (button == nullptr) break;
      QStyleOptionButton copy = *button;
      if (widget != nullptr) {
        const design::BoxStyle* box = design::box_style_of(widget);
        if (box != nullptr && box->marked_by != nullptr && box->marked.text &&
            widget->property(box->marked_by).toBool()) {
          copy.palette.setColor(QPalette::ButtonText, design::resolve(*ui, *box->marked.text));
        }
      }
      if (copy.icon.isNull() || copy.text.isEmpty()) {
        QProxyStyle::drawControl(element, &copy, painter, widget);
        return;
      }
      // Icon and text centred together, kIconGap apart.
      const QRect area = copy.rect;
      const QSize icon = copy.iconSize;
      const int text_width = copy.fontMetrics.horizontalAdvance(QString(copy.text).remove(QLatin1Char('&')));
      const int total = icon.width() + kIconGap + text_width;
      const int left = std::max(area.left(), area.left() + (area.width() - total) / 2);
      const bool enabled = copy.state & State_Enabled;
      const QRect icon_rect(left, area.top() + (area.height() - icon.height()) / 2, icon.width(), icon.height());
      copy.icon.paint(painter, icon_rect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
      const QRect text_rect(icon_rect.right() + 1 + kIconGap, area.top(), area.right() - icon_rect.right() - kIconGap,
                            area.height());
      drawItemText(painter, text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, copy.palette, enabled,
                   copy.text, QPalette::ButtonText);
      return;
    }
    case CE_MenuItem:
    case CE_MenuEmptyArea: {
      if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
        QStyleOptionMenuItem copy = *item;
        copy.palette = popup_palette(copy.palette, theme);
        if (element == CE_MenuItem && copy.menuItemType != QStyleOptionMenuItem::Separator) {
          painter->fillRect(copy.rect, theme.color("popover.background"));
          if ((copy.state & State_Selected) && (copy.state & State_Enabled)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            fill_rounded(painter, QRectF(copy.rect).adjusted(2, 0, -2, 0), 4, theme.color("accent.background"));
            painter->restore();
            // Fusion would paint its own highlight: hand it a transparent one.
            copy.palette.setColor(QPalette::Highlight, Qt::transparent);
          }
        } else if (element == CE_MenuItem) {
          painter->fillRect(copy.rect, theme.color("popover.background"));
          const int y = copy.rect.center().y();
          painter->fillRect(QRect(copy.rect.left() + 4, y, copy.rect.width() - 8, 1), theme.color("border"));
          return;
        } else {
          painter->fillRect(copy.rect, theme.color("popover.background"));
          return;
        }
        QProxyStyle::drawControl(element, &copy, painter, widget);
        return;
      }
      break;
    }
    case CE_MenuBarEmptyArea: return;  // the title bar behind it shows through
    case CE_MenuBarItem: {
      if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
        const bool active = (item->state & State_Selected) || (item->state & State_Sunken);
        if (active && (item->state & State_Enabled)) {
          painter->save();
          painter->setRenderHint(QPainter::Antialiasing, true);
          fill_rounded(painter, QRectF(item->rect).adjusted(0, 2, 0, -2), 4, theme.color("sidebar.accent.background"));
          painter->restore();
        }
        QStyleOptionMenuItem copy = *item;
        copy.palette.setColor(QPalette::ButtonText, theme.color("foreground"));
        copy.palette.setColor(QPalette::WindowText, theme.color("foreground"));
        copy.palette.setColor(QPalette::HighlightedText, theme.color("foreground"));
        const uint flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
        drawItemText(painter, copy.rect, static_cast<int>(flags), copy.palette, copy.state & State_Enabled, copy.text,
                     QPalette::ButtonText);
        return;
      }
      break;
    }
    case CE_ComboBoxLabel: break;
    case CE_ScrollBarSlider:
    case CE_ScrollBarAddPage:
    case CE_ScrollBarSubPage: break;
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
