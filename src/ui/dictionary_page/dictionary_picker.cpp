/*
 * Filters dictionary options by a typed query and shows the matches as painted rows, one of them
 * highlighted. The delegate value holds the options, matches and highlight; each change to it is
 * followed by a render that copies its state into the row model, so the model never decides what
 * is highlighted. Typing, arrow keys and clicks all change the delegate first. Enter and clicks
 * end in the same confirm step, which hands the chosen option to the callback. The list can be
 * reopened with new options without rebuilding its widgets.
 */
#include "ui/dictionary_page/dictionary_picker.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>

#include "qm/text.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/element_id.h"
#include "ui/icons.h"
#include "ui/painted_list/painted_list.h"

namespace qm::ui {

using namespace qm::ui::design;

namespace {

// Full Unicode lower-casing (Qt applies the special-casing table, so one character may become
// several).
QString lowered(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower(); }

// An option without a slug of its own gets one derived from its id, so the element id built in
// parts() still has an ending.
std::string option_slug(const DictionaryPickerDelegate::Option& option) {
  return option.element_slug.empty() ? element_id_slug(option.id) : option.element_slug;
}

}  // namespace

struct PickerListRow {
  DictionaryPickerDelegate::Option option;
  bool selected = false;
  [[nodiscard]] std::string key() const { return option.id; }
  [[nodiscard]] QString accessible_name() const {
    return qstr("Add dictionary " + option.title + "; " + option.language_pair_label);
  }
  // The highlight takes part in equality: moving it from row 0 to row 1 makes exactly those two
  // rows differ from before, while their keys stay the same.
  bool operator==(const PickerListRow&) const = default;
};

class PickerListModel final : public KeyedListModel<PickerListRow> {
 public:
  // Builds the complete row list from the delegate's current matches. At most one row is marked,
  // and none when the delegate has no selection.
  void show(const DictionaryPickerDelegate& delegate) {
    std::vector<PickerListRow> rows;
    const auto& matches = delegate.matches();
    for (std::size_t i = 0; i < matches.size(); ++i) {
      rows.push_back({matches[i], delegate.selected_index() && delegate.selected_index()->row == i});
    }
    assign(std::move(rows));
  }
  // Rows are enabled but not selectable, so Qt's own selection never competes with the highlight
  // kept in the row.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
  }
};

namespace {

// One entry: the books icon, the title and the language pair; the highlighted entry is filled.
class PickerRowDelegate final : public PaintedRowDelegate {
 public:
  PickerRowDelegate(UiContext& ui, std::function<void(std::size_t)> confirm) : ui_(ui), confirm_(std::move(confirm)) {}

  [[nodiscard]] QFont title_font() const { return painted::font(ui_, ui_.root_font_px, 500); }
  [[nodiscard]] QFont label_font() const { return painted::font(ui_, ui_.rem(0.875), 400); }

  // The final 2 is the gap under the entry, which paint() leaves outside the filled box. With line
  // heights of 20 and 17 the row is 55 high, the box 53, and the area inside its 6 px padding 41,
  // which is 20 + 4 + 17. Changing a number here means changing paint() as well.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {0, 6 + painted::line_height(title_font()) + 4 + painted::line_height(label_font()) + 6 + 2};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* view = static_cast<const PaintedListView*>(option.widget);
    const auto& row = static_cast<const PickerListModel*>(index.model())->item(index.row());
    const Theme& theme = ui_.theme;
    const QRect box = option.rect.adjusted(0, 0, 0, -2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    if (row.selected) {
      painter->setBrush(theme.color("list.active.background"));
      painter->drawRoundedRect(QRectF(box), 6, 6);
    } else if (view && view->hovered_row() == index) {
      painter->setBrush(theme.color("list.hover.background"));
      painter->drawRoundedRect(QRectF(box), 6, 6);
    }
    const QRect inner = box.adjusted(6, 6, -6, -6);
    const int icon_size = px(16);
    const double ratio = view ? view->devicePixelRatioF() : 1.0;
    // The icon is rendered again only when the theme revision or the pixel ratio changes, as on a
    // move to another screen. The cache is mutable because paint() is const.
    if (icon_revision_ != theme.revision() || icon_ratio_ != ratio || icon_.isNull()) {
      icon_ = render_icon(AppIcon::Books, theme.color("muted.foreground"), icon_size, ratio);
      icon_revision_ = theme.revision();
      icon_ratio_ = ratio;
    }
    // QRect::center() rounds down to a whole pixel: an area 41 high starting at 0 gives 20, while
    // its middle is 20.5. The added half makes up for that.
    painter->drawPixmap(QPointF(inner.left(), inner.center().y() - icon_size / 2.0 + 0.5), icon_);
    const int left = inner.left() + icon_size + 12;
    const int title_height = painted::line_height(title_font());
    painted::text(*painter, QRect(left, inner.top(), inner.right() - left, title_height), qstr(row.option.title),
                  title_font(), theme.color("foreground"));
    painted::text(*painter,
                  QRect(left, inner.top() + title_height + 4, inner.right() - left, painted::line_height(label_font())),
                  qstr(row.option.language_pair_label), label_font(), theme.color("muted.foreground"));
    painter->restore();
  }

  std::vector<RowPart> parts(const QModelIndex& index, const QRect& rect) const override {
    const auto& row = static_cast<const PickerListModel*>(index.model())->item(index.row());
    std::vector<RowPart> out;
    RowPart entry{.id = "downloaded-dictionary-option-" + option_slug(row.option),
                  .name = row.accessible_name(),
                  .role = QAccessible::ListItem,
                  .rect = rect.adjusted(0, 0, 0, -2),
                  .depth = 0};
    // The row number is captured by value, so it means the position at the time the parts were
    // built; confirm_row checks it against the current matches. Without a callback the entry
    // offers no press.
    if (confirm_) entry.press = [confirm = confirm_, at = std::size_t(index.row())] { confirm(at); };
    out.push_back(std::move(entry));
    out.push_back({.name = qstr(row.option.title), .rect = rect, .depth = 1});
    out.push_back({.name = qstr(row.option.language_pair_label), .rect = rect, .depth = 1});
    return out;
  }

 private:
  UiContext& ui_;
  std::function<void(std::size_t)> confirm_;
  mutable QPixmap icon_;
  mutable std::uint64_t icon_revision_ = 0;
  mutable double icon_ratio_ = 0;
};

}  // namespace

// With titles Alpha, Beta and Gamma, " MA " becomes "ma" and leaves only Gamma, provided no label
// or id contains it; Gamma is then row 0. Rows therefore count matches, not options.
void DictionaryPickerDelegate::match_query(std::string_view query) {
  const QString q = lowered(qm::text::trim(query));
  std::vector<Option> matches;
  for (const auto& option : options_) {
    const bool hit = q.isEmpty() || lowered(option.title).contains(q) || lowered(option.language_pair_label).contains(q) ||
                     lowered(option.id).contains(q);
    if (hit) matches.push_back(option);
  }
  matches_ = std::move(matches);
  // Every query moves the highlight back to row 0, since the old row number may now name another
  // option or lie past the end.
  selected_index_ = matches_.empty() ? std::nullopt : std::optional<PickerListIndex>(PickerListIndex{});
}

void DictionaryPickerDelegate::reset_for_open(std::vector<Option> options) {
  options_ = std::move(options);
  match_query("");
}

void DictionaryPickerDelegate::select_row(std::size_t row) {
  if (row < matches_.size()) selected_index_ = PickerListIndex{0, row, 0};
}

// A second delegate holding just this option fills the model. Matching the empty query highlights
// its only row, so the highlight is cleared again unless `row` is the highlighted one here. The
// returned list has no parent, so the caller must take ownership; the model belongs to the list.
QWidget* DictionaryPickerDelegate::render_item(std::size_t row, UiContext& ui) const {
  if (row >= matches_.size()) return nullptr;
  auto* model = new PickerListModel();
  auto* list = new PaintedListView();
  list->set_row_delegate(new PickerRowDelegate(ui, {}));
  list->setModel(model);
  model->setParent(list);
  DictionaryPickerDelegate one({matches_[row]});
  one.match_query("");
  if (!selected_index_ || selected_index_->row != row) one.selected_index_.reset();
  model->show(one);
  list->rows_settled();
  list->resize(520, list->content_height());
  return list;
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
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  QFrame* items = make_box(Axis::Column, 0);
  items->setAutoFillBackground(false);
  items->layout()->setAlignment(Qt::AlignTop);
  set_id(items, "dictionary-picker-items");
  model_ = new PickerListModel();
  list_ = new PaintedListView();
  set_id_and_label(list_, "dictionary-picker-list", "Downloaded dictionaries");
  list_->set_row_delegate(new PickerRowDelegate(ui_, [this](std::size_t row) { confirm_row(row); }));
  list_->setModel(model_);
  // setModel does not take ownership; the parent makes the model go away with the list.
  model_->setParent(list_);
  list_->setFocusPolicy(Qt::NoFocus);  // the search field keeps the keyboard and moves the highlight
  add_child(items, list_);
  empty_ = picker_empty_text("No matches", ui_);
  empty_->hide();
  add_child(items, empty_);
  scroll_->setWidget(items);
  items->setAutoFillBackground(false);  // setWidget turned it on: the list lies on the dialog's colour
  layout->addWidget(scroll_, 1);
  QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    delegate_.match_query(text.toStdString());
    render_matches();
  });
  // The delegate starts with options but no matches, so without this the first render would show
  // the empty text.
  delegate_.match_query("");
  render_matches();
}

void DictionaryPickerList::reset_for_open(std::vector<DictionaryPickerDelegate::Option> options) {
  delegate_.reset_for_open(std::move(options));
  {
    // Clearing a field that held text would emit textChanged and match and render a second time.
    // An already empty field emits nothing, so the render below must be called explicitly in
    // either case.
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

void DictionaryPickerList::confirm_row(std::size_t row) {
  // Needed because select_row ignores a row past the end: confirm_selected would then confirm the
  // entry highlighted before.
  if (row >= delegate_.item_count()) return;
  delegate_.select_row(row);
  render_matches();
  confirm_selected();
}

bool DictionaryPickerList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const auto& selected = delegate_.selected_index();
    // At either end the key is consumed but the highlight stays: with three matches, Down on row 2
    // changes nothing. Without a match the key goes on to the search field.
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && selected) {
      const std::size_t row = selected->row;
      if (key == Qt::Key_Down && row + 1 < delegate_.item_count()) delegate_.select_row(row + 1);
      if (key == Qt::Key_Up && row > 0) delegate_.select_row(row - 1);
      render_matches();
      return true;
    }
    // Enter is consumed even when nothing matches, so it does not travel on to a hosting dialog
    // and press its default button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      confirm_selected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DictionaryPickerList::render_matches() {
  model_->show(delegate_);
  list_->rows_settled();
  const bool any = delegate_.item_count() > 0;
  list_->setVisible(any);
  empty_->setVisible(!any);
  if (const auto& selected = delegate_.selected_index(); selected && any) {
    // The row's rectangle is relative to the list, and the scroll area expects coordinates of the
    // widget it scrolls, hence the added list_->y(). The margin of half a row plus 2 brings the
    // whole row into view and not just its centre: 29 for a row 55 high.
    const QRect row = list_->visualRect(model_->index(static_cast<int>(selected->row)));
    scroll_->ensureVisible(row.center().x(), list_->y() + row.center().y(), 0, row.height() / 2 + 2);
  }
}

}  // namespace qm::ui
