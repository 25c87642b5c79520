#include "settings/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "qm/atomic_file.h"
#include "qm/read_file.h"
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

// Users of dotfile managers (GNU Stow, chezmoi in link mode, Home Manager) keep settings.json as
// a link into a folder of their own. Such a link is followed: the folder that holds it is the
// user's (0700), so only the user or root could have made it, and reading a regular file through
// it is as safe as reading the file. A link owned by anyone else is refused, for reading and for
// writing. Writes go to the file at the end of the links, renamed over that file, so the link the
// user made stays; replacing it with a plain file would quietly cut the settings off from the
// user's dotfiles. Where that file cannot be written (a read-only store), the save fails and says
// so rather than replace the link.
struct SettingsFileTarget {
  std::filesystem::path file;        // the file the bytes are read from and written to
  std::optional<std::string> refused;  // why the name cannot be used, when it cannot
};

SettingsFileTarget resolve_links(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit on a chain of links
  std::filesystem::path at = path;
  for (int followed = 0;; ++followed) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {at, std::nullopt};
    if (followed == kMaxLinks) return {at, system_error_text(ELOOP)};
    if (info.st_uid != ::getuid()) return {at, "a link made by another user"};
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return {at, ec.message()};
    at = next.is_absolute() ? next : (at.parent_path() / next).lexically_normal();
  }
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return path.string(); }

std::string AppSettingsStore::temporary_stem() const {
  std::string name = path_.filename().string();
  if (name.empty() || !qm::text::is_valid_utf8(name)) name = "settings.json";
  return name;
}

Result<SettingsFileRead, SettingsStoreError> AppSettingsStore::load() const {
  // Whatever stands at the name is refused unless it is a regular file of at most 1 MiB: a FIFO
  // would hold start-up, a device (/dev/zero) would be read for ever.
  const SettingsFileTarget target = resolve_links(path_);
  if (target.refused) return Err{SettingsStoreError{SettingsStoreError::Kind::Read, display_path(path_), *target.refused}};
  auto read = qm::fs::read_regular_file(target.file, kMaxSettingsFileBytes, qm::fs::LastLink::Refuse);
  if (!read) {
    const int code = read.error();
    if (code == ENOENT) return SettingsFileRead{std::nullopt};
    std::string cause = code == EINVAL  ? std::string("not a regular file")
                        : code == EFBIG ? std::string(kTooLargeText)
                                        : system_error_text(code);
    return Err{SettingsStoreError{SettingsStoreError::Kind::Read, display_path(path_), std::move(cause)}};
  }
  const std::string& bytes = *read;
  auto parsed = read_settings_json(bytes);
  if (!parsed) {
    return Err{SettingsStoreError{SettingsStoreError::Kind::Parse, display_path(path_), parsed.error().message}};
  }
  return SettingsFileRead{std::move(parsed).value()};
}

Result<void, SettingsStoreError> AppSettingsStore::save(const AppSettings& settings) const {
  return write(settings, true);
}

Result<void, SettingsStoreError> AppSettingsStore::save_defaults(const AppSettings& settings) const {
  return write(settings, false);
}

Result<void, SettingsStoreError> AppSettingsStore::write(const AppSettings& settings, bool flush_folder) const {
  if (!path_.has_filename() || path_.filename() == "." || path_.filename() == "..") {
    return Err{SettingsStoreError{SettingsStoreError::Kind::NoParent, display_path(path_), {}}};
  }
  const SettingsFileTarget target = resolve_links(path_);
  if (target.refused) return Err{SettingsStoreError{SettingsStoreError::Kind::Write, display_path(path_), *target.refused}};
  const std::filesystem::path parent = target.file.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Err{SettingsStoreError{SettingsStoreError::Kind::Write, display_path(parent), ec.message()}};
  }

  std::string buffer = write_settings_json(settings);
  buffer += '\n';

  qm::fs::AtomicWriteOptions options;
  options.temporary_stem = temporary_stem();
  options.flush_folder = flush_folder;
  if (auto written = qm::fs::write_file_atomically(target.file, buffer, options); !written) {
    const auto& error = written.error();
    return Err{write_error(error.path, error.code)};
  }
  return {};
}

}  // namespace qm::settings
