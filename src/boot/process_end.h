#pragma once
// How the process ends, whichever way the end comes: Quit (the menu, the tray), SIGINT or SIGTERM
// (a logout, `kill`), or the X server going away (the session ended, the display died). Each way
// runs the same ordered shutdown on the main thread, while every store, the logger and the threads
// that use them are still alive: the pending work is saved, the single-instance socket removed and
// the log flushed.
//
// SIGINT and SIGTERM are blocked in every thread and read on a thread of this class, which only
// logs and forwards them. It is stopped and joined before `run` returns, so it never runs while the
// process's static objects are destroyed.
//
// SIGPIPE is ignored: a write to a peer that has gone (the X server, a closed terminal or log
// pipe, a socket) then fails with EPIPE, which its writer meets as an error, instead of killing
// the process before it has saved. Child processes start with it restored (QProcess resets it).
//
// When its X connection breaks, Qt ends the process with exit(1), which would run the exit-time
// destructors (the logger's among them) under threads that still use them. Qt warns just before
// ("The X11 connection broke ..."): that warning, or, when a logging rule hides it, an exit
// handler, runs the ordered shutdown here instead, and the process then ends with status 1 without
// running those destructors. With the display gone the windows cannot be torn down anyway.
//
// Main thread only, except where said.
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

class QCoreApplication;

namespace qm::boot {

// What every ending runs, in this order (the App's). Main thread only.
class EndingSteps {
 public:
  virtual ~EndingSteps() = default;
  // What every ending saves (cancel, drain, stop the workers with their limits, flush the log);
  // ProcessEnd runs it once.
  virtual void save_pending_work() = 0;
  // What must not outlive the process on disk (the single-instance socket); after the save, and
  // once at most.
  virtual void release_instance() = 0;
};

class ProcessEnd {
 public:
  // Blocks SIGINT and SIGTERM, ignores SIGPIPE and starts the thread that takes them. Construct first in `run`,
  // before any other thread exists, so that every later thread inherits the blocked signals.
  // Until `running`, a signal ends the process at once (nothing is open that needs saving).
  ProcessEnd();
  ~ProcessEnd();  // stops and joins the signal thread; a signal after it stays pending, unhandled
  ProcessEnd(const ProcessEnd&) = delete;
  ProcessEnd& operator=(const ProcessEnd&) = delete;

  // What every ending runs from now on; null: nothing (before the App and once it is ending).
  void set_steps(EndingSteps* steps) { steps_ = steps; }

  // From now on a signal quits the run loop of `application`, and the loss of the display ends
  // the process after the ordered shutdown. Call just before the run loop starts.
  void running(QCoreApplication& application);
  // The run loop has returned: signals are only logged from now on, and the caller ends the
  // process itself, starting with `save_pending_work`.
  void run_loop_returned();
  // Runs the save once; a second call, or one made while the first runs, returns at once.
  void save_pending_work();

  // The display is gone (the X connection broke). On the main thread: saves, releases, flushes
  // the log and ends the process with status 1. On another thread: asks the main thread to do so
  // and never returns (its caller would otherwise exit the process under the main thread).
  [[noreturn]] void end_after_display_loss(std::string_view reason);

 private:
  enum class Phase { Starting, Running, Ending };
  void take_signals();
  void on_signal(int signal);
  [[noreturn]] void end_now(int status);
  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  std::thread::id main_thread_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread signal_thread_;

  std::mutex mutex_;  // guards phase_ and application_ against the signal thread
  Phase phase_ = Phase::Starting;
  QCoreApplication* application_ = nullptr;

  EndingSteps* steps_ = nullptr;
  int exit_status_ = 0;  // 1 once the display's loss started the ending
  bool save_started_ = false;
  bool released_ = false;
};

}  // namespace qm::boot
