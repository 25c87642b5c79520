#pragma once
// One instance per app data directory: a Unix socket in /tmp named after a hash of the
// directory. A connection is the whole message ("bring your window forward").
#include <filesystem>
#include <optional>
#include <string>

#include "core/channel.h"

namespace qm::platform {

struct ActivationRequest {};

// 16 lower-case hex digits of SipHash-1-3 (zero key) over the path's components.
[[nodiscard]] std::uint64_t app_data_dir_hash(const std::filesystem::path& app_data_dir);
[[nodiscard]] std::filesystem::path socket_path_for(const std::filesystem::path& app_data_dir);

// Removes the socket file when dropped (errors ignored).
class SingleInstanceGuard {
 public:
  explicit SingleInstanceGuard(std::filesystem::path path) : path_(std::move(path)) {}
  SingleInstanceGuard(SingleInstanceGuard&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Nothing when another instance of this user answered (it has been pinged); otherwise a guard,
// with a listener thread sending one ActivationRequest per accepted connection when the bind
// worked. A socket owned by another user is never taken for a running instance.
[[nodiscard]] std::optional<SingleInstanceGuard> acquire(std::filesystem::path socket_path,
                                                         qm::core::Sender<ActivationRequest> sender);

}  // namespace qm::platform
