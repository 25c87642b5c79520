#include "ui/dictionary_page/dictionary_page.h"

#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/element_id.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;

namespace {
// Takes the old child out of its holder at once (its button may be sending the click that
// led here) and deletes it once the event being handled has returned.
void retire(QWidget*& widget) {
  if (!widget) return;
  widget->hide();
  if (QWidget* parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
  widget->setParent(nullptr);
  widget->deleteLater();
  widget = nullptr;
}
}  // namespace

DictionaryPage::DictionaryPage(UiContext& ui, DictionaryPageActions& actions) : ui_(ui), actions_(actions) {
  QFrame* page =
      production_page_with_width("dictionary-panel", "Dictionary", "Manage dictionaries for offline lookup.", 900, ui_);
  QFrame* section = production_section("dictionary-library-section", "Installed dictionaries", ui_);
  QFrame* notice_holder = make_box(Axis::Column, 0);
  set_full_width(notice_holder);
  notice_holder_ = notice_holder;
  add_child(section, notice_holder);
  QFrame* group_holder = make_box(Axis::Column, 0);
  set_full_width(group_holder);
  group_holder_ = group_holder;
  add_child(section, group_holder);
  refresh_button_ = text_button("dictionary-refresh-catalog", "Refresh catalog", "Refresh dictionary catalog", ui_);
  QObject::connect(refresh_button_, &QPushButton::clicked, refresh_button_,
                   [this] { actions_.start_catalog_refresh("Refreshing dictionary catalog."); });
  add_child(section, refresh_button_);
  add_child(page, section);
  scroll_ = page_scroll_area(page);
  notice_holder_->hide();
}

QWidget* DictionaryPage::widget() const { return scroll_; }

void DictionaryPage::refresh(const dictionary::DictionarySnapshot& snapshot) {
  if (!shown_ || shown_->installed_packs != snapshot.installed_packs) show_packs(snapshot.installed_packs);
  if (!shown_ || shown_->library_error != snapshot.library_error) show_issue(snapshot.library_error);
  for (QPushButton* remove : remove_buttons_) remove->setEnabled(!snapshot.busy);
  refresh_button_->setEnabled(!snapshot.busy);
  refresh_button_->setText(snapshot.catalog_refreshing ? "Refreshing catalog..." : "Refresh catalog");
  shown_ = snapshot;
}

void DictionaryPage::show_packs(const std::vector<dictionary::InstalledPackSnapshot>& packs) {
  retire(group_);
  remove_buttons_.clear();
  QFrame* group = production_group("dictionary-library-group", "Installed dictionaries", ui_);
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const auto& pack = packs[i];
    const std::string slug = element_id_slug(pack.id);
    QPushButton* remove = text_button("dictionary-remove-" + slug, "Remove", "Remove " + pack.title, ui_);
    QObject::connect(remove, &QPushButton::clicked, remove,
                     [this, id = pack.id, title = pack.title] { actions_.remove_pack(id, title); });
    remove_buttons_.push_back(remove);
    add_child(group, settings_like_row("dictionary-pack-" + slug, pack.title, pack.language_pair_label, i > 0, remove, ui_));
  }
  if (packs.empty()) add_child(group, picker_empty_text("No dictionaries installed", ui_));
  group_ = group;
  add_child(group_holder_, group);
}

void DictionaryPage::show_issue(const std::optional<std::string>& issue) {
  retire(notice_);
  notice_holder_->setVisible(issue.has_value());
  if (!issue) return;
  notice_ = warning_notice("dictionary-library-issue", icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_),
                           *issue, ui_);
  add_child(notice_holder_, notice_);
}

}  // namespace qm::ui
