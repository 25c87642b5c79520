/*
 * Builds the application's menu bar and the actions behind it from one constant table. The
 * AppMenuActions constructor turns each table row into a QAction whose trigger runs either a
 * handler passed in or a verb of the main window, and build_menus() then places those actions in
 * the menus. The link to the main window sits in a shared Hooks object that the callbacks hold
 * weakly and set_main_window() fills later, so the actions can be created before the window
 * exists. Installing the bar also adds the menus' actions to the window itself.
 */
#include "ui/app_menu/app_menu.h"

#include <QtCore/QMetaObject>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>

#include <array>
#include <string>
#include <cassert>

namespace qm::ui {
namespace {

// Rows stand in the order of AppAction, because app_action_info() uses the enum value as the
// index: AppAction::Quit is 3 and finds the fourth row. A new action needs its enum value and its
// row at the same position, a larger size here and in actions_, and a case in the constructor's
// switch.
constexpr std::array<AppActionInfo, 6> kActions = {{
    {AppAction::About, "quimbral::About", "Open the website's About page.", "", "About Quimbral"},
    {AppAction::OpenSettings, "quimbral::OpenSettings", "Switch the main window to the Settings tab.", "cmd-,",
     "Preferences\u2026"},
    {AppAction::Hide, "quimbral::Hide", "Hide the application.", "cmd-h", "Hide Quimbral"},
    {AppAction::Quit, "quimbral::Quit", "Quit the application.", "cmd-q", "Quit Quimbral"},
    {AppAction::Minimize, "quimbral::Minimize", "Minimize the focused window.", "cmd-m", "Minimize"},
    {AppAction::Zoom, "quimbral::Zoom", "Zoom the focused window.", "", "Zoom"},
}};

QString to_qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Decides only the shortcut context. About has no key binding, so the application-wide context
// takes effect just for Quit and Hide.
bool is_global(AppAction action) {
  return action == AppAction::Quit || action == AppAction::Hide || action == AppAction::About;
}

// The Edit items act on whichever text input has focus; widgets without the slot ignore them.
struct EditItem {
  // Null marks a separator; build_menus() tests this before it reads the other two fields.
  const char* label;
  // The bare slot name, without parentheses. It points at a string literal, so the callbacks in
  // build_menus() can keep the pointer.
  const char* slot;
  QKeySequence::StandardKey standard;
};
constexpr EditItem kEditItems[] = {
    {"Undo", "undo", QKeySequence::Undo},      {"Redo", "redo", QKeySequence::Redo},
    {nullptr, nullptr, QKeySequence::UnknownKey}, {"Cut", "cut", QKeySequence::Cut},
    {"Copy", "copy", QKeySequence::Copy},      {"Paste", "paste", QKeySequence::Paste},
    {nullptr, nullptr, QKeySequence::UnknownKey}, {"Select All", "selectAll", QKeySequence::SelectAll},
};

}  // namespace

std::span<const AppActionInfo> app_action_table() { return kActions; }

const AppActionInfo& app_action_info(AppAction action) { return kActions[static_cast<std::size_t>(action)]; }

// Accepts exactly "cmd-" plus one character, five in all: "cmd-," becomes "Ctrl+," and "cmd-m"
// becomes "Ctrl+M". A longer key name such as "cmd-f1" has six characters and gives an empty
// sequence.
QKeySequence key_sequence_for_binding(std::string_view binding) {
  constexpr std::string_view kCommand = "cmd-";
  if (binding.size() != kCommand.size() + 1 || !binding.starts_with(kCommand)) return {};
  const char key = binding.back();
  const QString text = QStringLiteral("Ctrl+") + QChar(QLatin1Char(key)).toUpper();
  return QKeySequence(text, QKeySequence::PortableText);
}

// The three lambdas are matched to GlobalActionHandlers by position: quit, hide, about. Swapping
// two would still compile, as all three fields have the same type.
GlobalActionHandlers default_global_action_handlers() {
  return {
      [] { QCoreApplication::quit(); },
      [] {
        if (QWidget* window = QApplication::activeWindow()) window->hide();
      },
      [] {
        open_about_page([](const std::string& url) { return QDesktopServices::openUrl(QUrl(to_qstring(url))); });
      },
  };
}

void open_about_page(const std::function<bool(const std::string&)>& open_url) {
  const std::string url(kProductWebsite);
  if (open_url(url)) return;
  // Nothing took the address (no browser, or xdg-open could not start): the user is given it.
  auto* box = new QMessageBox(QMessageBox::NoIcon, "About Quimbral",
                              "No browser could be opened. Quimbral's website is at:", QMessageBox::NoButton,
                              QApplication::activeWindow());
  box->setObjectName("about-address");
  box->setAccessibleName("About Quimbral");
  box->setInformativeText(to_qstring(url));
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // show() does not block and the pointer is not kept anywhere, so the box has to free itself when
  // it closes.
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* copy = box->addButton("Copy Address", QMessageBox::ActionRole);
  copy->setObjectName("about-address-copy");
  copy->setAccessibleName("Copy Address");
  QPushButton* close = box->addButton(QMessageBox::Close);
  close->setObjectName("about-address-close");
  box->setDefaultButton(copy);
  box->setEscapeButton(close);
  // The address is captured by value because this function has returned by the time the button is
  // clicked.
  QObject::connect(copy, &QPushButton::clicked, box, [url] { QGuiApplication::clipboard()->setText(to_qstring(url)); });
  box->show();
}

// The actions belong to `owner`, not to this object, so a trigger can arrive after this object is
// gone. The callbacks therefore hold Hooks weakly: lock() then gives null, the window actions do
// nothing and Hide falls back to its handler.
AppMenuActions::AppMenuActions(QObject* owner, GlobalActionHandlers handlers) {
  for (const AppActionInfo& info : kActions) {
    auto* action = new QAction(to_qstring(info.menu_label), owner);
    action->setObjectName(to_qstring(info.name));
    action->setStatusTip(to_qstring(info.description));
    if (!info.key_binding.empty()) {
      action->setShortcut(key_sequence_for_binding(info.key_binding));
      action->setShortcutContext(is_global(info.action) ? Qt::ApplicationShortcut : Qt::WindowShortcut);
    }
    std::function<void()> run;
    std::weak_ptr<Hooks> hooks = hooks_;
    switch (info.action) {
      case AppAction::About: run = handlers.about; break;
      case AppAction::Hide:
        // The window is looked up when the action is triggered, not when it is built, so the same
        // QAction switches from the handler to the window's verb once set_main_window() has run.
        run = [hooks, global = handlers.hide] {
          if (auto h = hooks.lock(); h && h->window()) {
            h->window()->hide();
          } else if (global) {
            global();
          }
        };
        break;
      case AppAction::Quit:
        run = handlers.quit;
        action->setMenuRole(QAction::QuitRole);
        break;
      case AppAction::OpenSettings:
        run = [hooks] {
          if (auto h = hooks.lock(); h && h->window()) h->window()->open_settings();
        };
        action->setMenuRole(QAction::PreferencesRole);
        break;
      case AppAction::Minimize:
        run = [hooks] {
          if (auto h = hooks.lock(); h && h->window()) h->window()->minimize();
        };
        break;
      case AppAction::Zoom:
        run = [hooks] {
          if (auto h = hooks.lock(); h && h->window()) h->window()->zoom();
        };
        break;
    }
    QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] {
      // A handler left empty makes its action do nothing; calling an empty std::function would
      // throw.
      if (run) run();
    });
    actions_[static_cast<std::size_t>(info.action)] = action;
  }
}

QAction* AppMenuActions::action(AppAction action) const { return actions_[static_cast<std::size_t>(action)]; }

// Fills the Hooks that the existing actions already watch, so none has to be reconnected. The
// QPointer turns null when `alive_with` is destroyed, and window() then stops handing out the raw
// pointer.
void AppMenuActions::set_main_window(MainWindowMenuVerbs& window, QObject& alive_with) {
  hooks_->main_window = &window;
  hooks_->alive_with = &alive_with;
}

std::unique_ptr<AppMenuActions> register_app_menu_actions(QObject* owner, GlobalActionHandlers handlers) {
  return std::make_unique<AppMenuActions>(owner, std::move(handlers));
}

// Adding an existing action to a menu does not transfer ownership, so these stay with the owner
// given to AppMenuActions. The Edit items are created by their menu and go with it.
QMenuBar* build_menus(const AppMenuActions& actions, QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  bar->setObjectName("desktop-vexa-menu-bar");

  QMenu* app_menu = bar->addMenu("Quimbral");
  app_menu->addAction(actions.action(AppAction::About));
  app_menu->addSeparator();
  app_menu->addAction(actions.action(AppAction::OpenSettings));
  app_menu->addSeparator();
  app_menu->addAction(actions.action(AppAction::Hide));
  app_menu->addSeparator();
  app_menu->addAction(actions.action(AppAction::Quit));

  QMenu* edit_menu = bar->addMenu("Edit");
  for (const EditItem& item : kEditItems) {
    if (!item.label) {
      edit_menu->addSeparator();
      continue;
    }
    QAction* action = edit_menu->addAction(item.label);
    // The standard shortcut only shows the familiar keys: a focused text input takes these keys
    // itself before any shortcut sees them.
    action->setShortcut(QKeySequence(item.standard));
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, action, [slot = item.slot] {
      QWidget* focused = QApplication::focusWidget();
      if (!focused) return;
      const QByteArray signature = QByteArray(slot) + "()";
      // The lookup needs the full signature, for example "copy()", while invokeMethod() below
      // takes the bare "copy". Checking first avoids Qt's warning when the focused widget has no
      // such slot.
      if (focused->metaObject()->indexOfMethod(signature.constData()) < 0) return;
      QMetaObject::invokeMethod(focused, slot);
    });
  }

  QMenu* window_menu = bar->addMenu("Window");
  window_menu->addAction(actions.action(AppAction::Minimize));
  window_menu->addAction(actions.action(AppAction::Zoom));
  return bar;
}

void install_menu_bar(QWidget& window, QMenuBar* bar) {
  if (QLayout* layout = window.layout()) {
    layout->setMenuBar(bar);
  } else {
    // Changing the parent hides a widget, so the bar has to be shown again. The other branch needs
    // neither step, as the layout adopts the bar.
    bar->setParent(&window);
    bar->show();
  }
  add_menu_shortcuts(window, *bar);
}

// Call this after the menus are filled: it copies the actions they hold now, and one added to a
// menu later does not reach the window.
void add_menu_shortcuts(QWidget& window, const QMenuBar& bar) {
  // The window's shortcuts need the actions on the window itself, as the menus are not in the
  // focus chain until they open.
  for (QMenu* menu : bar.findChildren<QMenu*>()) window.addActions(menu->actions());
}

}  // namespace qm::ui
