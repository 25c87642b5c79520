#include "ui/dictionary_page/dictionary_picker.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>

#include "qm/text.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/element_id.h"

namespace qm::ui {

using namespace qm::ui::design;

namespace {

constexpr const char* kRowProperty = "qm_picker_row";

// Full Unicode lower-casing (Qt applies the special-casing table, so one character may become
// several).
QString lowered(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower(); }

}  // namespace

void DictionaryPickerDelegate::match_query(std::string_view query) {
  const QString q = lowered(qm::text::trim(query));
  std::vector<Option> matches;
  for (const auto& option : options_) {
    const bool hit = q.isEmpty() || lowered(option.title).contains(q) || lowered(option.language_pair_label).contains(q) ||
                     lowered(option.id).contains(q);
    if (hit) matches.push_back(option);
  }
  matches_ = std::move(matches);
  selected_index_ = matches_.empty() ? std::nullopt : std::optional<PickerListIndex>(PickerListIndex{});
}

void DictionaryPickerDelegate::reset_for_open(std::vector<Option> options) {
  options_ = std::move(options);
  match_query("");
}

void DictionaryPickerDelegate::select_row(std::size_t row) {
  if (row < matches_.size()) selected_index_ = PickerListIndex{0, row, 0};
}

QWidget* DictionaryPickerDelegate::render_item(std::size_t row, UiContext& ui) const {
  if (row >= matches_.size()) return nullptr;
  const Option& option = matches_[row];
  QFrame* item = make_box(Axis::Row, 0, Edges::all(6));
  const std::string slug = option.element_slug.empty() ? element_id_slug(option.id) : option.element_slug;
  set_id_and_label(item, "downloaded-dictionary-option-" + slug,
                   "Add dictionary " + option.title + "; " + option.language_pair_label);
  set_full_width(item);
  item->setCursor(Qt::PointingHandCursor);
  const bool selected = selected_index_ && selected_index_->row == row;
  if (selected) paint(item, ui, {.fill = role("list.active.background"), .radius = 6});
  QFrame* content = make_box(Axis::Row, 12, {}, CrossAlign::Center);
  set_fill(content);
  add_child(content, icon_element(AppIcon::Books, 16, role(kMutedForeground), ui));
  QFrame* text = make_box(Axis::Column, 4);
  set_fill(text);
  add_child(text, make_text(option.title, {.weight = 500, .max_lines = 1, .ellipsis = true, .wrap = false}, ui));
  add_child(text, make_text(option.language_pair_label,
                            {.size_px = ui.rem(0.875), .color = role(kMutedForeground), .max_lines = 1, .wrap = false},
                            ui));
  add_child(content, text);
  add_child(item, content);
  item->setProperty(kRowProperty, static_cast<qulonglong>(row));
  return item;
}

DictionaryPickerList::DictionaryPickerList(UiContext& ui, std::vector<DictionaryPickerDelegate::Option> options,
                                           Confirm on_confirm)
    : ui_(ui), delegate_(std::move(options)), on_confirm_(std::move(on_confirm)) {
  setObjectName("dictionary-picker");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  search_ = new QLineEdit;
  search_->setObjectName("dictionary-picker-search");
  search_->setAccessibleName("Search dictionaries");
  search_->setPlaceholderText("Search dictionaries");
  search_->installEventFilter(this);
  layout->addWidget(search_);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFrame* items = make_box(Axis::Column, 2);
  items->layout()->setAlignment(Qt::AlignTop);
  set_id(items, "dictionary-picker-items");
  items_ = items;
  scroll->setWidget(items);
  layout->addWidget(scroll, 1);
  QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    delegate_.match_query(text.toStdString());
    render_matches();
  });
  delegate_.match_query("");
  render_matches();
}

void DictionaryPickerList::reset_for_open(std::vector<DictionaryPickerDelegate::Option> options) {
  delegate_.reset_for_open(std::move(options));
  {
    const QSignalBlocker quiet(search_);  // the delegate has matched the empty query already
    search_->clear();
  }
  render_matches();
}

void DictionaryPickerList::confirm_selected() {
  const auto& selected = delegate_.selected_index();
  if (!selected || selected->row >= delegate_.matches().size()) return;
  // A copy: the callback may reopen the list, which replaces the matches.
  const DictionaryPickerDelegate::Option option = delegate_.matches()[selected->row];
  if (on_confirm_) on_confirm_(option);
}

bool DictionaryPickerList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const auto& selected = delegate_.selected_index();
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && selected) {
      const std::size_t row = selected->row;
      if (key == Qt::Key_Down && row + 1 < delegate_.item_count()) delegate_.select_row(row + 1);
      if (key == Qt::Key_Up && row > 0) delegate_.select_row(row - 1);
      render_matches();
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      confirm_selected();
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
    const QVariant row = watched->property(kRowProperty);
    if (row.isValid() && event->type() == QEvent::MouseButtonPress) return true;  // the release confirms
    if (row.isValid()) {
      delegate_.select_row(static_cast<std::size_t>(row.toULongLong()));
      confirm_selected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DictionaryPickerList::render_matches() {
  QLayout* layout = items_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();  // it may be the entry whose click led here
    }
    delete item;
  }
  if (delegate_.item_count() == 0) {
    add_child(items_, picker_empty_text("No matches", ui_));
    return;
  }
  for (std::size_t row = 0; row < delegate_.item_count(); ++row) {
    QWidget* item = delegate_.render_item(row, ui_);
    item->installEventFilter(this);
    add_child(items_, item);
  }
}

}  // namespace qm::ui
