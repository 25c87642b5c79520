/*
 * Collects file names from a non-blocking inotify queue and recognises one pattern of temporary
 * name. Each call to names() drains the queue into names_ and returns the whole list, so later
 * calls repeat earlier names.
 */
#include "created_files.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace qm::testing {

CreatedFiles::CreatedFiles(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    throw std::runtime_error("inotify watch of " + folder.string() + " failed");
  }
}

CreatedFiles::~CreatedFiles() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> CreatedFiles::names() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: the queue is empty
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names_.emplace_back(event->name);
      // len counts the NUL padding after the name, so the step uses it rather than the name's
      // length.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names_;
}

bool is_exclusive_temporary_name(const std::string& name) {
  constexpr std::string_view kTail = ".tmp";
  // Nine is the least before the tail: two dots, one digit and six characters, as in
  // ".1.abcdef.tmp".
  if (name.size() < kTail.size() + 9 || !name.ends_with(kTail)) return false;
  const std::string body = name.substr(0, name.size() - kTail.size());
  const std::size_t random_dot = body.rfind('.');
  if (random_dot == std::string::npos || body.size() - random_dot - 1 != 6) return false;
  for (std::size_t i = random_dot + 1; i < body.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(body[i]))) return false;
  }
  // The length checks above put random_dot at 2 or later, so the subtraction cannot wrap.
  const std::size_t pid_dot = body.rfind('.', random_dot - 1);
  if (pid_dot == std::string::npos || pid_dot + 1 == random_dot) return false;
  for (std::size_t i = pid_dot + 1; i < random_dot; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(body[i]))) return false;
  }
  return true;
}

}  // namespace qm::testing
