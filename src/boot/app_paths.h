#pragma once
// Where the settings file and the app data directory live. Path variables are raw bytes from
// the environment: any bytes are accepted, and a variable that is present but empty counts.
#include <filesystem>
#include <functional>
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

// Where each kind of file lives. One folder holds everything when the settings-path override is
// set (its folder) or when the folder of earlier versions already exists (it stays in use
// unchanged); otherwise the XDG base folders split them.
struct AppFolders {
  std::filesystem::path settings_path;
  std::filesystem::path app_data_dir;  // the packs, the history, the validation record, the instance lock
  std::filesystem::path log_dir;
  std::optional<std::filesystem::path> catalog_cache_dir;  // nothing: "catalog-cache" in the packs folder
  std::optional<std::filesystem::path> history_dir;        // nothing: "history" beside the settings file
  bool xdg = false;
};

struct FolderVars {
  OptionalPath settings_override, home, xdg_config_home, xdg_data_home, xdg_state_home, xdg_cache_home;
};

// `is_directory` tells whether the earlier versions' folder exists (the filesystem, or a test's
// table). An XDG variable counts only when it is an absolute path, as the XDG base-directory rules
// say; an unset one takes its default under HOME. Without an absolute base for all four, the
// single folder of the rules above is used.
[[nodiscard]] AppFolders app_folders(const FolderVars& vars,
                                     const std::function<bool(const std::filesystem::path&)>& is_directory);
[[nodiscard]] FolderVars folder_vars_from_process_env();
[[nodiscard]] bool is_existing_directory(const std::filesystem::path& path);

// Raw reads of the process environment.
[[nodiscard]] OptionalPath env_path(const char* name);
// A text variable: unset or not valid UTF-8 counts as absent.
[[nodiscard]] std::optional<std::string> env_text(const char* name);

}  // namespace qm::boot
