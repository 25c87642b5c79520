#include "boot/app_paths.h"

#include <cstdlib>
#include <vector>

#include "qm/text.h"

namespace qm::boot {

OptionalPath parent_of(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  const bool absolute = !raw.empty() && raw.front() == '/';
  std::vector<std::string> components;
  std::size_t start = 0;
  bool leading = true;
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
  if (base.empty()) return std::filesystem::path(component);
  std::string out = base.native();
  if (out.back() != '/') out += '/';
  out += component;
  return std::filesystem::path(out);
}

OptionalPath default_app_data_dir_without_override(const OptionalPath& home, const OptionalPath& xdg_config_home) {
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
    if (auto parent = parent_of(*settings_override)) return *parent;
    return std::filesystem::path(".");
  }
  if (auto dir = default_app_data_dir_without_override(home, xdg_config_home)) return *dir;
  return std::filesystem::path(".");
}

OptionalPath env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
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
