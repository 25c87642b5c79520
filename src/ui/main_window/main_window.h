#pragma once
// The main window's shell: one bar under the system frame (the application menu on the left,
// sign-in and version on the right), the sidebar, the content frame, the selected tab and the
// Debug unlock. It owns the pages and, when an area notifies, reads only that area's snapshots
// and refreshes the pages that draw from it whose snapshot changed, at most once per event-loop
// turn. A page is built when it is first shown or asked for (its accessor), or in idle time once
// start-up is Ready, where it is also prepared for its first selection in small steps, one per
// turn (page_preparation.h), so that its first selection only shows it; until built it is not
// refreshed, and when built it draws the snapshots last read. The History page follows its own
// source (PageSources) and is only built and first drawn here. It knows no store: src/boot
// supplies the snapshots, the sources and the page actions, each named in a designated
// initializer. Main thread only (the Qt GUI thread).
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
#include "core/observable.h"
#include "debug/diagnostics_commands.h"
#include "dictionary/card_order_commands.h"
#include "dictionary/dictionary_commands.h"
#include "dictionary/dictionary_snapshot.h"
#include "feedback/feedback_commands.h"
#include "history/history_commands.h"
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
#include "ui/debug_page/debug_page.h"
#include "ui/dictionary_page/dictionary_page.h"
#include "ui/feedback_dialog/feedback_dialog.h"
#include "ui/history_page/history_page.h"
#include "ui/home_page/home_page.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/main_window/page_preparation.h"
#include "ui/main_window/tabs.h"
#include "ui/preview/preview_window.h"
#include "ui/settings_page/settings_page.h"
#include "ui/startup_page/startup_page.h"
#include "ui/theme.h"
#include "ui/theme_catalog.h"

class QFrame;
class QMenuBar;
class QStackedWidget;
class QTimer;
class QWidget;

namespace qm::ui {

// The areas whose notifications the shell tells apart; each page is refreshed only when an
// area it draws from changed. `Clock` is the shell's own minute timer for relative row times.
enum class Area : std::uint16_t {
  Startup = 1 << 0,
  Settings = 1 << 1,
  Dictionary = 1 << 2,
  Account = 1 << 3,
  History = 1 << 4,
  Feedback = 1 << 5,
  Server = 1 << 6,
  Lookup = 1 << 7,
  Debug = 1 << 8,
  Clock = 1 << 9,
};
using AreaSet = std::uint16_t;
inline constexpr AreaSet kAllAreas = 0x3ff;
[[nodiscard]] constexpr AreaSet operator|(Area a, Area b) {
  return static_cast<AreaSet>(static_cast<AreaSet>(a) | static_cast<AreaSet>(b));
}
[[nodiscard]] constexpr AreaSet operator|(AreaSet set, Area a) { return static_cast<AreaSet>(set | static_cast<AreaSet>(a)); }
[[nodiscard]] constexpr bool touches(AreaSet set, AreaSet of) { return (set & of) != 0; }
[[nodiscard]] constexpr bool touches(AreaSet set, Area of) { return touches(set, static_cast<AreaSet>(of)); }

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

// Where the shell reads each area's snapshot. Built with designated initializers; none may be
// left out.
struct MainWindowSources {
  Required<std::function<startup::StartupSnapshot()>> startup;
  Required<std::function<settings::SettingsSnapshot()>> settings;
  Required<std::function<dictionary::DictionarySnapshot()>> dictionary;
  // The five newest recorded lookups, newest first.
  Required<std::function<std::vector<RecentWordView>()>> recent_words;
  // Calls `changed` with the area whenever one of the areas notifies, as long as a subscription
  // is kept.
  Required<std::function<std::vector<core::Subscription>(const std::function<void(Area)>& changed)>> observe;
  // The account as the titlebar, Home and Settings show it.
  Required<std::function<account::AccountSnapshot()>> account;
  // The feedback dialog's session, phase and history.
  Required<std::function<FeedbackDialogSnapshot()>> feedback;
  // What the Debug page shows (the window sets the unlock flag).
  Required<std::function<DebugPanelModel()>> debug;
  // Why the lookup hotkey does not work now, shown above the pages in every stage; nothing
  // while it works. Read when the lookup area notifies.
  Required<std::function<std::optional<std::string>()>> hotkey_notice;
};

// The sources the pages follow themselves: each page reads its source and refreshes on its change
// signal. Each refers to an object that outlives the window; built with designated initializers.
struct PageSources {
  HistoryPageSource& history;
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
  debug::DiagnosticsCommands& diagnostics;
  platform::Clipboard& clipboard;
  platform::SaveDialog& save_dialog;
  platform::UrlOpener& url_opener;
  // The "Start Quimbral at login" entry; null: the Settings page shows no such row.
  Required<platform::LoginAutostart*> start_at_login;
};

// How often each page was refreshed, and how often each area's snapshot was read.
struct MainWindowRefreshCounts {
  std::uint64_t passes = 0;
  std::uint64_t startup = 0;
  std::uint64_t home = 0;
  std::uint64_t lookup = 0;
  std::uint64_t dictionary = 0;
  std::uint64_t settings = 0;
  std::uint64_t debug = 0;
  std::uint64_t recent_word_reads = 0;
  std::uint64_t dictionary_reads = 0;
  std::uint64_t settings_reads = 0;
  std::uint64_t account_reads = 0;
  std::uint64_t startup_reads = 0;
};

// Where the window first opens inside `available` (a screen's area without its panels): 1000 x 700
// at (160, 120) from its corner when that fits; else as much of that size as fits with room for
// the window manager's frame, moved up and left until the frame is on the screen. Never below
// the window's minimum size.
[[nodiscard]] QRect first_main_window_geometry(const QRect& available);

// The window is also where Home's two links and the Debug page's window verbs lead.
class MainWindow final : private HomePageLinks, private DebugPageWindow {
 public:
  MainWindow(MainWindowSources sources, PageSources pages, MainWindowActions actions, UiContext& ui);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  // Shows the window, minimised or hidden as it may be (keeping a maximised or full-screen state),
  // and raises it. The window manager's focus is the caller's to ask for.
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
  void open_preview_window(PreviewKind kind) override;

  [[nodiscard]] MainTab selected_tab() const { return selected_tab_; }
  [[nodiscard]] bool debug_unlocked() const { return debug_unlocked_; }
  // How many refresh passes have run (each reads the snapshots of the areas that changed).
  [[nodiscard]] std::uint64_t refresh_count() const { return counts_.passes; }
  [[nodiscard]] const MainWindowRefreshCounts& refresh_counts() const { return counts_; }

  // Each page, built now if it was not yet (it then draws the snapshots last read).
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

  // An area changed: asks for a refresh of the pages that draw from it on the next turn of the
  // event loop (coalesced). The refresh is queued on the window, so Qt drops it if the window
  // goes first. Without an area, every area counts as changed.
  void notify(Area area);
  void notify();
  // Reads every snapshot now and refreshes the pages whose snapshot differs.
  void refresh();
  // The relative row times ("2m ago") move on with this timer, not with notifications.
  static constexpr std::chrono::seconds kClockInterval = HistoryPageSource::kClockInterval;

 private:
  void open_settings() override { select_tab(MainTab::Settings); }
  void open_history() override { select_tab(MainTab::History); }
  void debug_page_acted() override { notify(Area::Debug); }

  void build_shell();
  QWidget* build_titlebar();
  QWidget* build_sidebar();
  QWidget* build_content();
  // Puts a page built just now in place of its stand-in in `stack`, at `index`.
  void place_page(QStackedWidget* stack, int index, QWidget* page);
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
  void show_hotkey_notice(const std::optional<std::string>& notice);
  void refresh_debug_page();
  // Draws the Debug page from a fresh model, seen or not.
  void draw_debug_page();
  // Refreshes the pages that draw from the changed areas.
  void refresh_areas(AreaSet changed);
  // The two pages drawn from several areas at once.
  void refresh_home_and_settings(AreaSet changed);
  void refresh_home();
  void refresh_settings_page();
  // The Lookup page from the settings and dictionaries last read.
  void refresh_lookup_page();
  void refresh_dictionary_page();
  void refresh_startup_page();
  // Applies the saved theme to the window; a failure is logged.
  void apply_theme(const settings::AppSettings& saved);
  // Shows the one account element of the titlebar that the action asks for.
  void show_titlebar_account_action(account::TitlebarAccountAction action);

  MainWindowSources sources_;
  PageSources page_sources_;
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
  dictionary::DictionaryCommands& dictionary_actions_;
  settings::SettingsCommands& settings_actions_;
  account::AccountCommands& account_actions_;
  FeedbackDialogCommands feedback_commands_;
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
  std::vector<QWidget*> tab_buttons_;
  QWidget* gate_ = nullptr;  // the startup page's place
  // The snapshots last read; each page that draws from one keeps the revision it drew.
  std::optional<startup::StartupSnapshot> startup_shown_;
  std::optional<settings::SettingsSnapshot> settings_shown_;
  std::optional<dictionary::DictionarySnapshot> dictionary_shown_;
  std::uint64_t startup_revision_ = 0;
  std::uint64_t settings_revision_ = 0;
  std::uint64_t dictionary_revision_ = 0;
  std::uint64_t startup_page_revision_ = 0;
  std::uint64_t gate_stage_revision_ = 0;  // the stage the gate or the tabs were chosen for
  std::uint64_t lookup_settings_revision_ = 0;
  std::uint64_t lookup_dictionary_revision_ = 0;
  std::uint64_t dictionary_page_revision_ = 0;
  QTimer* idle_builder_ = nullptr;  // owned by the window
  std::array<bool, kMainTabs.size()> page_prepared_{};
  // The preparation under way, of one page at a time.
  std::optional<PagePreparation> preparation_;
  MainTab preparing_ = MainTab::Home;
  bool flag_font_loaded_ = false;
  // The Debug page shows the model of now: no area changed since it was last drawn.
  bool debug_page_current_ = false;
  std::optional<HomePanelSnapshot> home_shown_;
  std::optional<SettingsPanelSnapshot> settings_panel_shown_;
  std::optional<account::TitlebarAccountAction> titlebar_action_shown_;
  account::AccountSnapshot account_read_;
  std::vector<RecentWordView> recent_words_read_;
  std::optional<std::optional<std::string>> hotkey_notice_shown_;
  std::vector<core::Subscription> subscriptions_;
  VersionClickGesture version_clicks_;
  MainTab selected_tab_ = MainTab::Home;
  bool debug_unlocked_ = false;
  AreaSet dirty_ = 0;
  MainWindowRefreshCounts counts_;
  bool settings_over_gate_ = false;  // Settings was selected while startup is not Ready
};

}  // namespace qm::ui
