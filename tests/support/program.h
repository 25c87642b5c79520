#pragma once
// The program as start-up builds it, for the tests, pictures and benchmarks of the whole window:
// the real stores over a fresh temporary folder (its settings.json is the one they read), the
// window bridge over scripted desktop services (permissions, clipboard, save dialog, browser, and
// a lookup desktop with nothing to capture),
// and the main window over the bridge. Main thread only; the stores' jobs run on the manual
// `main` executor, which `settle()` drains.
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/stores.h"
#include "boot/window_bridge.h"
#include "core/executor.h"
#include "lookup_desktop.h"
#include "platform/fake/recording_url_opener.h"
#include "platform/fake/scripted_clipboard.h"
#include "platform/fake/scripted_permissions.h"
#include "platform/fake/scripted_save_dialog.h"
#include "temp_dir.h"
#include "ui/main_window/main_window.h"
#include "ui/page_source.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"

namespace qm::testing {

// A source read through `inner` and then changed by `edit` (to show other values than the
// stores'). It signals when `inner` does, and when notify() is called.
template <class Snapshot>
class EditedSource final : public ui::PageSource<Snapshot> {
 public:
  EditedSource(ui::PageSource<Snapshot>& inner, std::function<void(Snapshot&)> edit)
      : inner_(inner), edit_(std::move(edit)) {}
  Snapshot snapshot() override {
    Snapshot snapshot = inner_.snapshot();
    edit_(snapshot);
    return snapshot;
  }
  void subscribe(QObject& context, std::function<void()> changed) override {
    inner_.subscribe(context, changed);
    subscribers_.emplace_back(&context, std::move(changed));
  }
  // What `edit` reads changed: each subscriber whose context lives hears of it.
  void notify() {
    const auto subscribers = subscribers_;
    for (const auto& [context, changed] : subscribers) {
      if (context) changed();
    }
  }

 private:
  ui::PageSource<Snapshot>& inner_;
  std::function<void(Snapshot&)> edit_;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> subscribers_;
};

class Program;

// Whether the saved theme is applied to the window's context, as start-up applies it, or the
// context keeps the theme it was given (a test that sets each theme itself).
enum class SavedTheme { Applied, Ignored };

struct ProgramOptions {
  // Written to settings.json before the stores read it; none: no file, as in a new profile.
  std::optional<std::string> settings_text;
  // More of the environment the program reads, by name (the settings path is always the folder's).
  std::map<std::string, std::string> env;
  SavedTheme saved_theme = SavedTheme::Applied;
  // The gate is passed as if start-up had finished, for the tab pages.
  bool ready = false;
  // The stores' background executor; none: the manual `pool`, run by hand.
  core::Executor* background = nullptr;
  // The service client's calls go here in place of the service module (boot::Stores::build).
  std::shared_ptr<server::ServiceBackend> service_backend;
  // Called once the stores are built, before the bridge takes them (to put in another history).
  std::function<void(Program&)> edit_stores;
  // Called on the window's sources before the window is made; the window follows the sources it
  // returns (to show other values).
  std::function<ui::PageSources(const ui::PageSources&)> edit_sources;
  // False: no window yet; `make_window()` makes one.
  bool build_window = true;
};

class Program {
 public:
  // Over a context of its own, with the component themes registered.
  explicit Program(ProgramOptions options = {});
  // Over `context`, which outlives the program.
  explicit Program(ui::UiContext& context, ProgramOptions options = {});
  ~Program();  // the window, then the bridge, then the stores
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // A main window over the bridge, as start-up makes it (with `edit_sources` applied).
  [[nodiscard]] std::unique_ptr<ui::MainWindow> make_window();
  [[nodiscard]] QWidget* root() const { return window->window(); }
  // The window's widget named `id`, or nullptr (with no failure).
  template <class T = QWidget>
  [[nodiscard]] T* find(const std::string& id) const {
    return try_find<T>(root(), id);
  }
  // Clicks the window's enabled button `id` and settles; the test fails when there is none.
  void click(const std::string& id);
  // Runs the stores' jobs and the window's queued calls until neither has work left.
  void settle();
  // Shows the window at `size` and settles.
  void show(QSize size = {1000, 700});
  // Shows the window at 1000 × 700 and keeps its picture as `name` in the screenshot folder.
  void save_screenshot(const std::string& name);

 private:
  std::unique_ptr<ui::UiContext> own_ui_;

 public:
  TempDir temp;
  const std::filesystem::path dir = temp.path();
  core::ManualExecutor main;
  core::ManualExecutor pool;
  ui::UiContext& ui;
  std::shared_ptr<platform::ScriptedPermissionProvider> permissions =
      std::make_shared<platform::ScriptedPermissionProvider>();
  std::shared_ptr<platform::RecordingUrlOpener> url_opener = std::make_shared<platform::RecordingUrlOpener>();
  platform::ScriptedClipboard clipboard;
  platform::ScriptedSaveDialog save_dialog;
  ScriptedLookupDesktop lookup_desktop;  // outlives the stores
  std::optional<boot::Stores> stores;
  std::unique_ptr<boot::WindowBridge> bridge;
  std::unique_ptr<ui::MainWindow> window;

 private:
  Program(std::unique_ptr<ui::UiContext> own, ui::UiContext* context, ProgramOptions options);
  // The bridge's sources, with the start-up over for `ready`.
  [[nodiscard]] ui::PageSources window_sources();
  std::function<ui::PageSources(const ui::PageSources&)> edit_sources_;
  bool ready_ = false;
  // The start-up as if it were over, for `ready`.
  std::unique_ptr<EditedSource<ui::ShellSnapshot>> ready_shell_;
  std::unique_ptr<EditedSource<startup::StartupSnapshot>> ready_startup_;
  std::unique_ptr<EditedSource<ui::SettingsPanelSnapshot>> ready_settings_;
};

}  // namespace qm::testing
