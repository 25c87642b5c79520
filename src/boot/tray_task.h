#pragma once
// Executes the tray's commands on the UI thread, one at a time and in click order, on the
// program's `TrayCommands` (App's, over its window and its lookup flow); and what the program does
// where no tray icon is there (`TrayAbsence`, App's too).
#include <chrono>
#include <memory>

#include "core/executor.h"
#include "core/observable.h"
#include "core/task.h"
#include "platform/pointer.h"
#include "platform/status_tray.h"
#include "platform/tray_host.h"

class QWidget;

namespace qm::boot {

// What the tray's menu items do. App's stops the tray before its window and its flow go.
class TrayCommands {
 public:
  virtual ~TrayCommands() = default;
  // Activates the application, the main window to the front.
  virtual void show_main_window() = 0;
  // The main window on its Settings tab (MainWindow::select_tab), after show_main_window.
  virtual void select_settings_tab() = 0;
  // A lookup at the screen point, as the hotkey's (LookupFlow::trigger_hotkey_lookup).
  virtual void trigger_lookup(double x, double y) = 0;
  // QCoreApplication::quit, through the normal quit path that saves pending work.
  virtual void quit() = 0;
};

// What the commands act on: the commands, and the pointer a lookup reads (null: none known).
struct TrayCommandTargets {
  TrayCommands& commands;
  std::shared_ptr<platform::PointerPosition> pointer;
};

// The program where the tray's icon may be missing: the window's close and a start in the tray
// ask it. Main thread only.
class TrayAbsence {
 public:
  virtual ~TrayAbsence() = default;
  // The tray's icon is there to open the window again (TrayKeeper::shown).
  [[nodiscard]] virtual bool tray_shown() const = 0;
  // The window was closed with no icon to bring it back (QCoreApplication::quit).
  virtual void quit_without_tray() = 0;
  // A start in the tray waited for a tray host in vain: the window opens to the front.
  virtual void open_window_without_tray() = 0;
};

void handle_tray_command(platform::TrayCommand command, const TrayCommandTargets& targets);

// Closing the main window hides it while a tray icon is there to bring it back. Without one
// (no tray host on this desktop, or it went away) nothing would be left to reach the program
// but another launch, and a hidden program holding a global key grab is one the user forgets:
// closing the window then quits, through the normal quit path that saves pending work.
// `program.tray_shown` is asked at each close, and `program.quit_without_tray` called after a
// close without it; `program` outlives `window`.
void quit_on_close_without_tray(QWidget& window, TrayAbsence& program);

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

// A start in the tray with no tray icon yet: `program.open_window_without_tray` runs after `wait`
// unless the tray is shown by then (`program.tray_shown` is asked at the end of the wait).
// Cancelled with the task, which `program` outlives.
[[nodiscard]] core::Task open_window_unless_tray_appears(core::Executor& main, std::chrono::milliseconds wait,
                                                         TrayAbsence& program);

}  // namespace qm::boot
