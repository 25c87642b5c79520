#include "ui/theme.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QString>
#include <nlohmann/json.hpp>

#include "qm/text.h"

namespace qm::ui {
namespace {

// The fallback themes' colours: every key the program reads, so that a theme set may list only
// the keys it cares about. Neutral greys with a blue primary.
struct FallbackColor {
  const char* key;
  const char* light;
  const char* dark;
};
constexpr FallbackColor kFallbackColors[] = {
    {"background", "#FFFFFF", "#0A0A0A"},
    {"foreground", "#0A0A0A", "#FAFAFA"},
    {"border", "#E5E5E5", "#262626"},
    {"input.border", "#E5E5E5", "#262626"},
    {"ring", "#2563EB", "#3B82F6"},
    {"caret", "#0A0A0A", "#FAFAFA"},
    {"accent.background", "#F5F5F5", "#171717"},
    {"accent.foreground", "#171717", "#FAFAFA"},
    {"muted.background", "#F5F5F5", "#262626"},
    {"muted.foreground", "#737373", "#A3A3A3"},
    {"sidebar.background", "#FAFAFA", "#0A0A0A"},
    {"sidebar.border", "#E5E5E5", "#262626"},
    {"sidebar.foreground", "#0A0A0A", "#FAFAFA"},
    {"sidebar.primary.background", "#2563EB", "#3B82F6"},
    {"sidebar.primary.foreground", "#FFFFFF", "#FFFFFF"},
    {"sidebar.accent.background", "#F5F5F5", "#171717"},
    {"sidebar.accent.foreground", "#171717", "#FAFAFA"},
    {"popover.background", "#FFFFFF", "#0A0A0A"},
    {"popover.foreground", "#0A0A0A", "#FAFAFA"},
    {"title_bar.background", "#FAFAFA", "#0A0A0A"},
    {"title_bar.border", "#E5E5E5", "#262626"},
    {"primary.background", "#2563EB", "#3B82F6"},
    {"primary.foreground", "#FFFFFF", "#FFFFFF"},
    {"primary.hover.background", "#1D4ED8", "#2563EB"},
    {"primary.active.background", "#1E40AF", "#1D4ED8"},
    {"secondary.background", "#F5F5F5", "#262626"},
    {"secondary.foreground", "#171717", "#FAFAFA"},
    {"secondary.hover.background", "#E5E5E5", "#404040"},
    {"secondary.active.background", "#D4D4D4", "#525252"},
    {"danger.background", "#DC2626", "#EF4444"},
    {"danger.foreground", "#FFFFFF", "#FFFFFF"},
    {"danger.hover.background", "#B91C1C", "#DC2626"},
    {"danger.active.background", "#991B1B", "#B91C1C"},
    {"success.background", "#16A34A", "#22C55E"},
    {"success.foreground", "#FFFFFF", "#0A0A0A"},
    {"success.hover.background", "#15803D", "#16A34A"},
    {"success.active.background", "#166534", "#15803D"},
    {"warning.background", "#D97706", "#F59E0B"},
    {"warning.foreground", "#FFFFFF", "#0A0A0A"},
    {"warning.hover.background", "#B45309", "#D97706"},
    {"warning.active.background", "#92400E", "#B45309"},
    {"info.background", "#0284C7", "#0EA5E9"},
    {"info.foreground", "#FFFFFF", "#FFFFFF"},
    {"link", "#2563EB", "#60A5FA"},
    {"list.background", "#FFFFFF", "#0A0A0A"},
    {"list.hover.background", "#F5F5F5", "#171717"},
    {"list.active.background", "#2563EB1F", "#3B82F626"},
    {"list.active.border", "#2563EB", "#3B82F6"},
    {"selection.background", "#2563EB40", "#3B82F64D"},
    {"scrollbar.background", "#00000000", "#00000000"},
    {"scrollbar.thumb.background", "#D4D4D4", "#404040"},
    {"switch.background", "#D4D4D4", "#404040"},
    {"switch.thumb.background", "#FFFFFF", "#FAFAFA"},
    {"tab_bar.segmented.background", "#F5F5F5", "#171717"},
    {"tab.active.background", "#FFFFFF", "#262626"},
    {"tab.foreground", "#737373", "#A3A3A3"},
    {"tab.active.foreground", "#0A0A0A", "#FAFAFA"},
    {"skeleton.background", "#F5F5F5", "#262626"},
    {"group_box.background", "#FAFAFA", "#111111"},
    {"progress.bar.background", "#2563EB", "#3B82F6"},
    {"base.red", "#DC2626", "#F87171"},
    {"base.green", "#16A34A", "#4ADE80"},
    {"base.yellow", "#CA8A04", "#FACC15"},
    {"base.blue", "#2563EB", "#60A5FA"},
    {"base.cyan", "#0891B2", "#22D3EE"},
    {"base.magenta", "#C026D3", "#E879F9"},
};

// Keys that, when a theme leaves them out, follow another key of the same theme rather than the
// fallback theme (so a set with a green primary also gets a green progress bar).
constexpr std::pair<const char*, const char*> kDerivedColors[] = {
    {"input.border", "border"},
    {"progress.bar.background", "primary.background"},
    {"sidebar.primary.background", "primary.background"},
    {"sidebar.primary.foreground", "primary.foreground"},
    {"sidebar.accent.background", "accent.background"},
    {"sidebar.accent.foreground", "accent.foreground"},
    {"list.background", "background"},
};

ThemeConfig fallback_theme(ThemeMode mode) {
  ThemeConfig theme;
  theme.name = mode == ThemeMode::Light ? "Default Light" : "Default Dark";
  theme.mode = mode;
  theme.is_default = true;
  theme.set_name = "Default";
  for (const auto& entry : kFallbackColors) {
    theme.colors.emplace_back(entry.key, *parse_theme_color(mode == ThemeMode::Light ? entry.light : entry.dark));
  }
  return theme;
}

using qm::text::hex_digit_value;

Result<ThemeConfig, std::string> parse_theme(const nlohmann::ordered_json& node, const std::string& set_name, std::size_t index) {
  const std::string where = "themes[" + std::to_string(index) + "]";
  if (!node.is_object()) return Err{where + " is not an object"};
  if (!node.contains("name") || !node["name"].is_string()) return Err{where + ".name must be a string"};
  ThemeConfig theme;
  theme.name = node["name"].get<std::string>();
  theme.set_name = set_name;
  if (!node.contains("mode") || !node["mode"].is_string()) return Err{where + ".mode must be a string"};
  const auto mode = node["mode"].get<std::string>();
  if (mode == "light") {
    theme.mode = ThemeMode::Light;
  } else if (mode == "dark") {
    theme.mode = ThemeMode::Dark;
  } else {
    return Err{where + ".mode must be \"light\" or \"dark\", not \"" + mode + "\""};
  }
  if (node.contains("is_default") && node["is_default"].is_boolean()) theme.is_default = node["is_default"].get<bool>();
  if (node.contains("shadow")) {
    if (!node["shadow"].is_boolean()) return Err{where + ".shadow must be a boolean"};
    theme.shadow = node["shadow"].get<bool>();
  }
  const auto optional_string = [&](const char* key, std::optional<std::string>& out) -> std::optional<std::string> {
    if (!node.contains(key)) return std::nullopt;
    if (!node[key].is_string()) return where + "." + key + " must be a string";
    out = node[key].get<std::string>();
    return std::nullopt;
  };
  const auto optional_number = [&](const char* key, std::optional<double>& out) -> std::optional<std::string> {
    if (!node.contains(key)) return std::nullopt;
    if (!node[key].is_number()) return where + "." + key + " must be a number";
    out = node[key].get<double>();
    return std::nullopt;
  };
  for (auto problem : {optional_string("font.family", theme.font_family),
                       optional_string("mono_font.family", theme.mono_font_family),
                       optional_number("radius", theme.radius), optional_number("radius.lg", theme.radius_lg)}) {
    if (problem) return Err{*problem};
  }
  if (node.contains("colors")) {
    const auto& colors = node["colors"];
    if (!colors.is_object()) return Err{where + ".colors must be an object"};
    for (const auto& [key, value] : colors.items()) {
      if (!value.is_string()) return Err{where + ".colors." + key + " must be a string"};
      const auto text = value.get<std::string>();
      const auto color = parse_theme_color(text);
      if (!color) return Err{where + ".colors." + key + ": invalid colour \"" + text + "\""};
      theme.colors.emplace_back(key, *color);
    }
  }
  return theme;
}

}  // namespace

std::string_view theme_mode_name(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::Light: return "light";
    case ThemeMode::Dark: return "dark";
  }
  return "light";
}

std::optional<QColor> parse_theme_color(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  int channels[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    const int high = hex_digit_value(text[1 + i * 2]);
    const int low = hex_digit_value(text[2 + i * 2]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = high * 16 + low;
  }
  return QColor(channels[0], channels[1], channels[2], channels[3]);
}

QColor with_alpha_fraction(QColor color, double fraction) {
  color.setAlphaF(static_cast<float>(color.alphaF() * fraction));
  return color;
}

const QColor* ThemeConfig::color(std::string_view key) const {
  for (const auto& [name, value] : colors) {
    if (name == key) return &value;
  }
  return nullptr;
}

ThemeRegistry::ThemeRegistry() {
  themes_.push_back(fallback_theme(ThemeMode::Light));
  themes_.push_back(fallback_theme(ThemeMode::Dark));
}

Result<void, std::string> ThemeRegistry::load_theme_set(std::string_view json) {
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(json.begin(), json.end());
  } catch (const nlohmann::ordered_json::parse_error& error) {
    return Err{std::string("invalid JSON: ") + error.what()};
  }
  if (!document.is_object()) return Err{std::string("the theme set is not a JSON object")};
  if (!document.contains("name") || !document["name"].is_string()) return Err{std::string("name must be a string")};
  if (!document.contains("themes") || !document["themes"].is_array()) return Err{std::string("themes must be a list")};
  const auto set_name = document["name"].get<std::string>();
  std::vector<ThemeConfig> parsed;
  std::size_t index = 0;
  for (const auto& node : document["themes"]) {
    auto theme = parse_theme(node, set_name, index++);
    if (!theme) return Err{std::move(theme).error()};
    parsed.push_back(std::move(theme).value());
  }
  for (auto& theme : parsed) {
    auto existing = std::find_if(themes_.begin(), themes_.end(), [&](const ThemeConfig& t) { return t.name == theme.name; });
    if (existing != themes_.end()) {
      *existing = std::move(theme);
    } else {
      themes_.push_back(std::move(theme));
    }
  }
  return {};
}

const ThemeConfig* ThemeRegistry::find(std::string_view name) const {
  for (const auto& theme : themes_) {
    if (theme.name == name) return &theme;
  }
  return nullptr;
}

std::vector<const ThemeConfig*> ThemeRegistry::sorted_themes() const {
  std::vector<const ThemeConfig*> sorted;
  for (const auto& theme : themes_) sorted.push_back(&theme);
  std::stable_sort(sorted.begin(), sorted.end(), [](const ThemeConfig* a, const ThemeConfig* b) {
    if (a->is_default != b->is_default) return a->is_default;
    if (a->mode != b->mode) return a->mode == ThemeMode::Light;
    return qm::text::ascii_lowercase(a->name) < qm::text::ascii_lowercase(b->name);
  });
  return sorted;
}

std::vector<std::string> ThemeRegistry::default_theme_names() const {
  std::vector<std::string> names;
  for (const auto& theme : themes_) {
    if (theme.is_default) names.push_back(theme.name);
  }
  return names;
}

const ThemeConfig& ThemeRegistry::default_theme(ThemeMode mode) const {
  for (const auto& theme : themes_) {
    if (theme.is_default && theme.mode == mode) return theme;
  }
  return themes_.front();  // unreachable: the constructor registers one of each mode
}

Theme::Theme(const ThemeRegistry& registry)
    : light_(registry.default_theme(ThemeMode::Light)), dark_(registry.default_theme(ThemeMode::Dark)) {
  change(ThemeMode::Light, registry);
}

QColor Theme::color(std::string_view key) const {
  const auto found = colors_.find(key);
  return found == colors_.end() ? QColor(0, 0, 0, 0) : found->second;
}

bool Theme::has_color(std::string_view key) const { return colors_.find(key) != colors_.end(); }

void Theme::set_pair(ThemeConfig light, ThemeConfig dark) {
  light_ = std::move(light);
  dark_ = std::move(dark);
}

void Theme::change(ThemeMode mode, const ThemeRegistry& registry) {
  mode_ = mode;
  const ThemeConfig& config = mode == ThemeMode::Light ? light_ : dark_;
  colors_.clear();
  for (const auto& [key, value] : registry.default_theme(mode).colors) colors_[key] = value;
  for (const auto& [key, source] : kDerivedColors) {
    if (config.color(key) == nullptr) {
      if (const QColor* value = config.color(source)) colors_[key] = *value;
    }
  }
  for (const auto& [key, value] : config.colors) colors_[key] = value;
  if (config.font_family) font_family = *config.font_family;
  if (config.mono_font_family) mono_font_family = *config.mono_font_family;
  if (config.radius) radius = *config.radius;
  if (config.radius_lg) radius_lg = *config.radius_lg;
  shadow = config.shadow;
  ++revision_;
}

QFont font_for_family(std::string_view family) {
  if (family == ".SystemUIFont") return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (family == "Menlo") return QFontDatabase::systemFont(QFontDatabase::FixedFont);
  QFont font;
  font.setFamily(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
  return font;
}

QFont Theme::ui_font() const { return font_for_family(font_family); }
QFont Theme::mono_font() const { return font_for_family(mono_font_family); }

}  // namespace qm::ui
