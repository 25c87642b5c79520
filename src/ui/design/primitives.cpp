#include "ui/design/primitives.h"

#include <cmath>

#include <QBoxLayout>
#include <QEvent>
#include <QFontInfo>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVariant>

#include "ui/theme_binding.h"

Q_DECLARE_METATYPE(std::vector<qm::ui::design::Shadow>)

namespace qm::ui::design {
namespace {

QString css_color(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

QColor resolve(const UiContext& context, const ColorRef& ref) {
  return with_alpha_fraction(context.theme.color(ref.key), ref.alpha);
}

// Style sheets cascade to descendants; a per-widget node number keeps each rule on its widget.
int next_node_number() {
  static int counter = 0;
  return ++counter;
}

// A flex box whose preferred width can be its maximum width (CSS width 100% up to a maximum).
class BoxFrame final : public QFrame {
 public:
  std::optional<int> preferred_width;
  QSize sizeHint() const override {
    QSize hint = QFrame::sizeHint();
    if (preferred_width) hint.setWidth(*preferred_width);
    return hint;
  }
};

}  // namespace

int px(double value) { return static_cast<int>(std::lround(value)); }

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFrame* make_box(Axis axis, double gap, Edges padding, CrossAlign cross, MainPack pack) {
  auto* box = new BoxFrame;
  auto* layout = new QBoxLayout(axis == Axis::Row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, box);
  layout->setSpacing(px(gap));
  layout->setContentsMargins(px(padding.left), px(padding.top), px(padding.right), px(padding.bottom));
  box->setProperty("qm_axis", axis == Axis::Row ? "row" : "column");
  box->setProperty("qm_cross_center", cross == CrossAlign::Center);
  box->setProperty("qm_pack", pack == MainPack::End       ? "end"
                              : pack == MainPack::Between ? "between"
                              : pack == MainPack::Center  ? "center"
                                                          : "start");
  // Children of a row pack at its start: a closing stretch takes the free space (it gets none
  // when a child fills).
  if (axis == Axis::Row && (pack == MainPack::Start || pack == MainPack::Center)) {
    if (pack == MainPack::Center) layout->addStretch(0);
    layout->addStretch(0);
    box->setProperty("qm_closing_stretch", true);
  }
  return box;
}

void add_child(QWidget* container, QWidget* child) {
  auto* layout = qobject_cast<QBoxLayout*>(container->layout());
  if (child->property("qm_absolute").toBool()) {
    child->setParent(container);
    child->move(0, 0);
    child->raise();
    return;
  }
  if (layout == nullptr) {
    child->setParent(container);
    return;
  }
  const bool row = layout->direction() == QBoxLayout::LeftToRight;
  const bool fill = child->property("qm_fill").toBool();
  if (fill) {
    // flex 1 1 0: a zero base along the main axis, then an equal share of the free space.
    QSizePolicy policy = child->sizePolicy();
    if (row) {
      policy.setHorizontalPolicy(QSizePolicy::Ignored);
    } else {
      policy.setVerticalPolicy(QSizePolicy::Ignored);
    }
    child->setSizePolicy(policy);
  }
  if (row && !fill && !child->property("qm_full_width").toBool() &&
      child->sizePolicy().horizontalPolicy() == QSizePolicy::Preferred) {
    // A row's children keep their content width (flex 0 1 auto) unless they fill.
    QSizePolicy policy = child->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Maximum);
    child->setSizePolicy(policy);
  }
  Qt::Alignment alignment;
  if (container->property("qm_cross_center").toBool()) alignment |= row ? Qt::AlignVCenter : Qt::AlignHCenter;
  if (!row && child->property("qm_center_x").toBool()) alignment |= Qt::AlignHCenter;
  const QString pack = container->property("qm_pack").toString();
  if (pack == QLatin1String("end") && layout->count() == 0) layout->addStretch(0);
  if (pack == QLatin1String("between") && layout->count() > 0) layout->addStretch(0);
  if (container->property("qm_closing_stretch").toBool()) {
    layout->insertWidget(layout->count() - 1, child, fill ? 1 : 0, alignment);
  } else {
    layout->addWidget(child, fill ? 1 : 0, alignment);
  }
}

void clear_children(QWidget* container) {
  QLayout* layout = container->layout();
  if (layout == nullptr) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();
    }
    delete item;
  }
}

void set_fill(QWidget* widget) {
  widget->setProperty("qm_fill", true);
  widget->setMinimumWidth(0);
}

void set_rigid(QWidget* widget) {
  widget->setProperty("qm_rigid", true);
  widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void set_full_width(QWidget* widget) {
  widget->setProperty("qm_full_width", true);
  QSizePolicy policy = widget->sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Expanding);
  widget->setSizePolicy(policy);
}

void set_center_x(QWidget* widget) { widget->setProperty("qm_center_x", true); }

void set_max_width(QWidget* widget, double max_px) {
  widget->setMaximumWidth(px(max_px));
  if (auto* box = dynamic_cast<BoxFrame*>(widget)) box->preferred_width = px(max_px);
}

void set_absolute(QWidget* widget) { widget->setProperty("qm_absolute", true); }

void set_id(QWidget* widget, std::string_view id) { widget->setObjectName(qstr(id)); }

void set_id_and_label(QWidget* widget, std::string_view id, std::string_view label) {
  set_id(widget, id);
  widget->setAccessibleName(qstr(label));
}

void paint(QWidget* widget, UiContext& context, Paint paint) {
  const int node = next_node_number();
  widget->setProperty("qm_node", node);
  if (paint.fill || paint.border || paint.radius > 0) widget->setAttribute(Qt::WA_StyledBackground, true);
  bind_theme(widget, context, [&context, paint = std::move(paint), node](QWidget& target) {
    QString rules;
    if (paint.fill) {
      const QColor fill = resolve(context, *paint.fill);
      rules += QStringLiteral("background-color:%1;").arg(css_color(fill));
      target.setProperty("qm_fill", QVariant::fromValue(fill));
    }
    if (paint.border) {
      const QColor border = resolve(context, *paint.border);
      const QString line = QStringLiteral("1px solid %1;").arg(css_color(border));
      switch (paint.border_sides) {
        case BorderSides::All: rules += QStringLiteral("border:") + line; break;
        case BorderSides::Top: rules += QStringLiteral("border:none;border-top:") + line; break;
        case BorderSides::None: break;
      }
      target.setProperty("qm_border", QVariant::fromValue(border));
    }
    if (paint.margin) {
      rules += QStringLiteral("margin:%1px %2px %3px %4px;")
                   .arg(px(paint.margin->top))
                   .arg(px(paint.margin->right))
                   .arg(px(paint.margin->bottom))
                   .arg(px(paint.margin->left));
    }
    if (paint.radius > 0) rules += QStringLiteral("border-radius:%1px;").arg(px(paint.radius));
    QString descendants;
    if (paint.text) {
      // Style sheets do not inherit colours, so the rule also covers the texts inside that set
      // none of their own (a widget's own sheet always wins over an ancestor's).
      const QColor text = resolve(context, *paint.text);
      rules += QStringLiteral("color:%1;").arg(css_color(text));
      descendants = QStringLiteral("*[qm_node=\"%1\"] QLabel,*[qm_node=\"%1\"] QAbstractButton{color:%2;}")
                        .arg(node)
                        .arg(css_color(text));
      target.setProperty("qm_text", QVariant::fromValue(text));
    }
    if (!rules.isEmpty()) {
      target.setStyleSheet(QStringLiteral("*[qm_node=\"%1\"]{%2}").arg(node).arg(rules) + descendants);
    }
  });
}

void set_clips(QWidget* widget) { widget->setProperty("qm_clips", true); }

void set_shadows(QWidget* widget, std::vector<Shadow> shadows) {
  if (!shadows.empty()) {
    const Shadow* widest = &shadows.front();
    for (const Shadow& shadow : shadows) {
      if (shadow.blur + shadow.y > widest->blur + widest->y) widest = &shadow;
    }
    auto* effect = new QGraphicsDropShadowEffect(widget);
    effect->setOffset(widest->x, widest->y);
    effect->setBlurRadius(widest->blur);
    effect->setColor(QColor(0, 0, 0, px(widest->alpha * 255)));
    widget->setGraphicsEffect(effect);
  }
  widget->setProperty("qm_shadows", QVariant::fromValue(std::move(shadows)));
}

std::vector<Shadow> shadows_of(const QWidget* widget) {
  return widget->property("qm_shadows").value<std::vector<Shadow>>();
}

TextBox::TextBox(const QString& text, TextStyle style) : QLabel(text), style_(std::move(style)) {
  setTextFormat(Qt::PlainText);
  setAlignment(style_.alignment);
  setWordWrap(style_.wrap && style_.max_lines != 1 && !style_.ellipsis);
  if (style_.line_height) setProperty("qm_line_height", *style_.line_height);
  if (style_.max_lines > 0) setProperty("qm_max_lines", style_.max_lines);
  update_clamp();
}

double TextBox::line_height_px() const {
  const double font_px = QFontInfo(font()).pixelSize();
  const double metric = fontMetrics().lineSpacing();
  return style_.line_height ? std::max(font_px * *style_.line_height, metric) : metric;
}

void TextBox::update_clamp() {
  if (style_.max_lines > 0) setMaximumHeight(static_cast<int>(std::ceil(style_.max_lines * line_height_px())));
}

void TextBox::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) update_clamp();
}

QSize TextBox::minimumSizeHint() const {
  QSize hint = QLabel::minimumSizeHint();
  if (style_.fill || style_.ellipsis || (!wordWrap() && style_.max_lines == 1)) hint.setWidth(0);
  return hint;
}

void TextBox::paintEvent(QPaintEvent* event) {
  if (!style_.ellipsis) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

TextBox* make_text(std::string_view text, TextStyle style, UiContext& context) {
  auto* box = new TextBox(qstr(text), style);
  if (style.size_px || style.weight) {
    QFont font;  // only the attributes set here; the rest is inherited from the parent
    if (style.size_px) font.setPixelSize(px(*style.size_px));
    if (style.weight) font.setWeight(static_cast<QFont::Weight>(*style.weight));
    box->setFont(font);
  }
  if (style.color) paint(box, context, Paint{.text = style.color});
  if (style.fill) {
    set_fill(box);
  } else if (style.rigid) {
    set_rigid(box);
  } else if (style.ellipsis || style.max_lines > 0) {
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  return box;
}

}  // namespace qm::ui::design
