#include "ui/main_window/shell_bars.h"

#include <string>

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include "core/app_version.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/element_id.h"
#include "ui/widgets.h"

namespace qm::ui {
namespace {

using namespace qm::ui::design;

// A sidebar button is a page tab to assistive technology, selected while its page shows; its
// press action clicks it. The state lives in a property, so the button's look stays as drawn.
constexpr const char* kPageTabProperty = "qm_page_tab";
constexpr const char* kPageTabSelectedProperty = "qm_page_tab_selected";

class PageTabAccessible final : public QAccessibleWidget {
 public:
  explicit PageTabAccessible(QWidget* button) : QAccessibleWidget(button, QAccessible::PageTab) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const bool selected = widget()->property(kPageTabSelectedProperty).toBool();
    state.selectable = true;
    state.selected = selected;
    state.checkable = true;
    state.checked = selected;
    return state;
  }
  QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
  void doAction(const QString& name) override {
    if (name != QAccessibleActionInterface::pressAction() || !widget()->isEnabled()) return;
    if (auto* button = qobject_cast<QAbstractButton*>(widget())) button->click();
  }
};

QAccessibleInterface* page_tab_factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || !widget->property(kPageTabProperty).toBool()) return nullptr;
  return new PageTabAccessible(widget);
}

// Enter and Return press a page tab as Space does (a tool button answers only to Space).
class PageTabKeys final : public QObject {
 public:
  explicit PageTabKeys(QObject* button) : QObject(button) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || !button->isEnabled()) return false;
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

void make_page_tab(QWidget* button) {
  static const bool factory_installed = [] {
    QAccessible::installFactory(page_tab_factory);
    return true;
  }();
  (void)factory_installed;
  button->installEventFilter(new PageTabKeys(button));
  button->setProperty(kPageTabProperty, true);
  // An interface made earlier (its label was set while assistive technology listened) is the
  // plain button's: drop it, so the next query makes the page tab's.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button); made && made->role() != QAccessible::PageTab) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

void set_page_tab_selected(QWidget* button, bool selected) {
  if (button->property(kPageTabSelectedProperty).toBool() == selected) return;
  button->setProperty(kPageTabSelectedProperty, selected);
  QAccessible::State changed;
  changed.selected = true;
  changed.checked = true;
  QAccessibleStateChangeEvent event(button, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

Titlebar::Titlebar(UiContext& ui, account::AccountCommands& account, ShellRoutes& routes) {
  // One row under the system frame, which keeps the window's move, close and minimise.
  QFrame* bar = make_box(Axis::Row, 12, Edges{4, 0, 16, 0}, CrossAlign::Center);
  set_id_and_label(bar, "desktop-vexa-titlebar", "Quimbral titlebar");
  bar->setFixedHeight(px(34));
  paint(bar, ui, Paint{.fill = role("sidebar.background")});
  // The free space between the application menu (placed later, at the left) and the items.
  auto* gap = new QWidget();
  set_fill(gap);
  add_child(bar, gap);
  QFrame* items = make_box(Axis::Row, 12, {}, CrossAlign::Center);
  set_rigid(items);
  // One of the three account elements shows at a time, as the account snapshot says.
  QPushButton* sign_in = text_button("titlebar-sign-in", "Sign in", "Sign in to Quimbral", ui);
  QObject::connect(sign_in, &QPushButton::clicked, sign_in, [&account] { account.sign_in(); });
  QPushButton* upgrade = text_button("titlebar-upgrade-account", "Upgrade Account", "Upgrade Quimbral account", ui);
  QObject::connect(upgrade, &QPushButton::clicked, upgrade, [&account] { account.open_upgrade_link(); });
  auto* empty = new QWidget();
  set_id(empty, "titlebar-account-cta-empty");
  empty->setFixedSize(0, 0);
  add_child(items, sign_in);
  add_child(items, upgrade);
  add_child(items, empty);
  sign_in_ = sign_in;
  upgrade_ = upgrade;
  account_empty_ = empty;
  show_account_action(account::TitlebarAccountAction::SignIn);
  auto* version = new QPushButton(qstr(kAppVersion));
  set_id_and_label(version, "titlebar-version", "Quimbral version " + std::string(kAppVersion));
  version->setFlat(true);
  version->setCursor(Qt::PointingHandCursor);
  QFont version_font = ui.theme.mono_font();
  version_font.setPixelSize(px(11));
  version->setFont(version_font);
  // Room inside it for the focus ring, which would otherwise cross the digits.
  paint(version, ui, {.text = role("muted.foreground"), .radius = 4, .padding = Edges::symmetric(4, 2)});
  QObject::connect(version, &QPushButton::clicked, version, [&routes] { routes.record_version_click(); });
  add_child(items, version);
  add_child(bar, items);
  bar_ = bar;
  items_ = items;
}

void Titlebar::place_menu_bar(QMenuBar* menu_bar) {
  auto* row = qobject_cast<QBoxLayout*>(bar_->layout());
  if (!row || !menu_bar) return;
  menu_bar->setNativeMenuBar(false);
  menu_bar->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  menu_bar->setAutoFillBackground(false);  // the application style draws its items on the title bar
  row->insertWidget(0, menu_bar);
}

void Titlebar::show_account_action(account::TitlebarAccountAction action) {
  sign_in_->setVisible(action == account::TitlebarAccountAction::SignIn);
  upgrade_->setVisible(action == account::TitlebarAccountAction::Upgrade);
  account_empty_->setVisible(action == account::TitlebarAccountAction::None);
}

void Titlebar::show_items(bool shown) { items_->setVisible(shown); }

Sidebar::Sidebar(UiContext& ui, ShellRoutes& routes) {
  QFrame* sidebar = make_box(Axis::Column, 0, Edges{0, 8, 0, 8}, CrossAlign::Center, MainPack::Between);
  set_id_and_label(sidebar, "main-tabs", "Main sections");
  sidebar->setFixedWidth(px(64));
  paint(sidebar, ui, Paint{.fill = role("sidebar.background")});
  // The list and its items span the sidebar's width, so the marker at the item's left edge sits
  // beside the centred button and its hover fill, never under them.
  QFrame* list = make_box(Axis::Column, 8);
  set_full_width(list);
  for (std::size_t i = 0; i < kSidebarTabCount; ++i) {
    const MainTabInfo& info = kMainTabs[i];
    QFrame* item = make_box(Axis::Row, 0, {}, CrossAlign::Center, MainPack::Center);
    set_id_and_label(item, "sidebar-item-" + std::string(info.id), info.name);
    set_full_width(item);
    item->setFixedHeight(px(40));
    QToolButton* button = icon_button(info.id, info.icon, info.name, ui);
    make_page_tab(button);
    QObject::connect(button, &QToolButton::clicked, button, [&routes, tab = info.tab] { routes.select_tab(tab); });
    add_child(item, button);
    QFrame* marker = sidebar_active_marker(true, ui);
    add_child(item, marker);  // placed at the item's top left, above its siblings
    markers_.push_back(marker);
    buttons_.push_back(button);
    add_child(list, item);
  }
  add_child(sidebar, list);
  sidebar->layout()->setAlignment(list, Qt::Alignment());
  QFrame* utility = make_box(Axis::Column, 8, {}, CrossAlign::Center);
  set_id_and_label(utility, "sidebar-utility-actions", "Utility actions");
  QToolButton* open_debug = icon_button("open-debug-panel-sidebar", AppIcon::Terminal, "Open Debug", ui);
  QObject::connect(open_debug, &QToolButton::clicked, open_debug, [&routes] { routes.open_debug_panel(); });
  open_debug_ = open_debug;
  add_child(utility, open_debug);
  QToolButton* send_feedback = icon_button("send-feedback", AppIcon::Envelope, "Send feedback", ui);
  QObject::connect(send_feedback, &QToolButton::clicked, send_feedback, [&routes] { routes.open_feedback_dialog(); });
  add_child(utility, send_feedback);
  add_child(sidebar, utility);
  sidebar_ = sidebar;
}

void Sidebar::show_selected(MainTab tab, bool debug_unlocked) {
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    const bool selected = kMainTabs[i].tab == tab;
    markers_[i]->setVisible(selected);
    set_page_tab_selected(buttons_[i], selected);
  }
  open_debug_->setVisible(debug_unlocked);
}


}  // namespace qm::ui
