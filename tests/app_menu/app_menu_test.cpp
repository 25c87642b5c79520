/*
 * Checks the application menu from its action table and key bindings through the built menus to
 * what a triggered action reaches. Global handlers and main window verbs write their names into
 * one shared list, so a test can compare both the order of calls and the route each one took.
 * Tests that create actions or widgets first call app(), then register the actions, and build
 * menus or attach a main window afterwards. The last test covers the About page and the window
 * shown when no browser accepts the address.
 */
#include "ui/app_menu/app_menu.h"
#include "qt_app.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtGui/QClipboard>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::ui {
namespace {

// Called for its effect at the start of a test: Qt widgets need a QApplication to exist before
// they are constructed.
QApplication& app() { return qm::testing::qt_app(); }

// Separators become "-", so comparing the list checks the grouping of the items as well as their
// order.
std::vector<std::string> texts_of(const QMenu& menu) {
  std::vector<std::string> texts;
  for (QAction* action : menu.actions()) texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  return texts;
}

// The handlers capture this object's address, so it must stay in place for as long as the actions
// can be triggered. The tests therefore declare it before the actions.
struct Calls {
  std::vector<std::string> seen;
  GlobalActionHandlers handlers() {
    // The handlers are matched by position: quit, hide, about. Swapping two would still compile,
    // as they are all the same kind of lambda here.
    return {[this] { seen.push_back("quit"); }, [this] { seen.push_back("hide"); }, [this] { seen.push_back("about"); }};
  }
};

// The main window's verbs, each noted in `calls`.
struct WindowVerbs final : MainWindowMenuVerbs {
  explicit WindowVerbs(Calls& calls) : calls(calls) {}
  Calls& calls;
  void open_settings() override { calls.seen.push_back("settings"); }
  void minimize() override { calls.seen.push_back("minimize"); }
  void zoom() override { calls.seen.push_back("zoom"); }
  // Named differently from the global "hide", so the list shows which of the two routes Hide took.
  void hide() override { calls.seen.push_back("window hide"); }
};

// Compares each table entry with the QAction made from it, so that the description data and the
// live action cannot drift apart.
TEST(AppMenu, ActionsHaveTheirNamesDescriptionsAndKeyBindings) {
  const struct {
    AppAction action;
    const char* name;
    const char* description;
    const char* binding;
    const char* shortcut;  // portable text on Linux
    const char* label;
  } expected[] = {
      {AppAction::About, "quimbral::About", "Open the website's About page.", "", "", "About Quimbral"},
      {AppAction::OpenSettings, "quimbral::OpenSettings", "Switch the main window to the Settings tab.", "cmd-,",
       "Ctrl+,", "Preferences\xE2\x80\xA6"},
      {AppAction::Hide, "quimbral::Hide", "Hide the application.", "cmd-h", "Ctrl+H", "Hide Quimbral"},
      {AppAction::Quit, "quimbral::Quit", "Quit the application.", "cmd-q", "Ctrl+Q", "Quit Quimbral"},
      {AppAction::Minimize, "quimbral::Minimize", "Minimize the focused window.", "cmd-m", "Ctrl+M", "Minimize"},
      {AppAction::Zoom, "quimbral::Zoom", "Zoom the focused window.", "", "", "Zoom"},
  };
  app();
  QObject owner;
  Calls calls;
  auto actions = register_app_menu_actions(&owner, calls.handlers());
  // Catches an action added to the table without a row here, which the loop below would not
  // notice.
  ASSERT_EQ(app_action_table().size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const AppActionInfo& info = app_action_info(e.action);
    EXPECT_EQ(info.name, e.name);
    EXPECT_EQ(info.description, e.description);
    EXPECT_EQ(info.key_binding, e.binding);
    EXPECT_EQ(info.menu_label, e.label);
    QAction* action = actions->action(e.action);
    EXPECT_EQ(action->text().toStdString(), e.label);
    // Portable text gives the same spelling in every locale, so "cmd-," can be compared as
    // "Ctrl+,".
    EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText).toStdString(), e.shortcut);
    EXPECT_TRUE(action->isEnabled());
  }
  // An application shortcut works from whichever window of the program is active. A window
  // shortcut needs the window it belongs to, which suits Settings and Minimize, since they act on
  // one window.
  EXPECT_EQ(actions->action(AppAction::Quit)->shortcutContext(), Qt::ApplicationShortcut);
  EXPECT_EQ(actions->action(AppAction::Hide)->shortcutContext(), Qt::ApplicationShortcut);
  EXPECT_EQ(actions->action(AppAction::OpenSettings)->shortcutContext(), Qt::WindowShortcut);
  EXPECT_EQ(actions->action(AppAction::Minimize)->shortcutContext(), Qt::WindowShortcut);
}

TEST(AppMenu, BindingsMapTheCommandKeyToControl) {
  EXPECT_EQ(key_sequence_for_binding("cmd-q"), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(key_sequence_for_binding("cmd-,"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  EXPECT_TRUE(key_sequence_for_binding("").isEmpty());
  // A modifier without a key gives an empty sequence, the same result as no binding at all.
  EXPECT_TRUE(key_sequence_for_binding("cmd-").isEmpty());
}

TEST(AppMenu, MenusListTheirItemsInOrder) {
  app();
  QWidget window;
  Calls calls;
  auto actions = register_app_menu_actions(&window, calls.handlers());
  QMenuBar* bar = build_menus(*actions, &window);
  const auto menus = bar->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text().toStdString(), "Quimbral");
  EXPECT_EQ(menus[1]->text().toStdString(), "Edit");
  EXPECT_EQ(menus[2]->text().toStdString(), "Window");
  EXPECT_EQ(texts_of(*menus[0]->menu()),
            (std::vector<std::string>{"About Quimbral", "-", "Preferences\xE2\x80\xA6", "-", "Hide Quimbral", "-",
                                      "Quit Quimbral"}));
  EXPECT_EQ(texts_of(*menus[1]->menu()),
            (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "-", "Select All"}));
  EXPECT_EQ(texts_of(*menus[2]->menu()), (std::vector<std::string>{"Minimize", "Zoom"}));
  EXPECT_TRUE(actions->action(AppAction::Zoom)->shortcut().isEmpty()) << "Zoom is reached only from the menu";
  for (QAction* menu : menus) EXPECT_TRUE(menu->isEnabled());
}

// Follows the same actions through three stages: no main window, a main window attached, and that
// window destroyed.
TEST(AppMenu, ActionsReachTheirHandlersAndTheMainWindowsVerbs) {
  app();
  QWidget window;
  Calls calls;
  auto actions = register_app_menu_actions(&window, calls.handlers());
  const AppAction all[] = {AppAction::About, AppAction::OpenSettings, AppAction::Hide,
                           AppAction::Quit,  AppAction::Minimize,     AppAction::Zoom};
  actions->action(AppAction::OpenSettings)->trigger();
  EXPECT_TRUE(calls.seen.empty()) << "without a main window the window actions do nothing";
  WindowVerbs verbs(calls);
  // The object whose lifetime counts is separate from the verbs. The verbs are still alive after
  // the reset below, so the later change of route can come only from the destruction of this
  // object.
  auto main_window = std::make_unique<QObject>();
  actions->set_main_window(verbs, *main_window);
  for (AppAction a : all) actions->action(a)->trigger();
  // Hide arrives as "window hide": an attached main window takes it over from the global handler,
  // while About and Quit stay global.
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"about", "settings", "window hide", "quit", "minimize", "zoom"}));
  calls.seen.clear();
  main_window.reset();
  for (AppAction a : all) actions->action(a)->trigger();
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"about", "hide", "quit"}))
      << "once the main window is gone its actions do nothing and Hide is the global one again";
}

// Hide hides the main window and nothing else: on XEmbed trays the tray icon is a top-level
// window of its own, and hiding it too left the user no way back.
TEST(AppMenu, HideHidesTheMainWindowOnly) {
  // Two separate top-level widgets are shown, and the verbs know just one of them. Had Hide gone
  // over all top-level windows, the second would be hidden too.
  app();
  QWidget main_window;
  QWidget tray_window;  // stands in for the tray icon's embedded window
  main_window.show();
  tray_window.show();
  auto actions = register_app_menu_actions(&main_window);
  struct HidingWindow final : MainWindowMenuVerbs {
    explicit HidingWindow(QWidget& window) : window(window) {}
    QWidget& window;
    void open_settings() override {}
    void minimize() override {}
    void zoom() override {}
    void hide() override { window.hide(); }
  } verbs(main_window);
  actions->set_main_window(verbs, main_window);
  actions->action(AppAction::Hide)->trigger();
  EXPECT_FALSE(main_window.isVisible());
  EXPECT_TRUE(tray_window.isVisible()) << "Hide took another top-level window with it";
}

TEST(AppMenu, EditItemsActOnTheFocusedTextInput) {
  app();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  layout->addWidget(field);
  Calls calls;
  auto actions = register_app_menu_actions(&window, calls.handlers());
  QMenuBar* bar = build_menus(*actions, &window);
  // The layout already exists at this point, and the next check expects the bar to have become
  // that layout's menu bar.
  install_menu_bar(window, bar);
  EXPECT_EQ(layout->menuBar(), bar);
  window.show();
  window.activateWindow();
  field->setFocus();
  // Activation and focus arrive as events, so they are processed before focus is tested. Without
  // focus the Edit items have no target, and the test is skipped rather than failed.
  QApplication::processEvents();
  if (QApplication::focusWidget() != field) GTEST_SKIP() << "the platform gave no focus";
  field->setText("quimbral");
  QMenu* edit = bar->actions()[1]->menu();
  // Separators count in the index: Undo 0, Redo 1, separator 2, Cut 3, Copy 4, Paste 5, separator
  // 6, Select All 7.
  edit->actions()[7]->trigger();  // Select All
  EXPECT_EQ(field->selectedText().toStdString(), "quimbral");
  // Cut needs the selection made just before, and Undo then needs the cut, so the three steps
  // cannot be reordered.
  edit->actions()[3]->trigger();  // Cut
  EXPECT_TRUE(field->text().isEmpty());
  edit->actions()[0]->trigger();  // Undo
  EXPECT_EQ(field->text().toStdString(), "quimbral");
}

// About opens the website; when no browser takes it, a window names the address and copies it,
// so the menu item never does nothing.
TEST(AppMenu, AboutWithoutABrowserShowsTheAddressToCopy) {
  app();
  // Finds the box by object name among the visible top-level widgets, and gives null when there is
  // none. It is asked anew each time because the box may have been deleted in between.
  const auto about_box = [] {
    QMessageBox* found = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "about-address" && top->isVisible()) found = qobject_cast<QMessageBox*>(top);
    }
    return found;
  };
  std::vector<std::string> asked;
  // The opener's return value says whether a browser took the address; true must leave no box
  // behind.
  open_about_page([&](const std::string& url) {
    asked.push_back(url);
    return true;
  });
  EXPECT_EQ(asked, std::vector<std::string>{std::string(kProductWebsite)});
  EXPECT_EQ(about_box(), nullptr) << "a browser took it: nothing more to show";

  open_about_page([&](const std::string& url) {
    asked.push_back(url);
    return false;
  });
  QMessageBox* box = about_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->informativeText().toStdString(), std::string(kProductWebsite));
  // Emptied first, so the address found afterwards can only have come from the button.
  QGuiApplication::clipboard()->clear();
  auto* copy = box->findChild<QPushButton*>("about-address-copy");
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), std::string(kProductWebsite));
  // Carries out pending deferred deletions now, since no event loop runs here that would do it
  // before the last check.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(about_box(), nullptr);
}

}  // namespace
}  // namespace qm::ui
