#include "ui/design/primitives.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QEvent>
#include <QFontInfo>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVariant>

#include <QAbstractButton>
#include <QPainterPath>
#include <QPointer>

#include "ui/design/painted.h"

Q_DECLARE_METATYPE(std::vector<qm::ui::design::Shadow>)

namespace qm::ui::design {
namespace {

// The style of one painted widget: a child object, so it dies with the widget. It paints plain
// widgets (labels, frames) before their own content, and keeps the text colour on the widget's
// palette when the application palette changes (a theme change).
class BoxPainter final : public QObject {
 public:
  BoxPainter(QWidget* owner, const UiContext& context, BoxStyle style)
      : QObject(owner), context_(&context), alive_(context.lifetime()), style_(std::move(style)) {
    setObjectName(QStringLiteral("qm-box-painter"));
    owner->installEventFilter(this);
  }

  [[nodiscard]] const BoxStyle& style() const { return style_; }
  [[nodiscard]] const UiContext* context() const { return alive_.isNull() ? nullptr : context_; }

  void restyle(BoxStyle style) {
    style_ = std::move(style);
    apply_text();
    owner()->update();
  }

  void apply_text() {
    const UiContext* context = this->context();
    if (context == nullptr || !style_.text) return;
    const QColor text = resolve(*context, *style_.text);
    // The box's colour is its enabled text; a disabled one takes the theme's disabled text, so a
    // button that cannot be pressed never looks like one that can.
    const QColor& disabled = context->theme.disabled_text();
    QWidget* widget = owner();
    QPalette palette = widget->palette();
    const auto holds = [&](QPalette::ColorRole role) {
      return palette.color(QPalette::Active, role) == text && palette.color(QPalette::Inactive, role) == text &&
             palette.color(QPalette::Disabled, role) == disabled;
    };
    if (holds(QPalette::WindowText) && holds(QPalette::ButtonText) &&
        (palette.resolveMask() & (1ULL << QPalette::WindowText)) != 0) {
      return;
    }
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText}) {
      palette.setColor(QPalette::Active, role, text);
      palette.setColor(QPalette::Inactive, role, text);
      palette.setColor(QPalette::Disabled, role, disabled);
    }
    widget->setPalette(palette);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    switch (event->type()) {
      // Qt tells only windows of a new application palette; the widgets under them hear of it
      // as a PaletteChange when the window's palette reaches them. Either way the text colour
      // is read again (setting it sends one more PaletteChange, which then changes nothing).
      case QEvent::ApplicationPaletteChange:
      case QEvent::PaletteChange: apply_text(); break;
      case QEvent::Paint: {
        // Boxes paint themselves; buttons are drawn by the application style.
        QWidget* widget = owner();
        if (dynamic_cast<Box*>(widget) != nullptr || qobject_cast<QAbstractButton*>(widget) != nullptr) break;
        if (const UiContext* context = this->context()) {
          QPainter painter(widget);
          draw_box(painter, widget->rect(), style_, *widget, *context);
        }
        break;
      }
      default: break;
    }
    return false;
  }

 private:
  [[nodiscard]] QWidget* owner() const { return static_cast<QWidget*>(parent()); }

  const UiContext* context_;
  QPointer<const QObject> alive_;
  BoxStyle style_;
};

BoxPainter* painter_of(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  for (QObject* child : widget->children()) {
    if (auto* painter = dynamic_cast<BoxPainter*>(child)) return painter;
  }
  return nullptr;
}

bool needs_hover(const BoxStyle& style) { return style.hover_fill.has_value() || style.dark_hover_fill.has_value(); }

// Qt passes a changed size up the tree with a layout request, which a widget that is not visible
// drops: a row added to a group that is not shown leaves every layout above the group with its
// old cached sizes. When the page is then shown, the first layout pass sizes it from those (a
// scroll area makes its page too short and the groups squeeze until the next resize). So a
// change out of sight marks each ancestor's size as changed at once.
void mark_size_changed_up_from(QWidget* container) {
  if (container->isVisible()) return;  // Qt's own layout request goes up
  for (QWidget* widget = container; widget != nullptr && !widget->isWindow(); widget = widget->parentWidget()) {
    widget->updateGeometry();
  }
}

// A child of a column is laid out at most at its maximum width, and one centred across the column
// at its own width (its preferred width, at most its maximum), not at the column's. Qt asks the
// child for its height at the column's width, so a child whose text wraps at its narrower width
// would be given too little height and squeezed. This item answers for the width the child is
// then given.
class ColumnWidgetItem final : public QWidgetItemV2 {
 public:
  using QWidgetItemV2::QWidgetItemV2;

  [[nodiscard]] int heightForWidth(int width) const override {
    return QWidgetItemV2::heightForWidth(laid_out_width(width));
  }
  [[nodiscard]] int minimumHeightForWidth(int width) const override {
    return QWidgetItemV2::minimumHeightForWidth(laid_out_width(width));
  }

 private:
  // As QWidgetItem::setGeometry sizes the widget.
  [[nodiscard]] int laid_out_width(int width) const {
    width = std::min(width, maximumSize().width());
    if (!(alignment() & Qt::AlignHorizontal_Mask)) return width;
    const QWidget* child = widget();
    int preferred = sizeHint().width();
    if (child->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
      preferred = child->sizeHint().expandedTo(child->minimumSize()).width();
    return std::min(width, preferred);
  }
};

}  // namespace

QColor resolve(const UiContext& context, const ColorRef& ref) {
  if (ref.mixed_from) return mix_oklab(context.theme.color(*ref.mixed_from), context.theme.color(ref.key), ref.alpha);
  return with_alpha_fraction(context.theme.color(ref.key), ref.alpha);
}

QSize Box::sizeHint() const {
  QSize hint = QFrame::sizeHint();
  if (preferred_width) hint.setWidth(*preferred_width);
  return hint;
}

void Box::paintEvent(QPaintEvent* event) {
  if (const BoxPainter* box_painter = painter_of(this)) {
    if (const UiContext* context = box_painter->context()) {
      QPainter painter(this);
      draw_box(painter, rect(), box_painter->style(), *this, *context);
    }
  }
  QFrame::paintEvent(event);
}

int px(double value) { return static_cast<int>(std::lround(value)); }

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString with_hyphenated_words_whole(std::string_view text) {
  const QString plain = qstr(text);
  QString joined;
  joined.reserve(plain.size() + 8);
  for (qsizetype i = 0; i < plain.size(); ++i) {
    joined += plain[i];
    if (plain[i] == QLatin1Char('-') && i > 0 && i + 1 < plain.size() && plain[i - 1].isLetterOrNumber() &&
        plain[i + 1].isLetterOrNumber()) {
      joined += QChar(0x2060);
    }
  }
  return joined;
}

void set_text_with_hyphenated_words_whole(QLabel* label, std::string_view text) {
  const QString shown = with_hyphenated_words_whole(text);
  if (label->text() != shown) label->setText(shown);
  const QString written = qstr(text);
  if (label->accessibleName() != written) label->setAccessibleName(written);
}

QFrame* make_box(Axis axis, double gap, Edges padding, CrossAlign cross, MainPack pack) {
  auto* box = new Box;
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
  const int index = container->property("qm_closing_stretch").toBool() ? layout->count() - 1 : layout->count();
  layout->insertWidget(index, child, fill ? 1 : 0, alignment);
  if (!row) {
    // insertWidget made the child the container's; only its layout item is replaced.
    delete layout->takeAt(index);
    auto* item = new ColumnWidgetItem(child);
    item->setAlignment(alignment);
    layout->insertItem(index, item);
    layout->setStretch(index, fill ? 1 : 0);
  }
  mark_size_changed_up_from(container);
}

void clear_children(QWidget* container) {
  QLayout* layout = container->layout();
  if (layout == nullptr) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    retire(item->widget());
    delete item;  // the layout's item, not a widget
  }
  mark_size_changed_up_from(container);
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
  if (auto* box = dynamic_cast<Box*>(widget)) box->preferred_width = px(max_px);
}

void set_absolute(QWidget* widget) { widget->setProperty("qm_absolute", true); }

void set_id(QWidget* widget, std::string_view id) { widget->setObjectName(qstr(id)); }

void set_id_and_label(QWidget* widget, std::string_view id, std::string_view label) {
  set_id(widget, id);
  widget->setAccessibleName(qstr(label));
}

void paint(QWidget* widget, UiContext& context, Paint paint) {
  if (needs_hover(paint)) widget->setAttribute(Qt::WA_Hover, true);
  if (qobject_cast<QAbstractButton*>(widget) == nullptr && paint.border) {
    // The border is inside the box: its content starts after it, as a CSS box's does.
    const int all = paint.border_sides == BorderSides::All ? 1 : 0;
    const int top = paint.border_sides == BorderSides::None ? 0 : 1;
    widget->setContentsMargins(all, top, all, all);
  }
  if (BoxPainter* existing = painter_of(widget)) {
    existing->restyle(std::move(paint));
    return;
  }
  auto* painter = new BoxPainter(widget, context, std::move(paint));
  painter->apply_text();
}

const BoxStyle* box_style_of(const QWidget* widget) {
  const BoxPainter* painter = painter_of(widget);
  return painter != nullptr ? &painter->style() : nullptr;
}

const UiContext* box_context_of(const QWidget* widget) {
  const BoxPainter* painter = painter_of(widget);
  return painter != nullptr ? painter->context() : nullptr;
}

bool shows_focus(const QWidget& widget) {
  return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void draw_focus_ring(QPainter& painter, const QRectF& area, double radius, const UiContext& context) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(context.theme.color("ring"), 2));
  painter.setBrush(Qt::NoBrush);
  const QRectF line = area.adjusted(1, 1, -1, -1);
  const double r = std::max(radius - 1, 0.0);
  painter.drawRoundedRect(line, r, r);
  painter.restore();
}

void draw_box(QPainter& painter, const QRect& rect, const BoxStyle& style, const QWidget& widget,
              const UiContext& context) {
  const bool marked = style.marked_by != nullptr && widget.property(style.marked_by).toBool();
  const auto pick = [&](const std::optional<ColorRef>& own, const std::optional<ColorRef>& when_marked) {
    const std::optional<ColorRef>& ref = marked && when_marked ? when_marked : own;
    return ref ? resolve(context, *ref) : QColor(Qt::transparent);
  };
  QColor fill = pick(style.fill, style.marked.fill);
  const QColor border = pick(style.border, style.marked.border);
  const auto* button = qobject_cast<const QAbstractButton*>(&widget);
  const bool enabled = widget.isEnabled();
  const bool down = button != nullptr && button->isDown();
  std::optional<ColorRef> over;
  if (enabled && down && style.pressed_fill) {
    over = style.pressed_fill;
  } else if (enabled && widget.underMouse() && marked && (style.marked.hover_fill || style.marked.fill)) {
    over = style.marked.hover_fill;
  } else if (enabled && widget.underMouse() && needs_hover(style)) {
    over = context.theme.is_dark() && style.dark_hover_fill ? style.dark_hover_fill : style.hover_fill;
  }

  QRectF area(rect);
  if (style.margin) area.adjust(style.margin->left, style.margin->top, -style.margin->right, -style.margin->bottom);
  const bool rounded = style.radius > 0;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, rounded);
  QPainterPath shape;
  if (rounded) {
    shape.addRoundedRect(area, style.radius, style.radius);
  } else {
    shape.addRect(area);
  }
  if (fill.alpha() > 0) painter.fillPath(shape, fill);
  if (over) {
    const QColor color = resolve(context, *over);
    if (color.alpha() > 0) painter.fillPath(shape, color);
  }
  if (border.alpha() > 0 && (style.border || (marked && style.marked.border))) {
    switch (marked && style.marked.border_sides ? *style.marked.border_sides : style.border_sides) {
      case BorderSides::All: {
        const QRectF line = area.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        if (rounded) {
          painter.drawRoundedRect(line, std::max(style.radius - 0.5, 0.0), std::max(style.radius - 0.5, 0.0));
        } else {
          painter.drawRect(line);
        }
        break;
      }
      case BorderSides::Top: painter.fillRect(QRectF(area.left(), area.top(), area.width(), 1), border); break;
      case BorderSides::None: break;
    }
  }
  painter.restore();
  // A box the keyboard can reach shows that it has the focus; buttons get their mark from the
  // application style, over their label.
  if (button == nullptr && (widget.focusPolicy() & Qt::TabFocus) && shows_focus(widget)) {
    draw_focus_ring(painter, area, style.radius, context);
  }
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

int TextBox::heightForWidth(int width) const {
  HeightsFor& cache = heights_;
  if (cache.text != text() || cache.font != font() || cache.margins != contentsMargins() || cache.margin != margin() ||
      cache.indent != indent() || cache.alignment != alignment() || cache.word_wrap != wordWrap()) {
    cache = {text(), font(), contentsMargins(), margin(), indent(), alignment(), wordWrap(), {}};
  }
  for (const auto& [known, height] : cache.heights) {
    if (known == width) return height;
  }
  const int height = QLabel::heightForWidth(width);
  constexpr std::size_t kWidthsKept = 8;  // a resize drag asks a new width each step
  if (cache.heights.size() == kWidthsKept) cache.heights.erase(cache.heights.begin());
  cache.heights.emplace_back(width, height);
  return height;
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

TextBox* find_text_box(const QObject* root, std::string_view id) {
  if (root == nullptr) return nullptr;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!id.empty() && label->objectName() != qstr(id)) continue;
    if (auto* box = dynamic_cast<TextBox*>(label)) return box;
  }
  return nullptr;
}

std::vector<TextBox*> text_boxes_in(const QObject* root) {
  std::vector<TextBox*> boxes;
  if (root == nullptr) return boxes;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (auto* box = dynamic_cast<TextBox*>(label)) boxes.push_back(box);
  }
  return boxes;
}

}  // namespace qm::ui::design
