#include "settings/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "qm/text.h"
#include "settings/settings_json.h"

namespace qm::settings {

namespace {

// The message of a system error, as the platform words it (without the "(os error N)" tail).
std::string system_error_text(int code) { return std::generic_category().message(code); }

SettingsStoreError write_error(const std::filesystem::path& path, int code) {
  return {SettingsStoreError::Kind::Write, display_path(path), system_error_text(code)};
}

// Writes everything, retrying on EINTR and short writes.
bool write_all(int fd, const std::string& buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int fsync_retrying(int fd) {
  int rc = 0;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path AppSettingsStore::temporary_path() const {
  std::string name = path_.filename().string();
  if (name.empty() || !qm::text::is_valid_utf8(name)) name = "settings.json";
  return path_.parent_path() / (name + "." + std::to_string(::getpid()) + ".tmp");
}

Result<SettingsFileRead, SettingsStoreError> AppSettingsStore::load() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return SettingsFileRead{std::nullopt};
    return Err{SettingsStoreError{SettingsStoreError::Kind::Read, display_path(path_), system_error_text(code)}};
  }
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return Err{SettingsStoreError{SettingsStoreError::Kind::Read, display_path(path_), system_error_text(code)}};
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = read_settings_json(bytes);
  if (!parsed) {
    return Err{SettingsStoreError{SettingsStoreError::Kind::Parse, display_path(path_), parsed.error().message}};
  }
  return SettingsFileRead{std::move(parsed).value()};
}

Result<void, SettingsStoreError> AppSettingsStore::save(const AppSettings& settings) const {
  if (!path_.has_filename() || path_.filename() == "." || path_.filename() == "..") {
    return Err{SettingsStoreError{SettingsStoreError::Kind::NoParent, display_path(path_), {}}};
  }
  const std::filesystem::path parent = path_.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Err{SettingsStoreError{SettingsStoreError::Kind::Write, display_path(parent), ec.message()}};
  }

  std::string buffer = write_settings_json(settings);
  buffer += '\n';

  const std::filesystem::path temporary = temporary_path();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err{write_error(temporary, errno)};
  // The rename must never publish a file whose bytes are not yet on the disk, or a crash right
  // after it could leave an empty settings file in place of the user's.
  if (!write_all(fd, buffer) || fsync_retrying(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return Err{write_error(temporary, code)};
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return Err{write_error(temporary, code)};
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return Err{write_error(path_, code)};
  }
  // Makes the rename itself durable. The new file is already in place, so a failure here is
  // not reported: the next save flushes the directory again.
  const std::filesystem::path directory = parent.empty() ? std::filesystem::path(".") : parent;
  const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)fsync_retrying(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace qm::settings
