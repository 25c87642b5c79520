#pragma once
// The application menu bar ("Quimbral", "Edit", "Window"), its six actions and the four key
// bindings. Quit, Hide and About act globally; Preferences…, Minimize and Zoom act on the main
// window through its verbs (MainWindowMenuVerbs, which the main window implements).
#include <functional>
#include <string>
#include <memory>
#include <span>
#include <string_view>

#include <QtCore/QPointer>
#include <QtGui/QKeySequence>

class QAction;
class QMenuBar;
class QObject;
class QWidget;

namespace qm::ui {

enum class AppAction { About, OpenSettings, Hide, Quit, Minimize, Zoom };

struct AppActionInfo {
  AppAction action;
  std::string_view name;         // "quimbral::Quit"
  std::string_view description;  // "Quit the application."
  std::string_view key_binding;  // "cmd-q", or empty
  std::string_view menu_label;   // "Quit Quimbral"
};

[[nodiscard]] std::span<const AppActionInfo> app_action_table();
[[nodiscard]] const AppActionInfo& app_action_info(AppAction action);

// "cmd-q" → Ctrl+Q: the platform modifier is Control on Linux. Empty for an empty binding.
[[nodiscard]] QKeySequence key_sequence_for_binding(std::string_view binding);

// The product website opened by About.
inline constexpr std::string_view kProductWebsite = "https://quimbral.app/";

// What the main window does for the actions it handles. Main thread only.
class MainWindowMenuVerbs {
 public:
  virtual ~MainWindowMenuVerbs() = default;
  virtual void open_settings() = 0;  // the Settings tab
  virtual void minimize() = 0;
  virtual void zoom() = 0;  // maximised, or back to its normal size when it is
  // The main window only. Other top-level widgets stay, among them the tray icon's own window on
  // XEmbed trays, which would otherwise vanish and leave no way back.
  virtual void hide() = 0;
};

// What the global actions do; the defaults quit the application, hide the active window and
// open the website in the default browser. Once the main window is set, Hide hides the main
// window through its verb instead.
struct GlobalActionHandlers {
  std::function<void()> quit;
  std::function<void()> hide;
  std::function<void()> about;
};
[[nodiscard]] GlobalActionHandlers default_global_action_handlers();

// About: the website through `open_url`; when no browser takes it, a window names its address,
// with a button that copies it (id "about-address", its buttons "about-address-copy" and
// "about-address-close"). Main thread only.
void open_about_page(const std::function<bool(const std::string&)>& open_url);

// The six actions, owned by `owner`. Quit and Hide carry application-wide shortcuts (they work
// in whichever of our windows has focus); Preferences… and Minimize work only while the window
// holding the menu bar is active.
class AppMenuActions {
 public:
  AppMenuActions(QObject* owner, GlobalActionHandlers handlers);
  [[nodiscard]] QAction* action(AppAction action) const;
  // Called once the main window exists: the window actions go to `window` for as long as
  // `alive_with` (its widget) lives, and do nothing before and after.
  void set_main_window(MainWindowMenuVerbs& window, QObject& alive_with);

 private:
  struct Hooks {
    MainWindowMenuVerbs* main_window = nullptr;
    QPointer<QObject> alive_with;
    [[nodiscard]] MainWindowMenuVerbs* window() const { return alive_with ? main_window : nullptr; }
  };
  std::shared_ptr<Hooks> hooks_ = std::make_shared<Hooks>();
  QAction* actions_[6] = {};
};

// Registers the actions and their key bindings, owned by `owner`.
[[nodiscard]] std::unique_ptr<AppMenuActions> register_app_menu_actions(
    QObject* owner, GlobalActionHandlers handlers = default_global_action_handlers());

// The three menus in a menu bar owned by `parent`.
[[nodiscard]] QMenuBar* build_menus(const AppMenuActions& actions, QWidget* parent);

// Puts the bar at the top of `window` (through its layout when it has one) and adds its
// shortcuts to the window.
void install_menu_bar(QWidget& window, QMenuBar* bar);
// The window's shortcuts (Preferences…, Minimize) for a bar that the window places itself.
void add_menu_shortcuts(QWidget& window, const QMenuBar& bar);

}  // namespace qm::ui
