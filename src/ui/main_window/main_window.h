#pragma once
// The main window's shell: one bar under the system frame (the application menu on the left,
// sign-in and version on the right), the sidebar, the content frame, the selected tab and the
// Debug unlock. It owns the pages and, when an area notifies, refreshes the pages whose
// snapshot changed, at most once per event-loop turn. It knows no store: src/boot supplies the
// snapshots and the page actions. Main thread only (the Qt GUI thread).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "account/account_snapshot.h"
#include "core/observable.h"
#include "dictionary/dictionary_snapshot.h"
#include "settings/settings_snapshot.h"
#include "startup/startup_snapshot.h"
#include "ui/debug_page/debug_page.h"
#include "ui/dictionary_page/dictionary_page.h"
#include "ui/feedback_dialog/feedback_dialog.h"
#include "ui/history_page/history_page.h"
#include "ui/home_page/home_page.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/main_window/account_actions.h"
#include "ui/main_window/tabs.h"
#include "ui/preview/preview_window.h"
#include "ui/settings_page/settings_page.h"
#include "ui/startup_page/startup_page.h"
#include "ui/theme.h"
#include "ui/theme_catalog.h"

class QFrame;
class QMenuBar;
class QStackedWidget;
class QWidget;

namespace qm::ui {

// Where the shell reads each area's snapshot.
struct MainWindowSources {
  std::function<startup::StartupSnapshot()> startup;
  std::function<settings::SettingsSnapshot()> settings;
  std::function<dictionary::DictionarySnapshot()> dictionary;
  // The five newest recorded lookups, newest first.
  std::function<std::vector<RecentWordView>()> recent_words;
  // Calls `changed` whenever one of those areas notifies, as long as a subscription is kept.
  std::function<std::vector<core::Subscription>(const std::function<void()>& changed)> observe;
  // The account as the titlebar, Home and Settings show it; without it, signed out.
  std::function<account::AccountSnapshot()> account;
  // The feedback dialog's session, phase and history; without it, signed out and idle.
  std::function<FeedbackDialogSnapshot()> feedback;
  // The History page's view for its filter and open entry, at the current time.
  std::function<HistoryPageView(const history::HistoryFilter&, std::optional<std::uint64_t> detail_id)> history;
  // What the Debug page shows (the window sets the unlock flag); without it, an empty page.
  std::function<DebugPanelModel()> debug;
  // Why the lookup hotkey does not work now, shown above the pages in every stage; nothing
  // while it works.
  std::function<std::optional<std::string>()> hotkey_notice;
};

// What the pages do; each refers to an object that outlives the window.
struct MainWindowActions {
  StartupPageActions& startup;
  LookupPageActions& lookup;
  DictionaryPageActions& dictionary;
  SettingsPageActions& settings;
  AccountActions* account = nullptr;  // the titlebar's account button does nothing without it
  FeedbackDialogActions* feedback = nullptr;  // Send feedback does nothing without it
  HistoryPageActions* history = nullptr;  // the History page's buttons do nothing without it
  DebugPageActions* debug = nullptr;  // the Debug page's buttons do nothing without it (previews aside)
};

class MainWindow {
 public:
  MainWindow(MainWindowSources sources, MainWindowActions actions, UiContext& ui);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  void bring_to_front();
  // Puts the application menu at the left of the window's bar.
  void place_menu_bar(QMenuBar* bar);

  // Also before startup is Ready: Settings then shows in place of the startup gate (so a hotkey
  // or a setting that keeps start-up from finishing can be changed), and any other tab goes
  // back to the gate.
  void select_tab(MainTab tab);
  void open_debug_panel();
  void record_version_click();
  // The sidebar's Send feedback: opens the dialog, or raises the one already open.
  void open_feedback_dialog();
  [[nodiscard]] FeedbackDialog* feedback_dialog() const { return feedback_dialog_; }
  // Opens the kind's preview window while the Debug tools are unlocked; refused otherwise.
  void open_preview_window(PreviewKind kind);

  [[nodiscard]] MainTab selected_tab() const { return selected_tab_; }
  [[nodiscard]] bool debug_unlocked() const { return debug_unlocked_; }
  // How many refresh passes have run (each reads the snapshots once).
  [[nodiscard]] std::uint64_t refresh_count() const { return refreshes_; }

  [[nodiscard]] StartupPage& startup_page() { return startup_page_; }
  [[nodiscard]] HomePage& home_page() { return home_page_; }
  [[nodiscard]] LookupPage& lookup_page() { return lookup_page_; }
  [[nodiscard]] DictionaryPage& dictionary_page() { return dictionary_page_; }
  [[nodiscard]] SettingsPage& settings_page() { return settings_page_; }
  [[nodiscard]] HistoryPage& history_page() { return history_page_; }
  [[nodiscard]] DebugPage& debug_page() { return debug_page_; }
  [[nodiscard]] PreviewWindows& preview_windows() { return previews_; }

  // An area changed: asks for a refresh on the next turn of the event loop (coalesced). The
  // refresh is queued on the window, so Qt drops it if the window goes first.
  void notify();
  // Reads every snapshot now and refreshes the pages whose snapshot differs.
  void refresh();

 private:
  void build_shell();
  QWidget* build_titlebar();
  QWidget* build_sidebar();
  QWidget* build_content();
  void show_selected_tab();
  // The startup gate until Ready, unless Settings was asked for; the tabs from Ready on.
  void show_gate_or_body();
  void show_hotkey_notice(const std::optional<std::string>& notice);
  void refresh_debug_page();
  // The two pages drawn from several areas at once.
  void refresh_home_and_settings();
  // Draws the History page for its current filter; also run at once when the filter changes.
  void refresh_history();
  // Applies the saved theme to the window; a failure is logged.
  void apply_theme(const settings::AppSettings& saved);
  // Shows the one account element of the titlebar that the action asks for.
  void show_titlebar_account_action(account::TitlebarAccountAction action);

  MainWindowSources sources_;
  UiContext& ui_;
  // The pages come before the window: the window's widgets (theirs among them) go first.
  StartupPage startup_page_;
  HomePage home_page_;
  LookupPage lookup_page_;
  DictionaryPage dictionary_page_;
  SettingsPage settings_page_;
  HistoryPage history_page_;
  class DebugRelay;
  std::unique_ptr<DebugRelay> debug_relay_;
  DebugPage debug_page_;
  PreviewWindows previews_;
  DictionaryPageActions& dictionary_actions_;
  SettingsPageActions& settings_actions_;
  AccountActions* account_actions_;
  FeedbackDialogActions* feedback_actions_;
  std::unique_ptr<QWidget> window_;
  QWidget* titlebar_ = nullptr;
  QWidget* titlebar_items_ = nullptr;
  QStackedWidget* gate_or_body_ = nullptr;
  QWidget* hotkey_notice_box_ = nullptr;
  QWidget* hotkey_notice_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* content_shell_ = nullptr;
  QWidget* content_frame_ = nullptr;
  QWidget* open_debug_ = nullptr;
  FeedbackDialog* feedback_dialog_ = nullptr;  // while open; owned by the window
  QWidget* titlebar_sign_in_ = nullptr;
  QWidget* titlebar_upgrade_ = nullptr;
  QWidget* titlebar_account_empty_ = nullptr;
  std::vector<QWidget*> tab_markers_;
  std::optional<startup::StartupSnapshot> startup_shown_;
  std::optional<settings::SettingsSnapshot> settings_shown_;
  std::optional<dictionary::DictionarySnapshot> dictionary_shown_;
  std::optional<HomePanelSnapshot> home_shown_;
  std::optional<SettingsPanelSnapshot> settings_panel_shown_;
  std::optional<account::TitlebarAccountAction> titlebar_action_shown_;
  std::optional<HistoryPageView> history_shown_;
  std::optional<std::optional<std::string>> hotkey_notice_shown_;
  std::vector<core::Subscription> subscriptions_;
  VersionClickGesture version_clicks_;
  MainTab selected_tab_ = MainTab::Home;
  bool debug_unlocked_ = false;
  bool settings_over_gate_ = false;  // Settings was selected while startup is not Ready
  bool refresh_pending_ = false;
  std::uint64_t refreshes_ = 0;
};

}  // namespace qm::ui
