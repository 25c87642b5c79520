#include "ui/lookup_page/lookup_page.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QScrollArea>

#include "settings/user_languages.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using settings::LookupLanguageSide;

namespace {

constexpr std::string_view kSourceLabel = "I'm reading";
constexpr std::string_view kTargetLabel = "Translate to";

QWidget* language_select_box(std::string_view id, std::string_view label, LanguageSelectWidget* select, UiContext& ui) {
  QFrame* box = make_box(Axis::Column, 12);
  set_id(box, id);
  set_fill(box);
  add_child(box, make_text(label, TextStyle{.size_px = 14, .line_height = 20.0 / 14.0}, ui));
  select->setFixedHeight(px(32));
  box->layout()->addWidget(select);
  return box;
}

}  // namespace

LookupPage::LookupPage(UiContext& ui, LookupPageActions& actions) : ui_(ui), actions_(actions) {
  QFrame* page = production_page_with_width("lookup-panel", "Lookup", "Choose languages, AI context, and dictionaries.",
                                            640, ui_);
  set_center_x(page);
  if (auto* layout = page->layout()) layout->setSpacing(0);
  const auto section_label = [this](std::string_view id, std::string_view label) {
    QFrame* block = make_box(Axis::Column, 0, Edges{0, 24, 0, 8});
    set_id_and_label(block, id, label);
    set_rigid(block);
    add_child(block, section_label_text(label, ui_));
    return block;
  };
  add_child(page, section_label("lookup-languages-label", "Languages"));
  QFrame* group = production_group("lookup-language-group", "Lookup languages", ui_);
  set_full_width(group);
  set_max_width(group, 640);
  QFrame* row = make_box(Axis::Row, 16, Edges::all(16));
  set_id_and_label(row, "lookup-language-selectors", "Lookup language pair");
  set_full_width(row);

  source_select_ = new LanguageSelectWidget();
  target_select_ = new LanguageSelectWidget();
  source_select_->on_confirm = [this](std::optional<std::string> code) { confirm(LookupLanguageSide::Source, std::move(code)); };
  target_select_->on_confirm = [this](std::optional<std::string> code) { confirm(LookupLanguageSide::Target, std::move(code)); };
  source_box_ = language_select_box("lookup-source-language", kSourceLabel, source_select_, ui_);
  target_box_ = language_select_box("lookup-target-language", kTargetLabel, target_select_, ui_);
  add_child(row, source_box_);
  QFrame* arrow = make_box(Axis::Column, 0, Edges{0, 0, 0, 12});
  set_rigid(arrow);
  add_child(arrow, icon_element(AppIcon::ArrowRight, 16, role(kMutedForeground), ui_));
  add_child(row, arrow);
  add_child(row, target_box_);
  if (auto* layout = qobject_cast<QBoxLayout*>(row->layout())) {
    for (int i = 0; i < layout->count(); ++i) layout->setAlignment(layout->itemAt(i)->widget(), Qt::AlignBottom);
  }
  add_child(group, row);
  add_child(page, group);
  // The result cards group comes with the dictionary card order work.
  add_child(page, section_label("lookup-overlay-cards-label", "Lookup results"));
  scroll_ = page_scroll_area(page);
}

QWidget* LookupPage::widget() const { return scroll_; }

void LookupPage::refresh(const settings::LookupPreferencesSnapshot& snapshot) {
  if (!shown_ || shown_->source_language != snapshot.source_language) {
    show_language(LookupLanguageSide::Source, snapshot.source_language);
  }
  if (!shown_ || shown_->target_language != snapshot.target_language) {
    show_language(LookupLanguageSide::Target, snapshot.target_language);
  }
  shown_ = snapshot;
}

void LookupPage::show_language(LookupLanguageSide side, const std::string& code) {
  const bool source = side == LookupLanguageSide::Source;
  (source ? source_select_ : target_select_)->select_code(code);
  set_id_and_label(source ? source_box_ : target_box_, source ? "lookup-source-language" : "lookup-target-language",
                   std::string(source ? kSourceLabel : kTargetLabel) + ": " + settings::language_display_name(code));
}

void LookupPage::confirm(LookupLanguageSide side, std::optional<std::string> code) {
  // A saved change comes back through refresh; anything else shows the saved language again.
  if (code && actions_.set_lookup_language(side, *code)) return;
  if (!shown_) return;
  const bool source = side == LookupLanguageSide::Source;
  (source ? source_select_ : target_select_)->select_code(source ? shown_->source_language : shown_->target_language);
}

}  // namespace qm::ui
