#pragma once
// Executes the tray's commands on the UI thread, one at a time and in click order.
#include <chrono>
#include <functional>
#include <memory>

#include "core/executor.h"
#include "core/observable.h"
#include "core/task.h"
#include "platform/pointer.h"
#include "platform/status_tray.h"
#include "platform/tray_host.h"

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

// The tray for as long as a tray host runs: made when one runs at the start or appears later (a
// panel that starts after the program at login), removed when it goes, and made again when it
// comes back. A host the watch does not follow (a D-Bus status-notifier host, which Qt docks
// into by itself) counts from the start on. Main thread only.
class TrayKeeper {
 public:
  // `watch` outlives the keeper.
  TrayKeeper(core::Executor& main, platform::TrayHostWatch& watch, TrayCommandTargets targets);
  TrayKeeper(const TrayKeeper&) = delete;
  TrayKeeper& operator=(const TrayKeeper&) = delete;

  // Makes the tray if a host runs now ("Could not create status-bar tray; continuing without a
  // menulet" when none does), and follows the host from then on.
  void start();
  // The tray's icon is there to open the window again.
  [[nodiscard]] bool shown() const;
  // Removes the tray for good (at quit): no later host brings it back.
  void stop();

 private:
  void follow_host();
  void make_tray();

  core::Executor& main_;
  platform::TrayHostWatch& watch_;
  TrayCommandTargets targets_;
  bool unwatched_host_ = false;
  core::Subscription watching_;
  core::Task tray_task_;
};

// How long a start in the tray (--background) waits for a tray host before it opens the window
// after all: at login the panel often starts a few seconds after the programs it autostarts.
inline constexpr std::chrono::milliseconds kTrayHostWait{8000};

// A start in the tray with no tray icon yet: `open_window` runs after `wait` unless the tray is
// shown by then (`tray_shown` is asked at the end of the wait). Cancelled with the task.
[[nodiscard]] core::Task open_window_unless_tray_appears(core::Executor& main, std::chrono::milliseconds wait,
                                                         std::function<bool()> tray_shown,
                                                         std::function<void()> open_window);

}  // namespace qm::boot
