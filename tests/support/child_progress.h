#pragma once
// The pipe on which a forked child reports its progress, one byte per step, for crash tests that
// kill the child on one of its reports rather than after some time.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>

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

}  // namespace qm::testing
