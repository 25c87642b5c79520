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

constexpr const char* kSingleInstanceLog = "quimbral_desktop_vexa::platform::single_instance";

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

std::string_view request_word(ActivationRequest request) {
  switch (request.kind) {
    case ActivationKind::Lookup: return "lookup\n";
    case ActivationKind::Background: return "background\n";
    case ActivationKind::Show: break;
  }
  return "show\n";
}

// Longest request word a listener reads, and how long it waits for it.
constexpr std::size_t kMaxRequestBytes = 16;
constexpr int kRequestMillis = 1000;

Probe probe_path(const std::filesystem::path& path, ActivationRequest request) {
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
      // The request first, then the end of what this side writes: the listener reads to that end.
      const std::string_view word = request_word(request);
      (void)!::send(fd, word.data(), word.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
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

// Reads the request word a launch writes, up to its end of writing, for a bounded time. Anything
// but "lookup" and "background" (an older launch writes nothing) asks to be shown.
ActivationRequest read_request(int connection) {
  std::string word;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMillis);
  while (word.size() < kMaxRequestBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{connection, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[kMaxRequestBytes];
    const ssize_t n = ::read(connection, buffer, kMaxRequestBytes - word.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    word.append(buffer, static_cast<std::size_t>(n));
    if (word.find('\n') != std::string::npos) break;
  }
  if (word == "lookup\n") return {ActivationKind::Lookup};
  if (word == "background\n") return {ActivationKind::Background};
  return {ActivationKind::Show};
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
      sent = sender.send(read_request(connection));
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

bool fits_socket_address(const std::filesystem::path& path) {
  sockaddr_un address;
  return fill_address(path, address);
}

// Where the socket goes when the shared name is held by something else, and the folder made for
// it (to remove at the end), if one was made.
struct PrivatePlace {
  std::filesystem::path socket;
  std::filesystem::path made_dir;
};

// A folder only this user can reach, in this order: the session's runtime folder when it is one;
// the data folder (the lock file's), owner-only, when the socket's path fits there; a folder with
// an unpredictable name made in /tmp (mkdtemp makes it 0700 and never reuses a name someone
// planted). Launches agree on the place through the lock file, which names it.
std::optional<PrivatePlace> private_socket_place(const std::filesystem::path& socket_name,
                                                 const std::filesystem::path& lock_path) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    const std::filesystem::path socket = std::filesystem::path(runtime) / socket_name;
    if (is_private_directory(runtime) && fits_socket_address(socket)) return PrivatePlace{socket, {}};
  }
  if (!lock_path.empty()) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(lock_path.parent_path(), ec);
    if (!ec && is_private_directory(folder) && fits_socket_address(folder / socket_name)) {
      return PrivatePlace{folder / socket_name, {}};
    }
    std::string pattern = "/tmp/quimbral-vexa-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      const std::filesystem::path made(pattern);
      if (is_private_directory(made)) return PrivatePlace{made / socket_name, made};
      ::rmdir(made.c_str());
    }
  }
  return std::nullopt;
}

enum class Attempt { Running, Bound, Foreign, Failed };

struct AttemptResult {
  Attempt attempt = Attempt::Failed;
  int listen_fd = -1;
  std::string error;
};

AttemptResult attempt_at(const std::filesystem::path& socket_path, ActivationRequest request) {
  LaunchLock lock(socket_path);
  if (lock.foreign()) return {Attempt::Foreign, -1, {}};
  switch (probe_path(socket_path, request)) {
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

std::filesystem::path instance_lock_path_for(const std::filesystem::path& app_data_dir) {
  return (app_data_dir.empty() ? std::filesystem::path(".") : app_data_dir) / "instance.lock";
}

SingleInstanceGuard::~SingleInstanceGuard() {
  struct stat info{};
  if (!path_.empty() && ::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
  if (!made_dir_.empty()) ::rmdir(made_dir_.c_str());
  if (lock_fd_ >= 0) {
    (void)!::ftruncate(lock_fd_, 0);  // names no socket any more
    ::close(lock_fd_);
  }
}

namespace {

AcquireResult refused(std::string error) {
  AcquireResult result;
  result.outcome = AcquireResult::Outcome::Refused;
  result.error = std::move(error);
  return result;
}

AcquireResult already_running() {
  AcquireResult result;
  result.outcome = AcquireResult::Outcome::AlreadyRunning;
  return result;
}

std::string named_socket(int lock_fd) {
  char buffer[4096];
  const ssize_t n = ::pread(lock_fd, buffer, sizeof buffer, 0);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

void name_socket(int lock_fd, const std::filesystem::path& socket) {
  const std::string text = socket.native() + "\n";
  if (::ftruncate(lock_fd, 0) != 0 || ::pwrite(lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    qm::log::warn(kSingleInstanceLog, "Could not name the socket in the instance lock file",
                  {{"operation", "single_instance_bind"}, {"error", std::strerror(errno)}});
  }
}

// How long a launch that finds the folder lock held waits for its holder to answer. A holder
// that has just taken the lock binds within milliseconds.
constexpr auto kHolderAnswerTime = std::chrono::seconds(5);

// Takes the data folder's lock, or reaches the instance holding it. On success the lock's
// descriptor is in `lock_fd`; an empty optional means go on as the instance.
std::optional<AcquireResult> take_folder_lock(const std::filesystem::path& lock_path, ActivationRequest request,
                                              int& lock_fd) {
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return refused(fmt::format("cannot open the instance lock {}: {}", lock_path.string(), std::strerror(errno)));
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    return refused(fmt::format("the instance lock {} is not a file of this user", lock_path.string()));
  }
  const auto deadline = std::chrono::steady_clock::now() + kHolderAnswerTime;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string error = std::strerror(errno);
      ::close(fd);
      return refused(fmt::format("cannot lock {}: {}", lock_path.string(), error));
    }
    // Another launch of this data folder holds it: reach it at the socket it names.
    if (const std::string named = named_socket(fd); !named.empty() && probe_path(named, request) == Probe::Running) {
      ::close(fd);
      return already_running();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(fd);
      return refused("another Quimbral instance holds this data folder and does not answer at its socket");
    }
    // Bounded by the deadline above: the holder is naming its socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  lock_fd = fd;
  return std::nullopt;
}

}  // namespace

AcquireResult acquire(std::filesystem::path socket_path, qm::core::Sender<ActivationRequest> sender,
                      const std::filesystem::path& lock_path, ActivationRequest request) {
  int lock_fd = -1;
  if (!lock_path.empty()) {
    if (auto decided = take_folder_lock(lock_path, request, lock_fd)) {
      if (decided->outcome == AcquireResult::Outcome::Refused) {
        qm::log::error(kSingleInstanceLog, "Could not set up the single-instance guard; not starting",
                       {{"operation", "single_instance_bind"}, {"lock", lock_path.string()}, {"error", decided->error}});
      }
      return std::move(*decided);
    }
  }
  const auto release_lock = [&] {
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
  };
  std::filesystem::path made_dir;
  AttemptResult result = attempt_at(socket_path, request);
  if (result.attempt == Attempt::Foreign) {
    // Something we do not own holds the shared name. Taking it for our instance would let it
    // stop every launch; ignoring it would let two instances share one settings file.
    const auto place = private_socket_place(socket_path.filename(), lock_path);
    qm::log::warn(kSingleInstanceLog, "Single-instance socket path is held by someone else; using a private folder",
                  {{"operation", "single_instance_bind"},
                   {"socket", socket_path.string()},
                   {"private_socket", place ? place->socket.string() : std::string("(none)")}});
    if (place) {
      socket_path = place->socket;
      made_dir = place->made_dir;
      result = attempt_at(socket_path, request);
    }
    if (result.attempt == Attempt::Foreign && result.error.empty()) result.error = "the socket path is held by someone else";
  }
  if (result.attempt == Attempt::Running) {
    release_lock();
    if (!made_dir.empty()) ::rmdir(made_dir.c_str());
    return already_running();
  }
  if (result.attempt != Attempt::Bound) {
    release_lock();
    if (!made_dir.empty()) ::rmdir(made_dir.c_str());
    qm::log::error(kSingleInstanceLog, "Could not bind single-instance socket; not starting",
                   {{"operation", "single_instance_bind"}, {"socket", socket_path.string()}, {"error", result.error}});
    return refused("could not bind the single-instance socket " + socket_path.string() + ": " + result.error);
  }
  struct stat bound{};
  if (::lstat(socket_path.c_str(), &bound) != 0) bound = {};
  if (lock_fd >= 0) name_socket(lock_fd, socket_path);
  std::thread(listener_loop, result.listen_fd, std::move(sender)).detach();
  qm::log::info(kSingleInstanceLog, "Single-instance socket bound", {{"operation", "single_instance_bind"}, {"socket", socket_path.string()}});
  AcquireResult acquired;
  acquired.outcome = AcquireResult::Outcome::Guarded;
  acquired.guard.emplace(std::move(socket_path), bound.st_dev, bound.st_ino, lock_fd, std::move(made_dir));
  return acquired;
}

}  // namespace qm::platform
