#include "ui/dictionary_page/dictionary_page.h"

#include <algorithm>

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/element_id.h"
#include "ui/design/painted.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using dictionary::DictionaryInstallProgressState;
using dictionary::DictionaryLibraryActionSnapshot;
using dictionary::DictionaryLibraryPackSnapshot;

namespace {

// The colour of a row's status by its tone: working, current, available, update available.
ColorRef tone_color(std::uint8_t tone) {
  switch (tone) {
    case 0: return role("primary.background");
    case 1: return role(kSuccess);
    case 2: return role(kMutedForeground);
    default: return role(kWarning);
  }
}

const char* action_kind_name(std::uint8_t kind) {
  switch (kind) {
    case DictionaryLibraryActionSnapshot::Remove: return "remove";
    case DictionaryLibraryActionSnapshot::Update: return "update";
    default: return "install";
  }
}

QWidget* status_element(const DictionaryLibraryPackSnapshot& row, const std::string& slug, UiContext& ui) {
  if (!row.progress) {
    auto* status = make_text(row.status, {.color = tone_color(row.status_tone), .max_lines = 1, .wrap = false,
                                          .rigid = true, .alignment = Qt::AlignRight | Qt::AlignVCenter},
                             ui);
    status->setFixedWidth(128);
    return status;
  }
  const DictionaryInstallProgressState& progress = *row.progress;
  QFrame* column = make_box(Axis::Column, 4);
  set_id_and_label(column, "dictionary-install-progress-" + slug,
                   progress.title + " download progress: " + progress.label());
  column->setFixedWidth(300);
  set_rigid(column);
  // The phase name takes the free width, so the percent text sits at the right end.
  QFrame* line = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  add_child(line, make_text(dictionary::install_phase_label(progress.phase),
                            {.size_px = 12, .color = tone_color(row.status_tone), .max_lines = 1, .wrap = false,
                             .fill = true},
                            ui));
  add_child(line, make_text(dictionary_install_percent_text(progress),
                            {.size_px = 12, .color = role(kMutedForeground), .max_lines = 1, .wrap = false, .rigid = true,
                             .alignment = Qt::AlignRight | Qt::AlignVCenter},
                            ui));
  add_child(column, line);
  add_child(column, make_text(progress.bytes_label(),
                              {.size_px = 11, .color = role(kMutedForeground), .max_lines = 1, .wrap = false}, ui));
  add_child(column, progress_bar(dictionary_install_progress_fraction(progress), ui));
  return column;
}

}  // namespace

float dictionary_install_progress_fraction(const DictionaryInstallProgressState& progress) {
  if (progress.bytes_total == 0) return 0.0F;
  float fraction = static_cast<float>(static_cast<double>(std::min(progress.bytes_downloaded, progress.bytes_total)) /
                                      static_cast<double>(progress.bytes_total));
  if (progress.bytes_downloaded != 0) fraction = std::max(fraction, 0.03F);
  return fraction;
}

std::string dictionary_install_percent_text(const DictionaryInstallProgressState& progress) {
  if (progress.phase != 0) return "Ready";
  return dictionary::download_percent_label(progress.percent, progress.bytes_downloaded, progress.bytes_total);
}

QWidget* render_installed_dictionary_pack_row(const DictionaryLibraryPackSnapshot& row, UiContext& ui,
                                              DictionaryRowAction on_action) {
  const std::string slug = element_id_slug(row.id);
  QFrame* box = make_box(Axis::Row, 16, Edges::symmetric(16, 12), CrossAlign::Center, MainPack::Between);
  set_id_and_label(box, "dictionary-installed-pack-" + slug,
                   "Dictionary pack " + row.title + ": " + row.detail + ". " + row.status);
  box->setMinimumHeight(64);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  set_full_width(box);
  paint(box, ui, {.border = role(kBorder), .border_sides = BorderSides::Top});

  QFrame* text = make_box(Axis::Column, 4);
  set_fill(text);
  add_child(text, make_text(row.title, {.weight = 500, .max_lines = 1, .ellipsis = true, .wrap = false}, ui));
  add_child(text, make_text(row.detail, {.line_height = 1.35, .color = role(kMutedForeground), .max_lines = 2}, ui));
  add_child(box, text);

  QFrame* status_action = make_box(Axis::Row, 12, {}, CrossAlign::Center);
  set_id_and_label(status_action, "dictionary-status-action-" + slug,
                   "Dictionary status action for " + row.title + ": " + row.status);
  set_rigid(status_action);
  status_action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  add_child(status_action, status_element(row, slug, ui));
  QPushButton* button = text_button(std::string("dictionary-") + action_kind_name(row.action.kind) + "-pack-" + slug,
                                    row.action.label, row.action.label, ui);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (row.action.disabled_reason) {
    button->setEnabled(false);
    button->setToolTip(qstr(*row.action.disabled_reason));
  } else {
    QObject::connect(button, &QPushButton::clicked, button,
                     [on_action = std::move(on_action), id = row.id, kind = row.action.kind] {
                       if (on_action) on_action(id, kind);
                     });
  }
  add_child(status_action, button);
  add_child(box, status_action);
  return box;
}

DictionaryPage::DictionaryPage(UiContext& ui, DictionaryPageActions& actions) : ui_(ui), actions_(actions) {
  QFrame* page =
      production_page_with_width("dictionary-panel", "Dictionary", "Manage dictionaries for offline lookup.", 900, ui_);
  QFrame* section = make_box(Axis::Column, 8);
  set_id_and_label(section, "dictionary-library", "Library");
  set_full_width(section);
  set_max_width(section, 900);
  section->layout()->setAlignment(Qt::AlignTop);

  QFrame* heading = make_box(Axis::Row, 12, {}, CrossAlign::Center, MainPack::Between);
  set_id_and_label(heading, "dictionary-library-heading", "Library");
  add_child(heading, section_label_text("Library", ui_));
  QFrame* refreshing = make_box(Axis::Row, 4, {}, CrossAlign::Center);
  set_id_and_label(refreshing, "dictionary-library-refreshing", "Refreshing dictionary catalog");
  add_child(refreshing, new Spinner(role(kMutedForeground), {.size_px = 12}, ui_));
  add_child(refreshing,
            make_text("Refreshing catalog", {.size_px = 12, .color = role(kMutedForeground), .max_lines = 1, .wrap = false},
                      ui_));
  refreshing->hide();
  refreshing_ = refreshing;
  add_child(heading, refreshing);
  add_child(section, heading);

  QFrame* group = production_group("dictionary-library-group", "Dictionary Library", ui_);
  for (QWidget** holder : {&count_holder_, &notice_holder_, &rows_holder_}) {
    QFrame* box = make_box(Axis::Column, 0);
    set_full_width(box);
    *holder = box;
    add_child(group, box);
  }
  const auto presentation = dictionary::DictionarySnapshot{}.library_presentation();
  empty_row_ = settings_value_row("dictionary-empty-row", presentation.empty_title, presentation.empty_value,
                                  presentation.empty_detail, true, ui_);
  add_child(group, empty_row_);
  add_child(section, group);
  add_child(page, section);
  scroll_ = page_scroll_area(page);
  notice_holder_->hide();
}

QWidget* DictionaryPage::widget() const { return scroll_; }

void DictionaryPage::refresh(const dictionary::DictionarySnapshot& snapshot) {
  refreshing_->setVisible(snapshot.catalog_refreshing);
  show_count(snapshot.library_presentation().installed_count_text);
  show_issue(snapshot.library_error);
  show_rows(snapshot.library_packs);
  empty_row_->setVisible(snapshot.library_packs.empty());
}

void DictionaryPage::show_count(const std::string& text) {
  if (shown_count_ == text) return;
  retire(count_row_);
  const auto presentation = dictionary::DictionarySnapshot{}.library_presentation();
  count_row_ = settings_value_row("dictionary-installed-count-row", presentation.count_row_title, text,
                                  presentation.count_row_detail, false, ui_);
  add_child(count_holder_, count_row_);
  shown_count_ = text;
}

void DictionaryPage::show_issue(const std::optional<std::string>& issue) {
  if (shown_issue_ && *shown_issue_ == issue) return;
  shown_issue_ = issue;
  retire(notice_);
  notice_ = nullptr;
  notice_holder_->setVisible(issue.has_value());
  if (!issue) return;
  QFrame* notice = make_box(Axis::Row, 12, Edges::all(16));
  set_id_and_label(notice, "dictionary-library-error-notice", "Dictionary library issue: " + *issue);
  notice->layout()->setAlignment(Qt::AlignTop);
  set_full_width(notice);
  paint(notice, ui_, {.fill = role(kWarning, 0.08), .border = role(kBorder), .border_sides = BorderSides::Top});
  QLabel* icon = icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_);
  add_child(notice, icon);
  notice->layout()->setAlignment(icon, Qt::AlignTop);
  QFrame* text = make_box(Axis::Column, 4);
  set_fill(text);
  add_child(text, make_text("Dictionary library issue", {.weight = 500}, ui_));
  add_child(text, make_text(*issue, {.line_height = 1.35, .color = role(kMutedForeground)}, ui_));
  add_child(notice, text);
  notice_ = notice;
  add_child(notice_holder_, notice);
}

void DictionaryPage::show_rows(const std::vector<DictionaryLibraryPackSnapshot>& rows) {
  // Rows are compared without their index: a row that only moved keeps its widget.
  const auto same = [](DictionaryLibraryPackSnapshot a, const DictionaryLibraryPackSnapshot& b) {
    a.index = b.index;
    return a == b;
  };
  const auto make = [this](const DictionaryLibraryPackSnapshot& row) {
    return render_installed_dictionary_pack_row(
        row, ui_, [this](const std::string& id, std::uint8_t kind) { on_row_action(id, kind); });
  };
  const bool same_sequence =
      rows.size() == rows_.size() &&
      std::equal(rows.begin(), rows.end(), rows_.begin(), [](const auto& a, const auto& b) { return a.id == b.snapshot.id; });
  std::vector<Row> next;
  next.reserve(rows.size());
  if (same_sequence) {
    // The common case (a progress event, a button's state): replace the changed rows in place.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Row& old = rows_[i];
      if (same(old.snapshot, rows[i])) {
        next.push_back({rows[i], old.widget});
        continue;
      }
      QWidget* widget = make(rows[i]);
      delete rows_holder_->layout()->replaceWidget(old.widget, widget);
      retire(old.widget);
      next.push_back({rows[i], widget});
    }
    rows_ = std::move(next);
    return;
  }
  std::unordered_map<std::string, std::size_t> old_by_id;
  for (std::size_t i = 0; i < rows_.size(); ++i) old_by_id.emplace(rows_[i].snapshot.id, i);
  std::vector<bool> kept(rows_.size(), false);
  for (const auto& row : rows) {
    const auto found = old_by_id.find(row.id);
    if (found != old_by_id.end() && !kept[found->second] && same(rows_[found->second].snapshot, row)) {
      kept[found->second] = true;
      next.push_back({row, rows_[found->second].widget});
    } else {
      next.push_back({row, make(row)});
    }
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!kept[i]) retire(rows_[i].widget);
  }
  QLayout* layout = rows_holder_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  for (const Row& row : next) add_child(rows_holder_, row.widget);
  rows_ = std::move(next);
}

void DictionaryPage::on_row_action(const std::string& pack_id, std::uint8_t kind) {
  if (kind == DictionaryLibraryActionSnapshot::Remove) {
    actions_.remove_pack(pack_id);
  } else {
    actions_.install_pack(pack_id);
  }
}

}  // namespace qm::ui
