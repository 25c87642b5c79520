#include "boot/tray_task.h"

#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtWidgets/QWidget>

#include "log/log.h"

namespace qm::boot {
namespace {
constexpr const char* kTrayTaskLog = "quimbral_desktop_vexa::boot::tray";
}

void handle_tray_command(platform::TrayCommand command, const TrayCommandTargets& targets) {
  switch (command) {
    case platform::TrayCommand::Show:
      targets.show_main_window();
      return;
    case platform::TrayCommand::LookUp: {
      // Read now, after the menu has closed: the pointer is where the user wants the lookup.
      const std::optional<platform::PointerPoint> point =
          targets.pointer ? targets.pointer->current() : std::nullopt;
      if (!point) {
        // Looking up at an arbitrary screen point would show the user something unrelated.
        qm::log::warn(kTrayTaskLog, "Pointer position unavailable; tray lookup skipped",
                      {{"operation", "tray_command"}, {"command", "lookup"}, {"reason", "pointer_unavailable"}});
        return;
      }
      targets.trigger_lookup(point->x, point->y);
      return;
    }
    case platform::TrayCommand::Preferences:
      targets.show_main_window();
      targets.select_settings_tab();
      return;
    case platform::TrayCommand::Quit:
      targets.quit();
      return;
  }
}

namespace {
class CloseWithoutTray final : public QObject {
 public:
  CloseWithoutTray(QWidget& window, std::function<bool()> tray_shown, std::function<void()> quit)
      : QObject(&window), tray_shown_(std::move(tray_shown)), quit_(std::move(quit)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && !tray_shown_()) {
      qm::log::info(kTrayTaskLog, "Main window closed with no tray icon to reopen it; quitting",
                    {{"operation", "main_window_close"}, {"reason", "no_tray"}});
      // After the close has been handled: the quit then finds the window already hidden.
      QMetaObject::invokeMethod(this, [quit = quit_] { quit(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> tray_shown_;
  std::function<void()> quit_;
};
}  // namespace

void quit_on_close_without_tray(QWidget& window, std::function<bool()> tray_shown, std::function<void()> quit) {
  window.installEventFilter(new CloseWithoutTray(window, std::move(tray_shown), std::move(quit)));
}

core::Task spawn_tray_command_task(core::Receiver<platform::TrayCommand> commands,
                                   std::unique_ptr<platform::StatusTray> tray, TrayCommandTargets targets,
                                   core::Executor& main) {
  std::shared_ptr<platform::StatusTray> owned = std::move(tray);
  return core::listen(
      main, std::move(commands),
      [targets = std::move(targets)](platform::TrayCommand command) { handle_tray_command(command, targets); },
      [owned]() mutable { owned.reset(); });
}

}  // namespace qm::boot
