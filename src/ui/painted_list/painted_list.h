#pragma once
// A long list drawn by a delegate instead of a widget tree per row: a model row per entry, a
// delegate that paints it and says what is in it (its parts), and a list view that takes its
// height from its rows, so it sits in a page's scroll area and paints only the rows that show.
//
// A part is one addressable piece of a row: the row itself, a text, an image, a progress bar or
// a control. Parts carry the element id, the accessible name and role a widget would have had;
// the view answers clicks, hover, tooltips, keys and the accessibility tree from them, so a
// screen reader reads the rows in screen order and a control's press action does what its click
// does. Main thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QtCore/QAbstractListModel>
#include <QtCore/QPersistentModelIndex>
#include <QtGui/QAccessible>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

namespace qm::ui {

struct RowPart {
  std::string id;  // the element id; empty for a text or image that has none
  QString name;    // the accessible name; a text part's name is the text it shows
  QAccessible::Role role = QAccessible::StaticText;
  QRect rect;      // in the view's viewport coordinates
  // 0: a child of the list; n: a child of the nearest earlier part of the row at depth n - 1.
  int depth = 0;
  bool enabled = true;
  QString description;          // the tooltip, also the accessible description
  std::optional<double> value;  // a progress bar's fraction, 0 to 1
  // A click on the part and its accessible press action; none for parts that do nothing. A
  // disabled part is never pressed.
  std::function<void()> press;
};

// Paints one model row and names its parts. Both come from the same layout of the row, so what
// is hit is what is drawn.
class PaintedRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // In reading order, each part before its children.
  [[nodiscard]] virtual std::vector<RowPart> parts(const QModelIndex& index, const QRect& rect) const = 0;
};

class PaintedListView final : public QListView {
 public:
  explicit PaintedListView(QWidget* parent = nullptr);
  ~PaintedListView() override;

  // The view takes ownership of the delegate.
  void set_row_delegate(PaintedRowDelegate* delegate);
  [[nodiscard]] PaintedRowDelegate* row_delegate() const { return delegate_; }
  void setModel(QAbstractItemModel* model) override;

  // Every part of every row, in reading order (the accessibility tree in a flat list).
  [[nodiscard]] std::vector<RowPart> all_parts() const;
  // The part with this element id, if a row has it.
  [[nodiscard]] std::optional<RowPart> find_part(std::string_view id) const;
  // Runs the press of the part with this id, as a click would. False when there is no such
  // part, or it is disabled or does nothing.
  bool press(std::string_view id);

  // What the delegate paints as hovered and pressed: the element id of the pressable part under
  // the pointer (the row's own part when no control is under it).
  [[nodiscard]] const std::string& hovered_id() const { return hovered_id_; }
  [[nodiscard]] const std::string& pressed_id() const { return pressed_id_; }
  [[nodiscard]] QModelIndex hovered_row() const { return hovered_row_; }

  // The height of all rows; the view keeps this height, the page scrolls it. Model changes
  // update it once the event being handled returns; rows_settled() updates it now (a page calls
  // it after bringing the model to a new snapshot, so its layout sees the new height at once, and
  // the rows are placed then too, so they are painted once, in the same pass as the rest).
  [[nodiscard]] int content_height() const { return content_height_; }
  void rows_settled();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  // The deepest pressable part under `point`, else the deepest part.
  [[nodiscard]] std::optional<RowPart> part_at(const QPoint& point, bool pressable_only) const;
  void set_hover(const QModelIndex& row, std::string id);
  void update_height();
  void reveal(const QModelIndex& index);
  void model_changed();

  PaintedRowDelegate* delegate_ = nullptr;
  QPersistentModelIndex hovered_row_;
  std::string hovered_id_;
  std::string pressed_id_;
  int content_height_ = 0;
  bool height_dirty_ = false;
};

// A list model over values that each have a key (`std::string key() const`), compared with ==.
// assign() brings the rows to a new list with rowsRemoved, rowsInserted and dataChanged only
// where they differ: a row whose key and value stayed is not touched, a changed value is one
// dataChanged, a row that moved is removed and inserted again.
template <class Item>
class KeyedListModel : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return items_[std::size_t(index.row())]->accessible_name();
    return {};
  }
  [[nodiscard]] const Item& item(int row) const { return *items_.at(std::size_t(row)); }
  [[nodiscard]] std::size_t size() const { return items_.size(); }

  void assign(std::vector<Item> next) {
    std::unordered_map<std::string, std::size_t> next_position;
    for (std::size_t i = 0; i < next.size(); ++i) next_position.emplace(next[i].key(), i);
    std::unordered_map<std::string, int> present;
    for (const auto& item : items_) ++present[item->key()];
    std::size_t i = 0;
    while (i < next.size()) {
      if (i < items_.size() && items_[i]->key() == next[i].key()) {
        if (!(*items_[i] == next[i])) {
          *items_[i] = std::move(next[i]);
          note_changed(i);
        }
        ++i;
        continue;
      }
      flush_changed();
      // Rows here that the new list no longer has, or holds earlier (already placed): removed.
      std::size_t end = i;
      while (end < items_.size()) {
        const auto found = next_position.find(items_[end]->key());
        if (found != next_position.end() && found->second >= i) break;
        ++end;
      }
      if (end > i) {
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(end - 1));
        for (std::size_t k = i; k < end; ++k) --present[items_[k]->key()];
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i), items_.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        continue;
      }
      // New rows up to the next one that is already here.
      end = i;
      while (end < next.size() && (end == i || present[next[end].key()] == 0)) ++end;
      beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
      for (std::size_t k = i; k < end; ++k) {
        ++present[next[k].key()];
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(k), std::make_unique<Item>(std::move(next[k])));
      }
      endInsertRows();
      i = end;
    }
    flush_changed();
    if (items_.size() > next.size()) {
      beginRemoveRows({}, static_cast<int>(next.size()), static_cast<int>(items_.size() - 1));
      items_.resize(next.size());
      endRemoveRows();
    }
  }

 protected:
  // Single-row edits, for a model that knows which rows a change touched: each is one
  // rowsInserted, rowsRemoved or dataChanged (the last only when the value differs).
  void insert_item(std::size_t row, Item item) {
    beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(row), std::make_unique<Item>(std::move(item)));
    endInsertRows();
  }
  void remove_item(std::size_t row) {
    beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(row));
    endRemoveRows();
  }
  void replace_item(std::size_t row, Item item) {
    if (*items_[row] == item) return;
    *items_[row] = std::move(item);
    emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
  }

 private:
  // Neighbouring changed rows go out as one dataChanged.
  void note_changed(std::size_t row) {
    if (changed_ && changed_->second + 1 == row) {
      changed_->second = row;
      return;
    }
    flush_changed();
    changed_ = std::pair(row, row);
  }
  void flush_changed() {
    if (!changed_) return;
    const auto [first, last] = *changed_;
    changed_.reset();
    emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(last)));
  }

  // Held by pointer: a removal or an insertion in the middle moves pointers, not rows.
  std::vector<std::unique_ptr<Item>> items_;
  std::optional<std::pair<std::size_t, std::size_t>> changed_;
};

// The element id of an accessible node: a painted part's id, or the object name of the widget
// behind an ordinary interface. Tests and the screenshot tool find elements by it.
[[nodiscard]] std::string accessible_element_id(QAccessibleInterface* node);

}  // namespace qm::ui

namespace qm::ui {
struct UiContext;
}

// Drawing helpers the row delegates share. Every colour is read from the active theme at paint
// time, so a theme change is a repaint.
namespace qm::ui::painted {

// The theme's UI font at `size_px` pixels and a CSS weight (100 … 900).
[[nodiscard]] QFont font(const UiContext& ui, double size_px, int weight = 400);
// One line, cut with "…" when it does not fit.
void text(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, const QColor& color,
          Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
[[nodiscard]] int text_width(const QString& text, const QFont& font);
[[nodiscard]] int line_height(const QFont& font);

// The bordered text button of the design blocks, drawn.
enum class ButtonLook { Normal, Hovered, Pressed, Disabled };
[[nodiscard]] ButtonLook button_look(const class PaintedListView* view, const std::string& id, bool enabled);
[[nodiscard]] QSize button_size(const QString& label, const UiContext& ui);
void button(QPainter& painter, const QRect& rect, const QString& label, ButtonLook look, const UiContext& ui);

}  // namespace qm::ui::painted
