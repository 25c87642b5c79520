#pragma once
// One instance per app data directory: a Unix socket in /tmp named after a hash of the
// directory, and a lock held in the directory itself. A later launch connects and writes one
// request word ("show", "lookup"; nothing means show); the instance answers with a fixed line, so
// a launch knows it reached Quimbral and not some other listener.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/channel.h"

namespace qm::platform {

// What a later launch asks of the running instance. A launch that writes nothing (an older one)
// asks to be shown.
// Background: a start at login that found an instance running; it asks for nothing (an older
// instance, which knows only "lookup", shows its window).
enum class ActivationKind { Show, Lookup, Background };
struct ActivationRequest {
  ActivationKind kind = ActivationKind::Show;
};

// 16 lower-case hex digits of SipHash-1-3 (zero key) over the path's components.
[[nodiscard]] std::uint64_t app_data_dir_hash(const std::filesystem::path& app_data_dir);
[[nodiscard]] std::filesystem::path socket_path_for(const std::filesystem::path& app_data_dir);

// The lock file inside the data folder that the running instance holds (flock) for its whole
// life; it names the socket that instance listens on.
[[nodiscard]] std::filesystem::path instance_lock_path_for(const std::filesystem::path& app_data_dir);

// Held for the life of the instance: the socket it bound, the folder lock and a private folder
// made for the socket. When dropped it removes the socket file it bound, and only that one, and
// the folder it made; it releases the lock.
class SingleInstanceGuard {
 public:
  SingleInstanceGuard(std::filesystem::path path, std::uint64_t device, std::uint64_t inode, int lock_fd,
                      std::filesystem::path made_dir)
      : path_(std::move(path)), device_(device), inode_(inode), lock_fd_(lock_fd), made_dir_(std::move(made_dir)) {}
  SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
      : path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_), lock_fd_(other.lock_fd_),
        made_dir_(std::move(other.made_dir_)) {
    other.path_.clear();
    other.made_dir_.clear();
    other.lock_fd_ = -1;
  }
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
  ~SingleInstanceGuard();
  // The socket this instance listens on.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  int lock_fd_ = -1;
  std::filesystem::path made_dir_;
};

struct AcquireResult {
  enum class Outcome {
    AlreadyRunning,  // another instance of this user answered and has the request
    Guarded,         // this launch is the instance: `guard` holds the socket and the lock
    Refused,         // no guard could be had (`error` says why): the launch must not run
  };
  Outcome outcome = Outcome::Refused;
  std::optional<SingleInstanceGuard> guard;
  std::string error;
};

// Decides whether this launch becomes the instance. With `lock_path` (instance_lock_path_for the
// data folder), a launch that finds the lock held asks the holder, at the socket the lock file
// names, and never runs beside it. Only a socket of this user (not a link to one) that answers as
// an instance is taken for a running instance. When anything else holds the shared name
// (another user's file or listener, a link, a listener that is not ours) the socket goes into a
// private folder instead, with a warning: the session's XDG_RUNTIME_DIR, else the data folder
// (when its path is short enough for a socket), else a new folder with an unpredictable name in
// /tmp. A launch never runs without the guard: a bind that fails refuses the start.
[[nodiscard]] AcquireResult acquire(std::filesystem::path socket_path, qm::core::Sender<ActivationRequest> sender,
                                    const std::filesystem::path& lock_path = {},
                                    ActivationRequest request = {});

}  // namespace qm::platform
