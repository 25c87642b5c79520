#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"

namespace qm::platform {
namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::platform::single_instance";

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 with both key words 0.
class SipHasher13 {
 public:
  void write(const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      tail_ |= static_cast<std::uint64_t>(data[i]) << (8 * ntail_);
      ++ntail_;
      ++total_;
      if (ntail_ == 8) {
        compress(tail_);
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }
  std::uint64_t finish() {
    const std::uint64_t b = (static_cast<std::uint64_t>(total_ & 0xff) << 56) | tail_;
    compress(b);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
    v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL, v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  int ntail_ = 0;
  std::uint64_t total_ = 0;
};

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return true;
}

// What a running instance writes to every connection it accepts. A listener that does not
// answer with exactly these bytes is not ours, whatever its owner.
constexpr std::string_view kPingReply = "quimbral-vexa instance\n";
// How long a launch waits for that answer. A real instance answers at once; a foreign listener
// that never answers costs this much once.
constexpr int kPingReplyMillis = 2000;

enum class Probe {
  Free,      // nothing there, or our own socket file nobody listens on: bind here
  Running,   // our instance answered
  Foreign,   // someone else's file, a link, or a listener that is not ours: use another place
};

Probe probe_path(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Probe::Free : Probe::Foreign;
  // A link could point at any socket; a file of another user is not ours to replace.
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return Probe::Foreign;
  sockaddr_un address;
  if (!fill_address(path, address)) return Probe::Foreign;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Probe::Free;
  Probe result = Probe::Free;  // refused: a stale file after a crash
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    result = Probe::Foreign;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid()) {
      std::string reply;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPingReplyMillis);
      while (reply.size() < kPingReply.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kPingReply.size() - reply.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
      }
      if (reply == kPingReply) result = Probe::Running;
    }
  }
  ::close(fd);
  return result;
}

void listener_loop(int listen_fd, qm::core::Sender<ActivationRequest> sender) {
  for (;;) {
    const int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool same_user = ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
    bool sent = true;
    if (same_user) {
      // A launch that has gone already makes this fail; that is no reason to stop listening.
      (void)!::send(connection, kPingReply.data(), kPingReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      sent = sender.send(ActivationRequest{});
    }
    ::close(connection);
    if (!sent) break;
  }
  ::close(listen_fd);
}

// Serialises check-and-bind between launches of the same directory, so two launches that both
// find no listener cannot both bind. The lock is advisory and held only until the listener is up;
// its holder then removes the file, so nothing is left behind. A launch that was waiting on the
// removed file sees that the path no longer names what it locked and locks the new file instead.
class LaunchLock {
 public:
  explicit LaunchLock(const std::filesystem::path& socket_path) : path_(socket_path) {
    path_.replace_extension(".lock");
    // Bounded: a launch that hangs while holding the lock must not block us forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
      if (fd_ < 0) {
        foreign_ = errno != ENOENT;
        return;
      }
      struct stat locked{};
      if (::fstat(fd_, &locked) != 0 || locked.st_uid != ::getuid() || !S_ISREG(locked.st_mode)) {
        foreign_ = true;
        release();
        return;
      }
      bool timed_out = false;
      while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          timed_out = true;
          break;
        }
        // Lock handover between launches that start together, bounded by the deadline above.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (timed_out) return;  // go on unlocked, and leave the holder's file alone
      struct stat named{};
      if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
        held_ = true;
        return;
      }
      release();  // the previous holder removed this file: lock the one at the path now
    }
  }
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;
  ~LaunchLock() {
    if (held_) ::unlink(path_.c_str());
    release();
  }
  // The lock's name is taken by something this user cannot lock: a link, another user's file.
  [[nodiscard]] bool foreign() const { return foreign_; }

 private:
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::filesystem::path path_;
  int fd_ = -1;
  bool held_ = false;
  bool foreign_ = false;
};

bool is_private_directory(const std::filesystem::path& dir) {
  struct stat info{};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

// A folder only this user can reach: the session's runtime folder when it is one, else
// "/tmp/quimbral-vexa-{uid}" made owner-only. Nothing when neither can be had.
std::optional<std::filesystem::path> private_socket_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (is_private_directory(runtime)) return std::filesystem::path(runtime);
  }
  const std::filesystem::path dir = fmt::format("/tmp/quimbral-vexa-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!is_private_directory(dir)) return std::nullopt;
  return dir;
}

enum class Attempt { Running, Bound, Foreign, Failed };

struct AttemptResult {
  Attempt attempt = Attempt::Failed;
  int listen_fd = -1;
  std::string error;
};

AttemptResult attempt_at(const std::filesystem::path& socket_path) {
  LaunchLock lock(socket_path);
  if (lock.foreign()) return {Attempt::Foreign, -1, {}};
  switch (probe_path(socket_path)) {
    case Probe::Running: return {Attempt::Running, -1, {}};
    case Probe::Foreign: return {Attempt::Foreign, -1, {}};
    case Probe::Free: break;
  }
  // Only our own socket file gets here; anything else was Foreign above.
  ::unlink(socket_path.c_str());

  sockaddr_un address;
  AttemptResult result;
  if (!fill_address(socket_path, address)) {
    result.error = "socket path too long";
  } else if ((result.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0) {
    result.error = std::strerror(errno);
  } else {
    const mode_t old_mask = ::umask(0177);  // owner only from the first moment
    const bool bound = ::bind(result.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int bind_errno = errno;
    ::umask(old_mask);
    if (!bound) {
      result.error = std::strerror(bind_errno);
    } else if (::listen(result.listen_fd, 16) != 0) {
      result.error = std::strerror(errno);
    }
  }
  if (!result.error.empty()) {
    if (result.listen_fd >= 0) ::close(result.listen_fd);
    result.listen_fd = -1;
    result.attempt = Attempt::Failed;
    return result;
  }
  result.attempt = Attempt::Bound;
  return result;
}

}  // namespace

std::uint64_t app_data_dir_hash(const std::filesystem::path& app_data_dir) {
  const std::string& raw = app_data_dir.native();
  SipHasher13 hasher;
  std::uint64_t mix = 0;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t slash = raw.find('/', start);
    if (slash == std::string::npos) slash = raw.size();
    const std::string_view part(raw.data() + start, slash - start);
    // Empty components add nothing; "." counts only when no separator precedes it.
    if (!part.empty() && !(part == "." && start > 0)) {
      hasher.write(reinterpret_cast<const unsigned char*>(part.data()), part.size());
      mix += part.size();
      mix = (mix >> 2) | (mix << 62);
    }
    start = slash + 1;
  }
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
  hasher.write(bytes, 8);
  return hasher.finish();
}

std::filesystem::path socket_path_for(const std::filesystem::path& app_data_dir) {
  return std::filesystem::path(fmt::format("/tmp/quimbral-vexa-{:016x}.sock", app_data_dir_hash(app_data_dir)));
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (!bound_) return;
  struct stat info{};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) ::unlink(path_.c_str());
}

std::optional<SingleInstanceGuard> acquire(std::filesystem::path socket_path, qm::core::Sender<ActivationRequest> sender) {
  AttemptResult result = attempt_at(socket_path);
  if (result.attempt == Attempt::Foreign) {
    // Something we do not own holds the shared name. Taking it for our instance would let it
    // stop every launch; ignoring it would let two instances share one settings file. A folder
    // of our own gives every launch of this user the same, unreachable name instead.
    const auto dir = private_socket_dir();
    qm::log::warn(kTarget, "Single-instance socket path is held by someone else; using a private folder",
                  {{"operation", "single_instance_bind"},
                   {"socket", socket_path.string()},
                   {"private_dir", dir ? dir->string() : std::string("(none)")}});
    if (dir) {
      socket_path = *dir / socket_path.filename();
      result = attempt_at(socket_path);
    }
    if (result.attempt == Attempt::Foreign && result.error.empty()) result.error = "the socket path is held by someone else";
  }
  if (result.attempt == Attempt::Running) return std::nullopt;
  if (result.attempt != Attempt::Bound) {
    qm::log::warn(kTarget, "Could not bind single-instance socket; continuing without the guard",
                  {{"operation", "single_instance_bind"}, {"socket", socket_path.string()}, {"error", result.error}});
    return SingleInstanceGuard(std::move(socket_path));
  }
  struct stat bound{};
  if (::lstat(socket_path.c_str(), &bound) != 0) bound = {};
  std::thread(listener_loop, result.listen_fd, std::move(sender)).detach();
  qm::log::info(kTarget, "Single-instance socket bound", {{"operation", "single_instance_bind"}, {"socket", socket_path.string()}});
  return SingleInstanceGuard(std::move(socket_path), bound.st_dev, bound.st_ino);
}

}  // namespace qm::platform
