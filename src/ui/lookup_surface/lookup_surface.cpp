#include "ui/lookup_surface/lookup_surface.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/overlay.h"
#include "ui/design/primitives.h"
#include "ui/element_id.h"
#include "ui/icons.h"
#include "ui/design/painted.h"
#include "ui/widgets.h"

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

QWidget* card_block(std::string_view prefix, const DictionaryCard& card, bool separator, UiContext& ui) {
  const std::string base = id_of(prefix, "dictionary-card-" + element_id_slug(card.dictionary_id));
  QFrame* block = make_box(Axis::Column, 8);
  set_id_and_label(block, base, "Dictionary card: " + card.title);
  const bool unavailable = card.status == DictionaryCardStatus::Unavailable;
  if (unavailable) {
    paint(block, ui, {.text = role(kMutedForeground)});
  }
  separated(block, separator, ui);

  // The heading wraps when too wide: headword, separator and title in a flowing row.
  QFrame* heading = make_box(Axis::Row, 4, {}, CrossAlign::Center);
  set_id_and_label(heading, base + "-heading", card.title + " dictionary heading");
  auto* headword = make_text(card.headword, {.size_px = 18, .weight = 600, .line_height = 1.25, .wrap = false}, ui);
  set_id_and_label(headword, base + "-headword", card.headword);
  add_child(heading, headword);
  auto* dot = make_text("·", {.color = role(kMutedForeground), .wrap = false}, ui);
  set_id_and_label(dot, base + "-heading-separator", "Dictionary heading separator");
  add_child(heading, dot);
  auto* title = make_text(upper_ascii(card.title),
                          {.size_px = ui.rem(0.75), .weight = 600, .color = role(kMutedForeground), .max_lines = 1,
                           .ellipsis = true, .wrap = false, .fill = true},
                          ui);
  set_id_and_label(title, base + "-title", card.title);
  add_child(heading, title);
  add_child(block, heading);

  if (unavailable) {
    if (card.reason) {
      auto* reason = make_text(*card.reason, {.size_px = ui.rem(0.875), .line_height = 1.45}, ui);
      set_id(reason, base + "-reason");
      add_child(block, reason);
    }
    return block;
  }
  if (!card.translations.empty()) {
    // Chips flow left to right; a long list wraps as text does.
    QFrame* chips = make_box(Axis::Row, 4);
    set_id_and_label(chips, base + "-translations", card.title + " translations");
    for (const std::string& translation : card.translations) {
      QFrame* chip = make_box(Axis::Row, 0, Edges::symmetric(8, 4));
      paint(chip, ui, {.border = role(kBorder), .radius = 4});
      set_id_and_label(chip, id_of(prefix, "dictionary-card-" + translation + "-translation"), translation);
      add_child(chip, make_text(translation, {.size_px = ui.rem(0.875), .weight = 500, .wrap = false}, ui));
      add_child(chips, chip);
    }
    add_child(block, chips);
  }
  if (!card.definitions.empty()) {
    QFrame* rows = make_box(Axis::Column, 4);
    set_id_and_label(rows, base + "-definitions", card.title + " definitions");
    for (std::size_t i = 0; i < card.definitions.size(); ++i) {
      const std::string& definition = card.definitions[i];
      QFrame* row = make_box(Axis::Row, 8);
      set_id_and_label(row, base + "-definition-row-" + std::to_string(i), definition);
      auto* bullet_holder = make_box(Axis::Column, 0, {0, 8, 0, 0});
      auto* bullet = new QFrame;
      bullet->setFixedSize(4, 4);
      paint(bullet, ui, {.fill = role(kMutedForeground), .radius = 2});
      add_child(bullet_holder, bullet);
      bullet_holder->layout()->setAlignment(Qt::AlignTop);
      set_rigid(bullet_holder);
      add_child(row, bullet_holder);
      auto* text = make_text(definition, {.size_px = ui.rem(0.875), .line_height = 1.45, .color = role(kMutedForeground),
                                          .fill = true, .alignment = Qt::AlignLeft | Qt::AlignTop},
                             ui);
      set_id(text, base + "-definition-text-" + std::to_string(i));
      add_child(row, text);
      add_child(rows, row);
    }
    add_child(block, rows);
  }
  return block;
}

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

QWidget* render_dictionary_cards(std::string_view prefix, const std::vector<DictionaryCard>& cards, UiContext& ui) {
  if (cards.empty()) {
    auto* pending = new QWidget;
    set_id_and_label(pending, id_of(prefix, "lookup-dictionary-cards"), "Dictionary cards pending");
    pending->setFixedHeight(0);
    return pending;
  }
  QFrame* section = make_box(Axis::Column, 12);
  set_id_and_label(section, id_of(prefix, "lookup-dictionary-cards"), "Dictionary cards");
  std::vector<const DictionaryCard*> misses;
  bool drawn = false;
  for (const DictionaryCard& card : cards) {
    if (card.status == DictionaryCardStatus::NotFound) {
      misses.push_back(&card);
      continue;
    }
    add_child(section, card_block(prefix, card, drawn, ui));
    drawn = true;
  }
  if (!misses.empty()) add_child(section, miss_summary(prefix, misses, drawn, ui));
  return section;
}

QWidget* overlay_header_spacer(std::string_view prefix) {
  auto* spacer = new QWidget;
  set_id(spacer, id_of(prefix, "overlay-header-spacer"));
  set_fill(spacer);
  return spacer;
}

QWidget* render_lookup_overlay_surface(std::string_view prefix, const lookup::LookupRun& run,
                                       const LookupOverlaySurfaceControls& controls, UiContext& ui) {
  const auto presentation = run.overlay_answer_presentation();
  QWidget* lead = nullptr;
  QWidget* answer = nullptr;
  if (!presentation) {
    lead = overlay_header_spacer(prefix);
  } else if (presentation->ai_block) {
    auto* icon = icon_element(AppIcon::Sparkle, 14, role("primary.background"), ui);
    QFrame* label = overlay_context_label(icon, presentation->ai_block->headline, ui);
    set_id_and_label(label, id_of(prefix, "overlay-context-label"), "AI Context: " + presentation->ai_block->headline);
    set_fill(label);
    lead = label;
  } else if (presentation->status_line) {
    lead = render_overlay_loading_status_line(prefix, "lookup-loading-status", *presentation->status_line, ui);
  } else {
    lead = overlay_header_spacer(prefix);
  }
  if (presentation) {
    QFrame* block = make_box(Axis::Column, 8);
    set_id_and_label(block, id_of(prefix, "lookup-answer-block"), "Lookup answer");
    if (const auto& ai = presentation->ai_block) {
      QFrame* fields = make_box(Axis::Column, 8);
      set_id_and_label(fields, id_of(prefix, "lookup-ai-fields"), "AI Context answer");
      // The caret ends the explanation when there is one, else the translation.
      const std::string caret = ai->streaming ? std::string(kStreamingCaret) : std::string();
      if (ai->translation) {
        const std::string text = *ai->translation + (ai->explanation ? "" : caret);
        auto* translation = make_text(text, {.size_px = 22, .weight = 600, .line_height = 1.2}, ui);
        set_id(translation, id_of(prefix, "lookup-ai-translation"));
        add_child(fields, translation);
      }
      if (ai->alternatives_line) {
        auto* alternatives = make_text(
            *ai->alternatives_line, {.size_px = ui.rem(0.875), .line_height = 1.4, .color = role(kMutedForeground)}, ui);
        set_id(alternatives, id_of(prefix, "lookup-ai-alternatives"));
        add_child(fields, alternatives);
      }
      if (ai->explanation) {
        auto* explanation = make_text(*ai->explanation + caret, {.size_px = 14, .line_height = 1.45}, ui);
        set_id(explanation, id_of(prefix, "lookup-ai-explanation"));
        add_child(fields, explanation);
      }
      if (ai->streaming && !ai->translation && !ai->alternatives_line && !ai->explanation) {
        const std::string_view status = presentation->status_line ? *presentation->status_line : "AI is writing...";
        add_child(fields, render_overlay_loading_status_line(prefix, "lookup-ai-streaming-status", status, ui));
      }
      add_child(block, fields);
    } else if (presentation->message) {
      auto* body = make_text(*presentation->message, {.size_px = 14, .line_height = 1.45}, ui);
      set_id(body, id_of(prefix, "lookup-body-text"));
      add_child(block, body);
    }
    const auto action_row = [&](std::string_view id, std::string_view label, QAbstractButton* button) {
      QFrame* row = make_box(Axis::Row, 0, {0, 4, 0, 0});
      set_id_and_label(row, id_of(prefix, id), label);
      add_child(row, button);
      add_child(block, row);
    };
    if (presentation->offers_ask_ai && controls.ask_ai != nullptr) {
      action_row("direct-ai-action-row", "No-word AI action", controls.ask_ai);
    }
    if (presentation->offers_sign_in && controls.sign_in != nullptr) {
      action_row("ai-sign-in-action-row", "AI sign-in action", controls.sign_in);
    }
    answer = block;
  }
  return render_lookup_overlay_frame(prefix, lead, answer, render_dictionary_cards(prefix, run.cards, ui), controls, ui);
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
