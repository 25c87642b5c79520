#include "ui/lookup_surface/card_block.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QtCore/QPointer>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAccessibleWidget>

#include "qm/text.h"
#include "ui/design/primitives.h"
#include "ui/element_id.h"

namespace qm::ui {

using namespace qm::ui::design;
using dictionary::DictionaryCard;
using dictionary::DictionaryCardStatus;

namespace {

// The boxes a card was made of, in px: the gaps of the card's column, the heading row, the chip
// row and the definition rows; a chip's padding inside its 1 px border; the bullet's holder.
constexpr int kColumnGap = 8;
constexpr int kHeadingGap = 4;
constexpr int kChipGap = 4;
constexpr int kChipPaddingX = 8, kChipPaddingY = 4;
constexpr int kRowGap = 4;
constexpr int kBulletSize = 4, kBulletTop = 8, kBulletGap = 8;
constexpr int kSeparatorPadding = 12;

// A label's measuring box: as tall as any text, and wide enough for a line that never wraps.
constexpr int kMeasureHeight = 2000;
constexpr int kUnboundedWidth = 1 << 20;

const BoxStyle& chip_style() {
  static const BoxStyle style{.border = role(kBorder), .radius = 4};
  return style;
}
const BoxStyle& bullet_style() {
  static const BoxStyle style{.fill = role(kMutedForeground), .radius = 2};
  return style;
}

}  // namespace

// One text of the card, with what its label would have been given: its font (the block's own,
// with a size and weight of its own when the design gives one), its alignment, whether it wraps,
// and its colour (the block's text colour, or the muted one). Its layout is shaped once, the
// first time it is measured, and keeps its glyphs: measuring it at another width, or drawing it,
// only breaks the lines again.
struct CardBlock::Text {
  enum class Face { Inherited, Headword, Title, Body, Chip };
  QString text;
  Face face = Face::Inherited;
  int alignment = Qt::AlignLeft | Qt::AlignVCenter;
  bool wrap = false;
  // On one line where it fits; else broken over lines, at spaces or else where it reaches the
  // edge (the headword: a word wider than the card is not cut at its edge).
  bool break_words = false;
  bool muted = false;
  bool elide = false;
  std::unique_ptr<QTextLayout> layout;
  int laid_width = kNotLaid;  // the line width of the lines the layout holds now; -1: unbounded
  qreal natural = 0, height = 0;  // their widest line and their height
  // The text on one line at any width: measured once per text and font.
  std::optional<QSize> line;
  // The latest wrapped measure: its width, its widest line and its height. Greedy breaking puts
  // the same words on each line for every width from the widest line up to the measured width.
  int measured_width = -1, widest_line = 0, measured_height = 0;

  static constexpr int kNotLaid = -2;
  void reset(QString next) {
    text = std::move(next);
    layout.reset();
    laid_width = kNotLaid;
    line.reset();
    measured_width = -1;
  }
};

struct CardBlock::Placed {
  int width = -1;
  int height = 0;
  std::vector<QRect> texts;  // one per text, in texts_' order
  QRect heading;
  QRect chips;  // the translations row
  std::vector<QRect> chip_boxes;
  QRect definitions;
  std::vector<QRect> rows;
  std::vector<QRect> bullets;
};

namespace {

class CardPartAccessible;

// The card's node: a grouping whose children are the card's parts. The parts' nodes are made
// once per index (a block keeps its shape for life) and read the parts at the block's width now.
class CardAccessible final : public QAccessibleWidget {
 public:
  explicit CardAccessible(CardBlock* block) : QAccessibleWidget(block, QAccessible::Grouping), block_(block) {}
  ~CardAccessible() override {
    for (QAccessible::Id id : ids_) {
      if (id != 0) QAccessible::deleteAccessibleInterface(id);
    }
  }

  [[nodiscard]] CardBlock* block() const { return block_; }
  [[nodiscard]] std::vector<CardPart> parts() const { return block_ ? block_->parts() : std::vector<CardPart>{}; }

  // The children of part `parent` (-1: of the card), as indices into parts().
  [[nodiscard]] static std::vector<int> children_of(const std::vector<CardPart>& parts, int parent) {
    std::vector<int> children;
    const int depth = parent < 0 ? 0 : parts[std::size_t(parent)].depth + 1;
    for (int i = parent + 1; i < static_cast<int>(parts.size()); ++i) {
      const int d = parts[std::size_t(i)].depth;
      if (d < depth) break;
      if (d == depth) children.push_back(i);
    }
    return children;
  }
  [[nodiscard]] static int parent_of(const std::vector<CardPart>& parts, int index) {
    const int depth = parts[std::size_t(index)].depth;
    for (int i = index - 1; i >= 0; --i) {
      if (parts[std::size_t(i)].depth == depth - 1) return i;
    }
    return -1;
  }

  int childCount() const override { return static_cast<int>(children_of(parts(), -1).size()); }
  QAccessibleInterface* child(int index) const override {
    const auto children = children_of(parts(), -1);
    if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
    return node(children[std::size_t(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i) {
      QAccessibleInterface* candidate = child(i);
      if (candidate != nullptr && candidate->rect().contains(x, y)) return candidate;
    }
    return nullptr;
  }

  [[nodiscard]] QAccessibleInterface* node(int index) const;

 private:
  QPointer<CardBlock> block_;
  mutable std::vector<QAccessible::Id> ids_;
};

class CardPartAccessible final : public QAccessibleInterface {
 public:
  CardPartAccessible(const CardAccessible* card, int index) : card_(card), index_(index) {}

  [[nodiscard]] std::optional<CardPart> part() const {
    auto parts = card_->parts();
    if (index_ >= static_cast<int>(parts.size())) return std::nullopt;
    return std::move(parts[std::size_t(index_)]);
  }
  [[nodiscard]] int index() const { return index_; }

  bool isValid() const override { return card_->block() != nullptr && part().has_value(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return card_->window(); }
  QAccessibleInterface* parent() const override {
    const auto parts = card_->parts();
    if (index_ >= static_cast<int>(parts.size())) return nullptr;
    const int up = CardAccessible::parent_of(parts, index_);
    return up < 0 ? const_cast<CardAccessible*>(card_) : card_->node(up);
  }
  int childCount() const override {
    const auto parts = card_->parts();
    return index_ < static_cast<int>(parts.size()) ? static_cast<int>(CardAccessible::children_of(parts, index_).size())
                                                   : 0;
  }
  QAccessibleInterface* child(int index) const override {
    const auto parts = card_->parts();
    if (index_ >= static_cast<int>(parts.size())) return nullptr;
    const auto children = CardAccessible::children_of(parts, index_);
    if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
    return card_->node(children[std::size_t(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* other = dynamic_cast<const CardPartAccessible*>(child);
    if (other == nullptr) return -1;
    const auto parts = card_->parts();
    if (index_ >= static_cast<int>(parts.size())) return -1;
    const auto children = CardAccessible::children_of(parts, index_);
    const auto found = std::find(children.begin(), children.end(), other->index_);
    return found == children.end() ? -1 : static_cast<int>(found - children.begin());
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i) {
      QAccessibleInterface* candidate = child(i);
      if (candidate != nullptr && candidate->rect().contains(x, y)) return candidate;
    }
    return nullptr;
  }
  QString text(QAccessible::Text t) const override {
    const auto p = part();
    if (!p) return {};
    if (t == kElementIdText) return QString::fromStdString(p->id);
    return t == QAccessible::Name ? p->name : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const auto p = part();
    CardBlock* block = card_->block();
    if (!p || block == nullptr) return {};
    return {block->mapToGlobal(p->rect.topLeft()), p->rect.size()};
  }
  QAccessible::Role role() const override {
    const auto p = part();
    return p ? p->role : QAccessible::NoRole;
  }
  QAccessible::State state() const override {
    QAccessible::State state;
    const auto p = part();
    CardBlock* block = card_->block();
    if (!p || block == nullptr) {
      state.invalid = true;
      return state;
    }
    state.invisible = !block->isVisible();
    state.offscreen = !block->visibleRegion().boundingRect().intersects(p->rect);
    return state;
  }

 private:
  const CardAccessible* card_;
  int index_;
};

int CardAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* part = dynamic_cast<const CardPartAccessible*>(child);
  if (part == nullptr) return -1;
  const auto children = children_of(parts(), -1);
  const auto found = std::find(children.begin(), children.end(), part->index());
  return found == children.end() ? -1 : static_cast<int>(found - children.begin());
}

QAccessibleInterface* CardAccessible::node(int index) const {
  if (index < 0) return nullptr;
  if (ids_.size() <= std::size_t(index)) ids_.resize(std::size_t(index) + 1, 0);
  QAccessible::Id& id = ids_[std::size_t(index)];
  if (id == 0) id = QAccessible::registerAccessibleInterface(new CardPartAccessible(this, index));
  return QAccessible::accessibleInterface(id);
}

QAccessibleInterface* card_block_factory(const QString&, QObject* object) {
  if (auto* block = dynamic_cast<CardBlock*>(object)) return new CardAccessible(block);
  return nullptr;
}

}  // namespace

CardBlock::CardBlock(std::string_view prefix, DictionaryCard card, bool separator, UiContext& ui)
    : base_(std::string(prefix) + "-dictionary-card-" + element_id_slug(card.dictionary_id)),
      prefix_(prefix),
      card_(std::move(card)),
      ui_(ui) {
  static const bool factory_installed = [] {
    QAccessible::installFactory(card_block_factory);
    return true;
  }();
  (void)factory_installed;
  setObjectName(QString::fromStdString(base_));
  setAccessibleName(qstr("Dictionary card: " + card_.title));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // An unavailable card takes the muted colour as its text colour, which its texts without a
  // colour of their own (the headword, the reason) follow; a separator is the top border.
  BoxStyle style;
  if (separator) {
    style.border = role(kBorder);
    style.border_sides = BorderSides::Top;
  }
  if (card_.status == DictionaryCardStatus::Unavailable) style.text = role(kMutedForeground);
  if (style.border || style.text) paint(this, ui_, style);
  if (separator) {
    QMargins margins = contentsMargins();
    margins.setTop(margins.top() + kSeparatorPadding);
    setContentsMargins(margins);
  }
  build_texts();
}

CardBlock::~CardBlock() = default;

void CardBlock::build_texts() {
  using Face = Text::Face;
  const auto add = [this](QString text, Face face, bool muted, bool wrap = false, bool elide = false,
                          int alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto t = std::make_unique<Text>();
    t->text = std::move(text);
    t->face = face;
    t->muted = muted;
    t->wrap = wrap;
    t->elide = elide;
    t->alignment = alignment;
    texts_.push_back(std::move(t));
  };
  texts_.clear();
  add(qstr(card_.headword), Face::Headword, false);
  texts_.back()->break_words = true;
  add(QStringLiteral("·"), Face::Inherited, true);
  add(qstr(upper_ascii(card_.title)), Face::Title, true, false, true);
  const bool unavailable = card_.status == DictionaryCardStatus::Unavailable;
  add(unavailable && card_.reason ? qstr(*card_.reason) : QString(), Face::Body, false, true);
  if (!unavailable) {
    for (const std::string& translation : card_.translations) add(qstr(translation), Face::Chip, false);
    for (const std::string& definition : card_.definitions)
      add(qstr(definition), Face::Body, true, true, false, Qt::AlignLeft | Qt::AlignTop);
  }
  placed_.reset();
  heights_.clear();
}

void CardBlock::set_card(DictionaryCard card) {
  const bool unavailable = card.status == DictionaryCardStatus::Unavailable;
  const auto set = [&](std::size_t index, const std::string& text) {
    const QString next = qstr(text);
    if (texts_[index]->text != next) texts_[index]->reset(next);
  };
  set(0, card.headword);
  if (unavailable && card.reason) set(3, *card.reason);
  if (!unavailable) {
    std::size_t at = 4;
    for (const std::string& translation : card.translations) set(at++, translation);
    for (const std::string& definition : card.definitions) set(at++, definition);
  }
  card_ = std::move(card);
  placed_.reset();
  heights_.clear();
  updateGeometry();
  update();
}

// Breaks the text into lines as a label's text is broken when it is measured and drawn: the
// font's leading between lines, each line on a whole pixel, a line width of `width` when it
// wraps (unbounded otherwise, or with `width` -1).
void CardBlock::lay(Text& text, int width) const {
  if (!text.wrap && !text.break_words) width = -1;
  if (text.layout != nullptr && text.laid_width == width) return;
  const Face& face = face_of(text);
  const QFont& font = face.font;
  if (text.layout == nullptr) {
    QString shown = text.text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.layout = std::make_unique<QTextLayout>(shown, font);
    text.layout->setCacheEnabled(true);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(text.break_words ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                        : text.wrap       ? QTextOption::WordWrap
                                                          : QTextOption::ManualWrap);
    if (!text.wrap) option.setFlags(QTextOption::IncludeTrailingSpaces);
    text.layout->setTextOption(option);
  }
  const qreal leading = face.leading;
  const qreal line_width = width < 0 ? qreal(0x01000000) : qreal(width);
  qreal height = -leading, natural = 0;
  text.layout->beginLayout();
  for (QTextLine line = text.layout->createLine(); line.isValid(); line = text.layout->createLine()) {
    line.setLineWidth(line_width);
    height = std::ceil(height + leading);
    line.setPosition(QPointF(0, height));
    height += line.height();
    natural = std::max(natural, line.naturalTextWidth());
  }
  text.layout->endLayout();
  text.laid_width = width;
  text.natural = natural;
  text.height = height;
  ++measures_;
}

const CardBlock::Face& CardBlock::face_of(const Text& text) const {
  auto& face = faces_[static_cast<std::size_t>(text.face)];
  if (!face) {
    // The block's font with the size and weight the design gives the text (as its label's font
    // took only those two from its own and the rest from its parent).
    QFont font = this->font();
    const auto set = [&](double size_px, std::optional<int> weight) {
      font.setPixelSize(px(size_px));
      if (weight) font.setWeight(static_cast<QFont::Weight>(*weight));
    };
    switch (text.face) {
      case Text::Face::Inherited: break;
      case Text::Face::Headword: set(18, 600); break;
      case Text::Face::Title: set(ui_.rem(0.75), 600); break;
      case Text::Face::Body: set(ui_.rem(0.875), std::nullopt); break;
      case Text::Face::Chip: set(ui_.rem(0.875), 500); break;
    }
    face = Face{font, QFontMetricsF(font).leading(), QFontMetrics(font).lineSpacing()};
  }
  return *face;
}

QSize CardBlock::line_size(Text& text) const {
  if (!text.line) {
    lay(text, -1);
    QSize size(static_cast<int>(std::ceil(text.natural)), static_cast<int>(std::ceil(text.height)));
    if (text.elide) {
      // Clamped to one line, as its label was.
      size.setHeight(std::min(size.height(), face_of(text).line_spacing));
    }
    text.line = size;
  }
  return *text.line;
}

int CardBlock::wrapped_height(Text& text, int width) const {
  if (text.text.isEmpty()) return 0;
  // Fits on one line: the same lines at every width it fits in.
  const QSize line = line_size(text);
  if (width >= line.width()) return line.height();
  if (text.measured_width >= 0 && width <= text.measured_width && width >= text.widest_line)
    return text.measured_height;
  lay(text, std::max(width, 0));
  text.measured_width = width;
  text.widest_line = static_cast<int>(std::ceil(text.natural));
  text.measured_height = static_cast<int>(std::ceil(text.height));
  return text.measured_height;
}

// Draws the text in `rect` as a label draws its text there: vertically centred when its
// alignment says so, clipped to the rectangle when it does not fit.
void CardBlock::draw(QPainter& painter, Text& text, const QRect& rect) const {
  if (text.elide && line_size(text).width() > rect.width()) {
    const QFont& font = face_of(text).font;
    const QString shown = QFontMetrics(font).elidedText(text.text, Qt::ElideRight, rect.width());
    painter.setFont(font);
    painter.drawText(rect, text.alignment | Qt::TextSingleLine, shown);
    return;
  }
  // A text that breaks only where it does not fit keeps its one line where it does.
  lay(text, text.break_words && line_size(text).width() <= rect.width() ? -1 : rect.width());
  const qreal top = (text.alignment & Qt::AlignVCenter) ? (rect.height() - text.height) / 2 : 0;
  const bool clip = text.height > rect.height() || text.natural > rect.width();
  if (clip) {
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
  }
  text.layout->draw(&painter, QPointF(rect.x(), rect.y() + top));
  if (clip) painter.restore();
}

int CardBlock::place(int width, Placed* placed) const {
  const QMargins margins = contentsMargins();
  const int left = margins.left();
  const int inner = std::max(0, width - margins.left() - margins.right());
  int y = margins.top();
  if (placed != nullptr) {
    placed->width = width;
    placed->texts.assign(texts_.size(), QRect());
    placed->chip_boxes.clear();
    placed->rows.clear();
    placed->bullets.clear();
  }
  const auto put = [&](std::size_t index, const QRect& rect) {
    if (placed != nullptr) placed->texts[index] = rect;
  };

  // The heading row: headword and dot at their own widths, the title in what is left (cut with
  // "…"); each centred in the row's height. A headword wider than the card goes on over lines,
  // broken where it reaches the edge, and the dot and the title follow on the line below.
  const QSize headword = line_size(*texts_[0]);
  const QSize dot = line_size(*texts_[1]);
  const QSize title = line_size(*texts_[2]);
  {
    const int heading_top = y;
    int x = left;
    int heading_height = std::max({headword.height(), dot.height(), title.height()});
    if (headword.width() > inner) {
      const int broken = wrapped_height(*texts_[0], inner);
      put(0, QRect(left, y, inner, broken));
      y += broken;
      heading_height = std::max(dot.height(), title.height());
    } else {
      put(0, QRect(x, y + (heading_height - headword.height()) / 2, headword.width(), headword.height()));
      x += headword.width() + kHeadingGap;
    }
    put(1, QRect(x, y + (heading_height - dot.height()) / 2, dot.width(), dot.height()));
    x += dot.width() + kHeadingGap;
    put(2, QRect(x, y + (heading_height - title.height()) / 2, std::max(0, left + inner - x), title.height()));
    y += heading_height;
    if (placed != nullptr) placed->heading = QRect(left, heading_top, inner, y - heading_top);
  }

  if (card_.status == DictionaryCardStatus::Unavailable) {
    if (!texts_[3]->text.isEmpty()) {
      y += kColumnGap;
      const int height = wrapped_height(*texts_[3], inner);
      put(3, QRect(left, y, inner, height));
      y += height;
    }
    return y + margins.bottom();
  }

  std::size_t at = 4;
  if (!card_.translations.empty()) {
    // Chips flow left to right and go on to the next line when the next one does not fit.
    y += kColumnGap;
    const int top = y;
    int x = left;
    int line_height = 0;
    for (std::size_t i = 0; i < card_.translations.size(); ++i, ++at) {
      const QSize text = line_size(*texts_[at]);
      const QSize box(text.width() + 2 * (kChipPaddingX + 1), text.height() + 2 * (kChipPaddingY + 1));
      if (x > left && x + box.width() > left + inner) {
        y += line_height + kChipGap;
        x = left;
        line_height = 0;
      }
      if (placed != nullptr) {
        placed->chip_boxes.emplace_back(QPoint(x, y), box);
        put(at, QRect(x + kChipPaddingX + 1, y + kChipPaddingY + 1, text.width(), text.height()));
      }
      x += box.width() + kChipGap;
      line_height = std::max(line_height, box.height());
    }
    y += line_height;
    if (placed != nullptr) placed->chips = QRect(left, top, inner, y - top);
  }
  if (!card_.definitions.empty()) {
    // Rows of a dot in the middle of the first line and the text beside it, as tall as the text.
    y += kColumnGap;
    const int top = y;
    const int text_width = std::max(0, inner - kBulletSize - kBulletGap);
    for (std::size_t i = 0; i < card_.definitions.size(); ++i, ++at) {
      if (i > 0) y += kRowGap;
      const int text_height = wrapped_height(*texts_[at], text_width);
      const int row_height = std::max(text_height, kBulletTop + kBulletSize);
      if (placed != nullptr) {
        placed->rows.emplace_back(left, y, inner, row_height);
        placed->bullets.emplace_back(left, y + kBulletTop, kBulletSize, kBulletSize);
        put(at, QRect(left + kBulletSize + kBulletGap, y, text_width, row_height));
      }
      y += row_height;
    }
    if (placed != nullptr) placed->definitions = QRect(left, top, inner, y - top);
  }
  return y + margins.bottom();
}

const CardBlock::Placed& CardBlock::placed_at(int width) const {
  if (placed_ == nullptr || placed_->width != width) {
    if (placed_ == nullptr) placed_ = std::make_unique<Placed>();
    placed_->height = place(width, placed_.get());
  }
  return *placed_;
}

int CardBlock::heightForWidth(int width) const {
  for (const auto& [known, height] : heights_) {
    if (known == width) return height;
  }
  const int height = placed_ != nullptr && placed_->width == width ? placed_->height : place(width, nullptr);
  constexpr std::size_t kWidthsKept = 8;
  if (heights_.size() == kWidthsKept) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

QSize CardBlock::sizeHint() const {
  const QSize minimum = minimumSizeHint();
  return {minimum.width(), heightForWidth(std::max(minimum.width(), width()))};
}

QSize CardBlock::minimumSizeHint() const {
  // The dot never shrinks, nor does a chip; wrapped texts and the title do, and so does a headword
  // wider than the card, which goes on over lines.
  const QMargins margins = contentsMargins();
  int widest = line_size(*texts_[1]).width() + kHeadingGap;
  if (card_.status != DictionaryCardStatus::Unavailable) {
    for (std::size_t i = 0; i < card_.translations.size(); ++i)
      widest = std::max(widest, line_size(*texts_[4 + i]).width() + 2 * (kChipPaddingX + 1));
  }
  return {widest + margins.left() + margins.right(), 0};
}

void CardBlock::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    for (auto& face : faces_) face.reset();
    for (auto& text : texts_) text->reset(text->text);
    placed_.reset();
    heights_.clear();
    updateGeometry();
  }
}

void CardBlock::paintEvent(QPaintEvent* event) {
  // The separator line is drawn under this by the box painter (the block's style).
  const Placed& placed = placed_at(width());
  QPainter painter(this);
  const QRect dirty = event->rect();
  const QColor text_colour = palette().color(foregroundRole());
  const QColor muted = resolve(ui_, role(kMutedForeground));
  for (const QRect& box : placed.chip_boxes) {
    if (box.intersects(dirty)) draw_box(painter, box, chip_style(), *this, ui_);
  }
  for (const QRect& bullet : placed.bullets) {
    if (bullet.intersects(dirty)) draw_box(painter, bullet, bullet_style(), *this, ui_);
  }
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    const Text& text = *texts_[i];
    const QRect& rect = placed.texts[i];
    if (text.text.isEmpty() || rect.isEmpty() || !rect.intersects(dirty)) continue;
    painter.setPen(text.muted ? muted : text_colour);
    draw(painter, *texts_[i], rect);
  }
}

std::vector<CardPart> CardBlock::parts() const {
  const Placed& placed = placed_at(width());
  std::vector<CardPart> parts;
  const auto text_part = [&](std::string id, QString name, std::size_t index, int depth) {
    parts.push_back({std::move(id), std::move(name), texts_[index]->text, QAccessible::StaticText, placed.texts[index],
                     depth});
  };
  parts.push_back({base_ + "-heading", qstr(card_.title + " dictionary heading"), {}, QAccessible::Grouping,
                   placed.heading, 0});
  text_part(base_ + "-headword", qstr(card_.headword), 0, 1);
  text_part(base_ + "-heading-separator", QStringLiteral("Dictionary heading separator"), 1, 1);
  text_part(base_ + "-title", qstr(card_.title), 2, 1);
  if (card_.status == DictionaryCardStatus::Unavailable) {
    if (card_.reason) text_part(base_ + "-reason", qstr(*card_.reason), 3, 0);
    return parts;
  }
  std::size_t at = 4;
  if (!card_.translations.empty()) {
    parts.push_back({base_ + "-translations", qstr(card_.title + " translations"), {}, QAccessible::Grouping,
                     placed.chips, 0});
    for (std::size_t i = 0; i < card_.translations.size(); ++i, ++at) {
      const std::string& translation = card_.translations[i];
      parts.push_back({prefix_ + "-dictionary-card-" + translation + "-translation", qstr(translation),
                       texts_[at]->text, QAccessible::StaticText,
                       i < placed.chip_boxes.size() ? placed.chip_boxes[i] : QRect(), 1});
    }
  }
  if (!card_.definitions.empty()) {
    parts.push_back({base_ + "-definitions", qstr(card_.title + " definitions"), {}, QAccessible::List,
                     placed.definitions, 0});
    for (std::size_t i = 0; i < card_.definitions.size(); ++i, ++at) {
      const std::string n = std::to_string(i);
      parts.push_back({base_ + "-definition-row-" + n, qstr(card_.definitions[i]), {}, QAccessible::ListItem,
                       i < placed.rows.size() ? placed.rows[i] : QRect(), 1});
      text_part(base_ + "-definition-text-" + n, qstr(card_.definitions[i]), at, 2);
    }
  }
  return parts;
}

std::string accessible_card_part_id(QAccessibleInterface* node) {
  if (dynamic_cast<CardPartAccessible*>(node) == nullptr) return {};
  return node->text(kElementIdText).toStdString();
}

std::optional<CardPart> find_card_part(const QWidget* root, std::string_view id) {
  if (root == nullptr) return std::nullopt;
  // CardBlock has no meta object of its own: findChildren<CardBlock*> would take any widget.
  std::vector<const QWidget*> widgets{root};
  for (const QWidget* widget : root->findChildren<QWidget*>()) widgets.push_back(widget);
  for (const QWidget* widget : widgets) {
    const auto* block = dynamic_cast<const CardBlock*>(widget);
    if (block == nullptr) continue;
    for (CardPart& part : block->parts()) {
      if (part.id == id) return std::move(part);
    }
  }
  return std::nullopt;
}

}  // namespace qm::ui
