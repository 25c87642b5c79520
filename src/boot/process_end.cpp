#include "boot/process_end.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "log/log.h"
#include "log/tracing.h"

namespace qm::boot {
namespace {

constexpr const char* kProcessEndLog = "quimbral_desktop_vexa::boot";
using namespace std::chrono_literals;

// The one ProcessEnd of the process, for the two hooks that have no other way to reach it.
std::atomic<ProcessEnd*> g_process_end{nullptr};
QtMessageHandler g_previous_handler = nullptr;

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Qt's two texts for a broken X connection: "The X11 connection broke (error %d). Did the X11
// server die?" (the event dispatcher) and "The X11 connection broke: %s (code %d)" (Xlib's I/O
// error handler). Each is followed by exit(1).
bool says_display_lost(const QString& text) { return text.startsWith(QLatin1String("The X11 connection broke")); }

void watch_for_display_loss(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_previous_handler) g_previous_handler(type, context, text);  // the log keeps Qt's own words
  if (type != QtWarningMsg || !says_display_lost(text)) return;
  if (ProcessEnd* end = g_process_end.load()) end->end_after_display_loss("display_lost");
}

// exit() called while the run loop runs (Qt's exit(1) when its warning was filtered away, or any
// library that gives up): the same ordered end, before any exit-time destructor has run.
void exit_during_run() {
  if (ProcessEnd* end = g_process_end.load()) end->end_after_display_loss("exit_called");
}

}  // namespace

ProcessEnd::ProcessEnd() : main_thread_(std::this_thread::get_id()) {
  const sigset_t blocked = termination_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  signal_fd_ = ::signalfd(-1, &blocked, SFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  signal_thread_ = std::thread([this] { take_signals(); });
  g_process_end = this;
}

ProcessEnd::~ProcessEnd() {
  g_process_end = nullptr;
  const std::uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
  if (signal_thread_.joinable()) signal_thread_.join();
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void ProcessEnd::take_signals() {
  for (;;) {
    pollfd watched[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      on_signal(static_cast<int>(info.ssi_signo));
    }
  }
}

// On the signal thread. The logger is alive for as long as this thread runs: it is joined
// before `run` returns, and the endings that skip that (end_now) never run the destructors.
void ProcessEnd::on_signal(int signal) {
  std::lock_guard lock(mutex_);
  switch (phase_) {
    case Phase::Starting:
      // Nothing is open yet that needs saving.
      qm::log::info(kProcessEndLog, "Termination signal received", {{"operation", "shutdown"}, {"signal", signal}});
      debug::flush_logs(1000ms);
      std::_Exit(0);
    case Phase::Running:
      qm::log::info(kProcessEndLog, "Termination signal received", {{"operation", "shutdown"}, {"signal", signal}});
      // Posting is safe from any thread; the application outlives the Running phase, which the
      // main thread leaves under this lock before the application goes.
      QMetaObject::invokeMethod(application_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
      return;
    case Phase::Ending:
      qm::log::info(kProcessEndLog, "Termination signal received while quitting",
                    {{"operation", "shutdown"}, {"signal", signal}, {"ignored", true}});
      return;
  }
}

void ProcessEnd::running(QCoreApplication& application) {
  {
    std::lock_guard lock(mutex_);
    application_ = &application;
    phase_ = Phase::Running;
  }
  g_previous_handler = qInstallMessageHandler(watch_for_display_loss);
  // Registered now, so it runs before the exit-time destructors of everything made so far.
  std::atexit(exit_during_run);
}

void ProcessEnd::run_loop_returned() {
  std::lock_guard lock(mutex_);
  phase_ = Phase::Ending;
  application_ = nullptr;
}

void ProcessEnd::save_pending_work() {
  if (save_started_) return;
  save_started_ = true;
  if (steps_) steps_->save_pending_work();
}

void ProcessEnd::end_after_display_loss(std::string_view reason) {
  if (!on_main_thread()) {
    // Stores are the main thread's. Ask it to end the process and hold this thread, whose caller
    // would exit the process next, until it does.
    {
      std::lock_guard lock(mutex_);
      if (application_) {
        QMetaObject::invokeMethod(
            application_, [this, why = std::string(reason)] { end_after_display_loss(why); }, Qt::QueuedConnection);
      }
    }
    for (;;) ::pause();
  }
  Phase was;
  {
    std::lock_guard lock(mutex_);
    was = phase_;
    phase_ = Phase::Ending;
    application_ = nullptr;
  }
  switch (was) {
    case Phase::Starting: end_now(1);
    case Phase::Running:
      exit_status_ = 1;
      qm::log::warn(kProcessEndLog,
                    reason == "display_lost" ? "X display connection lost; saving pending work and quitting"
                                             : "Exit called while running; saving pending work and quitting",
                    {{"operation", "shutdown"}, {"reason", std::string(reason)}});
      save_pending_work();
      end_now(exit_status_);
    case Phase::Ending:
      // The display went while an ending was already under way (the run loop had returned, or
      // this very ending's save met it again): what the save has done stays done, and what is
      // left of the ending is not worth running the destructors under live threads.
      qm::log::warn(kProcessEndLog, "Process end requested again while quitting",
                    {{"operation", "shutdown"}, {"reason", std::string(reason)}});
      end_now(exit_status_);
  }
  end_now(1);
}

void ProcessEnd::end_now(int status) {
  if (!released_ && steps_) {
    released_ = true;
    steps_->release_instance();
  }
  qm::log::info(kProcessEndLog, "Shutdown finished", {{"operation", "shutdown"}, {"exit_status", status}});
  debug::flush_logs(1000ms);
  std::_Exit(status);
}

}  // namespace qm::boot
