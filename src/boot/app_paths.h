#pragma once
// Where the settings file and the app data directory live. Path variables are raw bytes from
// the environment: any bytes are accepted, and a variable that is present but empty counts.
#include <filesystem>
#include <optional>
#include <string>

namespace qm::boot {

// The fixed directory name under "Library/Application Support".
inline constexpr const char* kAppIdentifier = "app.quimbral.desktop-vexa";

using OptionalPath = std::optional<std::filesystem::path>;

// A path's parent by its components: trailing separators and "." components do not count, a
// bare file name has the empty relative path as its parent, and the root or the empty path has
// none.
[[nodiscard]] OptionalPath parent_of(const std::filesystem::path& path);
// Appends one component after a separator (the empty base gives the component alone).
[[nodiscard]] std::filesystem::path join(const std::filesystem::path& base, const std::string& component);

[[nodiscard]] OptionalPath default_app_data_dir_without_override(const OptionalPath& home, const OptionalPath& xdg_config_home);
[[nodiscard]] std::filesystem::path default_settings_path_from_env(const OptionalPath& settings_override,
                                                                   const OptionalPath& home,
                                                                   const OptionalPath& xdg_config_home);
[[nodiscard]] std::filesystem::path default_app_data_dir_from_env(const OptionalPath& settings_override,
                                                                  const OptionalPath& home,
                                                                  const OptionalPath& xdg_config_home);

// Raw reads of the process environment.
[[nodiscard]] OptionalPath env_path(const char* name);
// A text variable: unset or not valid UTF-8 counts as absent.
[[nodiscard]] std::optional<std::string> env_text(const char* name);

}  // namespace qm::boot
