#pragma once
// The settings file on disk: read whole, written whole through a temporary file and a rename.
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

class AppSettingsStore {
 public:
  explicit AppSettingsStore(std::filesystem::path path) : path_(std::move(path)) {}

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Reads and parses the file. A missing file is not an error (settings is nullopt); any other
  // read failure is `Read`, bad content `Parse`. Never writes.
  [[nodiscard]] Result<SettingsFileRead, SettingsStoreError> load() const;

  // Writes the settings atomically: the text goes to "{name}.{pid}.tmp" beside the file, is
  // flushed to the disk, and is renamed over the file; the directory is flushed after the
  // rename. On any failure the temporary file is removed and the old file is left untouched.
  [[nodiscard]] Result<void, SettingsStoreError> save(const AppSettings& settings) const;

  // The temporary file name a save of this path uses.
  [[nodiscard]] std::filesystem::path temporary_path() const;

 private:
  std::filesystem::path path_;
};

// The display form of a path in messages.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace qm::settings
