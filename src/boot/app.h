#pragma once
// The running program: everything it builds once the single-instance guard is held and the
// display is there, in the order it is built, and its ordered end.
//
// The members are declared in the order they are made: the executors, the desktop services, the
// stores, the lookup flow, the window and the ways in (socket activation and the tray). The
// constructor makes them in that order; `exec` runs the loop and saves the pending work; the
// destructor, through the members' reverse order, ends the ways in, then the window, the flow and
// the stores, releases the guard and logs "Shutdown finished" while the desktop services and the
// executors are still alive (a job stuck on them ends the process there, see `Farewell`).
// Main thread only.
#include <QtWidgets/QApplication>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "boot/boot_env.h"
#include "boot/process_end.h"
#include "boot/stores.h"
#include "boot/tray_task.h"
#include "boot/window_bridge.h"
#include "core/channel.h"
#include "core/qt_executor.h"
#include "core/task.h"
#include "log/event_feed.h"
#include "platform/desktop_services.h"
#include "platform/login_autostart.h"
#include "platform/single_instance.h"
#include "ui/app_menu/app_menu.h"
#include "ui/main_window/main_window.h"
#include "ui/theme.h"

namespace qm::boot {

// The desktop file id: the launcher's name, the icon's name and the AppStream id.
inline constexpr const char* kDesktopFileId = "app.quimbral.Quimbral";

// What `run` has made before the program proper starts; each reference outlives the App.
struct AppStart {
  QApplication& application;
  ProcessEnd& ending;
  const debug::DebugEventFeed& feed;
  const BootEnv& boot;
  platform::SingleInstanceGuard guard;
  core::Receiver<platform::ActivationRequest> activation_requests;
  std::chrono::steady_clock::time_point start_instant;
  // Ready once fontconfig's configuration is loaded (run.cpp loads it beside the display's
  // set-up); the font warm-up waits for it rather than load it a second time.
  std::shared_future<void> fonts_configured;
  // The settings file, read (and on a first start written) beside the display's set-up
  // (`start_settings_file_load` in run.cpp); the settings store takes it when the stores are built.
  std::future<settings::SettingsFileLoad> settings_file;
  // --background, and --lookup when it starts the program: the main window stays closed when a
  // tray icon is there to open it (App waits kTrayHostWait for a tray host that comes late).
  bool background = false;
};

// What a later launch asks of the running program: "show" and "lookup". Main thread only.
class ActivationCommands {
 public:
  virtual ~ActivationCommands() = default;
  virtual void show_main_window() = 0;
  virtual void look_up_at_pointer() = 0;
};

// The tray's commands, what a missing tray icon leaves the program to do, the steps of its end
// and a later launch's requests are its own.
class App final : private TrayCommands, private TrayAbsence, private EndingSteps, private ActivationCommands {
 public:
  explicit App(AppStart start);
  ~App() = default;  // the members' order is the shutdown order (see the file's comment)
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the loop until Quit, a signal or a stop; then ends the ways in and saves the pending
  // work. Returns the exit status, which the destructor logs.
  int exec();

 private:
  // The end of the shutdown, after the stores are gone and before the desktop services and the
  // executors go: releases the single-instance guard, logs "Shutdown finished" and flushes the
  // log. When a worker was still running at quit, it ends the process there (std::_Exit): a job
  // still inside a library call (an engine being made, a grab) would otherwise run on while the
  // services and static objects under it are destroyed. Everything to keep is saved by then.
  struct Farewell {
    ProcessEnd& ending;
    std::optional<platform::SingleInstanceGuard> guard;
    int exit_status = 0;
    bool workers_ended = true;
    ~Farewell();
  };

  // The start-up steps, in the order the constructor takes them.
  // Fills Qt's font database and fontconfig's caches on a background thread while the stores
  // are built, instead of on the main thread at the window's first text. (The session bus is
  // left to the accessibility bridge: where no bus runs, connecting forks a bus launcher, and a
  // fork while other threads allocate can leave the child stuck before its exec.)
  void warm_up_shared_state(std::shared_future<void> fonts_configured);
  void register_themes();
  void prepare_first_start_download();
  void build_stores(std::future<settings::SettingsFileLoad> settings_file);
  void build_flow();
  void start_startup();
  void build_window();
  void install_menus();
  void start_services();
  void start_activation(core::Receiver<platform::ActivationRequest> requests);
  void set_window_icon();
  void start_tray();
  // TrayAbsence: whether the tray's icon is there, so that a closed window can be opened again;
  // the window's close without it quits, and a start in the tray's vain wait opens the window.
  [[nodiscard]] bool tray_shown() const override;
  void quit_without_tray() override;
  void open_window_without_tray() override;
  // EndingSteps. What every ending saves (ProcessEnd runs it once): cancel, drain, stop the
  // workers with their limits, flush the log; then the single-instance guard is released.
  void save_pending_work() override;
  void release_instance() override;
  // ActivationCommands. A lookup asked for from the command line: at the pointer as it is now,
  // or as it is when startup reaches Ready.
  void look_up_at_pointer() override;
  // TrayCommands (show_main_window is also a later launch's "show").
  void show_main_window() override;
  void select_settings_tab() override;
  void trigger_lookup(double x, double y) override;
  void quit() override;

  QApplication& application_;
  ProcessEnd& ending_;
  const debug::DebugEventFeed& feed_;
  const BootEnv& boot_;
  const std::chrono::steady_clock::time_point start_instant_;

  // Executors. Capture and recognition run on one thread of their own: the recognizer keeps a
  // warm engine per thread, and lookups replace each other rather than run side by side.
  core::QtMainExecutor main_;
  core::ThreadPoolExecutor background_;
  core::ThreadPoolExecutor capture_worker_{1, "quimbral-capture"};

  // Text recognition's module (Tesseract and its libraries), loaded once the window is shown; the
  // desktop services' recognizer waits for it.
  const std::shared_ptr<SharedModule> recognizer_module_;
  // Desktop services: every real one is chosen here, once; the "Start Quimbral at login" entry
  // the Settings page shows; the themes and icons the windows draw with.
  const platform::DesktopServices desktop_;
  const std::unique_ptr<platform::LoginAutostart> login_autostart_;
  ui::UiContext ui_;

  Farewell farewell_;

  // The flow's overlay windows; the stores' lookup flow opens them until it is gone.
  std::shared_ptr<lookup::LookupOverlayHost> overlay_host_;

  // Stores.
  std::optional<Stores> stores_;
  // Starts the service module's load once start-up is over.
  core::Subscription service_load_trigger_;
  core::Subscription history_prune_trigger_;

  // The lookup flow. The stores hold it as well: the window's bridge reads it there.
  std::shared_ptr<lookup::LookupFlow> flow_;

  // The window. The menu actions and their key bindings exist before the window opens; the
  // bridge outlives the window, whose pages act through it and follow its sources.
  std::unique_ptr<ui::AppMenuActions> menu_actions_;
  std::unique_ptr<WindowBridge> bridge_;
  std::shared_ptr<ui::MainWindow> window_;

  // The ways in: activation requests from later launches, and the tray, made whenever a tray host
  // runs (its task owns the status item, which lives exactly as long as the task); a start in the
  // tray's wait for a host.
  core::Task activation_task_;
  std::unique_ptr<platform::TrayHostWatch> tray_host_;
  std::optional<TrayKeeper> tray_;
  core::Task background_wait_;
};

}  // namespace qm::boot
