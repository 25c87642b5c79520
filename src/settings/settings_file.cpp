#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "qm/atomic_file.h"
#include "qm/text.h"
#include "settings/settings_json.h"

namespace qm::settings {

namespace {

// The message of a system error, as the platform words it (without the "(os error N)" tail).
std::string system_error_text(int code) { return std::generic_category().message(code); }

constexpr const char* kTooLargeText = "file is larger than 1 MiB";

SettingsStoreError write_error(const std::filesystem::path& path, int code) {
  return {SettingsStoreError::Kind::Write, display_path(path), system_error_text(code)};
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return path.string(); }

std::string AppSettingsStore::temporary_stem() const {
  std::string name = path_.filename().string();
  if (name.empty() || !qm::text::is_valid_utf8(name)) name = "settings.json";
  return name;
}

Result<SettingsFileRead, SettingsStoreError> AppSettingsStore::load() const {
  // Non-blocking, so that a FIFO put in the file's place cannot hold start-up at the open.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return SettingsFileRead{std::nullopt};
    return Err{SettingsStoreError{SettingsStoreError::Kind::Read, display_path(path_), system_error_text(code)}};
  }
  const auto read_error = [&](std::string cause) {
    ::close(fd);
    return Err{SettingsStoreError{SettingsStoreError::Kind::Read, display_path(path_), std::move(cause)}};
  };
  struct stat info{};
  if (::fstat(fd, &info) != 0) return read_error(system_error_text(errno));
  // A device (/dev/zero) or a FIFO would be read for ever or not at all.
  if (S_ISDIR(info.st_mode)) return read_error(system_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return read_error("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) return read_error(kTooLargeText);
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
    // The file may grow while it is read.
    if (bytes.size() > kMaxSettingsFileBytes) return read_error(kTooLargeText);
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

  qm::fs::AtomicWriteOptions options;
  options.temporary_stem = temporary_stem();
  if (auto written = qm::fs::write_file_atomically(path_, buffer, options); !written) {
    const auto& error = written.error();
    return Err{write_error(error.path, error.code)};
  }
  return {};
}

}  // namespace qm::settings
