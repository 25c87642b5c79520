#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <filesystem>

#include "boot/stores.h"
#include "core/executor.h"
#include "debug/log.h"
#include "ui/main_window/language_select_widget.h"
#include "ui/main_window/main_window.h"
#include "platform/clipboard.h"
#include "platform/permissions.h"
#include "ui/theme_catalog.h"

using namespace qm;
using qm::ui::MainTab;
using qm::ui::StartupGateView;

namespace {

struct Fixture {
  std::filesystem::path dir;
  core::ManualExecutor main;
  core::ManualExecutor pool;
  ui::UiContext ui;
  std::optional<boot::Stores> stores;
  std::unique_ptr<ui::MainWindow> window;

  explicit Fixture(StartupGateView::Page page = StartupGateView::Page::Ready, std::string settings_text = "") {
    dir = std::filesystem::temp_directory_path() / ("qm-main-window-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    if (!settings_text.empty()) {
      FILE* f = std::fopen((dir / "settings.json").c_str(), "w");
      std::fputs(settings_text.c_str(), f);
      std::fclose(f);
    }
    EXPECT_TRUE(ui::register_component_themes(ui));
    boot::BootEnv boot = boot::BootEnv::from_env([this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "QUIMBRAL_VEXA_SETTINGS_PATH") return (dir / "settings.json").string();
      return std::nullopt;
    });
    stores = boot::Stores::build(boot, main, pool, std::make_shared<platform::ScriptedPermissionProvider>(), nullptr);
    window = std::make_unique<ui::MainWindow>(std::chrono::steady_clock::now(), debug::DebugEventFeed{}, *stores, main, ui);
    if (page != StartupGateView::Page::InitFailed) {
      window->startup_view = [page] { return StartupGateView{.page = page}; };
    }
    window->render();
  }
  ~Fixture() {
    window.reset();
    stores.reset();
    std::filesystem::remove_all(dir);
  }
  QWidget* find(const char* id) const { return window->window()->findChild<QWidget*>(id); }
  void click(const char* id) {
    auto* button = qobject_cast<QAbstractButton*>(find(id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
    main.run_all();
  }
};

}  // namespace

TEST(MainWindowTest, ReadyShellHasTheTabsTitlebarAndVersion) {
  Fixture f;
  for (const char* id : {"desktop-vexa-shell", "desktop-vexa-titlebar", "main-tabs", "tab-home", "tab-lookup",
                         "tab-history", "tab-dictionary", "tab-settings", "sidebar-item-tab-home", "send-feedback",
                         "desktop-vexa-content-shell", "titlebar-sign-in"}) {
    EXPECT_NE(f.find(id), nullptr) << id;
  }
  EXPECT_EQ(f.find("tab-debug"), nullptr);
  EXPECT_EQ(f.find("open-debug-panel-sidebar"), nullptr);
  QWidget* version = f.find("titlebar-version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->accessibleName(), "Quimbral version 0.12.1");
  EXPECT_EQ(f.find("tab-lookup")->accessibleName(), "Lookup");
  EXPECT_EQ(f.find("tab-lookup")->toolTip(), "Lookup");
  // A picture for a person to look at.
  if (const char* dir = std::getenv("QUIMBRAL_SCREENSHOT_DIR")) {
    f.window->window()->resize(1000, 700);
    f.window->window()->show();
    QApplication::processEvents();
    EXPECT_TRUE(f.window->window()->grab().save(QString(dir) + "/main-window-home.png"));
  }
}

TEST(MainWindowTest, SelectingTabsLogsAndRendersOncePerTurn) {
  Fixture f;
  log::ScopedCapture capture;
  const auto renders = f.window->render_count();
  f.click("tab-lookup");
  EXPECT_EQ(f.window->selected_tab(), MainTab::Lookup);
  EXPECT_EQ(f.window->render_count(), renders + 1);
  EXPECT_EQ(f.find("desktop-vexa-content-shell")->accessibleName(), "Lookup");
  EXPECT_NE(f.find("lookup-panel"), nullptr);
  f.click("tab-dictionary");
  f.window->select_tab(MainTab::Dictionary);
  f.main.run_all();
  const auto selected = capture.with_message("Tab selected");
  ASSERT_EQ(selected.size(), 1u) << "the first entry into Dictionary starts a catalog refresh instead";
  EXPECT_EQ(selected[0].value("user_event"), "Selected Lookup tab.");
  const auto refresh = capture.with_message("Dictionary catalog refresh requested");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].value("user_event"), "Selected Dictionary tab. Refreshing dictionary catalog.");
  EXPECT_TRUE(f.stores->dictionary->state().catalog_refreshing());
  EXPECT_EQ(capture.with_message("Tab already selected")[0].value("user_event"), "Dictionary tab is already selected.");
  // Several notifications in one turn give one render.
  const auto before = f.window->render_count();
  f.window->notify();
  f.window->notify();
  f.main.run_all();
  EXPECT_EQ(f.window->render_count(), before + 1);
}

TEST(MainWindowTest, VersionClicksUnlockTheDebugTools) {
  Fixture f;
  log::ScopedCapture capture;
  f.window->open_debug_panel();
  EXPECT_EQ(f.window->selected_tab(), MainTab::Home) << "locked: nothing happens";
  for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) f.click("titlebar-version");
  EXPECT_TRUE(f.window->debug_unlocked());
  EXPECT_TRUE(capture.contains("Debug unlocked via titlebar version clicks"));
  f.click("open-debug-panel-sidebar");
  EXPECT_EQ(f.window->selected_tab(), MainTab::Debug);
  EXPECT_EQ(f.find("desktop-vexa-content-shell")->accessibleName(), "Debug");
}

TEST(MainWindowTest, VersionGestureNeedsAllClicksInOneWindow) {
  ui::VersionClickGesture gesture;
  const auto t0 = std::chrono::steady_clock::time_point{};
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(gesture.record(t0 + std::chrono::milliseconds(i)));
  EXPECT_FALSE(gesture.record(t0 + ui::VersionClickGesture::kWindow + std::chrono::milliseconds(1)))
      << "the first click has aged out";
  EXPECT_EQ(gesture.pending(), 4u);
  EXPECT_TRUE(gesture.record(t0 + ui::VersionClickGesture::kWindow + std::chrono::milliseconds(1)))
      << "a click exactly as old as the window still counts";
}

TEST(MainWindowTest, StartupGateReplacesTheTabsUntilReady) {
  Fixture f(StartupGateView::Page::PermissionCheck);
  EXPECT_EQ(f.find("main-tabs"), nullptr);
  EXPECT_EQ(f.find("titlebar-version"), nullptr);
  EXPECT_NE(f.find("startup-permission-check"), nullptr);
  f.window->startup_view = [] {
    return StartupGateView{.page = StartupGateView::Page::PermissionCheck,
                           .screen_recording = ui::design::PermissionStatus::Granted,
                           .accessibility = ui::design::PermissionStatus::NotGranted};
  };
  f.window->render();
  EXPECT_FALSE(f.find("request-startup-screen-recording")->isEnabled());
  EXPECT_TRUE(f.find("request-startup-accessibility")->isEnabled());
}

TEST(MainWindowTest, MalformedSettingsShowTheFailurePageWithRecovery) {
  Fixture f(StartupGateView::Page::InitFailed, "{\"hotkey\": 1");
  ASSERT_NE(f.find("startup-init-failed"), nullptr);
  ASSERT_EQ(f.stores->startup->stage().kind(), startup::StartupStageKind::InitFailed);
  EXPECT_TRUE(f.stores->startup->stage().get_if<startup::InitFailedStage>()->error.starts_with(
      "Settings could not be loaded: "));
  bool recovery = false;
  for (auto* w : f.window->window()->findChildren<QWidget*>()) {
    if (w->accessibleName().contains("Remove or regenerate")) recovery = true;
  }
  EXPECT_TRUE(recovery);
}

TEST(MainWindowTest, LookupLanguagesSaveAndSurviveRenders) {
  Fixture f;
  log::ScopedCapture capture;
  f.click("tab-lookup");
  auto* source = f.window->source_language_select();
  EXPECT_EQ(source->selected_code(), "en");
  EXPECT_EQ(f.find("lookup-target-language")->accessibleName(), "Translate to: Russian");
  EXPECT_TRUE(f.find("lookup-language-selectors")->isAncestorOf(source));

  f.window->on_language_select(settings::LookupLanguageSide::Source, std::string("en"));
  f.main.run_all();
  EXPECT_FALSE(capture.contains("Settings command applied")) << "the saved language saves nothing";

  f.window->on_language_select(settings::LookupLanguageSide::Target, std::string("en"));
  f.main.run_all();
  EXPECT_EQ(f.stores->settings->settings().target_language, "en") << "the same language on both sides is accepted";
  EXPECT_EQ(f.find("lookup-target-language")->accessibleName(), "Translate to: English");

  f.window->on_language_select(settings::LookupLanguageSide::Source, std::nullopt);
  f.main.run_all();
  EXPECT_EQ(source->selected_code(), "en") << "a confirm with nothing chosen restores the saved language";
  EXPECT_EQ(f.window->source_language_select(), source) << "the same widget moves into each new tree";

  const struct { const char* query; std::size_t count; } searches[] = {{"", 11}, {"  ", 11}, {"JA", 1}, {" Russian ", 1}};
  for (const auto& s : searches) {
    SCOPED_TRACE(s.query);
    EXPECT_EQ(source->filtered(s.query).size(), s.count);
  }
}

TEST(MainWindowTest, InitFailedPageCopiesTheStartupDiagnostics) {
  Fixture f(StartupGateView::Page::InitFailed, "{\"hotkey\": 1");
  auto clipboard = std::make_shared<platform::ScriptedClipboard>();
  f.window->clipboard = clipboard;
  log::ScopedCapture capture;
  f.click("copy-startup-diagnostics");
  ASSERT_EQ(clipboard->written.size(), 1u);
  EXPECT_NE(clipboard->written[0].find("Lifecycle stage: InitFailed."), std::string::npos);
  EXPECT_NE(clipboard->written[0].find("Settings could not be loaded: "), std::string::npos);
  EXPECT_EQ(f.window->startup_copy_status(), "Copied startup diagnostics.");
  EXPECT_TRUE(capture.contains("Finished diagnostics copy"));

  clipboard->read_back.push_back(std::nullopt);
  f.click("copy-startup-diagnostics");
  EXPECT_EQ(f.window->startup_copy_status(), "startup diagnostics copy failed: clipboard text was unavailable.");
  bool shown = false;
  for (auto* w : f.window->window()->findChildren<QWidget*>()) {
    if (w->accessibleName().contains("clipboard text was unavailable")) shown = true;
  }
  EXPECT_TRUE(shown) << "the page shows the latest status line";
}

TEST(MainWindowTest, ThemePickerSavesTheChosenThemeAndAppliesIt) {
  Fixture f;
  f.window->window()->show();
  f.click("tab-settings");
  ASSERT_NE(f.find("settings-dark-theme"), nullptr);
  f.click("settings-dark-theme");
  QWidget* dialog = f.find("theme-picker-dark");
  ASSERT_NE(dialog, nullptr);
  QAbstractButton* gruvbox = nullptr;
  for (auto* b : dialog->findChildren<QAbstractButton*>()) {
    if (b->accessibleName().contains("Gruvbox Dark")) gruvbox = b;
  }
  ASSERT_NE(gruvbox, nullptr);
  gruvbox->click();
  f.main.run_all();
  EXPECT_EQ(f.stores->settings->settings().dark_theme, "Gruvbox Dark");
  EXPECT_EQ(f.ui.theme.dark_theme().name, "Gruvbox Dark") << "the saved theme is applied";
  EXPECT_EQ(f.find("settings-dark-theme")->accessibleName(), "Dark theme: Gruvbox Dark");
}
