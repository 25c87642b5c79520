#include "boot/run.h"

#include <sys/stat.h>

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "boot/app_paths.h"
#include "boot/boot_env.h"
#include "boot/command_line.h"
#include "boot/dictionary_services.h"
#include "boot/history_recorder.h"
#include "boot/log_env.h"
#include "boot/lookup_ports.h"
#include "boot/private_folders.h"
#include "boot/stores.h"
#include "boot/tray_task.h"
#include "boot/window_bridge.h"
#include "core/app_version.h"
#include "core/qt_executor.h"
#include "core/task.h"
#include "dictionary/catalog.h"
#include "log/event_feed.h"
#include "log/log.h"
#include "log/tracing.h"
#include "platform/desktop_services.h"
#include "boot/overlay_host.h"
#include "boot/process_end.h"
#include "boot/shared_module.h"
#include "platform/linux/x11_display.h"
#include "platform/login_autostart.h"
#include "platform/recognizer_module.h"
#include "platform/single_instance.h"
#include "platform/status_tray.h"
#include "qm/dictionary_pack.h"
#include "startup/startup_lifecycle.h"
#include "ui/app_menu/app_menu.h"
#include "ui/main_window/main_window.h"
#include "ui/theme.h"
#include "ui/theme_catalog.h"

namespace qm::boot {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::boot";
using namespace std::chrono_literals;

// The desktop file id: the launcher's name, the icon's name and the AppStream id.
constexpr const char* kDesktopFileId = "app.quimbral.Quimbral";

// Serves activation requests from later launches: "show" brings the main window forward,
// "lookup" starts a lookup at the pointer as the hotkey does.
core::Task spawn_socket_activation_task(core::Receiver<platform::ActivationRequest> receiver,
                                        std::weak_ptr<ui::MainWindow> window, std::function<void()> lookup,
                                        core::Executor& main) {
  return core::listen(
      main, std::move(receiver),
      [window, lookup = std::move(lookup)](platform::ActivationRequest request) {
        if (request.kind == platform::ActivationKind::Lookup) {
          qm::log::info(kTarget, "Lookup asked for from the command line",
                        {{"operation", "single_instance"}, {"outcome", "lookup"}});
          lookup();
          return;
        }
        qm::log::info(kTarget, "Second launch pinged; foregrounding the main window",
                      {{"operation", "single_instance"}, {"outcome", "activated"}});
        if (auto alive = window.lock()) alive->bring_to_front();
      },
      [] {});
}

// Qt cannot start without its display and would end the process from inside; this says why,
// once, on stderr and in the log, and lets the caller exit cleanly instead.
bool choose_x11_platform() {
  const std::string requested = env_text("QT_QPA_PLATFORM").value_or("");
  switch (platform::choose_qt_platform(requested)) {
    case platform::QtPlatformPlan::Headless:
      return true;
    case platform::QtPlatformPlan::X11:
      qm::log::info(kTarget, "Using the X11 display",
                    {{"operation", "display_open"}, {"display", env_text("DISPLAY").value_or("")},
                     {"wayland_display", env_text("WAYLAND_DISPLAY").value_or("")}, {"requested_platform", requested}});
      return true;
    case platform::QtPlatformPlan::NoDisplay: {
      constexpr const char* kMessage = "Quimbral needs an X11 display (DISPLAY is not set or cannot be opened).";
      std::fprintf(stderr, "%s\n", kMessage);
      qm::log::error(kTarget, kMessage, {{"operation", "display_open"}, {"display", env_text("DISPLAY").value_or("")}});
      debug::flush_logs(1000ms);
      return false;
    }
  }
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  const auto start_instant = std::chrono::steady_clock::now();
  // The command line first: the help, the version and a refusal need no display, log or folder.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLine command_line = parse_command_line(arguments);
  switch (command_line.action) {
    case CommandLine::Action::PrintAndExit:
      std::fputs(command_line.text.c_str(), stdout);
      return 0;
    case CommandLine::Action::Fail:
      std::fputs(command_line.text.c_str(), stderr);
      return kUsageExitStatus;
    case CommandLine::Action::Run:
      break;
  }
  // Everything the program writes (history, screenshots, settings, logs) is for its user alone.
  ::umask(kPrivateUmask);
  // First, before any other thread: every later thread inherits SIGINT and SIGTERM blocked.
  ProcessEnd ending;
  debug::DebugEventFeed feed;
  debug::init_tracing(feed, tracing_options_from_env());
  BootEnv boot = BootEnv::from_process_env();
  make_folders_private(private_folders_of(boot));
  // A pack validated in an earlier run and unchanged since opens without the whole-table checks.
  dictionary::keep_validation_record_in(boot.app_data_dir / "dictionary-validation.txt");
  if (boot.catalog_cache_dir) dictionary::keep_catalog_cache_in(*boot.catalog_cache_dir);

  // Plain variables, not a structured binding: the start-up lambda takes the receiver, and clang
  // 14 cannot capture a binding.
  auto activation_channel = core::make_channel<platform::ActivationRequest>();
  auto activation_sender = std::move(activation_channel.first);
  auto activation_receiver = std::move(activation_channel.second);
  // A lookup asked for when no instance runs waits in the queue for the window, as one from a
  // later launch would.
  std::optional<core::Sender<platform::ActivationRequest>> own_request;
  if (command_line.request == LaunchRequest::Lookup) own_request = activation_sender;
  const platform::ActivationRequest request{command_line.request == LaunchRequest::Lookup
                                                ? platform::ActivationKind::Lookup
                                                : platform::ActivationKind::Show};
  platform::AcquireResult acquired =
      platform::acquire(platform::socket_path_for(boot.app_data_dir), std::move(activation_sender),
                        platform::instance_lock_path_for(boot.app_data_dir), request);
  if (acquired.outcome == platform::AcquireResult::Outcome::AlreadyRunning) {
    qm::log::info(kTarget, "Another Quimbral instance is running; activating it and exiting",
                  {{"operation", "single_instance"}, {"outcome", "already_running"}});
    debug::flush_logs(1000ms);
    return 0;
  }
  if (acquired.outcome == platform::AcquireResult::Outcome::Refused) {
    std::fprintf(stderr, "Quimbral cannot start: %s\n", acquired.error.c_str());
    debug::flush_logs(1000ms);
    return 1;
  }
  std::optional<platform::SingleInstanceGuard> guard = std::move(acquired.guard);
  if (own_request) {
    (void)own_request->send(request);
    own_request.reset();
  }
  // After the guard: a second launch needs no display to bring the first one forward.
  if (!choose_x11_platform()) return 1;  // the guard removes its socket on the way out

  QApplication application(argc, argv);
  QApplication::setApplicationName("Quimbral");
  QApplication::setApplicationVersion(QString::fromUtf8(core::kAppVersion.data(), qsizetype(core::kAppVersion.size())));
  // The window manager matches the windows to the launcher by this, and shows its icon; the
  // embedded drawing stands in when the icon theme has none (not installed).
  QGuiApplication::setDesktopFileName(kDesktopFileId);
  QApplication::setWindowIcon(QIcon::fromTheme(kDesktopFileId, QIcon(":/quimbral/tray_icon.svg")));
  QApplication::setQuitOnLastWindowClosed(false);
  core::QtMainExecutor main;
  core::ThreadPoolExecutor background;
  // Capture and recognition run on one thread of their own: the recognizer keeps a warm engine
  // per thread, and lookups replace each other rather than run side by side.
  core::ThreadPoolExecutor capture_worker(1, "quimbral-capture");

  std::optional<Stores> stores;
  // The "Start Quimbral at login" entry the Settings page shows.
  std::unique_ptr<platform::LoginAutostart> login_autostart;
  // The bridge outlives the window, whose pages act through it.
  std::unique_ptr<WindowBridge> bridge;
  std::shared_ptr<ui::MainWindow> main_window;
  core::Task activation_task;
  core::Task tray_task;
  std::unique_ptr<ui::AppMenuActions> menu_actions;
  // Every real desktop service is chosen here, once. Text recognition is the recognizer module's,
  // loaded once the window is shown.
  const auto recognizer_module =
      std::make_shared<SharedModule>(module_path(kRecognizerModuleFile), platform::kRecognizerModuleEntry);
  const platform::DesktopServices desktop =
      platform::make_linux_desktop_services(module_text_recognition(recognizer_module));
  const std::shared_ptr<platform::PointerPosition> pointer = desktop.pointer;

  ui::UiContext ui;

  // The start-up callback: runs once on the main thread when the run loop has started.
  main.post([&] {
    if (auto registered = ui::register_component_themes(ui); !registered) {
      qm::log::error(kTarget, "Could not register the design system's themes",
                     {{"operation", "theme_registry_init"}, {"library", std::string(ui::kThemeRegistryName)},
                      {"error", registered.error().message()}});
    }
    stores = Stores::build(boot, main, background, desktop.permissions, desktop.url_opener, [&ui](const settings::AppSettings& settings) -> std::optional<std::string> {
      auto applied = ui::apply_settings_theme(ui::theme_settings_of(settings), nullptr, ui);
      if (applied) return std::nullopt;
      return applied.error().message();
    });
    stores->lookup_flow->set_capture_services(desktop.lookup, capture_worker);
    stores->history_recorder = make_lookup_history_recorder(stores->history, desktop.lookup->grabber->monitor_name());
    stores->lookup_flow->set_ports({&background, stores->server->ai_lookup_service(),
                                    make_account_lookup_session(stores->account), stores->history_recorder,
                                    make_qt_overlay_host(ui), desktop.clipboard});
    // The actions and their key bindings exist before the window opens; the menus go on it
    // before it is shown.
    menu_actions = ui::register_app_menu_actions(&application);
    {
      std::error_code ec;
      const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
      login_autostart = std::make_unique<platform::XdgLoginAutostart>(
          platform::autostart_entry_path(env_text("XDG_CONFIG_HOME"), env_text("HOME"), kDesktopFileId),
          ec ? std::filesystem::path("quimbral") : executable);
    }
    bridge = std::make_unique<WindowBridge>(*stores,
                                            WindowDesktop{.clipboard = *desktop.clipboard,
                                                          .save_dialog = *desktop.save_dialog,
                                                          .url_opener = *desktop.url_opener,
                                                          .start_at_login = login_autostart.get()},
                                            feed, start_instant);
    main_window = std::make_shared<ui::MainWindow>(bridge->sources(), bridge->actions(), ui);
    if (!main_window->window()) {
      qm::log::error(kTarget, "Failed to open desktop_vexa window", {{"operation", "main_window_open"}});
      std::exit(1);
    }
    QWidget* window = main_window->window();
    QMenuBar* menu_bar = ui::build_menus(*menu_actions, window);
    main_window->place_menu_bar(menu_bar);
    ui::add_menu_shortcuts(*window, *menu_bar);
    menu_actions->set_main_window_hooks({
        [weak = std::weak_ptr<ui::MainWindow>(main_window)] {
          if (auto alive = weak.lock()) alive->select_tab(ui::MainTab::Settings);
        },
        [window] { window->showMinimized(); },
        [window] { window->isMaximized() ? window->showNormal() : window->showMaximized(); },
        [window] { window->hide(); },
    });
    window->show();
    // Tesseract, then gRPC, and their libraries load now, beside the rest of the start-up. A
    // recognizer module that cannot be loaded fails the start-up's text recognition check; a
    // service module, the program through the ordered end, with status 1.
    stores->load_modules(main, [](const std::string& message) {
      qm::log::error(kTarget, "Stopping", {{"operation", "startup"}, {"error", message}});
      std::fprintf(stderr, "%s\n", message.c_str());
      QCoreApplication::exit(1);
    }, recognizer_module);
    stores->settings->activate();
    stores->lookup_flow->set_hotkey_services({desktop.hotkey_listeners, pointer});
    stores->lookup_flow->activate();
    stores->account->activate();
    // The dictionary runtime's preparation and seeding are chosen here.
    startup::StartupLifecycleServices startup_services = dictionary_startup_services(background, desktop.user_locale);
    startup_services.check_text_recognition = [lookup = desktop.lookup]() -> Result<void, std::string> {
      if (!lookup || !lookup->recognizer) return {};
      if (auto checked = lookup->recognizer->check_model(); !checked) return Err{checked.error().message};
      return {};
    };
    startup::start_startup_lifecycle_if_due(stores->startup, main, std::move(startup_services));
    activation_task = spawn_socket_activation_task(
        std::move(activation_receiver), main_window,
        [weak_flow = std::weak_ptr<lookup::LookupFlow>(stores->lookup_flow), pointer] {
          // The hotkey's own entry, at the pointer as it is now.
          const std::optional<platform::PointerPoint> at = pointer ? pointer->current() : std::nullopt;
          if (!at) {
            qm::log::warn(kTarget, "Command-line lookup skipped: the pointer position is unavailable",
                          {{"operation", "single_instance"}, {"reason", "pointer_unavailable"}});
            return;
          }
          if (auto flow = weak_flow.lock()) flow->trigger_hotkey_lookup(at->x, at->y);
        },
        main);

    auto [tray_sender, tray_receiver] = core::make_channel<platform::TrayCommand>();
    if (std::unique_ptr<platform::StatusTray> tray = platform::StatusTray::start(std::move(tray_sender))) {
      const std::weak_ptr<ui::MainWindow> weak_window = main_window;
      const std::weak_ptr<lookup::LookupFlow> weak_flow = stores->lookup_flow;
      TrayCommandTargets targets{
          [weak_window] {
            if (auto alive = weak_window.lock()) alive->bring_to_front();
          },
          [weak_window] {
            if (auto alive = weak_window.lock()) {
              alive->bring_to_front();
              alive->select_tab(ui::MainTab::Settings);
            }
          },
          [weak_flow](double x, double y) {
            if (auto flow = weak_flow.lock()) flow->trigger_hotkey_lookup(x, y);
          },
          pointer,
          [] { QCoreApplication::quit(); },
      };
      tray_task = spawn_tray_command_task(std::move(tray_receiver), std::move(tray), std::move(targets), main);
    }
    quit_on_close_without_tray(
        *window, [tray_created = !tray_task.is_empty()] { return tray_created && QSystemTrayIcon::isSystemTrayAvailable(); },
        [] { QCoreApplication::quit(); });
    main_window->bring_to_front();
  });

  // What every ending saves, Quit and SIGTERM here after the run loop, the display's loss from
  // inside it. Cancel first, then wait with a limit: a stuck job must not freeze Quit.
  bool background_ended = false;
  bool capture_ended = false;
  ending.set_save_pending_work([&] {
    activation_task.cancel();
    if (stores) stores->startup->lifecycle_task.cancel();
    if (stores && stores->lookup_flow) stores->lookup_flow->stop_background_work();
    if (stores) stores->settings->drain_pending_save(1000ms);
    background_ended = background.shutdown(500ms);
    capture_ended = capture_worker.shutdown(500ms);
    if (!background_ended || !capture_ended)
      qm::log::warn(kTarget, "Background work still running at quit; ending without waiting for it",
                    {{"operation", "shutdown"}, {"background_ended", background_ended}, {"capture_ended", capture_ended}});
    debug::flush_logs(1000ms);
  });
  ending.set_release([&] { guard.reset(); });
  ending.running(application);
  const int exit_status = QApplication::exec();
  ending.run_loop_returned();
  qm::log::info(kTarget, "Quit requested; saving pending work", {{"operation", "shutdown"}});
  tray_task.cancel();  // removes the status item and ends its forwarder thread
  ending.save_pending_work();
  main_window.reset();
  bridge.reset();
  stores.reset();
  guard.reset();
  ending.set_release({});  // gone with the guard
  qm::log::info(kTarget, "Shutdown finished", {{"operation", "shutdown"}, {"exit_status", exit_status}});
  debug::flush_logs(1000ms);
  if (!background_ended || !capture_ended) {
    // A job still inside a library call (an engine being made, a grab) would run on while the
    // process's static objects are destroyed under it. Everything to keep is saved and flushed
    // by now, so the process ends here without running those destructors.
    std::_Exit(exit_status);
  }
  return exit_status;
}

}  // namespace qm::boot
