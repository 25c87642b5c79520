/*
 * Carries out the tray menu's commands and keeps the tray icon in step with the desktop's tray
 * host. A click travels from the status tray through a channel's sender to the forwarding task,
 * which hands it to handle_tray_command. TrayKeeper::start makes the first tray and begins
 * watching, follow_host makes or cancels the tray as the host comes and goes, and stop ends both.
 * A missing icon is handled on two paths that ask TrayAbsence: closing the window quits, and a
 * start in the tray opens the window once its wait is over.
 */
#include "boot/tray_task.h"

#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <utility>

#include "log/log.h"

namespace qm::boot {
namespace {
constexpr const char* kTrayTaskLog = "quimbral_desktop_vexa::boot::tray";
}

void handle_tray_command(platform::TrayCommand command, const TrayCommandTargets& targets) {
  switch (command) {
    case platform::TrayCommand::Show:
      targets.commands.show_main_window();
      return;
    case platform::TrayCommand::LookUp: {
      // Read now, after the menu has closed: the pointer is where the user wants the lookup.
      const std::optional<platform::PointerPoint> point =
          targets.pointer ? targets.pointer->current() : std::nullopt;
      // A null pointer source and a source with no position both end up as nullopt, so either one
      // skips the lookup.
      if (!point) {
        // Looking up at an arbitrary screen point would show the user something unrelated.
        qm::log::warn(kTrayTaskLog, "Pointer position unavailable; tray lookup skipped",
                      {{"operation", "tray_command"}, {"command", "lookup"}, {"reason", "pointer_unavailable"}});
        return;
      }
      targets.commands.trigger_lookup(point->x, point->y);
      return;
    }
    case platform::TrayCommand::Preferences:
      // The order matters: select_settings_tab is specified to come after show_main_window.
      targets.commands.show_main_window();
      targets.commands.select_settings_tab();
      return;
    case platform::TrayCommand::Quit:
      targets.commands.quit();
      return;
  }
}

namespace {
// The filter is a child of the window it watches, so Qt deletes it together with the window and no
// other owner is needed.
class CloseWithoutTray final : public QObject {
 public:
  CloseWithoutTray(QWidget& window, TrayAbsence& program) : QObject(&window), program_(program) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The queued call below has this filter as its context, so Qt drops it if the window is
    // deleted before the event loop gets to it.
    if (event->type() == QEvent::Close && !program_.tray_shown()) {
      qm::log::info(kTrayTaskLog, "Main window closed with no tray icon to reopen it; quitting",
                    {{"operation", "main_window_close"}, {"reason", "no_tray"}});
      // After the close has been handled: the quit then finds the window already hidden.
      QMetaObject::invokeMethod(this, [&program = program_] { program.quit_without_tray(); }, Qt::QueuedConnection);
    }
    // The base filter returns false, so the close event still reaches the window whether or not a
    // quit was queued.
    return QObject::eventFilter(watched, event);
  }

 private:
  TrayAbsence& program_;
};
}  // namespace

void quit_on_close_without_tray(QWidget& window, TrayAbsence& program) {
  window.installEventFilter(new CloseWithoutTray(window, program));
}

// `targets` is copied into the task, but the copy still refers to the same TrayCommands, which
// must therefore outlive the task.
core::Task spawn_tray_command_task(core::Receiver<platform::TrayCommand> commands,
                                   std::unique_ptr<platform::StatusTray> tray, TrayCommandTargets targets,
                                   core::Executor& main) {
  // A lambda holding a unique_ptr cannot be copied; a shared_ptr keeps the closing callback
  // copyable. Once this function returns, only that callback holds the tray.
  std::shared_ptr<platform::StatusTray> owned = std::move(tray);
  return core::listen(
      main, std::move(commands),
      [targets](platform::TrayCommand command) { handle_tray_command(command, targets); },
      [owned]() mutable { owned.reset(); });
}

TrayKeeper::TrayKeeper(core::Executor& main, platform::TrayHostWatch& watch, TrayCommandTargets targets)
    : main_(main), watch_(watch), targets_(targets) {}

void TrayKeeper::start() {
  // Qt's own answer also counts a D-Bus host, which only Qt knows of.
  unwatched_host_ = !watch_.present() && QSystemTrayIcon::isSystemTrayAvailable();
  watching_ = watch_.observe([this] { follow_host(); });
  if (unwatched_host_ || watch_.present()) {
    make_tray();
    return;
  }
  // Says so as a start without a host always has; the watch makes the tray when one appears.
  auto [unused_sender, unused_receiver] = core::make_channel<platform::TrayCommand>();
  (void)platform::StatusTray::start(std::move(unused_sender), platform::TrayHost::Unavailable);
  qm::log::info(kTrayTaskLog, "No tray host yet; the tray is made when one appears",
                {{"operation", "tray_init"}, {"outcome", "waiting_for_host"}});
}

bool TrayKeeper::shown() const {
  if (tray_task_.is_empty()) return false;
  // A host only Qt follows may have gone without a word to the watch.
  return !unwatched_host_ || QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayKeeper::follow_host() {
  // The watch saw no host when this flag was set, so following its answer could remove a tray that
  // Qt has docked elsewhere. Only start() sets the flag.
  if (unwatched_host_) return;
  // Comparing the host with the tray makes repeated notices harmless: with a host present and the
  // tray already made, neither branch runs.
  const bool made = !tray_task_.is_empty();
  if (watch_.present() && !made) {
    make_tray();
  } else if (!watch_.present() && made) {
    tray_task_.cancel();  // drops the status item with its forwarder
    qm::log::info(kTrayTaskLog, "Tray host went away; status-bar tray removed",
                  {{"operation", "tray_init"}, {"outcome", "host_gone"}});
  }
}

void TrayKeeper::make_tray() {
  // Each tray needs a new channel, because the previous receiver was moved into the previous task.
  auto [sender, receiver] = core::make_channel<platform::TrayCommand>();
  std::unique_ptr<platform::StatusTray> tray = platform::StatusTray::start(std::move(sender), platform::TrayHost::Available);
  // Without a tray the receiver is dropped here and shown() stays false. A later notice from the
  // watch tries again, unless the host is an unwatched one.
  if (!tray) return;
  tray_task_ = spawn_tray_command_task(std::move(receiver), std::move(tray), targets_, main_);
}

void TrayKeeper::stop() {
  // The subscription goes first, so that no host change can make a new tray after the task is
  // cancelled.
  watching_ = {};
  tray_task_.cancel();
}

core::Task open_window_unless_tray_appears(core::Executor& main, std::chrono::milliseconds wait,
                                           TrayAbsence& program) {
  qm::log::info(kTrayTaskLog, "Started in the tray with no tray host yet; waiting for one before the window opens",
                {{"operation", "main_window_open"}, {"outcome", "waiting_for_tray"},
                 {"wait_ms", static_cast<std::int64_t>(wait.count())}});
  // Only the state at the end of the wait counts: with a wait of 8000 ms, a tray that came at 2000
  // ms and went at 7000 ms still leads to the window opening.
  return core::spawn_after(main, wait, [&program] {
    if (program.tray_shown()) {
      qm::log::info(kTrayTaskLog, "Started in the tray; the main window stays closed",
                    {{"operation", "main_window_open"}, {"outcome", "background"}});
      return;
    }
    qm::log::info(kTrayTaskLog, "No tray host came; opening the main window",
                  {{"operation", "main_window_open"}, {"outcome", "no_tray"}});
    program.open_window_without_tray();
  });
}

}  // namespace qm::boot
