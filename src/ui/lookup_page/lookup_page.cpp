/*
 * Builds the page where the user picks the lookup language pair, switches the AI answer card on or
 * off, and adds, removes and reorders dictionary cards. Data comes in through the follower: its
 * callback hands over a view, and the refresh methods redraw the parts that differ from what is
 * shown. Edits go out through the settings and card order commands, and rows and languages are
 * redrawn from the next view, not by the handler that made the edit. Three routes lead to a card
 * move: dragging a row's handle, Alt with an arrow key on it, and its accessibility actions.
 * Because an edit may rebuild the rows, the state of a drag or key move is settled before the
 * command is called.
 */
#include "ui/lookup_page/lookup_page.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "log/log.h"
#include "qm/language.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/painted.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/dictionary_page/dictionary_picker.h"
#include "ui/element_id.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/theme_binding.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using settings::LookupLanguageSide;

namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::ui::lookup_page";
constexpr std::string_view kSourceLabel = "I'm reading";
constexpr std::string_view kTargetLabel = "Translate to";

// The page's fixed texts.
constexpr std::string_view kCardsGroupLabel = "Result cards";
constexpr std::string_view kAiTitle = "AI Context";
constexpr std::string_view kAiDetail = "Show the AI answer before dictionary cards.";
constexpr std::string_view kAddDictionary = "Add dictionary";
constexpr std::string_view kEmptyTitle = "No dictionaries selected";
constexpr std::string_view kEmptyDetail = "Add a downloaded dictionary to show local results.";
constexpr std::string_view kPickerTitle = "Downloaded dictionaries";
constexpr std::string_view kPickerPlaceholder = "Select dictionary...";
constexpr std::string_view kAllSelectedLabel = "All downloaded dictionaries are already selected";
constexpr std::string_view kAllSelectedText = "All downloaded dictionaries are already selected.";

// Carries the dictionary's id on both the row and its handle: row_at reads it from rows, while a
// drag or a key move reads it from the handle.
constexpr const char* kRowIdProperty = "qm_dictionary_id";
// Having a direct child of this name is what makes a widget a reorder handle for the accessibility
// factory and for move_row_by_key.
constexpr const char* kHandleActionsName = "qm-reorder-handle-actions";

// The drop-target look: the theme's active list colours.
constexpr std::string_view kDropTargetFill = "list.active.background";
constexpr std::string_view kDragBorder = "list.active.border";

// The on/off switch of the AI Context row, drawn from the theme.
class ToggleSwitch final : public QAbstractButton {
  // Unscaled pixels on each side of the track. The constructor adds them to the size and
  // paintEvent takes them off again, so both must use the same value.
  static constexpr int kRingRoom = 3;

 public:
  explicit ToggleSwitch(UiContext& ui) : ui_(ui) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Room around the track for the focus ring: on the checked track, in the primary colour, a
    // ring inside it would not show.
    setFixedSize(px(36) + 2 * kRingRoom, px(20) + 2 * kRingRoom);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  // The ring goes on the outer edge and the track inside it. Where px(36) and px(20) give 36 and
  // 20, the widget is 42 by 26, and the insets of 3.5 leave a track of 35 by 19.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect());
    if (shows_focus(*this)) draw_focus_ring(painter, outer, outer.height() / 2, ui_);
    const QRectF track = outer.adjusted(kRingRoom + 0.5, kRingRoom + 0.5, -kRingRoom - 0.5, -kRingRoom - 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? ui_.theme.color("primary.background") : ui_.theme.color("switch.background"));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double inset = 2;
    const double d = track.height() - 2 * inset;
    // The thumb rests against one end of the track, 2 from its edge. With a track from 3.5 to 38.5
    // and a height of 19, d is 15, so x is 5.5 when off and 38.5 - 2 - 15 = 21.5 when on.
    const double x = isChecked() ? track.right() - inset - d : track.left() + inset;
    painter.setBrush(ui_.theme.color("switch.thumb.background"));
    painter.drawEllipse(QRectF(x, track.top() + inset, d, d));
  }

 private:
  // Held by reference and read at every paint, so it must outlive the switch.
  UiContext& ui_;
};

// What a reorder handle answers to the accessibility increment and decrement actions.
class HandleActions final : public QObject {
 public:
  // The handle is the parent, so it deletes this object with itself. The two flags are fixed here:
  // a row whose possible moves change needs a new HandleActions.
  HandleActions(QWidget* handle, bool up, bool down, std::function<void(std::int64_t)> move)
      : QObject(handle), can_move_up(up), can_move_down(down), move_by(std::move(move)) {
    setObjectName(kHandleActionsName);
  }
  bool can_move_up;
  bool can_move_down;
  // Takes an offset in rows: -1 moves the row up, 1 moves it down.
  std::function<void(std::int64_t)> move_by;
};

// Keeps no state of its own. Each query looks up the handle's HandleActions again, so the answer
// follows what that child says at the time.
class ReorderHandleAccessible final : public QAccessibleWidget {
 public:
  explicit ReorderHandleAccessible(QWidget* handle) : QAccessibleWidget(handle, QAccessible::Grip) {}
  // Names just the moves the row can make: with can_move_up false, a screen reader is offered no
  // decrease.
  QStringList actionNames() const override {
    QStringList names;
    if (const auto* actions = handle_actions()) {
      if (actions->can_move_down) names << QAccessibleActionInterface::increaseAction();
      if (actions->can_move_up) names << QAccessibleActionInterface::decreaseAction();
    }
    return names;
  }
  // Increase means a higher position in the list, so it moves the row down, and decrease moves it
  // up. The flags are checked again here, so a move that is not on offer does nothing.
  void doAction(const QString& name) override {
    auto* actions = handle_actions();
    if (actions == nullptr) return;
    // The edit may rebuild the rows; the old handle is deleted only once this event returns.
    if (name == QAccessibleActionInterface::increaseAction() && actions->can_move_down) actions->move_by(1);
    if (name == QAccessibleActionInterface::decreaseAction() && actions->can_move_up) actions->move_by(-1);
  }

 private:
  // HandleActions has no Q_OBJECT macro, so qobject_cast cannot find it: it is fetched by name as
  // a plain QObject and then cast with dynamic_cast. Null when the handle has no such child.
  [[nodiscard]] HandleActions* handle_actions() const {
    return dynamic_cast<HandleActions*>(widget()->findChild<QObject*>(kHandleActionsName, Qt::FindDirectChildrenOnly));
  }
};

// Qt calls this for objects of every kind. Null means "not mine" and leaves the object to the
// other factories and Qt's own interfaces, so it must be returned for everything but a handle
// whose HandleActions child already exists.
QAccessibleInterface* reorder_handle_factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || widget->findChild<QObject*>(kHandleActionsName, Qt::FindDirectChildrenOnly) == nullptr) {
    return nullptr;
  }
  return new ReorderHandleAccessible(widget);
}

// A row's look: the top divider, the hover colour and, while another row's card is dragged over
// it, the drop-target colours.
void style_card_row(QWidget* row, UiContext& ui) {
  // Made from the row's address, so no two rows alive at once share a node name.
  const QString node = QStringLiteral("lookup-row-%1").arg(reinterpret_cast<quintptr>(row));
  row->setProperty("qm_row_node", node);
  row->setAttribute(Qt::WA_StyledBackground, true);
  // Has Qt repaint the row when the pointer enters or leaves it, which the hover colour needs.
  row->setAttribute(Qt::WA_Hover, true);
  // The marked look depends on the qm_drop_target property, which set_drop_highlight sets to true
  // or false as a dragged card passes over.
  paint(row, ui,
        {.border = role(kBorder), .border_sides = BorderSides::Top, .hover_fill = role("list.hover.background"),
         .marked_by = "qm_drop_target", .marked = {.fill = role(kDropTargetFill), .border = role(kDragBorder), .border_sides = BorderSides::All}});

}

// Adding the select to the box's layout makes the box its parent. The box gets just its id here;
// show_language adds the label, which includes the language shown.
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

// The handles' mouse events: a press arms a drag, a move past the drag distance starts it and
// then moves the chip, the release drops it on the row under the pointer.
class LookupPage::HandleFilter final : public QObject {
 public:
  explicit HandleFilter(LookupPage& page) : page_(page) {}

  // One filter serves the handles of all rows, as a single pointer can press one handle at a time.
  // Returning true keeps the event from the handle, false lets it through.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        pressed_ = qobject_cast<QWidget*>(watched);
        press_at_ = mouse->globalPosition().toPoint();
        return true;
      }
      case QEvent::MouseMove: {
        if (pressed_ == nullptr || watched != pressed_) return false;
        // Qt sends the moves and the release of a held button to the widget that was pressed, so
        // these events keep coming through the handle while the pointer is over other rows. Global
        // coordinates are used because the pointer has usually left the handle.
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // The distance is the sum of both axes: with a drag distance of 10, a move of 6 across and
        // 4 down starts the drag. A shorter move is swallowed and leaves the press armed.
        if (!page_.drag_ && (at - press_at_).manhattanLength() >= QApplication::startDragDistance()) {
          page_.start_drag(pressed_, at);
        }
        if (page_.drag_) page_.move_drag(at);
        return true;
      }
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || watched != pressed_) return false;
        // The press ends before the drop is carried out, since the reorder may replace the rows
        // and this handle with them. A release without a drag ends here and changes nothing.
        pressed_ = nullptr;
        if (page_.drag_) page_.finish_drag(mouse->globalPosition().toPoint());
        return true;
      }
      case QEvent::KeyPress:
        if (page_.drag_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
          pressed_ = nullptr;
          page_.cancel_drag();
          return true;
        }
        // Keys move rows only while no drag is running, so the two ways of reordering never
        // overlap. During a drag, keys other than Escape go on to the handle.
        if (auto* handle = qobject_cast<QWidget*>(watched); handle != nullptr && !page_.drag_) {
          return page_.move_row_by_key(handle, *static_cast<QKeyEvent*>(event));
        }
        return false;
      default:
        return false;
    }
  }

 private:
  LookupPage& page_;
  QWidget* pressed_ = nullptr;
  QPoint press_at_;
};

// The order of building matters: the filter must exist before a row is rendered, because
// render_row installs it, and the widgets must exist before the follower, because its callback
// writes to them.
LookupPage::LookupPage(UiContext& ui, LookupPageSource& source, settings::SettingsCommands& settings,
                       dictionary::CardOrderCommands& card_order)
    : ui_(ui), settings_(settings), card_order_(card_order) {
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
  language_row_ = row;

  source_select_ = new LanguageSelectWidget();
  target_select_ = new LanguageSelectWidget();
  // The select reports no code when the typed text matches no language; confirm then puts the
  // saved language back.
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
    // Bottom alignment sets the arrow beside the selects instead of centring it against the labels
    // and selects together.
    for (int i = 0; i < layout->count(); ++i) layout->setAlignment(layout->itemAt(i)->widget(), Qt::AlignBottom);
  }
  add_child(group, row);
  add_child(page, group);
  language_group_ = group;
  add_child(page, section_label("lookup-overlay-cards-label", "Lookup results"));

  QFrame* cards = production_group("lookup-overlay-cards-group", kCardsGroupLabel, ui_);
  set_full_width(cards);
  set_max_width(cards, 640);
  auto* ai_switch = new ToggleSwitch(ui_);
  set_id_and_label(ai_switch, "lookup-ai-context-switch", kAiTitle);
  ai_switch->setToolTip(qstr(kAiTitle));
  // `toggled`, not `clicked`: a screen reader's Toggle action and the keyboard change the state
  // without a click, and must save as a click does.
  QObject::connect(ai_switch, &QAbstractButton::toggled, ai_switch, [this](bool on) {
    // After a successful save the switch already shows the new state, so nothing is left to do.
    if (settings_.set_ai_context_enabled(on)) return;
    // Nothing was saved: show the saved flag again.
    if (shown_ && ai_switch_->isChecked() != shown_->ai_context_enabled) {
      // setChecked emits toggled when the state changes. Without the blocker, putting the switch
      // back would run this handler again and send the old flag as a new edit.
      const QSignalBlocker quiet(ai_switch_);
      ai_switch_->setChecked(shown_->ai_context_enabled);
    }
  });
  ai_switch_ = ai_switch;
  add_child(cards, settings_like_row_with_detail_warning("lookup-ai-context-row", kAiTitle, kAiDetail, false, false,
                                                         ai_switch, ui_));
  // Holds the dictionary rows and nothing else, because show_rows empties it whole. The AI row
  // above and the add button below are outside it and stay through every rebuild.
  rows_box_ = make_box(Axis::Column, 0);
  set_full_width(rows_box_);
  add_child(cards, rows_box_);

  auto* add = new QPushButton;
  set_id_and_label(add, "lookup-add-dictionary-row", kAddDictionary);
  add->setCursor(Qt::PointingHandCursor);
  // A push button takes its size hint from its own text and icon, not from a layout placed inside
  // it, so the room for the icon and label is set by hand.
  add->setMinimumHeight(px(64));
  add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  auto* add_layout = new QHBoxLayout(add);
  add_layout->setContentsMargins(px(16), px(12), px(16), px(12));
  add_layout->setSpacing(px(8));
  add_layout->addWidget(icon_element(AppIcon::Plus, 16, role("primary.background"), ui_));
  add_layout->addWidget(make_text(kAddDictionary, {.weight = 500, .color = role("primary.background"), .wrap = false}, ui_));
  add_layout->addStretch(1);
  paint(add, ui_, {.border = role(kBorder), .border_sides = BorderSides::Top, .hover_fill = role("list.hover.background")});
  QObject::connect(add, &QPushButton::clicked, add, [this] { open_dictionary_picker(); });
  add_child(cards, add);
  add_child(page, cards);
  scroll_ = page_scroll_area(page);
  handle_filter_ = std::make_unique<HandleFilter>(*this);
  // The accessibility factory belongs to the whole process, so the static installs it once however
  // many pages are made.
  static const bool factory_installed = [] {
    QAccessible::installFactory(reorder_handle_factory);
    return true;
  }();
  (void)factory_installed;
  // Draws the empty row until the first view arrives. It also records an empty list as shown, so a
  // first view without dictionaries rebuilds nothing.
  show_rows({});
  // Each half of the view is compared with the one last drawn, and with nothing drawn yet both are
  // refreshed. A change to the dictionaries alone so leaves the language selects as they are,
  // along with text being typed in them.
  follower_ = std::make_unique<SourceFollower<LookupPageView>>(source, *scroll_, [this](const LookupPageView& view) {
    const std::optional<LookupPageView>& drawn = follower_->drawn();
    if (!drawn || drawn->preferences != view.preferences) refresh(view.preferences);
    if (!drawn || drawn->dictionaries != view.dictionaries) refresh_dictionaries(view.dictionaries);
  });
}

// The drag chip and the picker dialog are children of the window, not of the scroll area, so they
// would otherwise outlive the page whose members their handlers use. Deleting a picker that was
// never built does nothing.
LookupPage::~LookupPage() {
  cancel_drag();
  delete picker_dialog_.data();
}

void LookupPage::refresh() { follower_->refresh(); }

QWidget* LookupPage::widget() const { return scroll_; }

// The languages and the recognition notice are compared with the last snapshot, and all are drawn
// when there is none. The switch is compared with its own state instead, as the user may have
// flipped it since: after a saved flip the two agree and it is left alone.
void LookupPage::refresh(const settings::LookupPreferencesSnapshot& snapshot) {
  if (ai_switch_->isChecked() != snapshot.ai_context_enabled) {
    // Showing a saved flag must not count as the user's edit: unblocked, setChecked would emit
    // toggled and save it again.
    const QSignalBlocker quiet(ai_switch_);
    ai_switch_->setChecked(snapshot.ai_context_enabled);
  }
  if (!shown_ || shown_->source_language != snapshot.source_language) {
    show_language(LookupLanguageSide::Source, snapshot.source_language);
  }
  if (!shown_ || shown_->missing_recognition_model != snapshot.missing_recognition_model) {
    show_recognition_notice(snapshot.missing_recognition_model);
  }
  if (!shown_ || shown_->target_language != snapshot.target_language) {
    show_language(LookupLanguageSide::Target, snapshot.target_language);
  }
  // Stored last, as the comparisons above need the previous snapshot. From here on it is what
  // confirm and the AI switch go back to when a change is not saved.
  shown_ = snapshot;
}

// select_code does not call on_confirm, because the combo box's activated signal comes from user
// actions and not from setCurrentIndex. Showing a language therefore does not save it again.
void LookupPage::show_language(LookupLanguageSide side, const std::string& code) {
  const bool source = side == LookupLanguageSide::Source;
  (source ? source_select_ : target_select_)->select_code(code);
  set_id_and_label(source ? source_box_ : target_box_, source ? "lookup-source-language" : "lookup-target-language",
                   std::string(source ? kSourceLabel : kTargetLabel) + ": " + language::language_display_name(code));
}

void LookupPage::confirm(LookupLanguageSide side, std::optional<std::string> code) {
  // A saved change comes back through refresh; anything else shows the saved language again.
  if (code && settings_.set_lookup_language(side, *code)) return;
  // Before the first snapshot there is no saved language to go back to.
  if (!shown_) return;
  const bool source = side == LookupLanguageSide::Source;
  (source ? source_select_ : target_select_)->select_code(source ? shown_->source_language : shown_->target_language);
}


void LookupPage::refresh_dictionaries(const dictionary::DictionarySnapshot& snapshot) {
  show_rows(snapshot.selected);
  show_notice(snapshot.language_warning);
}

void LookupPage::show_notice(const std::optional<std::string>& notice) {
  // There are two levels of optional here: the outer one is empty until the first call, the inner
  // one is empty when no notice is shown. A first call without a notice so passes this test once,
  // and later ones stop here.
  if (notice_shown_ && *notice_shown_ == notice) return;
  notice_shown_ = notice;
  retire(notice_);
  // Cleared before the early return, so that a withdrawn notice leaves no old pointer for the next
  // call to retire.
  notice_ = nullptr;
  if (!notice) return;
  notice_ = warning_notice("lookup-dictionary-language-notice",
                           icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_), *notice, ui_);
  add_child(language_group_, notice_);
}

// Right under the language selects, "I'm reading" first among them: the language's text
// recognition model is not installed, so its lookups would say so instead of reading a word.
void LookupPage::show_recognition_notice(const std::optional<std::string>& notice) {
  // Needs no check for an unchanged notice, since refresh calls this only when the text differs or
  // nothing has been shown yet.
  retire(recognition_notice_);
  recognition_notice_ = nullptr;
  if (!notice) return;
  recognition_notice_ = warning_notice("lookup-recognition-model-notice",
                                       icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_), *notice, ui_);
  // Inserted by position, because the dictionary notice is appended to the same group and may be
  // there already. With the language row at index 0, this notice goes in at 1 and pushes the other
  // one down.
  if (auto* layout = qobject_cast<QBoxLayout*>(language_group_->layout()))
    layout->insertWidget(layout->indexOf(language_row_) + 1, recognition_notice_);
}

void LookupPage::show_rows(const std::vector<dictionary::SelectedDictionarySnapshot>& rows) {
  // An unchanged list keeps its widgets, and with them the keyboard focus and a drag in progress.
  if (rows_shown_ && *rows_shown_ == rows) return;
  rows_shown_ = rows;
  // A drag over rows that are about to go ends here; the saved order decides what is shown.
  cancel_drag();
  // Must come after cancel_drag: drop_row_ may point at one of these rows, and taking the
  // highlight off still writes to that row.
  clear_children(rows_box_);
  if (rows.empty()) {
    // Gets no dictionary id, so row_at passes over it and it is never a drop target.
    QFrame* empty = make_box(Axis::Column, 4, Edges::all(16));
    set_id_and_label(empty, "lookup-dictionary-empty-row", kEmptyTitle);
    set_full_width(empty);
    paint(empty, ui_, {.border = role(kBorder), .border_sides = BorderSides::Top});
    add_child(empty, make_text(kEmptyTitle, {.weight = 500}, ui_));
    add_child(empty, make_text(kEmptyDetail, {.line_height = 1.35, .color = role(kMutedForeground)}, ui_));
    add_child(rows_box_, empty);
    if (rows_box_->isVisible()) empty->show();
    return;
  }
  for (const auto& row : rows) add_child(rows_box_, render_row(row));
  // Rows added to a page on screen are shown now, not on a later turn of the event loop, so
  // that a drag that starts right away finds them.
  if (rows_box_->isVisible()) {
    for (QWidget* row : rows_box_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) row->show();
  }
  // A row moved by keyboard keeps the focus in its new place, so the next Alt+Up moves it on.
  if (const std::optional<std::string> moved = std::exchange(refocus_handle_, std::nullopt)) {
    for (QWidget* handle : rows_box_->findChildren<QWidget*>()) {
      // The row itself carries the same id, so the Tab focus policy is what tells its handle apart
      // from it.
      if (handle->focusPolicy() == Qt::TabFocus && handle->property(kRowIdProperty).toString().toStdString() == *moved) {
        handle->setFocus(Qt::TabFocusReason);
        break;
      }
    }
  }
}

// Returns true when the key has been dealt with. The modifier must be Alt and nothing else: with
// Ctrl+Alt+Up the key goes on to the handle.
bool LookupPage::move_row_by_key(QWidget* handle, const QKeyEvent& key) {
  if (key.modifiers() != Qt::AltModifier || (key.key() != Qt::Key_Up && key.key() != Qt::Key_Down)) return false;
  auto* actions =
      dynamic_cast<HandleActions*>(handle->findChild<QObject*>(kHandleActionsName, Qt::FindDirectChildrenOnly));
  if (actions == nullptr) return false;
  const bool up = key.key() == Qt::Key_Up;
  // A move past either end is taken and does nothing, as the actions it lacks would.
  if (up ? !actions->can_move_up : !actions->can_move_down) return true;
  // Set before the move, since the edit may rebuild the rows within the call, and show_rows takes
  // the id from here to find the new handle.
  refocus_handle_ = handle->property(kRowIdProperty).toString().toStdString();
  // The edit may rebuild the rows; the old handle is deleted only once this event returns.
  actions->move_by(up ? -1 : 1);
  return true;
}

QWidget* LookupPage::render_row(const dictionary::SelectedDictionarySnapshot& row) {
  const auto presentation = row.row_presentation();
  // A row without a slug of its own gets one made from its id, so that its element ids can still
  // be built.
  const std::string slug = row.element_slug.empty() ? element_id_slug(row.id) : row.element_slug;
  const QString id = QString::fromStdString(row.id);
  QFrame* box = make_box(Axis::Row, 12, Edges::symmetric(16, 12), CrossAlign::Center);
  set_id_and_label(box, "lookup-selected-dictionary-" + slug, presentation.row_label);
  box->setMinimumHeight(px(64));
  set_full_width(box);
  box->setProperty(kRowIdProperty, id);
  style_card_row(box, ui_);

  QFrame* handle = grab_handle("lookup-dictionary-reorder-handle-" + slug, presentation.drag_label, ui_);
  add_child(handle, icon_element(AppIcon::DotsSixVertical, 20, role(kForeground, 0.72), ui_));
  handle->setProperty(kRowIdProperty, id);
  handle->setProperty("qm_title", QString::fromStdString(row.title));
  // Not kept in a variable because the handle owns it. It must exist before the interface query
  // below, as the factory recognises a handle by this child. The id is copied into the callback,
  // which may run long after the snapshot is gone.
  new HandleActions(handle, presentation.can_move_up, presentation.can_move_down,
                    [this, dictionary_id = row.id](std::int64_t offset) {
                      card_order_.move_card_by_offset(dictionary_id, offset);
                    });
  // Labelling the handle may already have made its plain interface; the next query makes the
  // one with the moves.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(handle);
      made != nullptr && dynamic_cast<ReorderHandleAccessible*>(made) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
  // A keyboard stop of its own (not taken by a click, which starts a drag): Alt+Up and Alt+Down
  // move the row as the accessibility actions do.
  handle->setFocusPolicy(Qt::TabFocus);
  handle->installEventFilter(handle_filter_.get());
  add_child(box, handle);

  auto* position = make_text(presentation.position_text,
                             {.color = role(kMutedForeground), .wrap = false, .rigid = true,
                              .alignment = Qt::AlignRight | Qt::AlignVCenter},
                             ui_);
  // A fixed width lets the titles of all rows start at the same place, however long the position
  // text is.
  position->setFixedWidth(px(28));
  add_child(box, position);
  add_child(box, make_text(row.title, {.weight = 500, .ellipsis = true, .wrap = false, .fill = true}, ui_));
  add_child(box, make_text(row.language_pair_label,
                           {.color = role(kMutedForeground), .ellipsis = true, .wrap = false, .fill = true,
                            .alignment = Qt::AlignRight | Qt::AlignVCenter},
                           ui_));
  QToolButton* remove = icon_button(presentation.remove_button_id, AppIcon::X, presentation.remove_label, ui_);
  remove->setToolTip(qstr(presentation.remove_tooltip));
  // The click only sends the edit; the row goes when a snapshot without it reaches show_rows.
  QObject::connect(remove, &QToolButton::clicked, remove,
                   [this, dictionary_id = row.id] { card_order_.remove_card(dictionary_id); });
  add_child(box, remove);
  return box;
}

void LookupPage::start_drag(QWidget* handle, const QPoint& global) {
  // The id and title are copied out of the handle's properties, so that the rest of the drag does
  // not read them from the row.
  drag_ = DictionaryCardDrag{handle->property(kRowIdProperty).toString().toStdString(),
                             handle->property("qm_title").toString().toStdString()};
  QFrame* chip = drag_preview_chip("lookup-dictionary-drag-preview", ui_);
  add_child(chip, icon_element(AppIcon::DotsSixVertical, 20, role(kForeground, 0.72), ui_));
  auto* title = make_text(drag_->title, {.weight = 500, .ellipsis = true, .wrap = false}, ui_);
  // As wide as the title up to a limit: where px leaves numbers as they are, a title of 150 gets
  // 152 and one of 400 gets 220 and is cut with an ellipsis.
  title->setFixedWidth(std::min(title->fontMetrics().horizontalAdvance(qstr(drag_->title)) + px(2), px(220)));
  add_child(chip, title);
  // Drawn over the window's contents, never taking the pointer's events from the rows below.
  chip->setParent(scroll_->window());
  chip->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  // No layout of the window manages the chip, so it has to take its size from its own contents.
  chip->adjustSize();
  // Stored before move_drag is called below, which places the chip through this pointer.
  drag_chip_ = chip;
  chip->show();
  chip->raise();
  move_drag(global);
}

void LookupPage::move_drag(const QPoint& global) {
  // A child widget is moved in its parent's coordinates, hence the mapping. The offset keeps the
  // chip clear of the pointer: at (100, 200) in the window it is put at (112, 208), if px does not
  // scale.
  if (drag_chip_ != nullptr) drag_chip_->move(drag_chip_->parentWidget()->mapFromGlobal(global) + QPoint(px(12), px(8)));
  std::string id;
  QWidget* row = row_at(global, &id);
  // A row under its own card is no drop target.
  set_drop_highlight(row != nullptr && drag_ && id != drag_->dictionary_id ? row : nullptr);
}

void LookupPage::finish_drag(const QPoint& global) {
  if (!drag_) return;
  // Copied because cancel_drag empties drag_ before the reorder needs the id.
  const DictionaryCardDrag drag = *drag_;
  std::string target;
  const bool on_row = row_at(global, &target) != nullptr;
  // The chip and highlight go before the command, which may rebuild the rows. A drop outside the
  // rows ends here with the order unchanged.
  cancel_drag();
  if (on_row) card_order_.reorder_card(drag.dictionary_id, target);
}

// Also called when no drag is running, by show_rows and the destructor; the members are then empty
// and stay so. Sends no command, so the card order is left as it was.
void LookupPage::cancel_drag() {
  drag_.reset();
  set_drop_highlight(nullptr);
  retire(drag_chip_);
  drag_chip_ = nullptr;
}

// Writes `*id` only when a row is found, so callers must test the returned row first. Looks at
// direct children because the handles inside the rows carry the same id property.
QWidget* LookupPage::row_at(const QPoint& global, std::string* id) const {
  for (QWidget* row : rows_box_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QVariant row_id = row->property(kRowIdProperty);
    if (!row_id.isValid() || !row->isVisibleTo(rows_box_)) continue;
    // Tested in the row's own coordinates, so the page's scroll position needs no separate
    // correction.
    if (row->rect().contains(row->mapFromGlobal(global))) {
      *id = row_id.toString().toStdString();
      return row;
    }
  }
  return nullptr;
}

void LookupPage::set_drop_highlight(QWidget* row) {
  // Mouse moves within one row stop here, so restyling happens only when the target changes.
  if (row == drop_row_) return;
  for (QWidget* w : {drop_row_, row}) {
    if (w == nullptr) continue;
    // One pass serves both rows: the old target gets false and the new one true. Either may be
    // null, at the start or end of a highlight.
    w->setProperty("qm_drop_target", w == row);
    // Changing a property does not by itself make Qt apply the style again.
    restyle_tree(w);
  }
  drop_row_ = row;
}

// Runs when the picker is first opened; the dialog is then kept and refilled at later openings.
// The list starts without options because open_dictionary_picker supplies them.
void LookupPage::build_picker_dialog() {
  picker_dialog_ = new QDialog(scroll_->window());
  QDialog* dialog = picker_dialog_;
  set_id(dialog, "lookup-dictionary-picker-dialog");
  dialog->setWindowTitle(qstr(kPickerTitle));
  dialog->setFixedWidth(px(560));
  paint(dialog, ui_, {.fill = role(kPopover), .text = role(kPopoverForeground)});
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(px(16), px(16), px(16), px(16));
  layout->setSpacing(px(12));
  layout->addWidget(make_text(kPickerTitle, {.size_px = 16, .weight = 600}, ui_));
  QFrame* container = make_box(Axis::Column, 0);
  set_id_and_label(container, "lookup-dictionary-picker", kPickerTitle);
  layout->addWidget(container);

  QFrame* list_box = make_box(Axis::Column, 0);
  paint(list_box, ui_, {.border = role(kBorder), .radius = 8});
  set_clips(list_box);
  list_box->setMaximumHeight(px(320));
  // Choosing an option sends the edit and closes the dialog. The new row appears with the next
  // snapshot.
  picker_list_ = new DictionaryPickerList(ui_, {}, [this](const DictionaryPickerDelegate::Option& option) {
    card_order_.add_card(option.id);
    picker_dialog_->accept();
  });
  picker_list_->search_field()->setPlaceholderText(qstr(kPickerPlaceholder));
  // The list sits on the dialog's colour, not on the platform's window colour.
  for (auto* area : picker_list_->findChildren<QScrollArea*>()) {
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    if (area->widget() != nullptr) area->widget()->setAutoFillBackground(false);
  }
  list_box->layout()->addWidget(picker_list_);
  add_child(container, list_box);
  picker_list_box_ = list_box;

  QFrame* all_selected = make_box(Axis::Column, 0, Edges::all(16));
  set_id_and_label(all_selected, "lookup-dictionary-picker-all-selected", kAllSelectedLabel);
  add_child(all_selected, make_text(kAllSelectedText, {.line_height = 1.35, .color = role(kMutedForeground)}, ui_));
  add_child(container, all_selected);
  picker_all_selected_ = all_selected;
}

void LookupPage::open_dictionary_picker() {
  qm::log::info(kTarget, "Dictionary picker opened",
                {{"operation", "dictionary_picker_open"}, {"user_event", "Opened downloaded dictionary picker."}});
  // Asked for at every opening, so that the list takes account of cards added or removed since the
  // last one.
  auto options = card_order_.picker_options();
  if (picker_dialog_ == nullptr) build_picker_dialog();
  // Read before the options are moved into the list, after which the vector's contents can no
  // longer be relied on. It decides which of the list and the "already selected" text is shown.
  const bool any = !options.empty();
  picker_list_->reset_for_open(std::move(options));
  picker_list_box_->setVisible(any);
  picker_all_selected_->setVisible(!any);
  // open() shows the dialog modally and returns at once, unlike exec(), so the focus timer below
  // is set while the dialog is up.
  picker_dialog_->open();
  // Once the dialog is up, typing goes straight into the search field.
  QTimer::singleShot(0, picker_list_->search_field(), [field = picker_list_->search_field()] { field->setFocus(); });
}

}  // namespace qm::ui
