#pragma once
// Executes the tray's commands on the UI thread, one at a time and in click order.
#include <functional>
#include <memory>

#include "core/executor.h"
#include "core/task.h"
#include "platform/pointer.h"
#include "platform/status_tray.h"

class QWidget;

namespace qm::boot {

// What the commands act on. Each callback is safe to call after its window is gone.
struct TrayCommandTargets {
  std::function<void()> show_main_window;     // activate the application, main window to the front
  std::function<void()> select_settings_tab;  // MainWindow::select_tab(Settings)
  std::function<void(double x, double y)> trigger_lookup;  // LookupFlow::trigger_hotkey_lookup
  std::shared_ptr<platform::PointerPosition> pointer;
  std::function<void()> quit;
};

void handle_tray_command(platform::TrayCommand command, const TrayCommandTargets& targets);

// Closing the main window hides it while a tray icon is there to bring it back. Without one
// (no tray host on this desktop, or it went away) nothing would be left to reach the program
// but another launch, and a hidden program holding a global key grab is one the user forgets:
// closing the window then quits, through the normal quit path that saves pending work.
// `tray_shown` is asked at each close; `quit` is QCoreApplication::quit outside tests.
void quit_on_close_without_tray(QWidget& window, std::function<bool()> tray_shown, std::function<void()> quit);

// The task owns the tray: the status item lives exactly as long as the task.
[[nodiscard]] core::Task spawn_tray_command_task(core::Receiver<platform::TrayCommand> commands,
                                                 std::unique_ptr<platform::StatusTray> tray,
                                                 TrayCommandTargets targets, core::Executor& main);

}  // namespace qm::boot
