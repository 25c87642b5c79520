#pragma once
// One instance per app data directory: a Unix socket in /tmp named after a hash of the
// directory. A connection is the whole message ("bring your window forward"); the instance
// answers it with a fixed line, so a launch knows it reached Quimbral and not some other listener.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/channel.h"

namespace qm::platform {

struct ActivationRequest {};

// 16 lower-case hex digits of SipHash-1-3 (zero key) over the path's components.
[[nodiscard]] std::uint64_t app_data_dir_hash(const std::filesystem::path& app_data_dir);
[[nodiscard]] std::filesystem::path socket_path_for(const std::filesystem::path& app_data_dir);

// Held for the life of the instance. When dropped it removes the socket file it bound, and only
// that one: a launch that ran unguarded (its bind failed) leaves whatever is at the path alone,
// since that may be another user's socket.
class SingleInstanceGuard {
 public:
  // An instance that runs without a socket of its own.
  explicit SingleInstanceGuard(std::filesystem::path path) : path_(std::move(path)) {}
  // The socket this instance bound at `path`, named by its device and inode.
  SingleInstanceGuard(std::filesystem::path path, std::uint64_t device, std::uint64_t inode)
      : path_(std::move(path)), bound_(true), device_(device), inode_(inode) {}
  SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
      : path_(std::move(other.path_)), bound_(other.bound_), device_(other.device_), inode_(other.inode_) {
    other.path_.clear();
    other.bound_ = false;
  }
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // False when the launch runs without the guard (the bind failed).
  [[nodiscard]] bool bound() const { return bound_; }

 private:
  std::filesystem::path path_;
  bool bound_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// Nothing when another instance of this user answered (it has been pinged); otherwise a guard,
// with a listener thread sending one ActivationRequest per accepted connection when the bind
// worked. Only a socket of this user (not a link to one) that answers as an instance is taken
// for a running instance. When anything else holds the path (another user's file or listener, a
// link, a listener that is not ours) the socket goes into a private folder instead, the session's
// XDG_RUNTIME_DIR or an owner-only "/tmp/quimbral-vexa-{uid}", with a warning; the guard's path()
// then names that socket.
[[nodiscard]] std::optional<SingleInstanceGuard> acquire(std::filesystem::path socket_path,
                                                         qm::core::Sender<ActivationRequest> sender);

}  // namespace qm::platform
