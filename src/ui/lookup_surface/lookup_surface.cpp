#include "ui/lookup_surface/lookup_surface.h"

#include <algorithm>

#include <QtCore/QTimer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPaintEvent>
#include <QtGui/QTextLayout>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolButton>

#include "ui/design/controls.h"
#include "ui/lookup_surface/card_block.h"
#include "ui/design/frames.h"
#include "ui/design/overlay.h"
#include "ui/design/primitives.h"
#include "ui/element_id.h"
#include "ui/icons.h"
#include "ui/design/painted.h"
#include "ui/widgets.h"
#include "qm/text.h"

namespace qm::ui {

using namespace qm::ui::design;
using dictionary::DictionaryCard;
using dictionary::DictionaryCardStatus;

namespace {

std::string id_of(std::string_view prefix, std::string_view rest) { return std::string(prefix) + "-" + std::string(rest); }

QToolButton* ghost_icon_button(std::string_view id, AppIcon icon, std::string_view label, UiContext& ui) {
  auto* button = new QToolButton();
  set_id_and_label(button, id, label);
  button->setToolTip(qstr(label));
  button->setFixedSize(px(24), px(24));
  button->setIconSize(QSize(px(14), px(14)));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setIcon(theme_icon(icon, role(kForeground), ui));
  paint(button, ui, {.radius = 6, .hover_fill = role(kAccent)});
  return button;
}

QFrame* separated(QFrame* block, bool separator, UiContext& ui) {
  if (separator) {
    block->layout()->setContentsMargins(0, px(12), 0, 0);
    paint(block, ui, {.border = role(kBorder), .border_sides = BorderSides::Top});
  }
  return block;
}

}  // namespace

namespace {

QWidget* miss_summary(std::string_view prefix, const std::vector<const DictionaryCard*>& misses, bool separator,
                      UiContext& ui) {
  QFrame* summary = make_box(Axis::Column, 4);
  set_id_and_label(summary, id_of(prefix, "dictionary-miss-summary"), "Dictionaries without results");
  separated(summary, separator, ui);
  const std::string title_text = misses.size() == 1 ? "No match in " + misses.front()->title
                                                    : "No results in " + std::to_string(misses.size()) + " dictionaries";
  const TextStyle small{.size_px = ui.rem(0.75), .line_height = 1.35, .color = role(kMutedForeground)};
  TextStyle title_style = small;
  title_style.weight = 500;
  auto* title = make_text(title_text, title_style, ui);
  set_id_and_label(title, id_of(prefix, "dictionary-miss-summary-title"), title_text);
  add_child(summary, title);
  if (misses.size() > 1) {
    for (const DictionaryCard* card : misses) {
      auto* line = make_text(card->title, small, ui);
      set_id_and_label(line, id_of(prefix, "dictionary-miss-summary-" + element_id_slug(card->dictionary_id)),
                       card->title);
      add_child(summary, line);
    }
  }
  return summary;
}

}  // namespace

// A word-wrapped field of the AI answer, which streams in a token at a time. A QLabel lays its
// whole text out four times per change (size hint, minimum size, height for the width, paint),
// and each change asks every layout up to the window for a new pass. This field lays its text
// out once per change, at the width its column gives it, to know its height and which lines
// changed; it asks for a new layout pass only when its height (its line count) changes, and a
// token that only lengthens the last line repaints that line. It is a plain widget without a
// layout holding the label with the field's id and text at the holder's size: a label's text
// change then reaches no layout, and the column lays out the holder, whose width never depends
// on the text. It draws as a word-wrapped QLabel does, except that a word wider than the column
// goes on over lines instead of being cut at the edge.
class StreamedField final : public QWidget {
 public:
  StreamedField(std::string_view text, const TextStyle& style, UiContext& ui) : label_(new QLabel(this)) {
    label_->setTextFormat(Qt::PlainText);
    label_->installEventFilter(this);
    if (style.size_px || style.weight) {
      QFont font;  // only the attributes set here; the rest is inherited, as make_text does
      if (style.size_px) font.setPixelSize(px(*style.size_px));
      if (style.weight) font.setWeight(static_cast<QFont::Weight>(*style.weight));
      setFont(font);
    }
    if (style.color) paint(label_, ui, Paint{.text = style.color});
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    label_->setText(qstr(text));
  }

  [[nodiscard]] QLabel* label() const { return label_; }

  void set_text(const QString& text) {
    if (label_->text() == text) return;
    const std::vector<Line> before = lines_;
    const int height_before = text_height_;
    // The label's own repaint would cover all of it; only the lines that changed are repainted.
    const bool updates_were_off = label_->testAttribute(Qt::WA_UpdatesDisabled);
    label_->setAttribute(Qt::WA_UpdatesDisabled, true);
    label_->setText(text);
    label_->setAttribute(Qt::WA_UpdatesDisabled, updates_were_off);
    if (width_ < 0) return;
    lay_out(width_);
    if (text_height_ != height_before) {
      updateGeometry();
      label_->update();
      return;
    }
    std::size_t first = 0;
    while (first < before.size() && first < lines_.size() && before[first].text == lines_[first].text) ++first;
    if (first >= lines_.size() && first >= before.size()) return;
    // From a pixel above the first changed line, for glyphs that reach past their line's top.
    const int top = first < lines_.size() ? std::max(0, static_cast<int>(std::floor(lines_[first].top)) - 1) : 0;
    label_->update(QRect(0, top, label_->width(), label_->height() - top));
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (width != width_) const_cast<StreamedField*>(this)->lay_out(width);
    return text_height_;
  }
  QSize sizeHint() const override { return {std::max(width_, 0), text_height_}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (width() != width_) lay_out(width());
    // Fixed, so that the label's own geometry updates on a text change reach nothing.
    label_->setFixedSize(size());
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && width_ >= 0) {
      lay_out(width_);
      updateGeometry();
    }
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != label_ || event->type() != QEvent::Paint) return QWidget::eventFilter(watched, event);
    // Drawn as a word-wrapped label draws its text, clipped to what changed.
    QPainter painter(label_);
    painter.setClipRect(static_cast<QPaintEvent*>(event)->rect());
    if (broken_) {
      // A word wider than the column, which a label would cut at its edge, goes on over lines.
      painter.setPen(label_->palette().color(label_->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                             label_->foregroundRole()));
      broken_->draw(&painter, label_->contentsRect().topLeft());
      return true;
    }
    QStyleOption option;
    option.initFrom(label_);
    label_->style()->drawItemText(&painter, label_->contentsRect(),
                                  Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextForceLeftToRight,
                                  option.palette, label_->isEnabled(), label_->text(), label_->foregroundRole());
    return true;
  }

 private:
  struct Line {
    qreal top = 0;
    QString text;
  };

  // Lays the text out at `width` as a word-wrapped label does: the font's leading between lines,
  // a new line at each line break. Where a word is wider than `width`, which a label would cut at
  // its edge, it is laid out again with such words broken where they reach the edge, and that
  // layout is kept to be drawn.
  void lay_out(int width) {
    QString text = label_->text();
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, label_->font());
    if (lay_out(layout, width, QTextOption::WordWrap)) {
      broken_.reset();
    } else {
      broken_ = std::make_unique<QTextLayout>(text, label_->font());
      (void)lay_out(*broken_, width, QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    width_ = width;
  }
  // Whether every line fits in `width`.
  bool lay_out(QTextLayout& layout, int width, QTextOption::WrapMode wrap) {
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(label_->font()).leading();
    qreal height = -leading;
    bool fits = true;
    lines_.clear();
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      height += leading;
      line.setPosition(QPointF(0, height));
      lines_.push_back({height, layout.text().sliced(line.textStart(), line.textLength())});
      height += line.height();
      fits = fits && line.naturalTextWidth() <= width;
    }
    layout.endLayout();
    text_height_ = static_cast<int>(std::ceil(std::max<qreal>(height, 0)));
    return fits;
  }

  QLabel* label_;
  std::vector<Line> lines_;
  std::unique_ptr<QTextLayout> broken_;  // set while a word is wider than the width
  int width_ = -1;
  int text_height_ = 0;
};

QAbstractButton* overlay_dismiss_button(UiContext& ui) {
  return ghost_icon_button("dismiss-lookup-overlay", AppIcon::X, "Dismiss overlay", ui);
}

QAbstractButton* overlay_copy_button(bool copied, UiContext& ui) {
  return ghost_icon_button("copy-lookup-result", copied ? AppIcon::Check : AppIcon::Copy,
                           copied ? "Copied" : "Copy result", ui);
}

QAbstractButton* overlay_retry_button(UiContext& ui) {
  return ghost_icon_button("retry-lookup", AppIcon::ArrowClockwise, "Retry lookup", ui);
}

QAbstractButton* overlay_ask_ai_button(UiContext& ui) {
  QPushButton* button = text_button("ask-ai-about-screen", "Ask AI about screen", "Ask AI about screen", ui);
  button->setToolTip("Ask AI about screen");
  button->setFocusPolicy(Qt::NoFocus);
  set_button_icon(button, AppIcon::Sparkle, ui);
  return button;
}

QAbstractButton* overlay_sign_in_button(UiContext& ui) {
  auto* button = new QPushButton("Sign in");
  set_id_and_label(button, "lookup-ai-sign-in", "Sign in to use AI Context");
  button->setToolTip("Sign in to use AI Context");
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  QFont font = button->font();
  font.setWeight(QFont::Medium);
  button->setFont(font);
  paint(button, ui, {.fill = role("primary.background"), .text = role("primary.foreground"), .radius = 6,
                     .padding = Edges::symmetric(12, 4)});
  return button;
}

QWidget* render_overlay_loading_status_line(std::string_view prefix, std::string_view id, std::string_view text,
                                            UiContext& ui) {
  QFrame* row = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  set_id_and_label(row, id_of(prefix, id), text);
  set_fill(row);
  add_child(row, new Spinner(role(kMutedForeground), {.size_px = 14}, ui));
  add_child(row, make_text(text, {.size_px = ui.rem(0.875), .color = role(kMutedForeground), .fill = true}, ui));
  return row;
}

namespace {

// `height_budget` > 0: once the blocks built reach that height at `width`, the drawn cards after
// them are left out and their indices put in `deferred`; the miss summary is built all the same.
QWidget* dictionary_cards_section(std::string_view prefix, const std::vector<DictionaryCard>& cards, UiContext& ui,
                                  std::vector<CardBlock*>* blocks, int height_budget = 0, int width = 0,
                                  std::vector<std::size_t>* deferred = nullptr) {
  if (cards.empty()) {
    auto* pending = new QWidget;
    set_id_and_label(pending, id_of(prefix, "lookup-dictionary-cards"), "Dictionary cards pending");
    pending->setFixedHeight(0);
    return pending;
  }
  QFrame* section = make_box(Axis::Column, 12);
  set_id_and_label(section, id_of(prefix, "lookup-dictionary-cards"), "Dictionary cards");
  // Cards built on later turns go below the ones shown: the section grows downwards without
  // the cards above being painted again.
  section->setAttribute(Qt::WA_StaticContents);
  std::vector<const DictionaryCard*> misses;
  bool drawn = false;
  int used = 0;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const DictionaryCard& card = cards[i];
    if (card.status == DictionaryCardStatus::NotFound) {
      misses.push_back(&card);
      continue;
    }
    if (deferred != nullptr && height_budget > 0 && used >= height_budget) {
      deferred->push_back(i);
      continue;
    }
    auto* block = new CardBlock(prefix, card, drawn, ui);
    if (blocks != nullptr) blocks->push_back(block);
    add_child(section, block);
    if (height_budget > 0) used += block->heightForWidth(width) + px(12);
    drawn = true;
  }
  if (!misses.empty()) add_child(section, miss_summary(prefix, misses, drawn, ui));
  return section;
}

}  // namespace

QWidget* render_dictionary_cards(std::string_view prefix, const std::vector<DictionaryCard>& cards, UiContext& ui) {
  return dictionary_cards_section(prefix, cards, ui, nullptr);
}

QWidget* overlay_header_spacer(std::string_view prefix) {
  auto* spacer = new QWidget;
  set_id(spacer, id_of(prefix, "overlay-header-spacer"));
  set_fill(spacer);
  return spacer;
}

namespace {

QAbstractButton* build(const std::function<QAbstractButton*()>& factory) { return factory ? factory() : nullptr; }


// Puts `next` at `index` of the container's layout, with the flex role add_child gives it. In a
// container on screen it shows on a later turn, as a layout shows what is added to a visible
// widget; show_now() shows it at once.
void insert_child(QWidget* container, int index, QWidget* next) {
  add_child(container, next);
  auto* layout = static_cast<QBoxLayout*>(container->layout());
  const int at = layout->indexOf(next);
  if (at != index) {
    const int stretch = layout->stretch(at);
    const Qt::Alignment alignment = layout->itemAt(at)->alignment();
    layout->removeWidget(next);
    layout->insertWidget(index, next, stretch, alignment);
  }
}

// Shows a part added to a widget on screen now, so that a layout pass run now counts it.
void show_now(QWidget* part) {
  if (part != nullptr && part->parentWidget() != nullptr && part->parentWidget()->isVisible() &&
      !part->testAttribute(Qt::WA_WState_ExplicitShowHide))
    part->show();
}

std::string translation_text(const lookup::LookupOverlayAiBlock& ai) {
  // The caret ends the explanation when there is one, else the translation.
  return *ai.translation + (ai.streaming && !ai.explanation ? std::string(kStreamingCaret) : std::string());
}

std::string explanation_text(const lookup::LookupOverlayAiBlock& ai) {
  return *ai.explanation + (ai.streaming ? std::string(kStreamingCaret) : std::string());
}

void set_text(QLabel* label, const std::string& text) {
  if (label == nullptr) return;
  const QString next = qstr(text);
  if (label->text() != next) label->setText(next);
}

void set_text(StreamedField* field, const std::string& text) {
  if (field != nullptr) field->set_text(qstr(text));
}

}  // namespace

LookupOverlaySurface::LookupOverlaySurface(std::string prefix, const lookup::LookupRun& run,
                                           LookupOverlaySurfaceButtons buttons, UiContext& ui)
    : prefix_(std::move(prefix)), buttons_(std::move(buttons)), ui_(ui) {
  const auto presentation = run.overlay_answer_presentation();
  // The three placeholders are swapped for the real blocks once the frame stands.
  auto* lead = new QWidget;
  auto* answer = presentation ? new QWidget : nullptr;
  QWidget* cards = dictionary_cards_section(prefix_, run.cards, ui_, &card_blocks_);
  for (const DictionaryCard& card : run.cards) card_shapes_.push_back(shape_of(card));
  shown_cards_ = run.cards;
  copied_ = run.copy_status.kind == lookup::LookupCopyStatus::Kind::Copied;
  LookupOverlaySurfaceControls controls;
  controls.copy = buttons_.copy ? buttons_.copy(copied_) : nullptr;
  controls.retry = build(buttons_.retry);
  controls.dismiss = build(buttons_.dismiss);
  copy_ = controls.copy;
  builds_.copy = 1;
  builds_.cards = 1;
  frame_ = render_lookup_overlay_frame(prefix_, lead, answer, cards, controls, ui_);
  header_ = lead->parentWidget();
  body_ = cards->parentWidget();
  actions_ = copy_ != nullptr ? copy_->parentWidget() : nullptr;
  scroll_ = lookup_overlay_scroll_area(frame_);
  cards_ = cards;
  lead_widget_ = lead;
  answer_ = answer;
  lead_ = {LeadKind::Spacer, "placeholder"};
  put_lead(lead_for(run, presentation));
  put_answer(presentation);
}

LookupOverlaySurface::~LookupOverlaySurface() = default;

LookupOverlaySurface::Lead LookupOverlaySurface::lead_for(
    const lookup::LookupRun& run, const std::optional<lookup::LookupOverlayAnswerPresentation>& presentation) {
  if (presentation && presentation->ai_block) return {LeadKind::AiContext, presentation->ai_block->headline};
  if (presentation && presentation->status_line) return {LeadKind::Status, std::string(*presentation->status_line)};
  // Without an AI block (AI Context off, signed out, the answer failed) the header names the
  // word that was read, so that a wrong pick can be told from a real miss.
  if (run.word() != nullptr && run.state == lookup::LookupRunState::AiDenied)
    return {LeadKind::Term, std::string(text::trim(run.display_term()))};
  return {LeadKind::Spacer, {}};
}

LookupOverlaySurface::AnswerShape LookupOverlaySurface::shape_of(
    const std::optional<lookup::LookupOverlayAnswerPresentation>& presentation) {
  AnswerShape shape;
  if (!presentation) return shape;
  shape.present = true;
  if (const auto& ai = presentation->ai_block) {
    shape.ai = true;
    shape.translation = ai->translation.has_value();
    shape.alternatives = ai->alternatives_line.has_value();
    shape.explanation = ai->explanation.has_value();
    shape.streaming_status = ai->streaming && !ai->translation && !ai->alternatives_line && !ai->explanation;
  } else {
    shape.message = presentation->message.has_value();
  }
  shape.ask_ai = presentation->offers_ask_ai;
  shape.sign_in = presentation->offers_sign_in;
  return shape;
}

void LookupOverlaySurface::update(const lookup::LookupRun& run, lookup::RunChange change) {
  using lookup::RunChange;
  const Builds before = builds_;
  if (has(change, RunChange::Copy)) put_copy(run.copy_status.kind == lookup::LookupCopyStatus::Kind::Copied);
  if (has(change, RunChange::Status | RunChange::Cards | RunChange::AiText)) {
    // The answer area depends on the state, the answer and whether there are cards at all.
    const auto presentation = run.overlay_answer_presentation();
    put_lead(lead_for(run, presentation));
    if (shape_of(presentation) != shape_)
      put_answer(presentation);
    else if (presentation)  // the same shape without an answer area has no texts to set
      set_answer_texts(*presentation);
  }
  if (has(change, RunChange::Cards)) put_cards(run.cards);
  // New cards (or cards brought to other words) are laid out here, with whatever else this
  // change rebuilt, before the window paints. Other changes keep their layout pass for a later
  // turn: a streamed token lays out only what it grew, and an answer block of a megabyte is laid
  // out in an event of its own rather than in the one that delivered it.
  const bool cards_changed = builds_.cards != before.cards || builds_.cards_in_place != before.cards_in_place;
  if (cards_changed && frame_->isVisible()) settle_content();
}

void LookupOverlaySurface::show_run(const lookup::LookupRun& run) {
  update(run, lookup::RunChange::All);
  if (QScrollArea* scroll = lookup_overlay_scroll_area(frame_)) scroll->verticalScrollBar()->setValue(0);
}

void LookupOverlaySurface::put_lead(const Lead& lead) {
  if (lead == lead_) return;
  if (lead.kind == lead_.kind && lead_label_ != nullptr) {
    set_text(lead_label_, lead.text);
    lead_widget_->setAccessibleName(qstr(lead.kind == LeadKind::AiContext ? "AI Context: " + lead.text
                                         : lead.kind == LeadKind::Term    ? "Recognised word: " + lead.text
                                                                          : lead.text));
    lead_ = lead;
    return;
  }
  QWidget* next = nullptr;
  lead_label_ = nullptr;
  switch (lead.kind) {
    case LeadKind::Spacer: next = overlay_header_spacer(prefix_); break;
    case LeadKind::Status:
      next = render_overlay_loading_status_line(prefix_, "lookup-loading-status", lead.text, ui_);
      lead_label_ = find_text_box(next);
      break;
    case LeadKind::AiContext: {
      auto* icon = icon_element(AppIcon::Sparkle, 14, role("primary.background"), ui_);
      QFrame* label = overlay_context_label(icon, lead.text, ui_);
      set_id_and_label(label, id_of(prefix_, "overlay-context-label"), "AI Context: " + lead.text);
      set_fill(label);
      lead_label_ = find_text_box(label);
      next = label;
      break;
    }
    case LeadKind::Term: {
      QFrame* label = overlay_context_label(nullptr, lead.text, ui_);
      set_id_and_label(label, id_of(prefix_, "overlay-term-label"), "Recognised word: " + lead.text);
      set_fill(label);
      lead_label_ = find_text_box(label);
      next = label;
      break;
    }
  }
  retire(lead_widget_);
  insert_child(header_, 0, next);
  lead_widget_ = next;
  lead_ = lead;
  ++builds_.lead;
}

void LookupOverlaySurface::put_answer(const std::optional<lookup::LookupOverlayAnswerPresentation>& presentation) {
  retire(answer_);
  answer_ = nullptr;
  labels_ = {};
  shape_ = shape_of(presentation);
  ++builds_.answer;
  if (!presentation) return;
  QFrame* block = make_box(Axis::Column, 8);
  set_id_and_label(block, id_of(prefix_, "lookup-answer-block"), "Lookup answer");
  if (const auto& ai = presentation->ai_block) {
    QFrame* fields = make_box(Axis::Column, 8);
    set_id_and_label(fields, id_of(prefix_, "lookup-ai-fields"), "AI Context answer");
    const auto field = [&](StreamedField*& slot, const std::string& text, const TextStyle& style, std::string_view id) {
      slot = new StreamedField(text, style, ui_);
      set_id(slot->label(), id_of(prefix_, id));
      add_child(fields, slot);
    };
    if (ai->translation)
      field(labels_.translation, translation_text(*ai), {.size_px = 22, .weight = 600, .line_height = 1.2},
            "lookup-ai-translation");
    if (ai->alternatives_line)
      field(labels_.alternatives, *ai->alternatives_line,
            {.size_px = ui_.rem(0.875), .line_height = 1.4, .color = role(kMutedForeground)}, "lookup-ai-alternatives");
    if (ai->explanation)
      field(labels_.explanation, explanation_text(*ai), {.size_px = 14, .line_height = 1.45}, "lookup-ai-explanation");
    if (shape_.streaming_status) {
      const std::string_view status = presentation->status_line ? *presentation->status_line : "AI is writing...";
      add_child(fields, render_overlay_loading_status_line(prefix_, "lookup-ai-streaming-status", status, ui_));
    }
    add_child(block, fields);
  } else if (presentation->message) {
    labels_.message = make_text(*presentation->message, {.size_px = 14, .line_height = 1.45}, ui_);
    set_id(labels_.message, id_of(prefix_, "lookup-body-text"));
    // The message may name a package to install ("tesseract-ocr-jpn"): never broken across lines.
    set_text_with_hyphenated_words_whole(labels_.message, *presentation->message);
    add_child(block, labels_.message);
  }
  const auto action_row = [&](std::string_view id, std::string_view label, QAbstractButton* button) {
    if (button == nullptr) return;
    QFrame* row = make_box(Axis::Row, 0, {0, 4, 0, 0});
    set_id_and_label(row, id_of(prefix_, id), label);
    add_child(row, button);
    add_child(block, row);
  };
  if (presentation->offers_ask_ai) action_row("direct-ai-action-row", "No-word AI action", build(buttons_.ask_ai));
  if (presentation->offers_sign_in) action_row("ai-sign-in-action-row", "AI sign-in action", build(buttons_.sign_in));
  insert_child(body_, 0, block);
  answer_ = block;
}

void LookupOverlaySurface::set_answer_texts(const lookup::LookupOverlayAnswerPresentation& presentation) {
  if (const auto& ai = presentation.ai_block) {
    if (ai->translation) set_text(labels_.translation, translation_text(*ai));
    if (ai->alternatives_line) set_text(labels_.alternatives, *ai->alternatives_line);
    if (ai->explanation) set_text(labels_.explanation, explanation_text(*ai));
  } else if (presentation.message) {
    if (labels_.message != nullptr) set_text_with_hyphenated_words_whole(labels_.message, *presentation.message);
  }
}

LookupOverlaySurface::CardShape LookupOverlaySurface::shape_of(const DictionaryCard& card) {
  return {card.dictionary_id, card.title, card.status, card.reason.has_value(), card.translations.size(),
          card.definitions.size()};
}

void LookupOverlaySurface::put_cards(const std::vector<DictionaryCard>& cards) {
  std::vector<CardShape> shapes;
  shapes.reserve(cards.size());
  for (const DictionaryCard& card : cards) shapes.push_back(shape_of(card));
  if (shapes == card_shapes_) {
    set_card_texts(cards);
    return;
  }
  deferred_.clear();
  if (deferred_timer_ != nullptr) deferred_timer_->stop();
  // On screen, the cards below the visible part are built on the next turns of the event loop,
  // after the window has painted the ones that show; hidden, the surface is built whole.
  int budget = 0, width = 0;
  if (frame_->isVisible() && scroll_ != nullptr) {
    budget = std::max(scroll_->viewport()->height(), 1);
    width = body_->width() > 0 ? body_->width() : scroll_->viewport()->width() - px(32);
  }
  std::vector<CardBlock*> blocks;
  QWidget* next = dictionary_cards_section(prefix_, cards, ui_, &blocks, budget, width, &deferred_);
  const auto* layout = static_cast<QBoxLayout*>(body_->layout());
  const int index = layout->indexOf(cards_);
  retire(cards_);
  insert_child(body_, index < 0 ? layout->count() : index, next);
  cards_ = next;
  card_blocks_ = std::move(blocks);
  card_shapes_ = std::move(shapes);
  shown_cards_ = cards;
  ++builds_.cards;
  if (!deferred_.empty()) {
    if (deferred_timer_ == nullptr) {
      deferred_timer_ = std::make_unique<QTimer>();
      deferred_timer_->setSingleShot(true);
      deferred_timer_->setInterval(0);
      QObject::connect(deferred_timer_.get(), &QTimer::timeout, [this] { build_deferred_cards(); });
    }
    deferred_section_ = cards_;
    deferred_timer_->start();
  }
}

// Lays the frame out now and brings the scroll bar to it, before anything paints. Left to the
// event loop, new cards are painted at the width the content had, then the scroll bar they call
// for appears a turn later, narrows the content and paints it all again.
void LookupOverlaySurface::settle_content() {
  for (QWidget* part : {lead_widget_, answer_, cards_}) show_now(part);
  // Outer layouts first: each sizes its children, whose own layouts then place theirs.
  if (frame_->layout() != nullptr) frame_->layout()->activate();
  for (QLayout* layout : frame_->findChildren<QLayout*>()) layout->activate();
  if (scroll_ != nullptr) {
    // The scroll area sizes its content and decides on its bar when it handles a layout request.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll_, &request);
  }
  // Every widget shown here (the new part, its children, the scroll bar) has asked for a paint
  // on a later turn. Taken now, they are part of the frame about to be painted; left, they would
  // arrive after it and paint the same pixels again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
}

// A few of the cards left below the visible part, per turn, so that a streamed token or a click
// waits for a few blocks at most. They go after the blocks already built, before the summary.
void LookupOverlaySurface::build_deferred_cards() {
  if (deferred_section_.isNull() || deferred_section_ != cards_) {
    deferred_.clear();
    return;
  }
  constexpr std::size_t kCardsPerTurn = 8;
  const std::size_t count = std::min(kCardsPerTurn, deferred_.size());
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t at = card_blocks_.size();
    auto* block = new CardBlock(prefix_, shown_cards_[deferred_[n]], true, ui_);
    // Placed where the section's layout puts it, below the last block, before it shows: a
    // widget shown at its first place (the section's top) would mark the cards there for a paint.
    if (at > 0) {
      const QRect above = card_blocks_.back()->geometry();
      block->setGeometry(above.x(), above.bottom() + 1 + px(12), above.width(), block->heightForWidth(above.width()));
    }
    card_blocks_.push_back(block);
    insert_child(cards_, static_cast<int>(at), block);
    show_now(block);
  }
  deferred_.erase(deferred_.begin(), deferred_.begin() + static_cast<std::ptrdiff_t>(count));
  if (!deferred_.empty()) deferred_timer_->start();
}

// The same dictionaries with the same number of senses: every block, the section and the miss
// summary (which shows only ids and titles) stay; only the words of the changed cards are set.
void LookupOverlaySurface::set_card_texts(const std::vector<DictionaryCard>& cards) {
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const DictionaryCard& card = cards[i];
    if (card.status == DictionaryCardStatus::NotFound) continue;
    if (drawn == card_blocks_.size()) break;  // the rest are still to be built, from these cards
    CardBlock* block = card_blocks_[drawn++];
    if (i < shown_cards_.size() && shown_cards_[i] == card) continue;
    block->set_card(card);
  }
  shown_cards_ = cards;
  ++builds_.cards_in_place;
}

void LookupOverlaySurface::put_copy(bool copied) {
  if (copied == copied_ || !buttons_.copy || actions_ == nullptr) return;
  QAbstractButton* next = buttons_.copy(copied);
  if (next == nullptr) return;
  const int index = copy_ != nullptr ? actions_->layout()->indexOf(copy_) : 0;
  retire(copy_);
  insert_child(actions_, index < 0 ? 0 : index, next);
  copy_ = next;
  copied_ = copied;
  ++builds_.copy;
}

QWidget* render_lookup_overlay_surface(std::string_view prefix, const lookup::LookupRun& run,
                                       const LookupOverlaySurfaceControls& controls, UiContext& ui) {
  LookupOverlaySurfaceButtons buttons;
  buttons.dismiss = [button = controls.dismiss] { return button; };
  buttons.copy = [button = controls.copy](bool) { return button; };
  buttons.retry = [button = controls.retry] { return button; };
  buttons.ask_ai = [button = controls.ask_ai] { return button; };
  buttons.sign_in = [button = controls.sign_in] { return button; };
  const LookupOverlaySurface surface(std::string(prefix), run, std::move(buttons), ui);
  QWidget* frame = surface.widget();
  // The caller made every control; the ones this run does not show belong to the frame too, so
  // they go with it.
  for (QAbstractButton* button : {controls.dismiss, controls.copy, controls.retry, controls.ask_ai, controls.sign_in}) {
    if (button != nullptr && button->parentWidget() == nullptr) {
      button->hide();
      button->setParent(frame);
    }
  }
  return frame;
}

QWidget* render_lookup_overlay_frame(std::string_view prefix, QWidget* header_lead, QWidget* answer_block,
                                     QWidget* cards, const LookupOverlaySurfaceControls& controls, UiContext& ui) {
  QFrame* frame = lookup_overlay_frame(id_of(prefix, "lookup-overlay"), ui);
  frame->setAccessibleName("Lookup overlay window");

  QFrame* header = make_box(Axis::Row, 8, {16, 12, 16, 0}, CrossAlign::Center);
  set_id_and_label(header, id_of(prefix, "overlay-header"), "Lookup overlay header");
  header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  add_child(header, header_lead);
  QFrame* actions = make_box(Axis::Row, 4, {}, CrossAlign::Center);
  set_id_and_label(actions, id_of(prefix, "overlay-actions"), "Lookup overlay actions");
  set_rigid(actions);
  for (QAbstractButton* button : {controls.copy, controls.retry, controls.dismiss}) {
    if (button != nullptr) add_child(actions, button);
  }
  // Dimmed at all times; hovering does not change it.
  auto* dim = new QGraphicsOpacityEffect(actions);
  dim->setOpacity(0.72);
  actions->setGraphicsEffect(dim);
  actions->setProperty("qm_opacity", 0.72);
  add_child(header, actions);
  add_child(frame, header);

  // Content longer than the frame scrolls instead of being cut off at the lower edge.
  auto* scroll = new QScrollArea;
  set_id_and_label(scroll, id_of(prefix, "lookup-overlay-scroll"), "Lookup overlay content");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  const std::string viewport_id = id_of(prefix, "lookup-overlay-viewport");
  const std::string content_id = id_of(prefix, "lookup-overlay-scroll-content");
  scroll->viewport()->setObjectName(QString::fromStdString(viewport_id));
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setAutoFillBackground(false);
  scroll->verticalScrollBar()->setFixedWidth(px(10));  // a thin bar: 6 px of thumb inside 2 px margins
  QFrame* content = make_box(Axis::Column, 0, {16, 12, 16, 16});
  set_id(content, content_id);
  content->setAutoFillBackground(false);
  QFrame* body = make_box(Axis::Column, 12);
  set_id_and_label(body, id_of(prefix, "lookup-overlay-body"), "Lookup result");
  // The column and the body paint nothing of their own and only grow with the cards below.
  content->setAttribute(Qt::WA_StaticContents);
  body->setAttribute(Qt::WA_StaticContents);
  if (answer_block != nullptr) add_child(body, answer_block);
  add_child(body, cards);
  add_child(content, body);
  static_cast<QBoxLayout*>(content->layout())->addStretch(1);
  scroll->setWidget(content);
  static_cast<QBoxLayout*>(frame->layout())->addWidget(scroll, 1);
  return frame;
}

QScrollArea* lookup_overlay_scroll_area(QWidget* surface) {
  if (surface == nullptr) return nullptr;
  const QString suffix = QStringLiteral("-lookup-overlay-scroll");
  for (auto* scroll : surface->findChildren<QScrollArea*>()) {
    if (scroll->objectName().endsWith(suffix)) return scroll;
  }
  return nullptr;
}

}  // namespace qm::ui
