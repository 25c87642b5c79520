#pragma once
// The shell's two bars. The titlebar under the system frame: the application menu (placed at
// its left once built), the account's element (Sign in, Upgrade Account or nothing) and the
// version, whose clicks unlock the Debug tools. The sidebar: the page tabs, each a page tab to
// assistive technology (selected while its page shows, pressed by Space, Enter or its press
// action) with the marker beside it, then Open Debug (while unlocked) and Send feedback. Both
// lead to the window through ShellRoutes. Main thread only (the Qt GUI thread).
#include <vector>

#include "account/account_commands.h"
#include "account/account_snapshot.h"
#include "ui/main_window/tabs.h"
#include "ui/theme.h"

class QMenuBar;
class QPushButton;
class QWidget;

namespace qm::ui {

// Where the bars' buttons lead; the main window implements it.
class ShellRoutes {
 public:
  virtual ~ShellRoutes() = default;
  virtual void select_tab(MainTab tab) = 0;
  virtual void open_debug_panel() = 0;
  virtual void open_feedback_dialog() = 0;
  virtual void record_version_click() = 0;
};

class Titlebar {
 public:
  // Sign in and Upgrade Account act on `account`; the version's clicks go to `routes`.
  Titlebar(UiContext& ui, account::AccountCommands& account, ShellRoutes& routes);
  [[nodiscard]] QWidget* widget() const { return bar_; }
  // Puts the application menu at the bar's left.
  void place_menu_bar(QMenuBar* menu_bar);
  // Shows the one account element that `action` asks for.
  void show_account_action(account::TitlebarAccountAction action);
  // The account element and the version; hidden until start-up is Ready.
  void show_items(bool shown);

 private:
  QWidget* bar_ = nullptr;
  QWidget* items_ = nullptr;
  QWidget* sign_in_ = nullptr;
  QWidget* upgrade_ = nullptr;
  QWidget* account_empty_ = nullptr;
};

class Sidebar {
 public:
  // Each button leads to `routes`.
  Sidebar(UiContext& ui, ShellRoutes& routes);
  [[nodiscard]] QWidget* widget() const { return sidebar_; }
  // Marks `tab` as the page shown (the marker and the page tab's selected state), and shows
  // Open Debug while the Debug tools are unlocked.
  void show_selected(MainTab tab, bool debug_unlocked);

 private:
  QWidget* sidebar_ = nullptr;
  std::vector<QWidget*> markers_;
  std::vector<QWidget*> buttons_;
  QWidget* open_debug_ = nullptr;
};

}  // namespace qm::ui
