#pragma once
// A forked child that reports its progress on a pipe, one byte per step, for crash tests that
// kill the child on one of its reports rather than after some time.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace qm::testing {

// In the child: writes one byte; a parent that has gone ends the child.
inline void report_progress(int fd, char byte) {
  if (::write(fd, &byte, 1) != 1) ::_exit(1);
}

// In the parent: the next byte; none when the child has gone or sent nothing within `patience`.
inline std::optional<char> next_progress_byte(int fd, std::chrono::milliseconds patience = std::chrono::seconds(60)) {
  pollfd watched{fd, POLLIN, 0};
  if (::poll(&watched, 1, int(patience.count())) != 1) return std::nullopt;
  char byte = 0;
  if (::read(fd, &byte, 1) != 1) return std::nullopt;
  return byte;
}

// Forks a child that runs `body` with the writing end of its progress pipe and never returns
// to the test. pid < 0 when the fork failed.
struct ReportingChild {
  pid_t pid = -1;
  int progress = -1;  // the reading end, for the parent
};
inline ReportingChild start_reporting_child(const std::function<void(int progress)>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    body(ends[1]);
    ::_exit(0);
  }
  ::close(ends[1]);
  if (pid < 0) ::close(ends[0]);
  return {pid, pid < 0 ? -1 : ends[0]};
}

// What a child reported of its runs (one insert, one install, ...): the tag of each run begun,
// how many bytes the last one sent (its opening byte included) and whether one failed.
struct ChildRuns {
  std::function<std::optional<int>(char)> opens;  // the run's tag when the byte opens a run
  char failure = 0;                               // the byte of a failed run
  std::vector<int> begun;
  std::size_t bytes_in_run = 0;
  bool failed = false;

  void take(char byte) {
    if (const auto tag = opens(byte)) {
      begun.push_back(*tag);
      bytes_in_run = 0;
    }
    if (byte == failure) failed = true;
    ++bytes_in_run;
  }
};

// Reads the child's reports (each also handed to `on_byte`) until its run number `run` (from
// 0) has sent `byte_in_run` bytes or a later run began, then kills it with SIGKILL, reaps it
// and takes in what it reported before the kill landed. Returns whether the child died of the
// kill, and false as well when it stopped reporting before the point was reached.
inline bool kill_child_at(const ReportingChild& child, ChildRuns& runs, std::size_t run, std::size_t byte_in_run,
                          const std::function<void(char)>& on_byte = {}) {
  bool reached = false;
  while (const auto byte = next_progress_byte(child.progress)) {
    runs.take(*byte);
    const std::size_t current = runs.begun.size();
    if (current > run + 1 || (current == run + 1 && runs.bytes_in_run >= byte_in_run)) {
      reached = true;
      break;
    }
    if (on_byte) on_byte(*byte);
  }
  ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  while (const auto byte = next_progress_byte(child.progress)) runs.take(*byte);
  ::close(child.progress);
  return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace qm::testing
