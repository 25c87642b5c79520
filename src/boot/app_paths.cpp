/*
 * Turns environment variables into the places where settings, data, logs, cache and history live.
 * `app_folders` first fills in a single-folder layout, then either returns it or overwrites it
 * with separate XDG folders once four absolute bases are known. The path helpers work on text
 * alone, and the layout choice asks about the disk only through its `is_directory` callback.
 */
#include "boot/app_paths.h"

#include <cstdlib>
#include <vector>

#include "qm/text.h"

namespace qm::boot {

// Works on the raw bytes, so the path need not exist and symlinks are not resolved. "/a/b/" gives
// "/a", "/a" gives "/", "a" gives the empty path and "./a" gives "."; ".." is kept as an ordinary
// name.
OptionalPath parent_of(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  const bool absolute = !raw.empty() && raw.front() == '/';
  std::vector<std::string> components;
  std::size_t start = 0;
  bool leading = true;
  // The bound is inclusive: an empty path or a trailing '/' takes one more pass with an empty
  // part, which is skipped. The last pass sets `start` to size + 1 and ends the loop.
  while (start <= raw.size()) {
    std::size_t slash = raw.find('/', start);
    if (slash == std::string::npos) slash = raw.size();
    std::string part = raw.substr(start, slash - start);
    // "." counts only at the very start of a relative path.
    if (!part.empty() && !(part == "." && !(leading && !absolute))) components.push_back(part);
    if (!part.empty()) leading = false;
    start = slash + 1;
  }
  if (components.empty()) return std::nullopt;  // "", "/", "//"
  if (components.size() == 1 && components.front() == ".") return std::nullopt;
  components.pop_back();
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) out += '/';
    out += components[i];
  }
  return std::filesystem::path(out);
}

std::filesystem::path join(const std::filesystem::path& base, const std::string& component) {
  // Returning here also keeps `back()` below off an empty string.
  if (base.empty()) return std::filesystem::path(component);
  std::string out = base.native();
  if (out.back() != '/') out += '/';
  out += component;
  return std::filesystem::path(out);
}

OptionalPath default_app_data_dir_without_override(const OptionalPath& home, const OptionalPath& xdg_config_home) {
  // HOME wins over XDG_CONFIG_HOME, even when it is empty: the result is then a relative path
  // starting at "Library".
  if (home) return join(join(join(*home, "Library"), "Application Support"), kAppIdentifier);
  if (xdg_config_home) return join(*xdg_config_home, "quimbral-desktop-vexa");
  return std::nullopt;
}

std::filesystem::path default_settings_path_from_env(const OptionalPath& settings_override, const OptionalPath& home,
                                                     const OptionalPath& xdg_config_home) {
  if (settings_override) return *settings_override;
  if (auto dir = default_app_data_dir_without_override(home, xdg_config_home)) return join(*dir, "settings.json");
  return std::filesystem::path("quimbral-desktop-vexa-settings.json");
}

std::filesystem::path default_app_data_dir_from_env(const OptionalPath& settings_override, const OptionalPath& home,
                                                    const OptionalPath& xdg_config_home) {
  if (settings_override) {
    // A bare "settings.json" yields the empty path, returned as it is; "." is used only when there
    // is no parent, as for "/".
    if (auto parent = parent_of(*settings_override)) return *parent;
    return std::filesystem::path(".");
  }
  if (auto dir = default_app_data_dir_without_override(home, xdg_config_home)) return *dir;
  return std::filesystem::path(".");
}

namespace {
OptionalPath xdg_base(const OptionalPath& variable, const OptionalPath& home, const char* below_home) {
  if (variable && variable->is_absolute()) return variable;
  if (home && home->is_absolute()) return join(*home, below_home);
  return std::nullopt;
}
}  // namespace

AppFolders app_folders(const FolderVars& vars, const std::function<bool(const std::filesystem::path&)>& is_directory) {
  AppFolders folders;
  folders.settings_path = default_settings_path_from_env(vars.settings_override, vars.home, vars.xdg_config_home);
  folders.app_data_dir = default_app_data_dir_from_env(vars.settings_override, vars.home, vars.xdg_config_home);
  folders.log_dir = join(folders.app_data_dir, "logs");
  if (vars.settings_override) return folders;
  // With no override, `earlier` is the folder `app_data_dir` already holds, so the layout can be
  // returned unchanged.
  if (const auto earlier = default_app_data_dir_without_override(vars.home, vars.xdg_config_home);
      earlier && is_directory(*earlier)) {
    return folders;
  }
  const OptionalPath config = xdg_base(vars.xdg_config_home, vars.home, ".config");
  const OptionalPath data = xdg_base(vars.xdg_data_home, vars.home, ".local/share");
  const OptionalPath state = xdg_base(vars.xdg_state_home, vars.home, ".local/state");
  const OptionalPath cache = xdg_base(vars.xdg_cache_home, vars.home, ".cache");
  // Nothing in `folders` has been overwritten yet, so one missing base leaves the single-folder
  // layout whole, with `xdg` false.
  if (!config || !data || !state || !cache) return folders;
  folders.xdg = true;
  folders.settings_path = join(join(*config, "quimbral"), "settings.json");
  folders.app_data_dir = join(*data, "quimbral");
  folders.log_dir = join(join(*state, "quimbral"), "logs");
  folders.catalog_cache_dir = join(join(*cache, "quimbral"), "catalog-cache");
  folders.history_dir = join(folders.app_data_dir, "history");
  return folders;
}

bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing.
  return std::filesystem::is_directory(path, ec);
}

FolderVars folder_vars_from_process_env() {
  return {env_path("QUIMBRAL_VEXA_SETTINGS_PATH"), env_path("HOME"),          env_path("XDG_CONFIG_HOME"),
          env_path("XDG_DATA_HOME"),               env_path("XDG_STATE_HOME"), env_path("XDG_CACHE_HOME")};
}

OptionalPath env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // Copies the value, because a later change to the environment may invalidate getenv's pointer.
  return std::filesystem::path(std::string(value));
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!qm::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace qm::boot
