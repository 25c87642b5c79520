#include "boot/run.h"

#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "boot/app.h"
#include "boot/app_paths.h"
#include "boot/boot_env.h"
#include "boot/command_line.h"
#include "boot/log_env.h"
#include "boot/private_folders.h"
#include "boot/process_end.h"
#include "boot/session_bus.h"
#include "core/app_version.h"
#include "core/channel.h"
#include "dictionary/catalog.h"
#include "log/event_feed.h"
#include "log/log.h"
#include "log/tracing.h"
#include "platform/linux/x11_display.h"
#include "platform/single_instance.h"
#include "qm/dictionary_pack.h"
#include "settings/settings_store.h"

namespace qm::boot {
namespace {

constexpr const char* kRunLog = "quimbral_desktop_vexa::boot";
using namespace std::chrono_literals;

// The help, the version or a refusal: printed, and the launch ends with its status.
int answer_command_line(const CommandLine& command_line) {
  const bool failed = command_line.action == CommandLine::Action::Fail;
  std::fputs(command_line.text.c_str(), failed ? stderr : stdout);
  return failed ? kUsageExitStatus : 0;
}

// The user's folders are judged before anything, the log included, is written there; one that
// another user owns or can write to stops the launch with a message naming it.
void show_start_failure(int argc, char** argv, const std::string& failure);

std::optional<BootEnv> safe_folders(int argc, char** argv) {
  BootEnv boot = BootEnv::from_process_env();
  if (auto refusal = unsafe_folders_message(boot, ::geteuid())) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    show_start_failure(argc, argv, *refusal);
    return std::nullopt;
  }
  return boot;
}

// The log, the user's private folders and the dictionary's records, before anything is written.
BootEnv start_logs_and_folders(debug::DebugEventFeed& feed, BootEnv boot) {
  debug::init_tracing(feed, tracing_options_from_env());
  make_folders_private(private_folders_of(boot));
  // A pack validated in an earlier run and unchanged since opens without the whole-table checks.
  dictionary::keep_validation_record_in(boot.app_data_dir / "dictionary-validation.txt");
  if (boot.catalog_cache_dir) dictionary::keep_catalog_cache_in(*boot.catalog_cache_dir);
  return boot;
}

// This launch as the one instance: its guard and the queue of activation requests, or the exit
// status when another instance took the request or no guard could be had.
struct Instance {
  std::optional<platform::SingleInstanceGuard> guard;
  std::optional<core::Receiver<platform::ActivationRequest>> requests;
  int exit_status = 0;
  std::string failure;  // why no guard could be had, as the user reads it; empty otherwise
};

Instance claim_single_instance(const BootEnv& boot, LaunchRequest launch) {
  auto [sender, receiver] = core::make_channel<platform::ActivationRequest>();
  platform::ActivationRequest request{platform::ActivationKind::Show};
  if (launch == LaunchRequest::Lookup) request.kind = platform::ActivationKind::Lookup;
  if (launch == LaunchRequest::Background) request.kind = platform::ActivationKind::Background;
  // A lookup asked for when no instance runs waits in the queue for the window, as one from a
  // later launch would.
  std::optional<core::Sender<platform::ActivationRequest>> own_request;
  if (launch == LaunchRequest::Lookup) own_request = sender;
  platform::AcquireResult acquired =
      platform::acquire(platform::socket_path_for(boot.app_data_dir), std::move(sender),
                        platform::instance_lock_path_for(boot.app_data_dir), request);
  if (acquired.outcome == platform::AcquireResult::Outcome::AlreadyRunning) {
    qm::log::info(kRunLog, "Another Quimbral instance is running; activating it and exiting",
                  {{"operation", "single_instance"}, {"outcome", "already_running"}});
    debug::flush_logs(1000ms);
    return {};
  }
  if (acquired.outcome == platform::AcquireResult::Outcome::Refused) {
    Instance refused{std::nullopt, std::nullopt, 1};
    refused.failure = "Quimbral cannot start: " + acquired.error;
    std::fprintf(stderr, "%s\n", refused.failure.c_str());
    debug::flush_logs(1000ms);
    return refused;
  }
  // This launch is the instance: its log lines show on the console again.
  debug::set_console_quiet(false);
  if (own_request) (void)own_request->send(request);
  return {std::move(acquired.guard), std::move(receiver)};
}

// Qt cannot start without its display and would end the process from inside; this says why,
// once, on stderr and in the log, and lets the caller exit cleanly instead. Nothing when there
// is no display; otherwise the trial connection, to hold until Qt's own is up.
std::optional<platform::DisplayTrial> choose_x11_platform() {
  const std::string requested = env_text("QT_QPA_PLATFORM").value_or("");
  platform::QtPlatformChoice choice = platform::choose_qt_platform(requested);
  switch (choice.plan) {
    case platform::QtPlatformPlan::Headless:
      return std::move(choice.trial);
    case platform::QtPlatformPlan::X11:
      qm::log::info(kRunLog, "Using the X11 display",
                    {{"operation", "display_open"}, {"display", env_text("DISPLAY").value_or("")},
                     {"wayland_display", env_text("WAYLAND_DISPLAY").value_or("")}, {"requested_platform", requested}});
      return std::move(choice.trial);
    case platform::QtPlatformPlan::NoDisplay: {
      constexpr const char* kMessage = "Quimbral needs an X11 display (DISPLAY is not set or cannot be opened).";
      std::fprintf(stderr, "%s\n", kMessage);
      qm::log::error(kRunLog, kMessage, {{"operation", "display_open"}, {"display", env_text("DISPLAY").value_or("")}});
      debug::flush_logs(1000ms);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// While Qt's platform plugin starts. Qt ends the process itself when the plugin cannot connect
// (a fatal message, then abort), advising a reinstall that would not help: the display is what
// failed, after it answered the trial. This ends it as any failed start ends instead: one line
// naming the display on stderr and in the log, and status 1. Other messages go on to the handler
// before it (the log's bridge).
QtMessageHandler g_message_handler_before_qt = nullptr;

void end_when_qt_cannot_start(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_message_handler_before_qt) g_message_handler_before_qt(type, context, message);
    return;
  }
  const std::string display = env_text("DISPLAY").value_or("");
  const std::string text = "Quimbral cannot start: Qt could not connect to the X display " + display + ".";
  std::fprintf(stderr, "%s\n", text.c_str());
  // Qt's own text is left out: its advice to reinstall does not apply.
  qm::log::error(kRunLog, text, {{"operation", "display_open"}, {"display", display}});
  debug::flush_logs(1000ms);
  std::_Exit(1);
}

// Qt's application, made while the trial connection still holds the display (see DisplayTrial),
// and with Qt's own failure to connect ended as above.
class QtStart {
 public:
  QtStart() { g_message_handler_before_qt = qInstallMessageHandler(end_when_qt_cannot_start); }
  // Once Qt's connection is up: the trial goes, and Qt's messages go where they went before.
  void done(platform::DisplayTrial& trial) {
    trial.release();
    qInstallMessageHandler(g_message_handler_before_qt);
  }
};

void describe_application();

// A start that fails before the main window exists says why in a window as well, when there is a
// display: started from a menu or at login, nobody reads standard error. The window's Close ends
// the launch. Never on a headless platform, where nobody could close it.
void show_start_failure(int argc, char** argv, const std::string& failure) {
  platform::QtPlatformChoice choice = platform::choose_qt_platform(env_text("QT_QPA_PLATFORM").value_or(""));
  if (choice.plan != platform::QtPlatformPlan::X11) return;
  QtStart qt_start;
  QApplication application(argc, argv);
  qt_start.done(choice.trial);
  describe_application();
  QMessageBox box(QMessageBox::Critical, "Quimbral cannot start", QString::fromStdString(failure), QMessageBox::Close);
  box.setObjectName("start-failure");
  box.setAccessibleName("Quimbral cannot start");
  box.exec();
}

// `work`'s result, computed on a thread of its own named `name` (detached: the future is all that
// waits for it).
template <class Work>
std::future<std::invoke_result_t<Work>> run_on_own_thread(const char* name, Work work) {
  std::packaged_task<std::invoke_result_t<Work>()> task([name, work = std::move(work)]() mutable {
    pthread_setname_np(pthread_self(), name);
    return work();
  });
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

// Fontconfig's configuration and caches, read on a thread of its own while the display connection
// and Qt's platform plugin are set up: the font database that the App's warm-up fills next, and
// that the window's first text waits for, then finds them loaded (about 5 ms of a start's CPU).
// The warm-up waits for the returned future first: two threads that both find fontconfig
// unloaded would each load it, and one copy be thrown away.
std::shared_future<void> start_font_configuration_load() {
  return run_on_own_thread("quimbral-fonts", [] { (void)FcInit(); }).share();
}

// The settings file, read on a thread of its own while the display connection is set up; on a
// first start the defaults are written there too, and their flush to the disk (tens of ms on a
// busy disk) no longer holds the main thread. The settings store takes the result and logs it, in
// its place among the start's steps.
std::future<settings::SettingsFileLoad> start_settings_file_load(const std::filesystem::path& path) {
  return run_on_own_thread("quimbral-settings", [path] { return settings::load_settings_file(path); });
}

void describe_application() {
  QApplication::setApplicationName("Quimbral");
  QApplication::setApplicationVersion(QString::fromUtf8(core::kAppVersion.data(), qsizetype(core::kAppVersion.size())));
  // The window manager matches the windows to the launcher by this, and shows its icon (which the
  // App sets once the window is shown).
  QGuiApplication::setDesktopFileName(kDesktopFileId);
  QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace

int run(int argc, char** argv) {
  const auto start_instant = std::chrono::steady_clock::now();
  // The command line first: the help, the version and a refusal need no display, log or folder.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLine command_line = parse_command_line(arguments);
  if (command_line.action != CommandLine::Action::Run) return answer_command_line(command_line);
  // Before any thread exists, as it may set the environment.
  name_session_bus_when_none_can_be_launched();
  // Everything the program writes (history, screenshots, settings, logs) is for its user alone.
  ::umask(kPrivateUmask);
  // First, before any other thread: every later thread inherits SIGINT and SIGTERM blocked.
  ProcessEnd ending;
  std::optional<BootEnv> checked = safe_folders(argc, argv);
  if (!checked) return 1;
  debug::DebugEventFeed feed;
  // A request for the running instance (--show, --lookup, --background) prints nothing when it
  // is passed on; its log lines still go to the log file. A launch that becomes the instance
  // prints as any.
  if (command_line.request != LaunchRequest::Start) debug::set_console_quiet(true);
  const BootEnv boot = start_logs_and_folders(feed, std::move(*checked));
  Instance instance = claim_single_instance(boot, command_line.request);
  if (!instance.guard) {
    if (!instance.failure.empty()) show_start_failure(argc, argv, instance.failure);
    return instance.exit_status;
  }
  // After the guard: a second launch needs no display to bring the first one forward.
  std::optional<platform::DisplayTrial> display_trial = choose_x11_platform();
  if (!display_trial) return 1;  // the guard removes its socket on the way out
  std::future<settings::SettingsFileLoad> settings_file = start_settings_file_load(boot.settings_path);
  std::shared_future<void> fonts_configured = start_font_configuration_load();
  QtStart qt_start;
  QApplication application(argc, argv);
  qt_start.done(*display_trial);
  describe_application();
  App app({.application = application,
           .ending = ending,
           .feed = feed,
           .boot = boot,
           .guard = std::move(*instance.guard),
           .activation_requests = std::move(*instance.requests),
           .start_instant = start_instant,
           .fonts_configured = std::move(fonts_configured),
           .settings_file = std::move(settings_file),
           // A launch for a lookup (a desktop shortcut's first press) keeps the window closed as
           // well: opened at the start, it would lie over the word the lookup reads at Ready.
           .background = command_line.request == LaunchRequest::Background ||
                         command_line.request == LaunchRequest::Lookup});
  return app.exec();
}

}  // namespace qm::boot
