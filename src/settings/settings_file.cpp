#include "settings/settings_file.h"

#include <cerrno>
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
  auto read = qm::fs::read_regular_file(path_, kMaxSettingsFileBytes);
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
