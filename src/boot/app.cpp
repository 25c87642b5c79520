#include "boot/app.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtGui/QIcon>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "boot/app_paths.h"
#include "boot/dictionary_services.h"
#include "boot/overlay_host.h"
#include "boot/shared_module.h"
#include "boot/tray_task.h"
#include "dictionary/http_client.h"
#include "dictionary/runtime.h"
#include "log/log.h"
#include "log/tracing.h"
#include "lookup/lookup_capture.h"
#include "platform/recognizer_module.h"
#include "platform/login_autostart_xdg.h"
#include "platform/linux/tray_host_x11.h"
#include "startup/startup_lifecycle.h"
#include "ui/language_select.h"
#include "ui/theme_catalog.h"

namespace qm::boot {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::boot";
using namespace std::chrono_literals;

std::unique_ptr<platform::LoginAutostart> make_login_autostart() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return std::make_unique<platform::XdgLoginAutostart>(
      platform::autostart_entry_path(env_text("XDG_CONFIG_HOME"), env_text("HOME"), kDesktopFileId),
      ec ? std::filesystem::path("quimbral") : executable);
}

// Serves activation requests from later launches: "show" brings the main window forward,
// "lookup" starts a lookup at the pointer as the hotkey does.
core::Task spawn_socket_activation_task(core::Receiver<platform::ActivationRequest> receiver,
                                        ActivationCommands& program, core::Executor& main) {
  return core::listen(
      main, std::move(receiver),
      [&program](platform::ActivationRequest request) {
        if (request.kind == platform::ActivationKind::Background) {
          qm::log::info(kTarget, "A start at login found this instance running; nothing to do",
                        {{"operation", "single_instance"}, {"outcome", "background"}});
          return;
        }
        if (request.kind == platform::ActivationKind::Lookup) {
          qm::log::info(kTarget, "Lookup asked for from the command line",
                        {{"operation", "single_instance"}, {"outcome", "lookup"}});
          program.look_up_at_pointer();
          return;
        }
        qm::log::info(kTarget, "Second launch pinged; foregrounding the main window",
                      {{"operation", "single_instance"}, {"outcome", "activated"}});
        program.show_main_window();
      },
      [] {});
}

}  // namespace

App::App(AppStart start)
    : application_(start.application),
      ending_(start.ending),
      feed_(start.feed),
      boot_(start.boot),
      start_instant_(start.start_instant),
      recognizer_module_(
          std::make_shared<SharedModule>(module_path(kRecognizerModuleFile), platform::kRecognizerModuleEntry)),
      desktop_(platform::make_linux_desktop_services(module_text_recognition(recognizer_module_))),
      login_autostart_(make_login_autostart()),
      farewell_{start.ending, std::move(start.guard)} {
  ending_.set_steps(this);
  // From here on a signal quits the run loop, and an exit() or the display's loss ends the
  // process through the ordered shutdown.
  ending_.running(application_);
  warm_up_shared_state(std::move(start.fonts_configured));
  prepare_first_start_download();
  register_themes();
  build_stores(std::move(start.settings_file));
  build_flow();
  start_startup();
  build_window();
  install_menus();
  if (!start.background) window_->window()->show();
  start_services();
  start_activation(std::move(start.activation_requests));
  // The tray's and the window activation's round trips to the display wait behind the window's
  // map there, and the icon's theme lookup and drawing take about 10 ms; posted, they come after
  // the start-up's stages already queued (the permission read and the dictionary worker ran
  // beside the window's build) instead of holding them back.
  main_.post([this, background = start.background] {
    set_window_icon();
    start_tray();
    if (background && tray_shown()) {
      qm::log::info(kTarget, "Started in the tray; the main window stays closed",
                    {{"operation", "main_window_open"}, {"outcome", "background"}});
      return;
    }
    if (background) {
      // At login the panel often comes a little after the programs it starts.
      background_wait_ = open_window_unless_tray_appears(main_, kTrayHostWait, *this);
      return;
    }
    window_->bring_to_front();
  });
}

int App::exec() {
  farewell_.exit_status = QApplication::exec();
  ending_.run_loop_returned();
  qm::log::info(kTarget, "Quit requested; saving pending work", {{"operation", "shutdown"}});
  background_wait_.cancel();
  if (tray_) tray_->stop();  // removes the status item and ends its forwarder thread
  ending_.save_pending_work();
  return farewell_.exit_status;
}

App::Farewell::~Farewell() {
  guard.reset();
  ending.set_steps(nullptr);  // the guard is gone, and the App with it
  qm::log::info(kTarget, "Shutdown finished", {{"operation", "shutdown"}, {"exit_status", exit_status}});
  debug::flush_logs(1000ms);
  if (!workers_ended) std::_Exit(exit_status);
}

void App::warm_up_shared_state(std::shared_future<void> fonts_configured) {
  // The fonts are chosen here, on the main thread (the platform theme names the system's); the
  // database and fontconfig are shared by every thread and guarded by Qt's own lock, so the main
  // thread finds them filled (or waits for the rest of the filling) when it first lays out text.
  // Each thread keeps its own cache of loaded font files, so only the shared part is done here.
  // Fontconfig itself is being loaded already (run.cpp): the filling waits for it.
  std::vector<QFont> fonts = {ui::font_for_family(".SystemUIFont"), ui::font_for_family("Menlo")};
  // A flag as the language selects show them: its colour font is found through the fallbacks and
  // read from disk once.
  const QString sample = QStringLiteral("Quimbral 0.1 ") + QString::fromStdString(ui::language_select::display_label_with_flag("en-US"));
  background_.post([fonts = std::move(fonts), sample, fonts_configured = std::move(fonts_configured)] {
    if (fonts_configured.valid()) fonts_configured.wait();
    (void)QFontDatabase::families();
    for (const QFont& font : fonts) (void)QFontMetricsF(font).horizontalAdvance(sample);
  });
}

namespace {

// Whether the packs folder holds a pack file: the start opens what is installed rather than
// installing the starter packs.
bool holds_a_pack(const std::filesystem::path& packs_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(packs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == dictionary::kPackFileExtension) return true;
  }
  return false;
}

}  // namespace

// A start with no pack installs the starter packs, and their catalog fetch first loads the HTTP
// client (libcurl and about thirty libraries). That loading starts here, beside the window's
// build, instead of in the dictionary worker once the permissions are read. By now the display's
// and Qt's libraries are loaded, so the main thread never waits on the loader for it.
void App::prepare_first_start_download() {
  if (holds_a_pack(boot_.packs_dir)) return;
  background_.post([] { dictionary::prepare_http_client(); });
}

void App::register_themes() {
  if (auto registered = ui::register_component_themes(ui_); !registered) {
    qm::log::error(kTarget, "Could not register the design system's themes",
                   {{"operation", "theme_registry_init"}, {"library", std::string(ui::kThemeRegistryName)},
                    {"error", registered.error().message()}});
  }
}

void App::build_stores(std::future<settings::SettingsFileLoad> settings_file) {
  overlay_host_ = make_qt_overlay_host(ui_);
  const LookupDesktop lookup_desktop{.capture_worker = capture_worker_,
                                     .capture = *desktop_.lookup,
                                     .overlay = *overlay_host_,
                                     .clipboard = *desktop_.clipboard,
                                     .pointer = *desktop_.pointer,
                                     .hotkey_listeners = desktop_.hotkey_listeners,
                                     .run_posted_main_jobs = [this] { main_.run_posted(); }};
  UiThemeApplier theme(ui_);
  stores_ = Stores::build(boot_, main_, background_, desktop_.permissions, desktop_.url_opener, lookup_desktop, &theme,
                          nullptr, std::move(settings_file));
}

// The flow is made with the stores, over the desktop's capture, overlay, clipboard and pointer;
// the hotkey binding beside it is activated after it.
void App::build_flow() { flow_ = stores_->lookup_flow; }

// Started as soon as the stores exist, so that its first permission read (while the display is
// idle) and the dictionary worker run beside the window's build; what they report is applied
// once the run loop starts, after the window is shown, in the stages' order.
void App::start_startup() {
  startup::StartupLifecycleServices startup_services = dictionary_startup_services(background_, desktop_.user_locale);
  // In the saved reading language, whose engines the warm-up at Ready then makes.
  startup_services.check_text_recognition = [lookup = desktop_.lookup,
                                             source_language = stores_->settings->snapshot().lookup().source_language]()
      -> Result<void, platform::RecognitionError> {
    if (!lookup || !lookup->recognizer) return {};
    return lookup::check_recognition_model(*lookup->recognizer, source_language);
  };
  startup::start_startup_lifecycle_if_due(stores_->startup, main_, std::move(startup_services));
}

void App::build_window() {
  menu_actions_ = ui::register_app_menu_actions(&application_);
  bridge_ = std::make_unique<WindowBridge>(*stores_,
                                           WindowDesktop{.clipboard = *desktop_.clipboard,
                                                         .save_dialog = *desktop_.save_dialog,
                                                         .url_opener = *desktop_.url_opener,
                                                         .start_at_login = login_autostart_.get()},
                                           feed_, start_instant_);
  window_ = std::make_shared<ui::MainWindow>(bridge_->sources(), bridge_->actions(), ui_);
  if (!window_->window()) {
    qm::log::error(kTarget, "Failed to open desktop_vexa window", {{"operation", "main_window_open"}});
    std::exit(1);
  }
}

// The menus go on the window before it is shown.
void App::install_menus() {
  QWidget* window = window_->window();
  QMenuBar* menu_bar = ui::build_menus(*menu_actions_, window);
  window_->place_menu_bar(menu_bar);
  ui::add_menu_shortcuts(*window, *menu_bar);
  menu_actions_->set_main_window(*window_, *window);
}

// Once the window is shown: the modules load and the stores start.
void App::start_services() {
  stores_->settings->activate();
  flow_->activate();
  stores_->hotkey->activate();
  stores_->account->activate();
  // Last, so that the threads the activations start exist before the loads begin: Tesseract and
  // its libraries load now, beside the window's first frame and the start-up's pauses (the model
  // check waits for them), and gRPC once start-up is over. A recognizer module that cannot be
  // loaded fails the start-up's text recognition check; a service module, the program through the
  // ordered end, with status 1.
  service_load_trigger_ = stores_->load_modules(
      main_,
      [](const std::string& message) {
        qm::log::error(kTarget, "Stopping", {{"operation", "startup"}, {"error", message}});
        std::fprintf(stderr, "%s\n", message.c_str());
        QCoreApplication::exit(1);
      },
      recognizer_module_);
  history_prune_trigger_ = stores_->prune_history_after_ready();
}

// Before Ready the lookup waits for it (a `quimbral --lookup` that started the program, or one
// sent while it starts): the binding runs it then, at the pointer as it is then.
void App::look_up_at_pointer() { stores_->hotkey->look_up_at_pointer_when_ready(); }

// The activation task is cancelled before the flow goes (save_pending_work), so it may use it.
void App::start_activation(core::Receiver<platform::ActivationRequest> requests) {
  activation_task_ = spawn_socket_activation_task(std::move(requests), *this, main_);
}

// Asked for by the user from outside the window (a later launch, the tray): the window comes back
// from wherever it went, and the window manager is asked for its focus on the user's behalf.
void App::show_main_window() {
  window_->bring_to_front();
  if (QWindow* handle = window_->window()->windowHandle(); handle && desktop_.window_activation) {
    desktop_.window_activation->activate(*handle);
  }
}

namespace {

// The program's icon as the install puts it in the hicolor theme (a picture per size, and the
// drawing for any other size), found in the data folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS);
// the drawing built into the program where no install put one there. Looked up in those folders
// themselves: Qt's theme lookup first reads the index of every installed theme, about 5 ms of the
// main thread during the start, and the program's icon is only ever in hicolor.
QIcon installed_app_icon() {
  QIcon icon;
  const QString name = QString::fromLatin1(kDesktopFileId);
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const QString path = QStandardPaths::locate(
        QStandardPaths::GenericDataLocation, QStringLiteral("icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(name));
    if (!path.isEmpty()) icon.addFile(path, QSize(size, size));
  }
  const QString drawing =
      QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("icons/hicolor/scalable/apps/%1.svg").arg(name));
  if (!drawing.isEmpty()) icon.addFile(drawing);
  return icon.isNull() ? QIcon(QStringLiteral(":/quimbral/tray_icon.svg")) : icon;
}

}  // namespace

void App::set_window_icon() { QApplication::setWindowIcon(installed_app_icon()); }

// The tray is stopped before the window and the flow go (exec, and the members' order), so its
// commands may use them.
void App::start_tray() {
  tray_host_ = platform::start_x11_tray_host_watch(main_);
  tray_.emplace(main_, *tray_host_, TrayCommandTargets{.commands = *this, .pointer = desktop_.pointer});
  tray_->start();
  quit_on_close_without_tray(*window_->window(), *this);
}

void App::select_settings_tab() { window_->select_tab(ui::MainTab::Settings); }
void App::trigger_lookup(double x, double y) { flow_->trigger_hotkey_lookup(x, y); }
void App::quit() { QCoreApplication::quit(); }

bool App::tray_shown() const { return tray_ && tray_->shown(); }
void App::quit_without_tray() { QCoreApplication::quit(); }
void App::open_window_without_tray() { window_->bring_to_front(); }

void App::release_instance() { farewell_.guard.reset(); }

void App::save_pending_work() {
  // Cancel first, then wait with a limit: a stuck job must not freeze Quit.
  activation_task_.cancel();
  if (stores_) stores_->startup->lifecycle_task.cancel();
  if (flow_) flow_->stop_background_work();
  if (stores_) stores_->settings->drain_pending_save(1000ms);
  const bool background_ended = background_.shutdown(500ms);
  const bool capture_ended = capture_worker_.shutdown(500ms);
  // Last, once nothing is left to ask it for a read. Its context worker runs at the lowest
  // priority, so on a busy machine it may be minutes inside the making of an engine.
  const bool recognizer_ended =
      !desktop_.lookup || !desktop_.lookup->recognizer || desktop_.lookup->recognizer->stop_workers(500ms);
  farewell_.workers_ended = background_ended && capture_ended && recognizer_ended;
  if (!farewell_.workers_ended)
    qm::log::warn(kTarget, "Background work still running at quit; ending without waiting for it",
                  {{"operation", "shutdown"}, {"background_ended", background_ended}, {"capture_ended", capture_ended},
                   {"recognizer_ended", recognizer_ended}});
  debug::flush_logs(1000ms);
}

}  // namespace qm::boot
