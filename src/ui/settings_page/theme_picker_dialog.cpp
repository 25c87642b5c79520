/*
 * Shows the matching theme names as rows and keeps one highlight that the arrow keys, a click or a
 * new search can move. The delegate holds the matching names, and highlighted_ is an index into
 * that filtered list, so it is set again after each query. show_rows() rebuilds the rows,
 * mark_highlight() only moves the mark, and highlight_row() also reports the name through
 * events_.highlight. Return or a double click goes through confirm_highlighted() to
 * events_.confirm. The dialog does not close itself there; that is left to the callback.
 */
#include "ui/settings_page/theme_picker_dialog.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>

#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;

namespace {

std::string theme_target_label(ThemeMode mode) { return mode == ThemeMode::Light ? "Light theme" : "Dark theme"; }

// A row's look: the list colour, the hover colour and the highlighted row's active colour, read
// from the theme at every paint (a preview repaints every window).
void style_highlight(QWidget* item, UiContext& ui) {
  // qm_highlighted must stay the property name that mark_highlight() sets, or the highlighted row
  // would look like the others.
  paint(item, ui,
        {.fill = role("list.background"), .text = role(kPopoverForeground), .radius = 6,
         .hover_fill = role("list.hover.background"), .marked_by = "qm_highlighted",
         .marked = {.fill = role("list.active.background")}});
}

}  // namespace

ThemePickerDialog::ThemePickerDialog(ThemeMode mode, theme_picker::ThemePickerDelegate& delegate, UiContext& ui,
                                     QWidget* parent, Events events)
    : QDialog(parent), delegate_(delegate), ui_(ui), events_(std::move(events)) {
  const std::string slug(theme_mode_name(mode));
  setObjectName(qstr("settings-" + slug + "-theme-picker-dialog"));
  setWindowTitle(qstr(theme_target_label(mode)));
  setFixedWidth(520);
  paint(this, ui_, {.fill = role(kPopover), .text = role(kPopoverForeground)});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  QFrame* body = make_box(Axis::Column, 8, Edges::all(8));
  set_id_and_label(body, "settings-" + slug + "-theme-picker-body", theme_target_label(mode) + " picker");
  search_ = new QLineEdit();
  search_->setObjectName(qstr("settings-" + slug + "-theme-picker-search"));
  search_->setPlaceholderText("Select theme...");
  // Lets eventFilter() see the arrow keys and Return before the line edit handles them.
  search_->installEventFilter(this);
  body->layout()->addWidget(search_);
  auto* scroll = new QScrollArea();
  scroll->setFixedHeight(360);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFocusPolicy(Qt::NoFocus);  // the search field keeps the keyboard and moves the highlight
  QFrame* holder = make_box(Axis::Column, 0);
  rows_ = make_box(Axis::Column, 2);
  rows_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  holder->layout()->addWidget(rows_);
  // The expanding spacer takes the spare height, so a short list stays at the top of the view.
  if (auto* box = holder->layout()) box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  scroll->setWidget(holder);
  body->layout()->addWidget(scroll);
  outer->addWidget(body);

  QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& query) {
    const auto name_highlighted = [this]() -> std::optional<std::string> {
      const std::string* name = highlighted_ ? delegate_.name_at(*highlighted_) : nullptr;
      return name ? std::optional<std::string>(*name) : std::nullopt;
    };
    // Taken before match_query(), because the same index can name another theme in the new list.
    // Names are compared, not indexes: a highlighted theme that moves from row 5 to row 0 sends no
    // new preview.
    const std::optional<std::string> before = name_highlighted();
    delegate_.match_query(query.toStdString());
    highlighted_ = delegate_.selected_index();
    show_rows();
    // The filter moves the highlight to another row: the preview follows it, as it follows the
    // arrow keys. A filter that matches nothing leaves the preview as it was.
    const std::optional<std::string> after = name_highlighted();
    if (after && after != before && events_.highlight) events_.highlight(*after);
  });
  // The first highlight is set without calling events_.highlight, so opening the dialog starts no
  // preview.
  highlighted_ = delegate_.selected_index();
  show_rows();
}

// Each row's click handler and property hold its index in the filtered list, so a changed filter
// needs new rows.
void ThemePickerDialog::show_rows() {
  clear_children(rows_);
  auto* layout = qobject_cast<QBoxLayout*>(rows_->layout());
  if (delegate_.filtered_names().empty()) layout->addWidget(delegate_.render_empty(ui_));
  for (std::size_t row = 0; row < delegate_.filtered_names().size(); ++row) {
    QWidget* item = delegate_.render_item(row, ui_);
    style_highlight(item, ui_);
    item->setFocusPolicy(Qt::NoFocus);
    if (auto* button = qobject_cast<QPushButton*>(item)) {
      // The mouse follows the keyboard's rule: a click highlights (and so previews) the row; a
      // double click, like Return, confirms it.
      QObject::connect(button, &QPushButton::clicked, this, [this, row] { highlight_row(row); });
      button->installEventFilter(this);
      button->setProperty("qm_theme_row", static_cast<qulonglong>(row));
    }
    layout->addWidget(item);
  }
  mark_highlight();
}

// Layout position i equals the filtered index because show_rows() adds one widget per name, in
// order. With no match, position 0 holds the empty notice, which the last condition leaves
// unmarked.
void ThemePickerDialog::mark_highlight() {
  auto* layout = rows_->layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* item = layout->itemAt(i)->widget();
    if (item == nullptr) continue;
    const bool on = highlighted_ && static_cast<std::size_t>(i) == *highlighted_ && !delegate_.filtered_names().empty();
    if (item->property("qm_highlighted").toBool() == on) continue;
    item->setProperty("qm_highlighted", on);
    // Setting a property does not by itself make the style look at the item again; unpolish and
    // polish do.
    item->style()->unpolish(item);
    item->style()->polish(item);
  }
}

void ThemePickerDialog::highlight_row(std::size_t row) {
  const std::string* name = delegate_.name_at(row);
  if (name == nullptr) return;
  highlighted_ = row;
  mark_highlight();
  if (events_.highlight) events_.highlight(*name);
}

void ThemePickerDialog::confirm_highlighted() {
  std::optional<std::string> name;
  if (highlighted_) {
    if (const std::string* found = delegate_.name_at(*highlighted_)) name = *found;
  }
  if (events_.confirm) events_.confirm(name);
}

bool ThemePickerDialog::eventFilter(QObject* watched, QEvent* event) {
  // A double click in the search field is left to the field, where it selects a word.
  if (event->type() == QEvent::MouseButtonDblClick && watched != search_) {
    const QVariant row = watched->property("qm_theme_row");
    if (row.isValid() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      highlighted_ = static_cast<std::size_t>(row.toULongLong());
      confirm_highlighted();
      return true;
    }
  }
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const std::size_t count = delegate_.filtered_names().size();
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && count > 0) {
      std::size_t next = 0;
      if (highlighted_) {
        // The highlight stops at both ends: with 3 rows, Down on row 2 gives min(3, 2) = 2, and Up
        // on row 0 stays at 0. Without a highlight, either key goes to row 0.
        next = key == Qt::Key_Down ? std::min(*highlighted_ + 1, count - 1) : (*highlighted_ == 0 ? 0 : *highlighted_ - 1);
      }
      highlight_row(next);
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      confirm_highlighted();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace qm::ui
