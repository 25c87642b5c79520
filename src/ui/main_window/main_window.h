#pragma once
// The main window's shell: one bar under the system frame (the application menu on the left,
// sign-in and version on the right), the hotkey notice, the sidebar, the content frame, the
// selected tab and the Debug unlock. It routes between the pages and builds them; each page
// follows its own source (PageSources) and refreshes itself, and the shell follows its own for
// what it draws itself. A page is built when it is first shown or asked for (its accessor), or in
// idle time once start-up is Ready, where it is also prepared for its first selection in small
// steps, one per turn (page_preparation.h), so that its first selection only shows it; when built
// it draws its source's snapshot of then. It knows no store: src/boot supplies the sources and the
// page actions, each named in a designated initializer. Main thread only (the Qt GUI thread).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QtCore/QRect>

#include "account/account_commands.h"
#include "account/account_snapshot.h"
#include "debug/diagnostics_commands.h"
#include "dictionary/card_order_commands.h"
#include "dictionary/dictionary_commands.h"
#include "dictionary/dictionary_snapshot.h"
#include "feedback/feedback_commands.h"
#include "history/history_commands.h"
#include "lookup/hotkey_commands.h"
#include "lookup/lookup_commands.h"
#include "platform/clipboard.h"
#include "platform/login_autostart.h"
#include "platform/save_dialog.h"
#include "platform/url_opener.h"
#include "server/server_commands.h"
#include "settings/settings_commands.h"
#include "settings/settings_snapshot.h"
#include "startup/startup_commands.h"
#include "startup/startup_snapshot.h"
#include "ui/app_menu/app_menu.h"
#include "ui/debug_page/debug_page.h"
#include "ui/dictionary_page/dictionary_page.h"
#include "ui/feedback_dialog/feedback_dialog.h"
#include "ui/history_page/history_page.h"
#include "ui/home_page/home_page.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/main_window/page_preparation.h"
#include "ui/main_window/shell_bars.h"
#include "ui/main_window/tabs.h"
#include "ui/main_window/window_placement.h"
#include "ui/preview/preview_window.h"
#include "ui/settings_page/settings_page.h"
#include "ui/startup_page/startup_page.h"
#include "ui/theme.h"
#include "ui/page_source.h"
#include "ui/theme_catalog.h"

class QFrame;
class QMenuBar;
class QStackedWidget;
class QTimer;
class QWidget;

namespace qm::ui {

// A value every initializer of its struct must give: it has no default, so a source left out of
// a designated initializer list is a compile error rather than an empty function (or a null
// pointer).
template <class F>
class Required {
 public:
  template <class G>
    requires(!std::is_same_v<std::remove_cvref_t<G>, Required> && std::is_constructible_v<F, G>)
  Required(G&& value) : value_(std::forward<G>(value)) {}  // NOLINT(google-explicit-constructor)
  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return value_(std::forward<Args>(args)...);
  }
  [[nodiscard]] const F& get() const { return value_; }

 private:
  F value_;
};

// What the shell draws itself: the startup gate or the tabs, the titlebar's items and its
// account element, the hotkey notice and the saved theme, which it applies when it changes.
struct ShellSnapshot {
  // Start-up is Ready: the tabs and the titlebar's items show.
  bool ready = false;
  account::TitlebarAccountAction titlebar_action = account::TitlebarAccountAction::SignIn;
  // Why the lookup hotkey does not work now, shown above the pages in every stage; nothing while
  // it works.
  std::optional<std::string> hotkey_notice;
  ThemeSettings theme;
  bool operator==(const ShellSnapshot&) const = default;
};

// Where the shell reads it; it changes with the start-up, the account, the hotkey and the settings.
using ShellSource = PageSource<ShellSnapshot>;

// The sources the shell and the pages follow themselves: each reads its source and refreshes on
// its change signal. Each refers to an object that outlives the window; built with designated
// initializers, so a source left out is a compile error.
struct PageSources {
  ShellSource& shell;
  StartupPageSource& startup;
  HomePageSource& home;
  LookupPageSource& lookup;
  HistoryPageSource& history;
  DictionaryPageSource& dictionary;
  SettingsPageSource& settings;
  DebugPageSource& debug;
  FeedbackDialogSource& feedback;
};

// What the pages act on: each area's commands (its store), the program's composite adapters and
// the desktop services the pages use themselves. Each refers to an object that outlives the
// window. Built with designated initializers: a reference cannot be left out.
struct MainWindowActions {
  startup::StartupCommands& startup;
  settings::SettingsCommands& settings;
  dictionary::DictionaryCommands& dictionary;
  dictionary::CardOrderCommands& card_order;
  account::AccountCommands& account;
  feedback::FeedbackCommands& feedback;
  feedback::FeedbackSubmission& feedback_submission;
  history::HistoryCommands& history;
  server::ServerCommands& server;
  lookup::LookupCommands& lookup;
  lookup::HotkeyCommands& hotkey;  // the Settings page, once opened, tries a refused grab again
  debug::DiagnosticsCommands& diagnostics;
  platform::Clipboard& clipboard;
  platform::SaveDialog& save_dialog;
  platform::UrlOpener& url_opener;
  // The "Start Quimbral at login" entry; null: the Settings page shows no such row.
  Required<platform::LoginAutostart*> start_at_login;
};

// The window is also where Home's two links, the Debug page's window verbs and the bars' buttons
// lead, and the application menu's window actions.
class MainWindow final : public MainWindowMenuVerbs,
                         private HomePageLinks,
                         private DebugPageWindow,
                         private ShellRoutes {
 public:
  MainWindow(PageSources sources, MainWindowActions actions, UiContext& ui);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  // Shows the window, minimised or hidden as it may be (keeping a maximised or full-screen state),
  // and raises it. The window manager's focus is the caller's to ask for.
  void bring_to_front();
  // Puts the application menu at the left of the window's bar.
  void place_menu_bar(QMenuBar* bar);
  // The menu's Minimize, Zoom and Hide (its Preferences… is open_settings).
  void minimize() override;
  void zoom() override;
  void hide() override;

  // Also before startup is Ready: Settings then shows in place of the startup gate (so a hotkey
  // or a setting that keeps start-up from finishing can be changed), and any other tab goes
  // back to the gate.
  void select_tab(MainTab tab) override;
  void open_debug_panel() override;
  void record_version_click() override;
  // The sidebar's Send feedback: opens the dialog, or raises the one already open.
  void open_feedback_dialog() override;
  [[nodiscard]] FeedbackDialog* feedback_dialog() const { return feedback_dialog_; }
  // Opens the kind's preview window while the Debug tools are unlocked; refused otherwise.
  void open_preview_window(PreviewKind kind) override;

  [[nodiscard]] MainTab selected_tab() const { return selected_tab_; }
  [[nodiscard]] bool debug_unlocked() const override { return debug_unlocked_; }
  // How often the shell read its source, and how often it drew what it read.
  [[nodiscard]] std::uint64_t shell_reads() const { return shell_->reads(); }
  [[nodiscard]] std::uint64_t shell_draws() const { return shell_->draws(); }

  // Each page, built now if it was not yet (it then draws its source's snapshot of now).
  [[nodiscard]] StartupPage& startup_page();
  [[nodiscard]] HomePage& home_page();
  [[nodiscard]] LookupPage& lookup_page();
  [[nodiscard]] DictionaryPage& dictionary_page();
  [[nodiscard]] SettingsPage& settings_page();
  [[nodiscard]] HistoryPage& history_page();
  [[nodiscard]] DebugPage& debug_page();
  // Whether the tab's page (Home … Debug) has been built; the startup page is asked with
  // startup_page_built().
  [[nodiscard]] bool page_built(MainTab tab) const;
  [[nodiscard]] bool startup_page_built() const { return startup_page_ != nullptr; }
  // Whether the idle work is done: every page (Debug once unlocked) is built and prepared, and
  // the idle timer has stopped.
  [[nodiscard]] bool idle_work_done() const;
  [[nodiscard]] PreviewWindows& preview_windows() { return previews_; }

 private:
  void open_settings() override { select_tab(MainTab::Settings); }
  void open_history() override { select_tab(MainTab::History); }
  void debug_page_acted() override;
  [[nodiscard]] bool debug_page_in_sight() const override;

  void build_shell();
  QWidget* build_content();
  // Puts a page built just now in place of its stand-in in `stack`, at `index`.
  void place_widget(QStackedWidget* stack, int index, QWidget* page);
  // The same for `page`, shown by `widget`, which then draws its source's snapshot of now.
  template <class Page>
  void place_page(QStackedWidget* stack, int index, Page& page, QWidget* widget) {
    place_widget(stack, index, widget);
    page.refresh();
  }
  // Builds the tab's page if it was not yet, and logs how long that took.
  void build_page(MainTab tab);
  void build_page_now(MainTab tab);
  // Once start-up is Ready: one step per turn of the event loop, each building one page not yet
  // built or taking one step of the preparation of a built page not yet shown or prepared (the
  // Debug page too once unlocked), until none is left.
  void build_next_page_when_idle();
  // The next step; false when nothing was left to do.
  bool idle_step();
  // Loads the colour emoji font of the Lookup page's flags, in a step before that page's build.
  void load_flag_font();
  // Takes the next step of the hidden page's preparation for its first selection (see
  // page_preparation.h; the Debug page first draws its model of now), and logs how long it took.
  void prepare_page(MainTab tab);
  void show_selected_tab();
  // The startup gate until Ready, unless Settings was asked for; the tabs from Ready on.
  void show_gate_or_body();
  // Draws what the shell's snapshot changed: the theme, the titlebar, the notice, the gate.
  void show_shell(const ShellSnapshot& shell);
  void show_hotkey_notice(const std::optional<std::string>& notice);
  // Applies the saved theme to the window; a failure is logged.
  void apply_theme(const ThemeSettings& saved);

  PageSources sources_;
  MainWindowActions actions_;
  UiContext& ui_;
  // The pages come before the window: the window's widgets (theirs among them) go first. Each
  // is null until built.
  std::unique_ptr<StartupPage> startup_page_;
  std::unique_ptr<HomePage> home_page_;
  std::unique_ptr<LookupPage> lookup_page_;
  std::unique_ptr<DictionaryPage> dictionary_page_;
  std::unique_ptr<SettingsPage> settings_page_;
  std::unique_ptr<HistoryPage> history_page_;
  std::unique_ptr<DebugPage> debug_page_;
  PreviewWindows previews_;
  FeedbackDialogCommands feedback_commands_;
  std::unique_ptr<QWidget> window_;
  // The shell's hold on its source; it ends with the window's widget.
  std::unique_ptr<SourceFollower<ShellSnapshot>> shell_;
  std::unique_ptr<Titlebar> titlebar_;
  std::unique_ptr<Sidebar> sidebar_;
  QStackedWidget* gate_or_body_ = nullptr;
  QWidget* hotkey_notice_box_ = nullptr;
  QWidget* hotkey_notice_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* content_shell_ = nullptr;
  QWidget* content_frame_ = nullptr;
  FeedbackDialog* feedback_dialog_ = nullptr;  // while open; owned by the window
  std::unique_ptr<IdleSteps> idle_;  // its timer is the window's
  std::array<bool, kMainTabs.size()> page_prepared_{};
  // The preparation under way, of one page at a time.
  std::optional<PagePreparation> preparation_;
  MainTab preparing_ = MainTab::Home;
  bool flag_font_loaded_ = false;
  VersionClickGesture version_clicks_;
  MainTab selected_tab_ = MainTab::Home;
  bool debug_unlocked_ = false;
  bool ready_ = false;               // start-up was Ready when the shell last drew
  bool settings_over_gate_ = false;  // Settings was selected while startup is not Ready
};

}  // namespace qm::ui
