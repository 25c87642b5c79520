// The main window over the real stores, wired as start-up wires them: a click on a page reaches
// its store, and the store's notification comes back to the page.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "log/log.h"
#include "log_capture.h"
#include "program.h"
#include "ui/design/primitives.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/home_page/home_page.h"
#include "ui/main_window/main_window.h"
#include "ui/settings_page/theme_picker_dialog.h"
#include "ui/theme_catalog.h"
#include "platform/fake/scripted_clipboard.h"

using namespace qm;

namespace {

// The program as start-up builds it over a settings file holding `settings_text` ("": no file).
// `ready`: the gate is skipped as if start-up had finished, for the tab pages.
// `env`: more of the environment the program reads, by name.
struct Fixture : qm::testing::Program {
  explicit Fixture(std::string settings_text = "", bool ready = false, std::map<std::string, std::string> env = {})
      : Program(options(std::move(settings_text), ready, std::move(env))) {}
  static qm::testing::ProgramOptions options(std::string settings_text, bool ready,
                                             std::map<std::string, std::string> env) {
    qm::testing::ProgramOptions options;
    if (!settings_text.empty()) options.settings_text = std::move(settings_text);
    options.env = std::move(env);
    options.ready = ready;
    return options;
  }
};

}  // namespace

TEST(WindowBridge, GrantButtonsRequestAndRecheckThroughTheStartupStore) {
  Fixture f;
  ASSERT_EQ(f.stores->startup->stage().kind(), startup::StartupStageKind::PermissionCheck);
  ASSERT_NE(f.find("startup-permission-check"), nullptr);
  qm::testing::LogCapture capture;
  const int checks = f.permissions->total_checks();
  f.click("request-startup-screen-recording");
  EXPECT_EQ(f.permissions->screen_recording.requests, 1);
  EXPECT_GT(f.permissions->total_checks(), checks) << "the click re-checks the permissions";
  EXPECT_TRUE(capture.contains("Screen Recording permission request started"));
  const auto rechecked = capture.with_message("Startup stage state refreshed");
  ASSERT_EQ(rechecked.size(), 1u);
  EXPECT_EQ(rechecked[0].value("user_event"), "Requested Screen Recording permission.");
  EXPECT_EQ(rechecked[0].value("reason"), "permission_status_refreshed");

  // Once the desktop grants both, the next click moves start-up on and the page follows.
  f.permissions->screen_recording.then = true;
  f.permissions->accessibility.then = true;
  f.click("request-startup-accessibility");
  EXPECT_EQ(f.permissions->accessibility.requests, 1);
  const auto changed = capture.with_message("Startup stage changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].value("user_event"), "Requested Accessibility permission.");
  EXPECT_EQ(f.stores->startup->stage().kind(), startup::StartupStageKind::PreparingAssets);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f.find("startup-permission-check"), nullptr);
  EXPECT_NE(f.find("startup-preparing-assets"), nullptr);
}

TEST(WindowBridge, InitFailedPageCopiesTheStartupDiagnostics) {
  Fixture f("{\"hotkey\": 1");
  ASSERT_EQ(f.stores->startup->stage().kind(), startup::StartupStageKind::InitFailed);
  ASSERT_NE(f.find("startup-init-failed"), nullptr);
  EXPECT_TRUE(f.find("startup-message-recovery")->accessibleName().contains("Remove or regenerate"));
  platform::ScriptedClipboard* clipboard = &f.clipboard;
  qm::testing::LogCapture capture;
  f.click("copy-startup-diagnostics");
  ASSERT_EQ(clipboard->written.size(), 1u);
  EXPECT_NE(clipboard->written[0].find("Lifecycle stage: InitFailed."), std::string::npos);
  EXPECT_NE(clipboard->written[0].find("Settings could not be loaded: "), std::string::npos);
  EXPECT_EQ(f.window->startup_page().copy_status(), "Copied startup diagnostics.");
  EXPECT_TRUE(capture.contains("Finished diagnostics copy"));

  clipboard->read_back.push_back(std::nullopt);
  f.click("copy-startup-diagnostics");
  EXPECT_EQ(f.window->startup_page().copy_status(), "startup diagnostics copy failed: clipboard text was unavailable.");
  EXPECT_EQ(f.find("info-row-diagnostics-copy-value")->accessibleName(),
            "startup diagnostics copy failed: clipboard text was unavailable.");
  f.save_screenshot("main-window-init-failed.png");
}

TEST(WindowBridge, PagesSaveThroughTheSettingsStore) {
  Fixture f("", true);
  qm::testing::LogCapture capture;
  f.click("tab-lookup");
  auto* source = f.window->lookup_page().source_select();
  EXPECT_EQ(source->selected_code(), "en");
  source->on_confirm(std::string("en"));
  f.settle();
  EXPECT_FALSE(capture.contains("Settings command applied")) << "the saved language saves nothing";
  f.window->lookup_page().target_select()->on_confirm(std::string("en"));
  f.settle();
  EXPECT_EQ(f.stores->settings->settings().target_language, "en") << "the same language on both sides is accepted";
  EXPECT_EQ(f.find("lookup-target-language")->accessibleName(), "Translate to: English");

  f.window->window()->show();
  f.click("tab-settings");
  f.click("settings-dark-theme-picker");
  QWidget* dialog = f.window->settings_page().open_picker();
  ASSERT_NE(dialog, nullptr);
  QAbstractButton* gruvbox = nullptr;
  for (auto* b : dialog->findChildren<QAbstractButton*>()) {
    if (b->accessibleName().contains("Gruvbox Dark")) gruvbox = b;
  }
  ASSERT_NE(gruvbox, nullptr);
  gruvbox->click();  // a click previews
  f.settle();
  EXPECT_EQ(f.stores->settings->settings().dark_theme, "Quimbral Dark");
  QTest::mouseDClick(gruvbox, Qt::LeftButton);  // a double click confirms
  f.settle();
  EXPECT_EQ(f.stores->settings->settings().dark_theme, "Gruvbox Dark");
  EXPECT_EQ(f.ui.theme.dark_theme().name, "Gruvbox Dark") << "the saved theme is applied";
  EXPECT_EQ(f.find("settings-dark-theme-picker")->accessibleName(), "Change Dark theme. Selected theme: Gruvbox Dark");
}

// A hotkey recorded on the Settings page is saved by the settings store, whose observers (the
// global grab's among them) take it up at once.
TEST(WindowBridge, ARecordedHotkeyIsSavedAndFollowedAtOnce) {
  Fixture f("", true);
  f.window->window()->show();
  f.click("tab-settings");
  const std::uint64_t first_save = f.stores->settings->state().next_save_generation;
  auto* record = qobject_cast<QAbstractButton*>(f.find("settings-hotkey-record"));
  ASSERT_NE(record, nullptr);
  QTest::mouseClick(record, Qt::LeftButton);
  QTest::keyClick(record, Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
  f.settle();
  const settings::SettingsState& state = f.stores->settings->state();
  EXPECT_EQ(state.settings.hotkey.label(), "Super+Shift+K");
  EXPECT_EQ(state.next_save_generation, first_save + 1) << "the recorded hotkey is saved, once";
  EXPECT_EQ(state.last_save_error, std::nullopt);
  EXPECT_EQ(f.find("home-lookup-shortcut-keycaps")->accessibleName(), "Lookup shortcut Super+Shift+K");
  EXPECT_EQ(f.find("settings-hotkey-recorder")->accessibleName(),
            "Lookup hotkey recorder. Selected shortcut: Super+Shift+K");
}

TEST(WindowBridge, FirstEntryIntoDictionaryRefreshesTheCatalog) {
  Fixture f("", true);
  qm::testing::LogCapture capture;
  f.click("tab-dictionary");
  const auto refresh = capture.with_message("Dictionary catalog refresh requested");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].value("user_event"), "Selected Dictionary tab. Refreshing dictionary catalog.");
  EXPECT_TRUE(f.stores->dictionary->state().catalog_refreshing());
  f.settle();
  QWidget* indicator = f.find("dictionary-library-refreshing");
  ASSERT_NE(indicator, nullptr);
  EXPECT_TRUE(indicator->isVisibleTo(f.window->window())) << "the page shows the running refresh";
  EXPECT_EQ(f.find("dictionary-refresh-catalog"), nullptr) << "the catalog has no refresh button";
}

// The window is drawn in the theme start-up applied from the saved settings.
TEST(WindowBridge, TheShellIsFilledWithTheSavedThemesSidebarColour) {
  Fixture f("", true);
  const ui::design::BoxStyle* shell = ui::design::box_style_of(f.find("desktop-vexa-shell"));
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(ui::design::resolve(f.ui, *shell->fill), f.ui.theme.color("sidebar.background"));
}

// The reason an accessibility check gives reaches the startup page, and goes with a grant.
TEST(WindowBridge, TheStartupPageShowsWhyAccessibilityFailed) {
  Fixture f(R"({"hotkey": {"key": "k", "shift": false, "option": true, "command": false, "control": true},
              "appearance": "system", "light_theme": "Quimbral Light", "dark_theme": "Quimbral Dark",
              "source_language": "en", "target_language": "ru", "dictionary_card_order": [],
              "ai_context_enabled": true})");
  ASSERT_EQ(f.stores->startup->stage().kind(), startup::StartupStageKind::PermissionCheck);
  f.permissions->hint = "Another program holds every key combination, so Quimbral cannot grab its lookup hotkey.";
  f.click("request-startup-accessibility");
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QWidget* hint = f.find("startup-accessibility-hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->accessibleName().toStdString(), f.permissions->hint);
  f.save_screenshot("main-window-accessibility-hint.png");

  f.permissions->accessibility.then = true;
  f.permissions->hint.clear();
  f.click("request-startup-accessibility");
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f.find("startup-accessibility-hint"), nullptr) << "a granted check shows no hint";
}

TEST(WindowBridge, DebugPageAfterTheUnlockSwitchesEndpointsAndCopiesWithReadBack) {
  Fixture f("", true);
  f.window->open_debug_panel();
  EXPECT_EQ(f.window->selected_tab(), ui::MainTab::Home);
  EXPECT_EQ(f.find("debug-server-endpoint-row"), nullptr) << "locked: the page is never built";
  for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) f.click("titlebar-version");
  f.click("open-debug-panel-sidebar");
  ASSERT_NE(f.find("debug-server-endpoint-row"), nullptr);

  qm::testing::LogCapture capture;
  f.click("debug-server-endpoint-local");
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto changed = capture.with_message("Changed Quimbral server endpoint");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(f.stores->server->state().client().endpoint(), server::ServerEndpoint::local());
  EXPECT_TRUE(f.find("debug-server-endpoint-label")->accessibleName().contains("Local API"));
  EXPECT_TRUE(changed[0].value("user_event").value_or("").starts_with("Server endpoint changed to "));
  f.click("debug-server-endpoint-local");
  EXPECT_EQ(capture.with_message("Quimbral server endpoint unchanged").size(), 1u);

  platform::ScriptedClipboard* clipboard = &f.clipboard;
  f.click("debug-copy-diagnostics");
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f.find("info-row-diagnostics-copy")->accessibleName(), "Diagnostics copy: Copied diagnostics.");
  ASSERT_EQ(clipboard->written.size(), 1u);
  EXPECT_NE(clipboard->written[0].find("Quimbral VEXA diagnostics"), std::string::npos);
  clipboard->read_back.push_back(std::nullopt);
  f.click("copy-readiness-summary");
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f.find("info-row-diagnostics-copy")->accessibleName(),
            "Diagnostics copy: readiness summary copy failed: clipboard text was unavailable.");

  // Before start-up is Ready the development lookup is refused and nothing reaches the flow.
  f.click("debug-open-lookup-overlay");
  EXPECT_TRUE(capture.contains("Development lookup ignored before startup is ready"));
  EXPECT_EQ(f.stores->lookup_flow->active_run(), nullptr);
}

// The copied diagnostics state what the stores hold: the library's packs and folder, the
// account, the session and the history, not the zero values of an empty record.
TEST(WindowBridge, CopiedDiagnosticsStateEveryFactOfTheStores) {
  Fixture f("", true, {{"QUIMBRAL_VEXA_HISTORY_FIXTURE", "sample"}});
  const std::filesystem::path packs = f.dir / "dictionary-packs";
  auto runtime = dictionary::DictionaryRuntime::empty(packs);
  runtime.installed_packs = {{{"english-russian", "English - Russian", "en", "ru", 4096}, std::nullopt}};
  runtime.library_packs = {
      {{"english-russian", "English - Russian", "en", "ru", 4096}, dictionary::DictionaryLibraryPackState::Current},
      {{"german-english", "German - English", "de", "en", 2048}, dictionary::DictionaryLibraryPackState::Available}};
  f.stores->dictionary->replace_runtime(std::make_shared<const dictionary::DictionaryRuntime>(std::move(runtime)));
  ASSERT_TRUE(f.stores->settings->apply([](settings::SettingsState& state) {
    return state.set_dictionary_card_order({"english-russian"}, "test");
  }));
  f.settle();

  const auto evidence = debug::RuntimeEvidence::capture_for(std::chrono::milliseconds(412), std::nullopt);
  const std::string text = debug::product_diagnostics(boot::product_diagnostics_input(*f.stores, evidence, "Ready."));
  std::string log_line;
  for (const auto& line : QString::fromStdString(text).split('\n')) {
    if (line.startsWith("Log directory: ")) log_line = line.toStdString();
  }
  const std::string expected = std::string("Quimbral VEXA diagnostics\n"
      "Version: 0.12.1.\n"
      "Platform: linux-x86_64.\n"
      "Lifecycle stage: PermissionCheck.\n"
      "Screen Recording: Not granted.\n"
      "Accessibility: Not granted.\n"
      "Settings path: ") + (f.dir / "settings.json").string() + ".\n" + log_line + "\n"
      "Log file prefix: quimbral-desktop-vexa.log.\n"
      "Hotkey: " + f.stores->settings->snapshot().diagnostics().hotkey + ".\n"
      "Appearance: System.\n"
      "Light theme: Quimbral Light.\n"
      "Dark theme: Quimbral Dark.\n"
      "Lookup languages: en -> ru.\n"
      "Dictionary cards: 1 selected: english-russian.\n"
      "AI Context: enabled.\n"
      "Dictionary library packs: 2 total, 1 installed, 1 downloadable, 0 updates.\n"
      "Dictionary packs dir: " + packs.string() + ".\n"
      "Overlay opens: 0.\n"
      "Debug tools: unlocked.\n"
      "Auth state: Checking.\n"  // the saved session is not checked yet
      "Account status: Signed out.\n"
      "Account detail: signed_out.\n"
      "Server endpoint: Cloud API: api.quimbral.app.\n"
      "Auth session: missing.\n"
      "History entries: 4.\n"
      "Startup to window: 412 ms.\n"
      "Executable size: Executable size unavailable.\n"
      "App bundle size: Not running from signed app bundle.\n"
      "Launch context: Plain executable.\n"
      "Recent event: Ready.\n"
      "Latest lookup: none.";
  EXPECT_EQ(text, expected);

  // The Debug page's button copies the same facts.
  for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) f.click("titlebar-version");
  f.click("open-debug-panel-sidebar");
  platform::ScriptedClipboard* clipboard = &f.clipboard;
  f.click("debug-copy-diagnostics");
  ASSERT_EQ(clipboard->written.size(), 1u);
  for (const char* line : {"Dictionary library packs: 2 total, 1 installed, 1 downloadable, 0 updates.",
                           "History entries: 4.", "Auth session: missing.", "Account detail: signed_out."}) {
    EXPECT_NE(clipboard->written[0].find(line), std::string::npos) << line;
  }
  EXPECT_NE(clipboard->written[0].find("Dictionary packs dir: " + packs.string() + "."), std::string::npos);
}

// The History page's view is computed once per history change, filter or clock tick; a read
// that finds the history unchanged reuses it.
TEST(WindowBridge, TheHistoryViewIsComputedOncePerHistoryChange) {
  const auto tick = [] {
    return std::chrono::system_clock::now().time_since_epoch() / ui::HistoryPageSource::kClockInterval;
  };
  const auto before_tick = tick();  // a clock tick crossed since then may compute the view once more
  Fixture f("", true, {{"QUIMBRAL_VEXA_HISTORY_FIXTURE", "sample"}});
  boot::HistoryViewSource& source = f.bridge->history_view();
  // The History page, once built, has drawn its view with the neutral filter: that view is reused.
  const ui::HistoryPage& page = f.window->history_page();
  const auto computed = source.computed();
  ASSERT_GE(computed, 1u);
  const ui::HistoryPageView first = source.view(history::HistoryFilter{}, std::nullopt);
  const ui::HistoryPageView again = source.view(history::HistoryFilter{}, std::nullopt);
  EXPECT_EQ(again, first);
  const auto after_reads = source.computed();
  if (tick() == before_tick) {
    EXPECT_EQ(after_reads, computed);
  } else {
    // A tick crossed before the window drew the page or after it: the view was computed once
    // more, or not.
    EXPECT_LE(after_reads, computed + 1);
  }

  (void)source.view(history::HistoryFilter{.query = "serendipity"}, std::nullopt);
  EXPECT_EQ(source.computed(), after_reads + 1) << "another filter is another view";

  ASSERT_FALSE(first.page.buckets.empty());
  ASSERT_FALSE(first.page.buckets.front().rows.empty());
  const auto before_delete = source.computed();
  const auto drawn = page.draws();
  f.stores->history->delete_entry(first.page.buckets.front().rows.front().id);
  do {
    f.pool.run_all();
    f.settle();
  } while (f.pool.pending() > 0 || f.main.pending() > 0);
  const ui::HistoryPageView after = source.view(history::HistoryFilter{}, std::nullopt);
  // The page's refresh after the history's notification computed it once; this read reuses it.
  EXPECT_EQ(source.computed(), before_delete + 1);
  EXPECT_EQ(page.draws(), drawn + 1) << "the page followed the history's notification itself";
  EXPECT_EQ(after.page.entry_count + 1, first.page.entry_count);

  // The next change under the same filter is applied to the kept page by its rows: the view says
  // which, and the page moves only those.
  ASSERT_FALSE(after.page.buckets.empty());
  const std::uint64_t second = after.page.buckets.front().rows.front().id;
  const auto tick_before = tick();
  const auto whole = page.whole_list_draws();
  f.stores->history->delete_entry(second);
  do {
    f.pool.run_all();
    f.settle();
  } while (f.pool.pending() > 0 || f.main.pending() > 0);
  const ui::HistoryPageView by_rows = source.view(history::HistoryFilter{}, std::nullopt);
  const auto ids = [](const history::HistoryPageSnapshot& shown) {
    std::vector<std::uint64_t> out;
    for (const auto& bucket : shown.buckets) {
      for (const auto& row : bucket.rows) out.push_back(row.id);
    }
    return out;
  };
  EXPECT_EQ(ids(by_rows.page), ids(history::page_snapshot(f.stores->history->state(), {}, std::chrono::system_clock::now())))
      << "the rows of a fresh snapshot";
  EXPECT_EQ(by_rows.page.entry_count + 2, first.page.entry_count);
  if (tick() == tick_before) {  // the next tick computes the page afresh
    ASSERT_TRUE(by_rows.rows_changed.has_value());
    EXPECT_EQ(by_rows.rows_changed->from, after.page_number);
    EXPECT_EQ(by_rows.rows_changed->rows.removed, std::vector<std::uint64_t>{second});
    EXPECT_TRUE(by_rows.rows_changed->rows.inserted.empty());
    EXPECT_EQ(page.whole_list_draws(), whole) << "the list moved by the row the history named";
  }
}

// Each source the shell and the pages follow signals after the notifications of the stores it
// draws from, and after no other store's: a dictionary step reaches neither Home nor History.
TEST(WindowBridge, EachSourceSignalsForTheStoresItDrawsFrom) {
  const struct {
    const char* description;
    std::function<void(Fixture&)> notify;
    std::set<std::string> signalled;
  } cases[] = {
      {"a dictionary step",
       [](Fixture& f) { f.stores->dictionary->replace_runtime(f.stores->dictionary->dictionary_runtime()); },
       {"lookup", "dictionary", "debug"}},
      {"a settings change (the dictionaries' rows follow the saved card order and languages)",
       [](Fixture& f) { (void)f.stores->settings->set_ai_context_enabled(false); },
       {"shell", "home", "lookup", "dictionary", "settings", "debug"}},
      {"a history change",
       [](Fixture& f) {
         const auto& entries = f.stores->history->state().entries;
         ASSERT_FALSE(entries.empty());
         f.stores->history->delete_entry(entries.front().id);
         f.pool.run_all();
       },
       {"home", "history", "feedback", "debug"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Fixture f("", true, {{"QUIMBRAL_VEXA_HISTORY_FIXTURE", "sample"}});
    f.settle();
    QObject context;
    std::set<std::string> signalled;
    const auto follow = [&](auto& source, std::string name) {
      source.subscribe(context, [&signalled, name] { signalled.insert(name); });
    };
    ui::PageSources sources = f.bridge->sources();
    follow(sources.shell, "shell");
    follow(sources.startup, "startup");
    follow(sources.home, "home");
    follow(sources.lookup, "lookup");
    sources.history.subscribe(context, [&signalled] { signalled.insert("history"); });
    follow(sources.dictionary, "dictionary");
    follow(sources.settings, "settings");
    follow(sources.debug, "debug");
    follow(sources.feedback, "feedback");
    c.notify(f);
    f.settle();
    EXPECT_EQ(signalled, c.signalled);
  }
}

// Home follows the startup store's session and screen grab: in a Wayland session whose XWayland
// lets the screen be read it says what that limits; where the grab is refused, the startup page
// says it, and Home nothing.
TEST(WindowBridge, HomeSaysWhatAWaylandSessionLimits) {
  Fixture f("", true);
  f.permissions->session = platform::DisplaySession::Wayland;
  f.stores->startup->refresh_permission_status("Requested Screen Recording permission.");
  f.settle();
  EXPECT_EQ(f.find("home-session-notice"), nullptr) << "the refused grab is the startup page's to say";
  f.permissions->screen_recording.then = true;
  f.stores->startup->refresh_permission_status("Requested Screen Recording permission.");
  f.settle();
  ASSERT_NE(f.find("home-session-notice"), nullptr);
  EXPECT_EQ(f.find("home-session-notice")->accessibleName().toStdString(), ui::home_wayland_notice());
}

// The offer to go on without RECORD reaches the startup store, which moves on with both
// permissions granted.
TEST(WindowBridge, GoingOnWithoutRecordMovesStartUpOn) {
  Fixture f;
  f.permissions->screen_recording.then = true;
  f.permissions->accessibility.then = true;
  f.permissions->outside_clicks = false;
  f.stores->startup->refresh_permission_status("Requested Accessibility permission.");
  f.settle();
  ASSERT_EQ(f.stores->startup->stage().kind(), startup::StartupStageKind::PermissionCheck);
  f.click("startup-continue-without-outside-clicks");
  EXPECT_TRUE(f.stores->startup->outside_clicks_waived());
  EXPECT_EQ(f.stores->startup->stage().kind(), startup::StartupStageKind::PreparingAssets);
}
