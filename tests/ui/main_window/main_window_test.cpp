// The shell over fake sources and recording actions: no store is involved.
#include <gtest/gtest.h>

#include <link.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QWidget>
#include <QtTest/QTest>

#include "log/log.h"
#include "log_capture.h"
#include "ui/design/primitives.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/main_window/main_window.h"
#include "ui/painted_list/painted_list.h"
#include "ui/theme_catalog.h"
#include "ui/settings_page/theme_picker_dialog.h"
#include "../pages/page_fixtures.h"
#include "ui_probe.h"
#include "platform/fake/scripted_clipboard.h"
#include "platform/fake/scripted_save_dialog.h"
#include "platform/fake/recording_url_opener.h"

using namespace qm;
using qm::ui::MainTab;

namespace {

// One object implements all the command interfaces that the window is given, so a single list
// shows the calls in order across interfaces. Recorded commands append a short text, with an
// argument after a colon where one is kept: choosing the language "de" gives "language:de". Tests
// compare the whole list, so an unexpected recorded call fails them as well as a missing one.
// Commands with empty bodies leave no trace.
struct Actions final : startup::StartupCommands,
                       settings::SettingsCommands,
                       dictionary::DictionaryCommands,
                       dictionary::CardOrderCommands,
                       account::AccountCommands,
                       feedback::FeedbackCommands,
                       feedback::FeedbackSubmission,
                       history::HistoryCommands,
                       server::ServerCommands,
                       lookup::LookupCommands,
                       lookup::HotkeyCommands,
                       debug::DiagnosticsCommands {
  std::vector<std::string> calls;
  platform::ScriptedClipboard clipboard;
  platform::ScriptedSaveDialog save_dialog;
  platform::RecordingUrlOpener url_opener;
  void reload() override { calls.push_back("history-reload"); }
  void delete_entry(std::uint64_t id) override { calls.push_back("history-delete:" + std::to_string(id)); }
  void clear() override { calls.push_back("history-clear"); }
  // Drops the finished callback without calling it and records nothing.
  void export_to(history::HistoryExportFormat, std::filesystem::path, ExportFinished) override {}
  void open_lookup_overlay() override { calls.push_back("debug-overlay"); }
  void retry_refused_grab() override { calls.push_back("hotkey-retry"); }
  void copy_debug_diagnostics() override { calls.push_back("debug-diagnostics"); }
  void copy_readiness_summary() override { calls.push_back("debug-readiness"); }
  void set_endpoint(const server::ServerEndpoint& endpoint) override { calls.push_back("endpoint:" + endpoint.url); }
  void start_availability_check() override { calls.push_back("feedback-check"); }
  void submit_feedback(std::string message, bool, bool) override { calls.push_back("feedback-submit:" + message); }
  void close() override { calls.push_back("feedback-close"); }
  void request_screen_recording() override { calls.push_back("screen"); }
  void request_accessibility() override { calls.push_back("accessibility"); }
  void continue_without_outside_clicks() override { calls.push_back("without-outside-clicks"); }
  void retry_startup() override { calls.push_back("retry-startup"); }
  std::string copy_startup_diagnostics() override { return "Copied startup diagnostics."; }
  // The entry keeps the code but not the side, so it cannot show which of the two languages was
  // set.
  bool set_lookup_language(settings::LookupLanguageSide, const std::string& code) override {
    calls.push_back("language:" + code);
    return true;
  }
  bool set_ai_context_enabled(bool) override { return false; }
  void reorder_card(const std::string&, const std::string&) override {}
  void move_card_by_offset(const std::string&, std::int64_t) override {}
  void remove_card(const std::string&) override {}
  void add_card(const std::string&) override {}
  std::vector<dictionary::DictionaryPickerOptionSnapshot> picker_options() const override { return {}; }
  void start_catalog_refresh(const std::string& text) override { calls.push_back("refresh:" + text); }
  void install_pack(const std::string& id) override { calls.push_back("install:" + id); }
  void remove_pack(const std::string& id) override { calls.push_back("remove:" + id); }
  void choose_theme(settings::ThemeMode, const std::string& name) override { calls.push_back("theme:" + name); }
  void set_hotkey(const settings::LookupHotkey& hotkey) override { calls.push_back("hotkey:" + hotkey.label()); }
  void set_appearance(settings::AppearancePreference) override { calls.push_back("appearance"); }
  void record_theme_error(const std::string& error) override { calls.push_back("theme-error:" + error); }
  void sign_in() override { calls.push_back("sign_in"); }
  void cancel_sign_in() override { calls.push_back("cancel_sign_in"); }
  void sign_out() override { calls.push_back("sign_out"); }
  void retry_account_check() override { calls.push_back("retry"); }
  void open_upgrade_link() override { calls.push_back("upgrade"); }
  void open_manage_billing_link() override { calls.push_back("manage"); }

  // Hands out this same object for each interface, so it has to outlive the window that receives
  // the result. `start_at_login` is the one entry left null.
  ui::MainWindowActions window_actions() {
    return {.startup = *this,
            .settings = *this,
            .dictionary = *this,
            .card_order = *this,
            .account = *this,
            .feedback = *this,
            .feedback_submission = *this,
            .history = *this,
            .server = *this,
            .lookup = *this,
            .hotkey = *this,
            .diagnostics = *this,
            .clipboard = clipboard,
            .save_dialog = save_dialog,
            .url_opener = url_opener,
            .start_at_login = nullptr};
  }
};

// The History page's source: the empty view, read and signalled by hand.
struct FakeHistoryView final : ui::HistoryPageSource {
  // The QPointer turns null when the subscribing page is destroyed, so `changed` can skip a
  // callback whose page is gone.
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> subscribers;
  std::uint64_t reads = 0;
  ui::HistoryPageView view(const history::HistoryFilter&, std::optional<std::uint64_t>) override {
    ++reads;
    return {};
  }
  void subscribe(QObject& context, std::function<void()> changed) override {
    subscribers.emplace_back(&context, std::move(changed));
  }
  void load_image(history::HistoryImageRequest, history::HistoryImageLoaded) override {}  // the view has no rows
  // Calls the subscribers directly, in the order they subscribed. A callback must not subscribe
  // from in here, as growing the vector would invalidate the loop.
  void changed() {
    for (auto& [context, callback] : subscribers) {
      if (context) callback();
    }
  }
};

// The areas the fake sources draw from, as the program's sources do (src/boot/page_sources.h):
// an area's notification signals the sources that draw from it.
enum class Area : std::uint16_t {
  // One bit per area, so that a set of areas fits in an integer and is tested with a single `&`.
  Startup = 1 << 0,
  Settings = 1 << 1,
  Dictionary = 1 << 2,
  Account = 1 << 3,
  History = 1 << 4,
  Feedback = 1 << 5,
  Server = 1 << 6,
  Lookup = 1 << 7,
  Clock = 1 << 8,
};
// Joining two areas gives an integer, not an Area, so a longer chain needs the second overload for
// its later steps. Startup | Account gives 0x09, and adding Lookup to that gives 0x89.
constexpr std::uint16_t operator|(Area a, Area b) { return static_cast<std::uint16_t>(static_cast<int>(a) | static_cast<int>(b)); }
constexpr std::uint16_t operator|(std::uint16_t set, Area a) { return static_cast<std::uint16_t>(set | static_cast<int>(a)); }
// The nine bits from Startup (0x001) to Clock (0x100) together. A new area has to be added here
// too, or `changed()` would leave it out.
constexpr std::uint16_t kEveryArea = 0x1ff;

template <class Snapshot>
using Source = ui::testing::ScriptedSource<Snapshot>;

// What the fake areas hold, and the shell's and the pages' sources over them; `changed()` stands
// for every store's notification, `changed_area` for one area's.
struct Areas {
  startup::StartupSnapshot startup{.stage = startup::StartupStageKind::Ready};
  settings::SettingsSnapshot settings;
  dictionary::DictionarySnapshot dictionary;
  account::AccountSnapshot account = ui::testing::signed_out();
  std::vector<ui::RecentWordView> recent_words;
  ui::FeedbackDialogSnapshot feedback{true, feedback::FeedbackPhase::idle(), false};
  std::optional<std::string> hotkey_notice;
  int reads = 0;  // of the settings, by any source
  Source<ui::ShellSnapshot> shell;
  Source<startup::StartupSnapshot> startup_page;
  Source<ui::HomePanelSnapshot> home;
  Source<ui::LookupPageView> lookup;
  FakeHistoryView history;
  Source<dictionary::DictionarySnapshot> dictionary_page;
  Source<ui::SettingsPanelSnapshot> settings_page;
  Source<ui::DebugPanelModel> debug;
  Source<ui::FeedbackDialogSnapshot> feedback_dialog;

  // The sources hold functions that read the fields when called, so a test changes a field first
  // and then notifies. They capture `this`, so an Areas object must stay where it was built: a
  // copy's sources would still read the original.
  Areas() {
    shell.read = [this] {
      return ui::ShellSnapshot{startup.stage == startup::StartupStageKind::Ready, account.titlebar_action,
                               hotkey_notice, ui::theme_settings_of(read_settings().settings)};
    };
    startup_page.read = [this] { return startup; };
    home.read = [this] {
      return ui::HomePanelSnapshot{account.card, recent_words, read_settings().presentation().hotkey};
    };
    lookup.read = [this] { return ui::LookupPageView{read_settings().lookup(), dictionary}; };
    dictionary_page.read = [this] { return dictionary; };
    settings_page.read = [this] {
      // The casts carry the startup status over by its number, so both PermissionStatus enums have
      // to list their values in the same order.
      return ui::SettingsPanelSnapshot{read_settings(), account.settings.rows,
                                       static_cast<ui::design::PermissionStatus>(startup.screen_recording),
                                       static_cast<ui::design::PermissionStatus>(startup.accessibility)};
    };
    feedback_dialog.read = [this] { return feedback; };
  }
  // The shell, Home, Lookup and Settings sources take the settings through here, once per read,
  // which makes `reads` a count of their reads together. The startup, dictionary, feedback and
  // history sources do not add to it.
  settings::SettingsSnapshot read_settings() {
    ++reads;
    return settings;
  }
  // Gives the window the sources held here, so a later `changed()` on them reaches the pages that
  // subscribed. This object therefore has to outlive the window.
  ui::PageSources sources() {
    return {.shell = shell,
            .startup = startup_page,
            .home = home,
            .lookup = lookup,
            .history = history,
            .dictionary = dictionary_page,
            .settings = settings_page,
            .debug = debug,
            .feedback = feedback_dialog};
  }
  void changed() { changed_areas(kEveryArea); }
  void changed_area(Area area) { changed_areas(static_cast<std::uint16_t>(area)); }
  // Signals a source once if the set holds any area it draws from, however many of them match.
  // With Dictionary alone (0x04), the Lookup, Dictionary and Debug sources are signalled and the
  // others are not. What a test expects to be read follows from these masks.
  void changed_areas(std::uint16_t areas) {
    const auto of = [areas](std::uint16_t drawn_from) { return (areas & drawn_from) != 0; };
    if (of(Area::Startup | Area::Account | Area::Lookup | Area::Settings)) shell.changed();
    // A lone area does not pass through operator|, and a scoped enum does not convert by itself,
    // hence the cast.
    if (of(static_cast<std::uint16_t>(Area::Startup))) startup_page.changed();
    if (of(Area::Account | Area::History | Area::Settings | Area::Clock)) home.changed();
    if (of(Area::Settings | Area::Dictionary)) lookup.changed();
    if (of(Area::History | Area::Clock)) history.changed();
    if (of(Area::Dictionary | Area::Settings)) dictionary_page.changed();
    if (of(Area::Settings | Area::Account | Area::Startup)) settings_page.changed();
    // Debug follows whichever area changed. For Server it is the only source signalled.
    if (areas != 0) debug.changed();
    if (of(Area::Feedback | Area::Account | Area::History)) feedback_dialog.changed();
  }
};

// Builds a whole window over the fakes. The order of the members is a rule: the window is declared
// last, so it is destroyed first, while the context, actions and areas it uses still exist.
struct Fixture {
  ui::UiContext ui;
  Actions actions;
  Areas areas;
  std::unique_ptr<ui::MainWindow> window;

  explicit Fixture(startup::StartupStageKind stage = startup::StartupStageKind::Ready,
                   settings::AppearancePreference appearance = settings::AppearancePreference::Light) {
    // The snapshots have to be filled in before the window is built, because the window reads its
    // sources while it is being built.
    areas.startup.stage = stage;
    areas.settings.settings.appearance = appearance;
    // The theme is put into the context first, so that the window is built in the requested
    // appearance instead of changing to it afterwards.
    EXPECT_TRUE(ui::apply_settings_theme(ui::theme_settings_of(areas.settings.settings), nullptr, ui));
    window = std::make_unique<ui::MainWindow>(areas.sources(), actions.window_actions(), ui);
  }
  QWidget* find(const char* id) const { return qm::testing::try_find(window->window(), id); }
  bool gate_shown() const { return window->startup_page().widget()->isVisibleTo(window->window()); }
  // Asks whether the widget would show if the window did, so tests can use it without showing the
  // window. A widget that does not exist counts as not visible; a test that needs to tell the two
  // apart uses `find`.
  bool visible(const char* id) const {
    QWidget* w = find(id);
    return w && w->isVisibleTo(window->window());
  }
  // The window answers a notification in a later turn of the event loop, so posted events are
  // delivered before the test looks at the result.
  void click(const char* id) {
    qm::testing::click(window->window(), id);
    qm::testing::deliver_posted();
  }
  // Signals every area and then delivers the refresh that this has queued. Tests that count
  // refreshes call `areas.changed()` themselves, to put several signals into one turn.
  void notify() {
    areas.changed();
    qm::testing::deliver_posted();
  }
};

}  // namespace

namespace {
// Qt's image-format plugins mapped into this process.
int image_format_plugins_loaded() {
  int count = 0;
  // Visits every object loaded into the process, the program and its shared libraries. The
  // callback is a plain C function pointer, so the lambda can capture nothing and gets the counter
  // through `data`; returning 0 keeps the walk going.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "/imageformats/")) ++*static_cast<int*>(data);
        return 0;
      },
      &count);
  return count;
}
}  // namespace

// First in this file, before anything here reads an image file. The shell with its menu bar and
// every page, the History search with its clear button among them, are drawn from the design's
// own painting and SVG icons: reading one of the style's PNG icons makes Qt load all ten
// image-format plugins and their libraries (about 20 ms) while the window is built.
TEST(MainWindowTest, TheShellAndItsPagesReadNoImageFile) {
  for (const auto appearance : {settings::AppearancePreference::Light, settings::AppearancePreference::Dark}) {
    const bool light = appearance == settings::AppearancePreference::Light;
    SCOPED_TRACE(light ? "light" : "dark");
    // Compared with a count from just before the window is built, not with zero, so that plugins
    // already in the process do not matter. In the dark pass this includes whatever the light pass
    // loaded.
    const int before = image_format_plugins_loaded();
    Fixture f(startup::StartupStageKind::Ready, appearance);
    auto* bar = new QMenuBar();
    bar->addMenu("Quimbral");
    f.window->place_menu_bar(bar);
    // Selecting a page builds it. Home comes last here, and History is then chosen again for its
    // search field.
    for (const char* tab : {"tab-lookup", "tab-history", "tab-dictionary", "tab-settings", "tab-home"}) f.click(tab);
    f.click("tab-history");
    auto* search = qobject_cast<QLineEdit*>(f.find("history-search-input"));
    ASSERT_NE(search, nullptr);
    f.window->window()->resize(1000, 700);
    f.window->window()->show();
    search->setText("word");  // the clear button fades in
    QAbstractButton* clear = search->findChild<QAbstractButton*>();
    ASSERT_NE(clear, nullptr);
    // The button's opacity is animated, and QTRY_VERIFY runs the event loop until the animation
    // ends. Counting earlier could miss an icon that is read when the button is painted.
    QTRY_VERIFY(clear->isVisible() && clear->property("opacity").toReal() >= 1.0);
    qm::testing::lay_out(f.window->window());
    const QImage shot = f.window->window()->grab().toImage();
    // Counted after the grab, which paints the window, and before the pictures are saved, so that
    // writing them has no part in the result.
    EXPECT_EQ(image_format_plugins_loaded(), before);
    const std::string theme = light ? "light" : "dark";
    qm::testing::save_screenshot(shot, "main-window-history-search-" + theme + ".png");
    // The field's right end, four times enlarged: the painted clear button.
    const QRect field(search->mapTo(f.window->window(), QPoint(search->width() - 80, 0)), QSize(80, search->height()));
    qm::testing::save_screenshot(shot.copy(field).scaled(field.size() * 4), "main-window-history-clear-button-" + theme + ".png");
  }
}

TEST(MainWindowTest, ReadyShellHasOneBarTheTabsAndTheVersion) {
  Fixture f;
  for (const char* id : {"desktop-vexa-shell", "desktop-vexa-titlebar", "main-tabs", "tab-home", "tab-lookup",
                         "tab-history", "tab-dictionary", "tab-settings", "sidebar-item-tab-home", "send-feedback",
                         "desktop-vexa-content-shell", "titlebar-sign-in", "titlebar-version"}) {
    EXPECT_TRUE(f.visible(id)) << id;
  }
  // There is no Debug tab at all, while the check below also accepts a button that exists but is
  // hidden.
  EXPECT_EQ(f.find("tab-debug"), nullptr);
  EXPECT_FALSE(f.visible("open-debug-panel-sidebar"));
  // The version is written out here, so it has to change together with the one the shell shows.
  EXPECT_EQ(f.find("titlebar-version")->accessibleName(), "Quimbral version 0.12.1");
  EXPECT_EQ(f.find("tab-lookup")->accessibleName(), "Lookup");
  EXPECT_EQ(f.find("tab-lookup")->toolTip(), "Lookup");
  EXPECT_EQ(f.find("desktop-vexa-title"), nullptr) << "the system frame carries the title";
}

// The tray's Show, a second launch and --show bring the window back from wherever the user put
// it: minimised (keeping its maximised state), closed to the tray, or behind other windows.
TEST(MainWindowTest, BringToFrontRestoresAMinimisedOrHiddenWindow) {
  const struct {
    const char* description;
    std::function<void(QWidget*)> put_away;
    Qt::WindowStates restored;
  } cases[] = {
      {"minimised", [](QWidget* w) { w->showMinimized(); }, Qt::WindowNoState},
      {"maximised, then minimised",
       [](QWidget* w) {
         w->showMaximized();
         // Adds the minimised flag to the maximised state, so the window carries both. Bringing it
         // back must clear just the first.
         w->setWindowState(w->windowState() | Qt::WindowMinimized);
       },
       Qt::WindowMaximized},
      {"closed to the tray", [](QWidget* w) { w->hide(); }, Qt::WindowNoState},
      {"shown", [](QWidget*) {}, Qt::WindowNoState},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A new window for each case, so that no state is left over from the way the last one was put
    // away.
    Fixture f;
    QWidget* window = f.window->window();
    window->show();
    c.put_away(window);
    f.window->bring_to_front();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    // Whether the window is active depends on the platform and its window manager, so that flag is
    // masked out of the comparison.
    EXPECT_EQ(window->windowState() & ~Qt::WindowActive, c.restored);
  }
}

// The first placement fits the screen's free area, with room for the window manager's frame;
// where the usual 1000 x 700 at (160, 120) fits, it is kept.
TEST(MainWindowTest, TheFirstPlacementFitsTheScreen) {
  // The rows fit margins of 32 above and 4 on the other sides. On 1366 x 768 the bottom limit
  // gives 768 - 4 - 700 = 64 for the top. With 680 of free height, 680 - 32 - 4 leaves 644. On
  // 1024 wide, 1024 - 4 - 1000 moves the left edge to 20. At 800 x 480 the minimum of 800 x 500
  // wins although it does not fit. On the second screen the usual 160 counts from that screen's
  // edge: 1920 + 160 = 2080.
  const struct {
    const char* description;
    QRect available;
    QRect placed;
  } cases[] = {
      {"a large screen keeps the usual place", {0, 0, 1920, 1080}, {160, 120, 1000, 700}},
      {"1366 x 768: moved up to fit, full size", {0, 0, 1366, 768}, {160, 64, 1000, 700}},
      {"1366 x 768 under a 32 px top panel: as high as fits", {0, 32, 1366, 736}, {160, 64, 1000, 700}},
      {"1280 x 720 with a bottom panel of 40", {0, 0, 1280, 680}, {160, 32, 1000, 644}},
      {"1024 x 600: narrower and lower, never below the minimum", {0, 0, 1024, 600}, {20, 32, 1000, 564}},
      {"800 x 480: the minimum size, from the corner", {0, 0, 800, 480}, {4, 32, 800, 500}},
      {"a second screen to the right", {1920, 0, 1366, 768}, {2080, 64, 1000, 700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(ui::first_main_window_geometry(c.available), c.placed);
  }
  Fixture f;
  // Computed from the screen the test runs on, so the check holds for a display of any size.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(f.window->window()->geometry(), ui::first_main_window_geometry(screen)) << "the window opens there";
}

TEST(MainWindowTest, TitlebarShowsTheAccountActionOfTheSnapshot) {
  Fixture f;
  const struct {
    const char* description;
    account::TitlebarAccountAction action;
    const char* shown;
  } cases[] = {
      {"signed out", account::TitlebarAccountAction::Upgrade, "titlebar-upgrade-account"},
      {"a free account in good standing", account::TitlebarAccountAction::None, "titlebar-account-cta-empty"},
      {"anything else", account::TitlebarAccountAction::SignIn, "titlebar-sign-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    f.areas.account.titlebar_action = c.action;
    f.notify();
    for (const char* id : {"titlebar-sign-in", "titlebar-upgrade-account", "titlebar-account-cta-empty"}) {
      // Compares two truths, so it fails both when the expected widget is missing and when one of
      // the other two shows beside it.
      EXPECT_EQ(f.visible(id), std::string(id) == c.shown) << id;
    }
  }
  EXPECT_EQ(f.find("titlebar-sign-in")->accessibleName(), "Sign in to Quimbral");
  // Relies on the last case of the loop, which leaves the sign-in button showing. Reordering the
  // cases would break this click.
  f.click("titlebar-sign-in");
  f.areas.account.titlebar_action = account::TitlebarAccountAction::Upgrade;
  f.notify();
  EXPECT_EQ(f.find("titlebar-upgrade-account")->accessibleName(), "Upgrade Quimbral account");
  f.click("titlebar-upgrade-account");
  // The list is complete, so refreshing the title bar four times has called no recorded command by
  // itself.
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"sign_in", "upgrade"}));
}

TEST(MainWindowTest, SelectingTabsShowsThePageAndLogs) {
  Fixture f;
  // Starts after the window is built, so messages logged while building it are not counted.
  qm::testing::LogCapture capture;
  f.click("tab-lookup");
  EXPECT_EQ(f.window->selected_tab(), MainTab::Lookup);
  EXPECT_EQ(f.find("desktop-vexa-content-shell")->accessibleName(), "Lookup");
  EXPECT_TRUE(f.visible("lookup-panel"));
  EXPECT_FALSE(f.visible("home-panel"));
  f.click("tab-dictionary");
  // Dictionary is already showing, so this second selection logs "Tab already selected" and starts
  // no second refresh.
  f.window->select_tab(MainTab::Dictionary);
  // Two tabs were entered, but just Lookup logs this message: the first entry into Dictionary
  // passes its sentence to the refresh command instead.
  const auto selected = capture.with_message("Tab selected");
  ASSERT_EQ(selected.size(), 1u) << "the first entry into Dictionary starts a catalog refresh instead";
  EXPECT_EQ(selected[0].value("user_event"), "Selected Lookup tab.");
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"refresh:Selected Dictionary tab. Refreshing dictionary catalog."}));
  EXPECT_EQ(capture.with_message("Tab already selected")[0].value("user_event"), "Dictionary tab is already selected.");
  EXPECT_TRUE(f.visible("dictionary-panel"));

  // A count above zero stands for a catalog refresh that has succeeded, which is what keeps the
  // next entry into the tab from starting one.
  f.areas.dictionary.catalog_refresh_count = 1;
  f.notify();
  f.click("tab-home");
  f.click("tab-dictionary");
  EXPECT_EQ(f.actions.calls.size(), 1u) << "after a successful refresh, entering the tab starts none";
}

TEST(MainWindowTest, NotificationsCoalesceAndRefreshOnlyChangedPages) {
  Fixture f;
  // Building the window has already read the sources, so the counts are compared with a starting
  // value and not with zero.
  const auto shell_reads = f.window->shell_reads();
  const auto home_reads = f.window->home_page().source_reads();
  // Three signals without a turn of the event loop in between. They are still waiting as one
  // refresh when the posted events are delivered.
  f.areas.changed();
  f.areas.changed();
  f.areas.changed();
  qm::testing::deliver_posted();
  EXPECT_EQ(f.window->shell_reads(), shell_reads + 1) << "several notifications in one turn give one refresh";
  EXPECT_EQ(f.window->home_page().source_reads(), home_reads + 1);

  f.click("tab-settings");
  // Kept to compare addresses afterwards: a refresh has to update this widget, since replacing it
  // would lose focus and leave `dark` dangling.
  auto* dark = f.find("settings-dark-theme-picker");
  f.areas.settings.settings.dark_theme = "Gruvbox Dark";
  f.notify();
  EXPECT_EQ(f.find("settings-dark-theme-picker"), dark) << "the page keeps its widgets";
  EXPECT_EQ(dark->accessibleName(), "Change Dark theme. Selected theme: Gruvbox Dark");
  EXPECT_EQ(f.ui.theme.dark_theme().name, "Gruvbox Dark") << "a changed theme is applied to the window";
}

// A notification costs only the pages whose source it signals: each reads its source once for the
// signals of one turn, and draws nothing when what it read equals what it drew. A dictionary step
// reads no history and redraws neither History nor Home.
TEST(MainWindowTest, ANotificationRefreshesOnlyThePagesOfItsArea) {
  const struct {
    const char* description;
    Area area;
    std::vector<MainTab> read;  // the pages that read their source once; the others read nothing
  } cases[] = {
      {"a dictionary step", Area::Dictionary, {MainTab::Lookup, MainTab::Dictionary}},
      {"a history change", Area::History, {MainTab::Home, MainTab::History}},
      {"an account change", Area::Account, {MainTab::Home, MainTab::Settings}},
      {"a settings change also reads the dictionary, whose rows follow the saved card order", Area::Settings,
       {MainTab::Home, MainTab::Lookup, MainTab::Dictionary, MainTab::Settings}},
      {"a server endpoint change", Area::Server, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Fixture f;
    // Built, as when they have been shown: each follows its own source.
    const ui::HistoryPage& history = f.window->history_page();
    // The page accessors build a page that does not exist yet, so the first call of this function
    // also builds the pages. That is why the starting counts below come after it: building reads
    // the source too.
    const auto reads = [&] {
      return std::map<MainTab, std::uint64_t>{{MainTab::Home, f.window->home_page().source_reads()},
                                             {MainTab::Lookup, f.window->lookup_page().source_reads()},
                                             {MainTab::History, history.source_reads()},
                                             {MainTab::Dictionary, f.window->dictionary_page().source_reads()},
                                             {MainTab::Settings, f.window->settings_page().source_reads()}};
    };
    const auto draws = [&] {
      return std::vector<std::uint64_t>{f.window->home_page().draws(), f.window->lookup_page().draws(),
                                        f.window->dictionary_page().draws(), f.window->settings_page().draws()};
    };
    const auto reads_before = reads();
    const auto draws_before = draws();
    // Signalled twice in one turn, so that the expected step of one also shows that the signals
    // were merged.
    f.areas.changed_area(c.area);
    f.areas.changed_area(c.area);
    qm::testing::deliver_posted();
    const auto reads_after = reads();
    for (const auto& [tab, count] : reads_after) {
      SCOPED_TRACE(std::string(ui::tab_info(tab).name));
      const bool signalled = std::ranges::find(c.read, tab) != c.read.end();
      // Pages outside the case's list must stay at their old count, so a source signalled too
      // often fails here as well.
      EXPECT_EQ(count, reads_before.at(tab) + (signalled ? 1 : 0));
    }
    // The fields were not touched, so the signalled pages read a snapshot equal to the one they
    // drew and leave their widgets alone.
    EXPECT_EQ(draws(), draws_before) << "nothing changed: nothing drawn";
  }
}

TEST(MainWindowTest, AChangedDictionaryRedrawsTheDictionaryAndLookupPagesOnly) {
  Fixture f;
  (void)f.window->dictionary_page();  // both built, as when they have been shown
  (void)f.window->lookup_page();
  (void)f.window->settings_page();
  // Taken once the pages exist, because building a page draws it and would otherwise be counted as
  // part of the change.
  const auto dictionary = f.window->dictionary_page().draws();
  const auto lookup = f.window->lookup_page().draws();
  const auto home = f.window->home_page().draws();
  const auto settings = f.window->settings_page().draws();
  // The Lookup source returns the dictionary snapshot along with the lookup settings, so this one
  // field changes what both pages read.
  f.areas.dictionary.catalog_refreshing = true;
  f.areas.changed_area(Area::Dictionary);
  qm::testing::deliver_posted();
  EXPECT_EQ(f.window->dictionary_page().draws(), dictionary + 1);
  EXPECT_EQ(f.window->lookup_page().draws(), lookup + 1);
  // Neither Home nor Settings draws from the Dictionary area, so they are not even signalled.
  EXPECT_EQ(f.window->home_page().draws(), home);
  EXPECT_EQ(f.window->settings_page().draws(), settings);
}

// Start-up builds the shell and the page that shows; every other page is built the first time
// it shows (or is asked for), then draws its source's snapshot of then, or in idle time once
// Ready. A page not yet built does not read its source.
TEST(MainWindowTest, PagesAreBuiltWhenFirstShownAndDrawWhatWasLastRead) {
  const MainTab tabs[] = {MainTab::Home, MainTab::Lookup, MainTab::History, MainTab::Dictionary, MainTab::Settings,
                          MainTab::Debug};
  {
    SCOPED_TRACE("behind the startup gate");
    Fixture f(startup::StartupStageKind::PermissionCheck);
    EXPECT_TRUE(f.window->startup_page_built());
    // While the gate shows, none of the tabs' pages exists, not even that of the selected tab.
    for (const MainTab tab : tabs) EXPECT_FALSE(f.window->page_built(tab)) << static_cast<int>(tab);
    f.window->select_tab(MainTab::Settings);
    EXPECT_TRUE(f.window->page_built(MainTab::Settings)) << "Settings shows over the gate";
    f.click("tab-home");
    EXPECT_FALSE(f.window->page_built(MainTab::Home)) << "Home waits behind the gate";
  }
  Fixture f;
  EXPECT_FALSE(f.window->startup_page_built()) << "Ready from the start: no gate";
  EXPECT_TRUE(f.window->page_built(MainTab::Home));
  for (const MainTab tab : tabs) {
    if (tab != MainTab::Home) {
      EXPECT_FALSE(f.window->page_built(tab)) << static_cast<int>(tab);
    }
  }
  f.areas.dictionary.library_error = "Failed to refresh dictionary catalog: offline";
  f.areas.settings.settings.source_language = "de";
  f.notify();
  // Both areas have just been notified, so a count of zero shows that a page which is not built
  // does not follow its source.
  EXPECT_EQ(f.areas.dictionary_page.reads, 0u) << "not built: not refreshed";
  EXPECT_EQ(f.areas.lookup.reads, 0u);
  f.click("tab-dictionary");
  EXPECT_TRUE(f.visible("dictionary-library-error-notice")) << "built on selection, from its source's snapshot";
  // One draw, already with the error: the page is not drawn empty first and then refreshed.
  EXPECT_EQ(f.window->dictionary_page().draws(), 1u);
  EXPECT_EQ(f.window->lookup_page().source_select()->selected_code(), "de") << "the accessor builds it, drawn";

  f.window->window()->show();
  // QTRY_VERIFY runs the event loop between its checks, which gives the window the idle turns in
  // which it builds the remaining pages.
  QTRY_VERIFY(f.window->page_built(MainTab::History) && f.window->page_built(MainTab::Settings));
  EXPECT_FALSE(f.window->page_built(MainTab::Debug)) << "Debug is built only when opened";
}

// In idle time after Ready each page is built and then prepared while hidden (polished, laid out
// at the stack's size), one step per turn; the Debug page too once unlocked, drawn then, so that
// opening it shows what was drawn unless an area changed since. Then the idle timer stays stopped.
TEST(MainWindowTest, IdleTimePreparesEveryPageForItsFirstSelectionAndThenStops) {
  Fixture f;
  f.window->window()->resize(1000, 700);
  f.window->window()->show();
  QTRY_VERIFY(f.window->idle_work_done());
  auto* stack = f.window->window()->findChild<QStackedWidget*>("desktop-vexa-pages");
  ASSERT_NE(stack, nullptr);
  for (const MainTab tab : {MainTab::Lookup, MainTab::History, MainTab::Dictionary, MainTab::Settings}) {
    SCOPED_TRACE(std::string(ui::tab_info(tab).name));
    ASSERT_TRUE(f.window->page_built(tab));
    // The stack is indexed with the tab's number, so the pages have to sit in the stack in the
    // order of MainTab.
    QWidget* page = stack->widget(static_cast<int>(tab));
    EXPECT_FALSE(page->isVisible()) << "prepared out of sight";
    EXPECT_TRUE(page->testAttribute(Qt::WA_WState_Polished));
    EXPECT_EQ(page->size(), stack->size()) << "laid out at the size it shows at";
    // Goes through the children at every depth. A widget left unpolished would be styled at the
    // first showing, which is the work that idle time is meant to take away.
    for (QWidget* child : page->findChildren<QWidget*>()) {
      if (!child->testAttribute(Qt::WA_WState_Polished)) ADD_FAILURE() << "unpolished " << child->metaObject()->className();
    }
  }
  EXPECT_FALSE(f.window->page_built(MainTab::Debug)) << "locked: not built";

  for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) f.window->record_version_click();
  ASSERT_TRUE(f.window->debug_unlocked());
  // Unlocking gives the finished idle work something more to do, so the state goes from done back
  // to not done.
  EXPECT_FALSE(f.window->idle_work_done()) << "the Debug page is waiting";
  QTRY_VERIFY(f.window->idle_work_done());
  ASSERT_TRUE(f.window->page_built(MainTab::Debug));
  // Remembered before the page is opened. Opening it and delivering posted events must then add no
  // draw.
  const auto drawn = f.window->debug_page().draws();
  EXPECT_GE(drawn, 1u) << "drawn in idle time";
  f.window->open_debug_panel();
  qm::testing::deliver_posted();
  EXPECT_EQ(f.window->debug_page().draws(), drawn) << "nothing changed since: shown as drawn";

  {
    SCOPED_TRACE("an area changed while the drawn Debug page was out of sight");
    Fixture g;
    g.window->window()->show();
    for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) g.window->record_version_click();
    QTRY_VERIFY(g.window->idle_work_done());
    const auto before = g.window->debug_page().draws();
    // Lookup signals the shell and the Debug source and none of the other pages, so the Debug page
    // is the one that falls behind here.
    g.areas.changed_area(Area::Lookup);
    qm::testing::deliver_posted();
    EXPECT_EQ(g.window->debug_page().draws(), before) << "out of sight: not drawn";
    g.window->open_debug_panel();
    // Checked without a turn of the event loop in between: the outdated page is drawn within
    // `open_debug_panel` itself, before it can be seen with old content.
    EXPECT_EQ(g.window->debug_page().draws(), before + 1) << "drawn again when opened";
  }
  {
    SCOPED_TRACE("prepared before the window is first shown");
    Fixture h;
    // The window has not been shown yet, so the idle work must not depend on that. Pages hidden
    // for their preparation must still show afterwards.
    QTRY_VERIFY(h.window->idle_work_done());
    h.window->window()->show();
    qm::testing::deliver_posted();
    EXPECT_TRUE(h.window->home_page().widget()->isVisible()) << "the current page shows with the window";
    h.window->select_tab(MainTab::Lookup);
    EXPECT_TRUE(h.window->lookup_page().widget()->isVisible());
    EXPECT_FALSE(h.window->home_page().widget()->isVisible());
  }
  // The pictures of prepared pages at their first selection, in both themes.
  for (const auto appearance : {settings::AppearancePreference::Light, settings::AppearancePreference::Dark}) {
    const std::string theme = appearance == settings::AppearancePreference::Light ? "light" : "dark";
    SCOPED_TRACE(theme);
    Fixture p(startup::StartupStageKind::Ready, appearance);
    p.window->window()->resize(1000, 700);
    p.window->window()->show();
    // Unlocked before the wait, so that the Debug page is among the prepared ones when it is
    // photographed.
    for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) p.window->record_version_click();
    QTRY_VERIFY(p.window->idle_work_done());
    p.window->select_tab(MainTab::Lookup);
    // Grabbed straight after the selection with no event loop turn between, so the picture is of
    // the page as its preparation left it.
    qm::testing::save_screenshot(p.window->window()->grab().toImage(), "main-window-lookup-first-selection-" + theme + ".png");
    p.window->open_debug_panel();
    qm::testing::save_screenshot(p.window->window()->grab().toImage(), "main-window-debug-first-selection-" + theme + ".png");
  }
}

// A page selected while its idle preparation is under way (part of it painted off screen) shows
// whole and stays on screen: the rest of its preparation is dropped, and the idle work goes on
// to the other pages and ends.
TEST(MainWindowTest, APageSelectedMidwayThroughItsPreparationStaysShown) {
  Fixture f;
  f.window->window()->resize(1000, 700);
  // Set up before the window is shown, so that the log holds the preparation steps from the first
  // one on.
  qm::testing::LogCapture capture;
  f.window->window()->show();
  // Reads the log afresh at each call and returns the steps of the Lookup page in the order they
  // were logged. Other pages' steps are left out, as the idle work goes through several pages.
  const auto lookup_steps = [&] {
    std::vector<std::string> steps;
    for (const auto& event : capture.with_message("Page preparation step")) {
      if (event.value("tab") == "Lookup") steps.push_back(event.value("step").value_or(""));
    }
    return steps;
  };
  // One idle step per turn of the event loop: wait on those turns until the first band is painted.
  while (std::ranges::count(lookup_steps(), std::string("paint")) == 0) {
    // Handles the waiting events and returns, sleeping if there are none, so the log is looked at
    // after each turn. QTRY_VERIFY would keep the loop running for longer between checks and could
    // run past the moment wanted here.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  f.window->select_tab(MainTab::Lookup);
  qm::testing::deliver_posted();
  QTRY_VERIFY(f.window->idle_work_done());
  const std::vector<std::string> steps = lookup_steps();
  // That step would show the page and hide it again, which must not happen to a page the user is
  // looking at.
  EXPECT_EQ(std::ranges::count(steps, std::string("show")), 0) << "not shown and hidden off screen";
  // The dropped preparation is still closed with its last step, so the idle work does not wait for
  // it. The list is not empty here, since the loop above has seen a "paint".
  EXPECT_EQ(steps.back(), "done");
  EXPECT_TRUE(f.window->lookup_page().widget()->isVisible());
  EXPECT_FALSE(f.window->home_page().widget()->isVisible());
  // A page other than the selected one is built too, so dropping the preparation of Lookup did not
  // stop the rest.
  EXPECT_TRUE(f.window->page_built(MainTab::Settings));
}

TEST(MainWindowTest, TheClockMovesRelativeTimesOnWithoutANotification) {
  Fixture f;
  (void)f.window->dictionary_page();
  // Put in without a notification, so it is the clock's signal alone that makes Home read and draw
  // them.
  f.areas.recent_words = ui::testing::five_recent_words();
  const auto home = f.window->home_page().draws();
  const auto dictionary_reads = f.window->dictionary_page().source_reads();
  const auto settings_reads = f.areas.reads;
  f.areas.changed_area(Area::Clock);
  qm::testing::deliver_posted();
  EXPECT_EQ(f.window->home_page().draws(), home + 1) << "the rows' times are read again";
  EXPECT_NE(f.find("home-recent-word-41"), nullptr);
  EXPECT_EQ(f.window->dictionary_page().source_reads(), dictionary_reads);
  // Home's source reads the settings once. History also follows the clock, but its source reads no
  // settings.
  EXPECT_EQ(f.areas.reads, settings_reads + 1) << "Home's own source only";
}

// The marker sits at the sidebar's left edge, beside the button and its hover fill, and a
// screen reader hears page tabs with the shown page selected.
TEST(MainWindowTest, SidebarTabsAreSelectablePageTabsWithTheMarkerBesideThem) {
  Fixture f;
  f.window->window()->resize(1000, 700);
  f.window->window()->show();
  // Lets the layout run, as the positions and widths compared below exist only after it.
  QApplication::processEvents();
  QWidget* sidebar = f.find("main-tabs");
  for (const char* id : {"tab-home", "tab-lookup", "tab-history", "tab-dictionary", "tab-settings"}) {
    SCOPED_TRACE(id);
    QWidget* button = f.find(id);
    // The item holds the button and the marker side by side. Its other direct children are
    // therefore taken as the marker in the loop below.
    QWidget* item = button->parentWidget();
    EXPECT_EQ(item->width(), sidebar->width()) << "the item spans the sidebar";
    EXPECT_EQ(item->mapTo(sidebar, QPoint()).x(), 0);
    const QRect button_rect(button->mapTo(item, QPoint()), button->size());
    for (QWidget* child : item->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child == button) continue;
      EXPECT_EQ(child->x(), 0) << "the marker is at the item's left edge";
      // Compared in the item's coordinates, where the button's whole area counts, because its
      // hover fill covers all of it.
      EXPECT_FALSE(QRect(child->pos(), child->size()).intersects(button_rect)) << "the button's fill cannot cover it";
    }
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::PageTab);
    // Selected and checked must agree, for the shown page's tab as well as for the other four.
    EXPECT_EQ(accessible->state().selected, std::string(id) == "tab-home");
    EXPECT_EQ(accessible->state().checked, std::string(id) == "tab-home");
  }
  QAccessibleInterface* history = QAccessible::queryAccessibleInterface(f.find("tab-history"));
  ASSERT_NE(history->actionInterface(), nullptr);
  // Presses the tab through the accessibility interface, as assistive software does, with no mouse
  // or key event involved.
  history->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  qm::testing::deliver_posted();
  EXPECT_EQ(f.window->selected_tab(), MainTab::History);
  // The same interface object is asked again: it reports the button's present state and not a copy
  // from when it was queried.
  EXPECT_TRUE(history->state().selected);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(f.find("tab-home"))->state().selected);
  f.window->open_debug_panel();
  EXPECT_TRUE(history->state().selected) << "Debug is locked: nothing changed";
}

// A focused page tab is pressed from the keyboard with Space, Enter and the keypad's Enter alike.
TEST(MainWindowTest, EnterAndSpacePressAFocusedPageTab) {
  Fixture f;
  f.window->window()->resize(1000, 700);
  f.window->window()->show();
  QApplication::processEvents();
  const struct {
    const char* description;
    const char* tab;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    MainTab selected;
  } cases[] = {
      {"Enter", "tab-history", Qt::Key_Return, Qt::NoModifier, MainTab::History},
      {"the keypad's Enter", "tab-dictionary", Qt::Key_Enter, Qt::KeypadModifier, MainTab::Dictionary},
      {"Space", "tab-settings", Qt::Key_Space, Qt::NoModifier, MainTab::Settings},
      {"Shift+Enter is not a press", "tab-lookup", Qt::Key_Return, Qt::ShiftModifier, MainTab::Settings},
  };
  // The cases share one window and depend on their order: the last one expects Settings to stay
  // selected because the case before it chose it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    QWidget* tab = f.find(c.tab);
    tab->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tab, c.key, c.modifiers);
    qm::testing::deliver_posted();
    EXPECT_EQ(f.window->selected_tab(), c.selected);
  }
}

TEST(MainWindowTest, ARefreshQueuedBeforeTheWindowWentIsDropped) {
  Fixture f;
  const int reads = f.areas.reads;
  f.areas.changed();
  // The refresh is queued but not delivered when the window goes. If it still ran, it would touch
  // a destroyed window.
  f.window.reset();
  qm::testing::deliver_posted();
  // The shell and Home both read the settings when refreshed, so either of them running late would
  // raise this count.
  EXPECT_EQ(f.areas.reads, reads) << "no snapshot is read for a window that is gone";
}

TEST(MainWindowTest, ScrollAndFocusSurviveAStoreNotification) {
  Fixture f;
  // Small enough that the twelve packs added below do not fit, which the scroll bar check relies
  // on.
  f.window->window()->resize(820, 520);
  f.window->window()->show();
  for (int i = 0; i < 12; ++i) {
    const dictionary::DictionaryLibraryPack row{{"p" + std::to_string(i), "Pack " + std::to_string(i), "en", "ru", 4096},
                                                dictionary::DictionaryLibraryPackState::Current};
    f.areas.dictionary.library_packs.push_back(
        dictionary::DictionaryLibraryPackSnapshot::from_pack(i, row, std::nullopt, std::nullopt, false));
  }
  // Marks the catalog as already refreshed, so that entering the tab does not start a refresh.
  f.areas.dictionary.catalog_refresh_count = 1;
  f.notify();
  f.click("tab-dictionary");
  QApplication::processEvents();
  auto* scroll = qobject_cast<QScrollArea*>(f.window->dictionary_page().widget());
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  // Without room to scroll, the position would stay at zero whatever the refresh did, and the
  // comparison below would show nothing.
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  // The pack rows are painted rows of one list: the list holds the focus and the focused row.
  ui::PaintedListView* list = f.window->dictionary_page().list();
  QWidget* remove = list;
  list->setFocus();
  // Row 11 is the last of the twelve, p0 to p11.
  list->setCurrentIndex(list->model()->index(11, 0));
  // Read after the current row is set, since that can scroll the page by itself.
  const int value = bar->value();

  f.areas.dictionary.library_error = "Failed to refresh dictionary catalog: offline";
  f.areas.settings.settings.source_language = "de";
  f.notify();
  QApplication::processEvents();
  // Shows that the page was really redrawn with changed content. Otherwise the unchanged position
  // and focus below would mean little.
  EXPECT_TRUE(f.visible("dictionary-library-error-notice"));
  EXPECT_EQ(bar->value(), value);
  EXPECT_TRUE(remove->hasFocus());
  EXPECT_EQ(list->currentIndex().row(), 11);
  EXPECT_EQ(f.window->lookup_page().source_select()->selected_code(), "de");
}

TEST(MainWindowTest, SendFeedbackOpensOneDialogThatFollowsTheFeedbackArea) {
  Fixture f;
  f.click("send-feedback");
  ui::FeedbackDialog* dialog = f.window->feedback_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"feedback-check"}));
  // The fixture's feedback phase is idle, and the dialog shows that as checking until the area
  // reports something else.
  EXPECT_EQ(dialog->body()->objectName(), "feedback-checking");

  // The dialog stays the same object and changes its body when the phase moves on, which is why
  // the name is asked for again through `dialog`.
  f.areas.feedback.phase = feedback::FeedbackPhase::ready({true, 3, std::nullopt});
  f.notify();
  EXPECT_EQ(dialog->body()->objectName(), "feedback-form");
  f.click("send-feedback");
  EXPECT_EQ(f.window->feedback_dialog(), dialog) << "a second click raises the open dialog";

  qobject_cast<QAbstractButton*>(dialog->findChild<QWidget*>("feedback-cancel"))->click();
  // The dialog is gone after the posted events, so `dialog` must not be used from here on.
  qm::testing::deliver_posted();
  EXPECT_EQ(f.window->feedback_dialog(), nullptr);
  // A single "feedback-check" although the button was clicked twice: raising the open dialog
  // starts no second check.
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"feedback-check", "feedback-close"}));
}

TEST(MainWindowTest, VersionClicksUnlockTheDebugTools) {
  Fixture f;
  qm::testing::LogCapture capture;
  f.window->open_debug_panel();
  EXPECT_EQ(f.window->selected_tab(), MainTab::Home) << "locked: nothing happens";
  // Clicks the real label, unlike the tests that call `record_version_click`. The clicks have to
  // fall within the gesture's time window.
  for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) f.click("titlebar-version");
  EXPECT_TRUE(f.window->debug_unlocked());
  EXPECT_TRUE(capture.contains("Debug unlocked via titlebar version clicks"));
  f.click("open-debug-panel-sidebar");
  EXPECT_EQ(f.window->selected_tab(), MainTab::Debug);
  EXPECT_EQ(f.find("desktop-vexa-content-shell")->accessibleName(), "Debug");
}

TEST(MainWindowTest, VersionGestureNeedsAllClicksInOneWindow) {
  ui::VersionClickGesture gesture;
  // Made-up times, so the test neither waits nor depends on how fast it runs.
  const auto t0 = std::chrono::steady_clock::time_point{};
  // Clicks at 0, 1, 2 and 3 ms, one short of what the gesture needs.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(gesture.record(t0 + std::chrono::milliseconds(i)));
  // At one millisecond past the window, the click at 0 is too old and is dropped. Those at 1, 2
  // and 3 ms and the new one remain, which makes four.
  EXPECT_FALSE(gesture.record(t0 + ui::VersionClickGesture::kWindow + std::chrono::milliseconds(1)))
      << "the first click has aged out";
  EXPECT_EQ(gesture.pending(), 4u);
  // The click at 1 ms is now exactly as old as the window and still counts, so this one is the
  // fifth and completes the gesture.
  EXPECT_TRUE(gesture.record(t0 + ui::VersionClickGesture::kWindow + std::chrono::milliseconds(1)))
      << "a click exactly as old as the window still counts";
}

TEST(MainWindowTest, StartupGateReplacesTheTabsUntilReady) {
  Fixture f(startup::StartupStageKind::PermissionCheck);
  EXPECT_FALSE(f.visible("main-tabs"));
  EXPECT_FALSE(f.visible("titlebar-version"));
  EXPECT_TRUE(f.visible("desktop-vexa-titlebar")) << "the bar stays for the menu";
  EXPECT_TRUE(f.visible("startup-permission-check"));
  f.click("request-startup-screen-recording");
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"screen"}));
  f.areas.startup.stage = startup::StartupStageKind::Ready;
  // The same window goes from the gate to the tabs through the ordinary notification; nothing is
  // built anew by the test.
  f.notify();
  EXPECT_TRUE(f.visible("main-tabs"));
  EXPECT_TRUE(f.visible("titlebar-version"));
}

TEST(MainWindowTest, HomeShowsTheAccountTheHotkeyAndTheRecentWords) {
  Fixture f;
  EXPECT_TRUE(f.visible("home-panel"));
  EXPECT_EQ(f.find("home-plan-card")->accessibleName(), "AI Context: Enable AI Context lookup.");
  EXPECT_TRUE(f.visible("home-recent-words-empty-state"));
  f.areas.account = ui::testing::free_account();
  f.areas.recent_words = ui::testing::five_recent_words();
  // The letter K with the first and third of the four flags set is what the label below spells as
  // Super+Shift+K.
  f.areas.settings.settings.hotkey = {*settings::LookupHotkeyKey::from_letter('K'), true, false, true, false};
  f.notify();
  // Carries out deletions the refresh has put off, so that a search by name cannot return a widget
  // that was replaced.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f.find("home-plan-card")->accessibleName().toStdString(),
            "Free Plan: 12 welcome lookups left then 5 free per day (keeps up to 20)");
  EXPECT_EQ(f.find("home-lookup-shortcut-keycaps")->accessibleName(), "Lookup shortcut Super+Shift+K");
  EXPECT_NE(f.find("home-recent-word-41"), nullptr);
  f.click("home-upgrade-plan");
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"upgrade"}));
  f.click("home-recent-words-see-all");
  EXPECT_EQ(f.window->selected_tab(), MainTab::History);
  // Fetched while History is showing. The pointer stays good because switching tabs hides the Home
  // page and does not rebuild it.
  QWidget* card = f.find("home-lookup-shortcut-card");
  f.click("tab-home");
  QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
  EXPECT_EQ(f.window->selected_tab(), MainTab::Settings);
  // The same account text as on Home's plan card, except that Settings puts a dot between its two
  // parts.
  EXPECT_EQ(f.find("settings-account-status-ready-row")->accessibleName(),
            "Free Plan: 12 welcome lookups left · then 5 free per day (keeps up to 20)");
}

// A showing preview is not overwritten by a settings change; its end applies the saved theme.
TEST(MainWindowTest, APreviewHoldsOffTheSettingsSyncUntilItEnds) {
  Fixture f(startup::StartupStageKind::Ready, settings::AppearancePreference::Dark);
  f.window->window()->show();
  f.click("tab-settings");
  f.click("settings-dark-theme-picker");
  ui::ThemePickerDialog* dialog = f.window->settings_page().open_picker();
  ASSERT_NE(dialog, nullptr);
  dialog->highlight_row(0);
  // The preview writes into the context's theme, so the name is read from there. It has to differ
  // from the one saved next, or the check could not tell them apart.
  const std::string previewed = f.ui.theme.dark_theme().name;
  // Makes sure a preview is really running, as the rest of the test depends on it.
  ASSERT_TRUE(f.window->settings_page().theme_preview_active());
  f.areas.settings.settings.dark_theme = "Tokyo Night";
  f.notify();
  EXPECT_EQ(f.ui.theme.dark_theme().name, previewed) << "the sync left the preview alone";
  dialog->close();
  qm::testing::deliver_posted();
  // The close takes the settings as they are now, including the change that was held back, and
  // does not return to the theme from before the preview.
  EXPECT_EQ(f.ui.theme.dark_theme().name, "Tokyo Night") << "the close applied the saved theme";
  f.areas.settings.settings.dark_theme = "Gruvbox Dark";
  f.notify();
  EXPECT_EQ(f.ui.theme.dark_theme().name, "Gruvbox Dark") << "later changes sync again";
}

// Settings can be reached before start-up is Ready (Ctrl+, and Preferences… select the tab):
// it shows in place of the gate, so whatever keeps start-up from finishing can be changed, and
// any other tab goes back to the gate.
TEST(MainWindowTest, SettingsIsReachableFromTheStartupGate) {
  for (const auto stage : {startup::StartupStageKind::PermissionCheck, startup::StartupStageKind::PreparingAssets,
                           startup::StartupStageKind::InitFailed}) {
    SCOPED_TRACE(static_cast<int>(stage));
    Fixture f(stage);
    f.window->window()->show();
    // One refresh before the first checks, so that the gate is seen in its settled state.
    f.notify();
    EXPECT_TRUE(f.gate_shown());
    EXPECT_FALSE(f.visible("settings-hotkey-record"));
    f.window->select_tab(ui::MainTab::Settings);
    EXPECT_TRUE(f.visible("settings-hotkey-record")) << "Settings stayed behind the gate";
    EXPECT_FALSE(f.gate_shown());
    // Any change in the startup snapshot will do: it makes the shell and the gate's page refresh
    // while Settings is showing in the gate's place.
    f.areas.startup.message = "still waiting";
    f.notify();
    EXPECT_TRUE(f.visible("settings-hotkey-record")) << "a stage refresh brought the gate back over Settings";
    f.click("tab-home");
    EXPECT_TRUE(f.gate_shown()) << "Home is not there before Ready: back to the gate";
  }
  // The other order: start-up finishes while Settings is showing, and the gate must not come back
  // at the next change of tab.
  Fixture f(startup::StartupStageKind::PermissionCheck);
  f.window->window()->show();
  f.window->select_tab(ui::MainTab::Settings);
  f.areas.startup.stage = startup::StartupStageKind::Ready;
  f.notify();
  f.click("tab-home");
  EXPECT_TRUE(f.visible("home-lookup-shortcut-keycaps")) << "once Ready, the tabs are the tabs";
}

// The hotkey notice sends the user to Settings: each opening of the page tries a refused grab
// again (the binding ignores it while the hotkey works), and no other tab does.
TEST(MainWindowTest, EachOpeningOfSettingsTriesARefusedHotkeyAgain) {
  Fixture f;
  f.window->window()->show();
  // Counts this one entry, because visiting tabs can record other commands too.
  const auto retries = [&] { return std::count(f.actions.calls.begin(), f.actions.calls.end(), "hotkey-retry"); };
  f.window->select_tab(ui::MainTab::Settings);
  EXPECT_EQ(retries(), 1);
  f.click("tab-home");
  f.click("tab-history");
  EXPECT_EQ(retries(), 1) << "only Settings";
  // The first opening came from `select_tab`; this one goes through the button, and both have to
  // end in the same command.
  f.click("tab-settings");
  EXPECT_EQ(retries(), 2) << "a click on the tab is an opening too";
}

// Settings over the gate is built and refreshed while the gate hides it. The first turn of the
// event loop after the switch (when it is first painted) must lay it out from the rows' own
// sizes: no row of a group overlaps the next or spills out of its group, and each text box is
// as tall as its text needs at its width (up to its line clamp).
TEST(MainWindowTest, SettingsOverTheGateIsLaidOutFromItsRowsOwnSizes) {
  const struct {
    const char* description;
    bool shown_before_the_switch;
    bool rows_rebuilt_behind_the_gate;
  } cases[] = {
      {"Ctrl+, on the shown gate", true, false},
      {"Settings chosen before the window is first shown", false, false},
      {"the permission and account rows rebuilt behind the gate, then Ctrl+,", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Fixture f(startup::StartupStageKind::PermissionCheck);
    f.window->window()->resize(1000, 700);
    if (c.shown_before_the_switch) {
      f.window->window()->show();
      QApplication::processEvents();
    }
    if (c.rows_rebuilt_behind_the_gate) {
      // Changes what the permission rows and the account rows have to show, so the page must lay
      // out different content from what the fixture began with.
      f.areas.startup.screen_recording = startup::PermissionStatus::Granted;
      f.areas.account = ui::testing::free_account();
      f.notify();
      QApplication::processEvents();
    }
    // Selected before `show`, which for the second case is the first showing of the window. In the
    // other two the window is already visible and `show` changes nothing.
    f.window->select_tab(MainTab::Settings);
    f.window->window()->show();
    // A single pass, without waiting for things to settle: a layout that comes right only in a
    // later turn would be seen as a jump.
    QApplication::processEvents();
    for (const char* id : {"settings-account-group", "settings-shortcut-group", "settings-permissions-group",
                           "settings-appearance-group", "settings-about-group"}) {
      SCOPED_TRACE(id);
      QWidget* group = f.find(id);
      ASSERT_NE(group, nullptr);
      std::vector<QWidget*> rows;
      for (QWidget* row : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (row->isVisibleTo(group)) rows.push_back(row);
      }
      ASSERT_FALSE(rows.empty());
      // Children are listed in the order they were created or raised, so they are sorted by
      // position before neighbours are compared.
      std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
      for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]->objectName().toStdString());
        EXPECT_GE(rows[i]->height(), rows[i]->minimumSizeHint().height());
        EXPECT_LE(rows[i]->geometry().bottom(), group->height()) << "the row spills out of its group";
        if (i + 1 < rows.size()) {
          // QRect's bottom is y + height - 1: a row at 0 with a height of 40 ends at 39, and a
          // next row starting at 40 passes.
          EXPECT_LE(rows[i]->geometry().bottom(), rows[i + 1]->y()) << "overlaps the next row";
        }
      }
      for (ui::design::TextBox* text : ui::design::text_boxes_in(group)) {
        if (!text->isVisibleTo(group)) continue;
        SCOPED_TRACE(text->text().toStdString());
        // Wrapped text needs more height the narrower it is, so it is measured at its actual
        // width; text on one line just needs its hint.
        const int needed = text->wordWrap() ? text->heightForWidth(text->width()) : text->sizeHint().height();
        // The maximum height is the line clamp. A text that needs 60 under a maximum of 40 has to
        // be 40 tall, not 60.
        EXPECT_GE(text->height(), std::min(needed, text->maximumHeight()));
      }
    }
  }
}

// The notice that the hotkey does not work shows above the pages in every stage, names the
// key, and goes when the hotkey works again.
TEST(MainWindowTest, TheHotkeyNoticeShowsInEveryStageUntilItWorks) {
  const std::string notice =
      "Super+Alt+S is in use by another program, so the lookup hotkey does not work. Choose another shortcut in "
      "Settings.";
  // One stage with the tabs and one with the gate, as the notice belongs to the shell and not to a
  // page.
  for (const auto stage : {startup::StartupStageKind::Ready, startup::StartupStageKind::PermissionCheck}) {
    SCOPED_TRACE(static_cast<int>(stage));
    Fixture f(stage);
    f.window->window()->show();
    f.notify();
    EXPECT_FALSE(f.visible("desktop-vexa-hotkey-notice"));
    f.areas.hotkey_notice = notice;
    f.notify();
    ASSERT_TRUE(f.visible("desktop-vexa-hotkey-notice"));
    EXPECT_EQ(f.find("desktop-vexa-hotkey-notice")->accessibleName().toStdString(), notice);
    // An empty optional is how the shell's snapshot says that the hotkey works.
    f.areas.hotkey_notice.reset();
    f.notify();
    // Finishes deletions that were put off, so the search by name below does not come upon a
    // notice that is on its way out.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(f.visible("desktop-vexa-hotkey-notice"));
  }
}

