#pragma once
// The settings file on disk: read whole, written whole through a temporary file and a rename.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "qm/result.h"
#include "settings/settings.h"

namespace qm::settings {

// What reading the file gave: the record (not yet normalised), or that there is no file.
struct SettingsFileRead {
  std::optional<AppSettings> settings;  // nullopt: the file does not exist
};

// No settings file of this program comes near this size; a bigger one is refused unread.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 1024 * 1024;

class AppSettingsStore {
 public:
  explicit AppSettingsStore(std::filesystem::path path) : path_(std::move(path)) {}

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Reads and parses the file. A missing file is not an error (settings is nullopt); any other
  // read failure is `Read`, bad content `Parse`. Never writes. Anything but a regular file (a
  // FIFO, a device) and a file over kMaxSettingsFileBytes are `Read` errors; the open never waits.
  // A link the user made is followed (dotfile managers keep config files as links); a link of
  // another owner is a `Read` error.
  [[nodiscard]] Result<SettingsFileRead, SettingsStoreError> load() const;

  // Writes the settings atomically: the text goes to a new temporary file beside this one,
  // "{stem}.{pid}.{six random characters}.tmp", is flushed to the disk and renamed over the file;
  // the directory is flushed after the rename. On any failure the temporary file is removed and
  // the old file is left untouched. A failure to create or write the temporary names it; a failed
  // rename names the settings file. Through a link the user made, the file at the end of the
  // links is replaced (the temporary goes beside it) and the link stays as it is.
  [[nodiscard]] Result<void, SettingsStoreError> save(const AppSettings& settings) const;
  // The same for a first start's defaults, where no file stood at the path: the directory is not
  // flushed. Should a power cut lose the rename, the next start finds no file and writes the same
  // defaults again; the text itself is flushed before the rename, so the file is never there
  // empty.
  [[nodiscard]] Result<void, SettingsStoreError> save_defaults(const AppSettings& settings) const;

  // The start of the temporary file's name: the file's name, or "settings.json" when that is
  // missing or not valid UTF-8.
  [[nodiscard]] std::string temporary_stem() const;

 private:
  [[nodiscard]] Result<void, SettingsStoreError> write(const AppSettings& settings, bool flush_folder) const;

  std::filesystem::path path_;
};

// The display form of a path in messages.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace qm::settings
