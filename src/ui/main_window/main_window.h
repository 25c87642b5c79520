#pragma once
// The main window: the shell (titlebar, sidebar, startup gate) around the page of the selected
// tab. It observes every store and re-renders at most once per event-loop turn, however many
// stores notified in between. Main thread only (the Qt GUI thread).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/stores.h"
#include "core/observable.h"
#include "debug/diagnostics.h"
#include "debug/event_feed.h"
#include "platform/clipboard.h"
#include "ui/design/rows.h"
#include "ui/main_window/tabs.h"
#include "ui/theme.h"
#include "ui/theme_catalog.h"

class QWidget;

namespace qm::ui {
class LanguageSelectWidget;
}

namespace qm::ui {

// What the startup gate shows, read from the startup store on each render.
struct StartupGateView {
  enum class Page { PermissionCheck, PreparingAssets, Initializing, InitFailed, Ready };
  Page page = Page::PermissionCheck;
  std::string stage_name;
  design::PermissionStatus screen_recording = design::PermissionStatus::NotGranted;
  design::PermissionStatus accessibility = design::PermissionStatus::NotGranted;
  std::string message;  // the status message, or the error of InitFailed
};

// The saved appearance and theme names as the theme catalog takes them.
[[nodiscard]] ThemeSettings theme_settings_of(const settings::AppSettings& settings);

class MainWindow {
 public:
  MainWindow(std::chrono::steady_clock::time_point start_instant, debug::DebugEventFeed feed, boot::Stores stores,
             core::Executor& main, UiContext& ui);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  void bring_to_front();

  void select_tab(MainTab tab);
  void open_debug_panel();
  void record_version_click();
  void record_accessibility_probe();
  // The init-failed page's "Copy diagnostics": builds the startup diagnostics, copies them with
  // read-back and records the status line that the page shows.
  void copy_startup_diagnostics();
  [[nodiscard]] const std::optional<std::string>& startup_copy_status() const { return startup_copy_status_; }
  // Where copies go; set by start-up (the system clipboard) or by a test.
  std::shared_ptr<platform::Clipboard> clipboard;

  [[nodiscard]] MainTab selected_tab() const { return selected_tab_; }
  [[nodiscard]] bool debug_unlocked() const { return debug_unlocked_; }
  [[nodiscard]] std::uint64_t render_count() const { return renders_; }
  [[nodiscard]] std::chrono::milliseconds startup_elapsed() const { return startup_elapsed_; }
  [[nodiscard]] const boot::Stores& stores() const { return stores_; }

  // The Lookup page's language selects: a confirmed code is saved for its side; both selects
  // then show what the settings hold.
  void on_language_select(settings::LookupLanguageSide side, std::optional<std::string> code);
  void sync_language_selects();
  // Applies the saved theme again unless a preview is showing; a failure is logged.
  void sync_theme_from_settings();
  // The theme picker of one mode: a searchable list; choosing a row saves it for the mode.
  void open_theme_picker(ThemeMode mode);
  void choose_theme(ThemeMode mode, const std::string& name);
  [[nodiscard]] LanguageSelectWidget* source_language_select() const { return source_select_; }
  [[nodiscard]] LanguageSelectWidget* target_language_select() const { return target_select_; }

  // Asks for a render on the next turn of the event loop (coalesced).
  void notify();
  // Renders now; tests call it to avoid waiting for the event loop.
  void render();

  // Permission buttons of the startup gate; the startup store fills these in.
  std::function<void()> on_request_screen_recording;
  std::function<void()> on_request_accessibility;
  // Reads the gate's view from the startup store.
  std::function<StartupGateView()> startup_view;

 private:
  QWidget* build_shell(const StartupGateView& stage);
  QWidget* build_titlebar(bool ready);
  QWidget* build_sidebar();
  QWidget* build_content_shell();
  QWidget* build_active_panel();
  QWidget* build_startup_gate(const StartupGateView& stage);
  QWidget* build_lookup_page();
  QWidget* build_settings_page();
  QWidget* build_dictionary_page();
  QWidget* language_select_box(std::string_view id, std::string_view label, const std::string& code,
                               LanguageSelectWidget* select);

  std::unique_ptr<QWidget> window_;
  QWidget* root_ = nullptr;
  // Input widgets live as long as the window and move into each new tree, so typing, focus and
  // selection survive re-renders.
  LanguageSelectWidget* source_select_ = nullptr;
  LanguageSelectWidget* target_select_ = nullptr;
  debug::DebugEventFeed feed_;
  boot::Stores stores_;
  core::Executor& main_;
  UiContext& ui_;
  std::vector<core::Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  VersionClickGesture version_clicks_;
  MainTab selected_tab_ = MainTab::Home;
  bool debug_unlocked_ = false;
  bool titlebar_drag_armed_ = false;
  bool render_pending_ = false;
  std::uint64_t renders_ = 0;
  std::chrono::milliseconds startup_elapsed_{0};
  debug::RuntimeEvidence evidence_;
  std::optional<std::string> startup_copy_status_;  // absent: nothing copied yet
};

}  // namespace qm::ui
