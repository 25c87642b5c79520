/*
 * Turns the parts a row delegate reports into clicks, hover, tooltips, key presses and
 * accessibility nodes for a list view, and holds the drawing helpers for text and buttons. The
 * view does not store parts: an event asks the delegate again with the row's current rectangle,
 * and only the ids of the hovered and pressed parts are kept in between. Model signals mark the
 * accessibility tree stale at once and queue one height measurement for the next turn of the event
 * loop. Accessible nodes hold copies of the parts, stamped with a generation number that tells one
 * build of the tree from the next.
 */
#include "ui/painted_list/painted_list.h"

#include "ui/element_id.h"

#include <cmath>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolTip>

#include "ui/theme.h"

namespace qm::ui {

namespace {

class PartAccessible;

// The list's node in the accessibility tree. Its children are the rows' top parts, and it keeps
// the tree of every part, built when a reader first asks after the rows changed.
class ListAccessible final : public QAccessibleWidget {
 public:
  explicit ListAccessible(PaintedListView* view) : QAccessibleWidget(view, QAccessible::List), view_(view) {
    // Lets existing_accessible() see that a node was made without asking Qt, whose query would
    // make one.
    view->setProperty("qm_accessible_made", true);
  }
  // Part interfaces keep a plain pointer to this list, so they are deleted with it.
  ~ListAccessible() override { drop_nodes(); }

  // One part in the flattened tree. Parent and children are indexes into nodes_, not pointers, so
  // they stay right while the vector grows.
  struct Node {
    RowPart part;
    // -1 for a top part, whose parent is the list itself.
    int parent = -1;
    std::vector<int> children;
    // 0 until node_interface() registers an interface for this node.
    QAccessible::Id id = 0;
  };

  int childCount() const override {
    build();
    return static_cast<int>(top_.size());
  }
  QAccessibleInterface* child(int index) const override {
    // A build replaces top_, so the range is checked after it.
    build();
    if (index < 0 || index >= static_cast<int>(top_.size())) return nullptr;
    return node_interface(top_[std::size_t(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.focusable = true;
    return state;
  }

  [[nodiscard]] QAccessibleInterface* node_interface(int node) const;
  // Finds the node an interface was made for. After a rebuild the same index may name another
  // part, so the generation must match too. This does not build, and the pointer holds only until
  // the next build.
  [[nodiscard]] const Node* node(int index, std::uint64_t generation) const {
    if (!view_ || generation != built_generation_ || index < 0 || index >= static_cast<int>(nodes_.size())) {
      return nullptr;
    }
    return &nodes_[std::size_t(index)];
  }
  [[nodiscard]] int child_index_of(int node) const;
  [[nodiscard]] PaintedListView* list_view() const { return view_; }
  [[nodiscard]] std::uint64_t generation() const { return built_generation_; }
  // The rows changed: the next question rebuilds the tree. Interfaces already handed out stay
  // alive (one may be running the action that changed the rows) and turn invalid.
  void invalidate() { stale_ = true; }

 private:
  void build() const;
  // Qt's registry owns the part interfaces, so they are deleted by id; nodes never asked for have
  // none.
  void drop_nodes() const {
    for (Node& node : nodes_) {
      if (node.id != 0) QAccessible::deleteAccessibleInterface(node.id);
    }
    nodes_.clear();
    top_.clear();
  }

  QPointer<PaintedListView> view_;
  // Mutable because const questions such as childCount() build the tree on demand.
  mutable std::vector<Node> nodes_;
  // Indexes into nodes_ of the parts at depth 0, in row order.
  mutable std::vector<int> top_;
  mutable bool stale_ = true;
  // Goes up by one with each build, so the first tree is generation 1.
  mutable std::uint64_t built_generation_ = 0;
};

// The accessible interface of one part. It keeps only a node index and a generation and looks the
// part up for each question, so it turns invalid by itself once the tree is rebuilt.
class PartAccessible final : public QAccessibleInterface,
                             public QAccessibleActionInterface,
                             public QAccessibleValueInterface {
 public:
  PartAccessible(const ListAccessible* list, int node, std::uint64_t generation)
      : list_(list), node_(node), generation_(generation) {}

  // Points into the list's node vector: use it at once and do not keep it across a build.
  [[nodiscard]] const RowPart* part() const {
    const auto* found = list_->node(node_, generation_);
    return found ? &found->part : nullptr;
  }

  bool isValid() const override { return part() != nullptr; }
  // No QObject stands behind a part, which is why window() has to find the window through the
  // view.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    PaintedListView* view = list_->list_view();
    return view && view->window() ? view->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    const auto* found = list_->node(node_, generation_);
    if (!found) return nullptr;
    // Qt's signature wants a non-const interface, while parts hold the list as const.
    if (found->parent < 0) return const_cast<ListAccessible*>(list_);
    return list_->node_interface(found->parent);
  }
  QAccessibleInterface* child(int index) const override {
    const auto* found = list_->node(node_, generation_);
    if (!found || index < 0 || index >= static_cast<int>(found->children.size())) return nullptr;
    return list_->node_interface(found->children[std::size_t(index)]);
  }
  int childCount() const override {
    const auto* found = list_->node(node_, generation_);
    return found ? static_cast<int>(found->children.size()) : 0;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* found = list_->node(node_, generation_);
    const auto* other = dynamic_cast<const PartAccessible*>(child);
    if (!found || !other) return -1;
    for (std::size_t i = 0; i < found->children.size(); ++i) {
      if (found->children[i] == other->node_) return static_cast<int>(i);
    }
    return -1;
  }
  // Takes screen coordinates, as rect() returns them, and looks at direct children only.
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i) {
      QAccessibleInterface* candidate = child(i);
      if (candidate && candidate->rect().contains(x, y)) return candidate;
    }
    return nullptr;
  }
  QString text(QAccessible::Text t) const override {
    const RowPart* p = part();
    if (!p) return {};
    switch (t) {
      case QAccessible::Name: return p->name;
      case QAccessible::Description: return p->description;
      // A fraction of 0.456 reads as "46%"; a part without a value gives an empty string.
      case QAccessible::Value: return p->value ? QString::number(*p->value * 100, 'f', 0) + "%" : QString();
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const RowPart* p = part();
    PaintedListView* view = list_->list_view();
    if (!p || !view) return {};
    return {view->viewport()->mapToGlobal(p->rect.topLeft()), p->rect.size()};
  }
  QAccessible::Role role() const override {
    const RowPart* p = part();
    return p ? p->role : QAccessible::NoRole;
  }
  QAccessible::State state() const override {
    QAccessible::State state;
    const RowPart* p = part();
    PaintedListView* view = list_->list_view();
    if (!p || !view) {
      state.invalid = true;
      return state;
    }
    state.disabled = !p->enabled;
    state.focusable = static_cast<bool>(p->press);
    // The view is as tall as all its rows, so a part can lie inside the viewport and still be
    // scrolled out of the page. The visible region accounts for that: when y 200 to 499 shows, a
    // part at y 600 is offscreen.
    const QRect shown = view->viewport()->visibleRegion().boundingRect();
    state.offscreen = !shown.intersects(p->rect);
    state.invisible = !view->isVisible();
    return state;
  }
  // Offers actions only for a part with a press and a value only for one with a value, so a plain
  // text has neither. The casts matter: the caller gets a void pointer, which must point at the
  // right base class.
  void* interface_cast(QAccessible::InterfaceType type) override {
    const RowPart* p = part();
    if (!p) return nullptr;
    if (type == QAccessible::ActionInterface && p->press) return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::ValueInterface && p->value) return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
  }

  // The press action, listed only while the part can be pressed.
  QStringList actionNames() const override {
    const RowPart* p = part();
    if (!p || !p->press || !p->enabled) return {};
    return {pressAction()};
  }
  void doAction(const QString& name) override {
    const RowPart* p = part();
    if (!p || name != pressAction() || !p->press || !p->enabled) return;
    const std::function<void()> press = p->press;  // the press may change the rows
    press();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  QVariant currentValue() const override {
    const RowPart* p = part();
    return p && p->value ? QVariant(*p->value) : QVariant();
  }
  void setCurrentValue(const QVariant&) override {}
  // The range matches RowPart::value, a fraction from 0 to 1.
  QVariant maximumValue() const override { return 1.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

  [[nodiscard]] int node_index() const { return node_; }
  [[nodiscard]] const ListAccessible* list() const { return list_; }

 private:
  const ListAccessible* list_;
  int node_;
  std::uint64_t generation_;
};

// A part of another list, or one nested below the top level, gives -1.
int ListAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* part = dynamic_cast<const PartAccessible*>(child);
  if (!part || part->list() != this) return -1;
  return child_index_of(part->node_index());
}

int ListAccessible::child_index_of(int node) const {
  for (std::size_t i = 0; i < top_.size(); ++i) {
    if (top_[i] == node) return static_cast<int>(i);
  }
  return -1;
}

QAccessibleInterface* ListAccessible::childAt(int x, int y) const {
  build();
  for (int i = 0; i < childCount(); ++i) {
    QAccessibleInterface* candidate = child(i);
    if (candidate && candidate->rect().contains(x, y)) return candidate;
  }
  return nullptr;
}

// Registers the interface on first use and returns the same one by id after that, so a reader sees
// one object per part within a build. The index must come from the current build; nothing is
// rebuilt here, since that would change what the index means.
QAccessibleInterface* ListAccessible::node_interface(int index) const {
  if (index < 0 || index >= static_cast<int>(nodes_.size())) return nullptr;
  Node& node = nodes_[std::size_t(index)];
  if (node.id == 0) node.id = QAccessible::registerAccessibleInterface(new PartAccessible(this, index, built_generation_));
  return QAccessible::accessibleInterface(node.id);
}

// Turns the flat, depth-marked part list into a tree in one pass. Depths 0, 1, 2, 1, 0 become
// nodes 0 to 4 with parents -1, 0, 1, 0, -1, and top_ holds 0 and 4.
void ListAccessible::build() const {
  if (!stale_) return;
  // Cleared first, so a nested call returns at once instead of building again.
  stale_ = false;
  drop_nodes();
  ++built_generation_;
  // The old nodes are already dropped, so a destroyed view leaves an empty tree.
  if (!view_) return;
  std::vector<int> open;  // the last node at each depth
  for (RowPart& part : view_->all_parts()) {
    // A part can be at most one level below the part before it: with one node open, depth 3 is
    // taken as 1, and a negative depth as 0. This keeps open.back() valid below.
    const int depth = std::max(0, std::min(part.depth, static_cast<int>(open.size())));
    // Closes the nodes at this depth and deeper, which leaves the parent at the back.
    open.resize(std::size_t(depth));
    Node node;
    node.parent = depth == 0 ? -1 : open.back();
    node.part = std::move(part);
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back(std::move(node));
    if (depth == 0) {
      top_.push_back(index);
    } else {
      nodes_[std::size_t(open.back())].children.push_back(index);
    }
    open.push_back(index);
  }
}

// Qt offers a factory the object's class name and then those of its base classes. PaintedListView
// has no Q_OBJECT, so its meta object says QListView, and the dynamic_cast tells it from ordinary
// list views. Null leaves the object to Qt's other factories.
QAccessibleInterface* painted_list_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("QListView")) return nullptr;
  auto* view = dynamic_cast<PaintedListView*>(object);
  return view ? new ListAccessible(view) : nullptr;
}

// The static's initialiser runs for the first view only; later calls do nothing.
void install_factory_once() {
  static const bool installed = [] {
    QAccessible::installFactory(&painted_list_factory);
    return true;
  }();
  (void)installed;
}

// The accessible node of the view, only when one was already made (a reader or a test asked).
ListAccessible* existing_accessible(PaintedListView* view) {
  // Without this test the query below would create the node, and each model change would then pay
  // for accessibility nobody asked for.
  if (!view->property("qm_accessible_made").toBool()) return nullptr;
  return dynamic_cast<ListAccessible*>(QAccessible::queryAccessibleInterface(view));
}

}  // namespace

PaintedListView::PaintedListView(QWidget* parent) : QListView(parent) {
  // Done before anything can ask for this view's accessible node.
  install_factory_once();
  setFrameShape(QFrame::NoFrame);
  // The page does the scrolling, so the list shows no scroll bars of its own.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setResizeMode(QListView::Adjust);
  // Rows may differ in height, so Qt must not take one row's size for all of them.
  setUniformItemSizes(false);
  // Hover needs move events while no button is held.
  setMouseTracking(true);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  // The width follows the page; the height is set by update_height() alone after this constructor.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(0);
}

PaintedListView::~PaintedListView() = default;

// The delegate must not be null. setItemDelegate() takes no ownership, so the parent set here is
// what gets it deleted with the view.
void PaintedListView::set_row_delegate(PaintedRowDelegate* delegate) {
  delegate->setParent(this);
  delegate_ = delegate;
  setItemDelegate(delegate);
}

void PaintedListView::setModel(QAbstractItemModel* model) {
  // The base class goes first, so its own handlers for these signals are connected, and run,
  // before model_changed().
  QListView::setModel(model);
  if (model == nullptr) return;
  const auto changed = [this] { model_changed(); };
  connect(model, &QAbstractItemModel::rowsInserted, this, changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
  connect(model, &QAbstractItemModel::rowsMoved, this, changed);
  connect(model, &QAbstractItemModel::modelReset, this, changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, changed);
  connect(model, &QAbstractItemModel::dataChanged, this, changed);
  // Rows already in the model send no signal, so they are treated as a change.
  model_changed();
}

void PaintedListView::model_changed() {
  // One assignment sends many signals: the height is measured once, after them.
  if (!height_dirty_) {
    height_dirty_ = true;
    // Fires once control is back in the event loop, and Qt drops it if the view is destroyed
    // first. Three signals in one turn find the flag set after the first, so they make one timer.
    QTimer::singleShot(0, this, [this] { rows_settled(); });
  }
  if (ListAccessible* accessible = existing_accessible(this)) {
    // Comes before the event, because a reader may ask for the children while handling it.
    accessible->invalidate();
    QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
  }
  // The hovered row is a persistent index and the part ids do not depend on positions, so the
  // hover survives the change (a progress event does not flicker the button under the pointer).
}

// Reached from the timer or earlier from the page; whichever comes first clears the flag, and the
// other call does nothing.
void PaintedListView::rows_settled() {
  if (!height_dirty_) return;
  height_dirty_ = false;
  update_height();
  // The rows placed now, not inside the next paint, where placing them asks for a second one.
  if (isVisible()) executeDelayedItemsLayout();
}

// Adds up the delegate's size hints: rows of 40, 40 and 64 pixels give 144. Without a model or a
// delegate the height is 0.
void PaintedListView::update_height() {
  int height = 0;
  if (model() && delegate_) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rows = model()->rowCount(rootIndex());
    for (int row = 0; row < rows; ++row) height += delegate_->sizeHint(option, model()->index(row, 0, rootIndex())).height();
  }
  // Returns early only when both the remembered height and the widget's real height already match.
  if (height == content_height_ && this->height() == height) return;
  content_height_ = height;
  setFixedHeight(height);
  // Rows that changed height move the ones below them.
  scheduleDelayedItemsLayout();
  updateGeometry();
}

QSize PaintedListView::sizeHint() const { return {QListView::sizeHint().width(), content_height_}; }
QSize PaintedListView::minimumSizeHint() const { return {0, content_height_}; }

// Asks the delegate about every row, on screen or not, so the cost grows with the model.
std::vector<RowPart> PaintedListView::all_parts() const {
  std::vector<RowPart> out;
  if (!model() || !delegate_) return out;
  const int rows = model()->rowCount(rootIndex());
  for (int row = 0; row < rows; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    for (RowPart& part : delegate_->parts(index, visualRect(index))) out.push_back(std::move(part));
  }
  return out;
}

// Returns the first match in reading order and collects all parts for each call. Pass a non-empty
// id, since parts without one carry the empty string.
std::optional<RowPart> PaintedListView::find_part(std::string_view id) const {
  for (RowPart& part : all_parts()) {
    if (part.id == id) return std::move(part);
  }
  return std::nullopt;
}

bool PaintedListView::press(std::string_view id) {
  // A copy, so it outlives any row the press removes.
  const std::optional<RowPart> part = find_part(id);
  if (!part || !part->press || !part->enabled) return false;
  const std::function<void()> run = part->press;
  run();
  return true;
}

// For a row at depth 0 holding a button at depth 1 with a plain label at depth 2, a point on the
// label gives the button when pressable_only is set and the label otherwise.
std::optional<RowPart> PaintedListView::part_at(const QPoint& point, bool pressable_only) const {
  if (!delegate_) return std::nullopt;
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return std::nullopt;
  std::optional<RowPart> hit;
  for (RowPart& part : delegate_->parts(index, visualRect(index))) {
    if (!part.rect.contains(point)) continue;
    if (pressable_only && !part.press) continue;
    // Later parts are deeper or later siblings: they are drawn over the earlier ones.
    if (!hit || part.depth >= hit->depth) hit = std::move(part);
  }
  return hit;
}

void PaintedListView::set_hover(const QModelIndex& row, std::string id) {
  // Moves within one part arrive often and need no repaint.
  if (QModelIndex(hovered_row_) == row && hovered_id_ == id) return;
  // The row being left must be repainted before hovered_row_ is overwritten.
  if (hovered_row_.isValid()) viewport()->update(visualRect(hovered_row_));
  hovered_row_ = row;
  hovered_id_ = std::move(id);
  if (row.isValid()) viewport()->update(visualRect(row));
}

void PaintedListView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const std::optional<RowPart> part = part_at(point, true);
  set_hover(indexAt(point), part ? part->id : std::string());
  // A disabled part still counts as hovered but keeps the arrow cursor.
  viewport()->setCursor(part && part->enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  event->accept();
}

void PaintedListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QListView::mousePressEvent(event);
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  // The base handler is not called for the left button, so the current row, which the keys act on,
  // is set here.
  if (index.isValid() && (index.flags() & Qt::ItemIsEnabled)) setCurrentIndex(index);
  const std::optional<RowPart> part = part_at(point, true);
  // Empty when nothing enabled was pressed; the release then runs nothing.
  pressed_id_ = part && part->enabled ? part->id : std::string();
  if (index.isValid()) viewport()->update(visualRect(index));
  event->accept();
}

void PaintedListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QListView::mouseReleaseEvent(event);
  const QPoint point = event->position().toPoint();
  const std::string pressed = std::move(pressed_id_);
  // A moved-from string has no guaranteed content, so it is cleared explicitly.
  pressed_id_.clear();
  const QModelIndex index = indexAt(point);
  if (index.isValid()) viewport()->update(visualRect(index));
  event->accept();
  const std::optional<RowPart> part = part_at(point, true);
  // A click is a press and a release on the same part.
  if (pressed.empty() || !part || part->id != pressed || !part->enabled || !part->press) return;
  // Runs last and from a copy: the press may change the rows, and nothing here is used after it.
  const std::function<void()> run = part->press;
  run();
}

// Qt reports the second press of a quick pair as a double click; handling it as a press makes two
// fast clicks count as two.
void PaintedListView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void PaintedListView::leaveEvent(QEvent* event) {
  // Moves stop once the pointer is outside, so the hover is ended here.
  set_hover(QModelIndex(), {});
  QListView::leaveEvent(event);
}

void PaintedListView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid() && delegate_) {
    // The row's first pressable part: the row itself where a click opens it, else its control.
    const QModelIndex index = currentIndex();
    for (const RowPart& part : delegate_->parts(index, visualRect(index))) {
      // A disabled control is passed over too, so the key reaches the next enabled one in the row.
      if (!part.press) continue;
      if (part.enabled) {
        const std::function<void()> run = part.press;
        event->accept();
        run();
        return;
      }
    }
    // The key counts as handled even when nothing could be pressed, so it does not go on to the
    // parent.
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

bool PaintedListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    std::optional<RowPart> shown;
    if (delegate_) {
      const QModelIndex index = indexAt(help->pos());
      if (index.isValid()) {
        for (RowPart& part : delegate_->parts(index, visualRect(index))) {
          // Later parts overwrite earlier ones, and parts without a description are skipped: over
          // a plain label inside a described button, the button's text shows.
          if (part.rect.contains(help->pos()) && !part.description.isEmpty()) shown = std::move(part);
        }
      }
    }
    if (shown) {
      // Given the part's rectangle, Qt hides the tip when the pointer leaves it.
      QToolTip::showText(help->globalPos(), shown->description, viewport(), shown->rect);
    } else {
      QToolTip::hideText();
    }
    // Keeps Qt's own item tooltip from being tried as well.
    return true;
  }
  return QListView::viewportEvent(event);
}

void PaintedListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListView::currentChanged(current, previous);
  // Without the focus test, a current row changed by code would scroll the page while the user is
  // elsewhere.
  if (current.isValid() && hasFocus()) reveal(current);
}

void PaintedListView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  // The current row may have been scrolled out of sight before the focus came back.
  if (currentIndex().isValid()) reveal(currentIndex());
}

void PaintedListView::reveal(const QModelIndex& index) {
  // The page scrolls, not the list: bring the row into the page's view.
  for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    // The nearest scroll area is used; without one, nothing happens.
    if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
      const QRect row = visualRect(index);
      // ensureVisible() expects coordinates of the area's content widget.
      const QPoint center = viewport()->mapTo(area->widget(), row.center());
      // The margin counts from the row's centre: a row 60 pixels tall gives 30 + 8 = 38, which
      // shows the whole row and 8 pixels above and below it.
      area->ensureVisible(center.x(), center.y(), 0, row.height() / 2 + 8);
      return;
    }
  }
}

// Parts are tested first because they have no QObject to take a name from. A null node or a part
// from an older tree gives an empty id.
std::string accessible_element_id(QAccessibleInterface* node) {
  if (!node) return {};
  if (auto* part = dynamic_cast<PartAccessible*>(node)) {
    const RowPart* found = part->part();
    return found ? found->id : std::string();
  }
  if (QObject* object = node->object()) return object->objectName().toStdString();
  // An interface with neither a part nor an object is asked for its id as a text.
  return node->text(kElementIdText).toStdString();
}

}  // namespace qm::ui

namespace qm::ui::painted {

QFont font(const UiContext& ui, double size_px, int weight) {
  QFont f = ui.theme.ui_font();
  // Qt refuses pixel sizes below 1. Sizes are rounded, so 13.5 becomes 14.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size_px))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// Leaves its font and pen set on the painter; a caller that needs the old ones saves them first.
void text(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, const QColor& color,
          Qt::Alignment alignment) {
  if (text.isEmpty() || rect.width() <= 0) return;
  const QFontMetrics metrics(font);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine,
                   metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

int text_width(const QString& text, const QFont& font) { return QFontMetrics(font).horizontalAdvance(text); }
int line_height(const QFont& font) { return QFontMetrics(font).height(); }

// The order of the tests decides: disabled wins over pressed, and pressed over hovered. The
// pressed look stays while the pointer moves off, since pressed_id() changes only on a press or a
// release.
ButtonLook button_look(const PaintedListView* view, const std::string& id, bool enabled) {
  if (!enabled) return ButtonLook::Disabled;
  // An empty pressed_id() means nothing is held; without this test a button with an empty id would
  // look pressed.
  if (view && !view->pressed_id().empty() && view->pressed_id() == id) return ButtonLook::Pressed;
  if (view && view->hovered_id() == id) return ButtonLook::Hovered;
  return ButtonLook::Normal;
}

// Adds 12 pixels at each side, 4 above and below, and 2 for the border: a label 80 wide and 17
// high gives 106 by 27.
QSize button_size(const QString& label, const UiContext& ui) {
  const QFont f = font(ui, ui.root_font_px, 400);
  return {text_width(label, f) + 2 * 12 + 2, line_height(f) + 2 * 4 + 2};
}

void button(QPainter& painter, const QRect& rect, const QString& label, ButtonLook look, const UiContext& ui) {
  const Theme& theme = ui.theme;
  // Normal and disabled buttons share this fill; the label's colour tells them apart.
  QColor fill = theme.color("secondary.background");
  if (look == ButtonLook::Hovered) fill = theme.color("secondary.hover.background");
  if (look == ButtonLook::Pressed) fill = theme.color("secondary.active.background");
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(theme.color("border"), 1));
  painter.setBrush(fill);
  // Half a pixel inwards puts the 1-pixel border on pixel centres, so it stays sharp and inside
  // the rectangle.
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), theme.radius, theme.radius);
  // Undoes the pen, brush and antialiasing before the label is drawn.
  painter.restore();
  const QColor color = look == ButtonLook::Disabled ? theme.color("muted.foreground") : theme.color("foreground");
  text(painter, rect, label, font(ui, ui.root_font_px, 400), color, Qt::AlignCenter);
}

}  // namespace qm::ui::painted
