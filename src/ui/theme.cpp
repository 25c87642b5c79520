/*
 * Turns theme-set JSON into named configurations and resolves a chosen one into the colours,
 * fonts, radii and Qt palette that widgets are drawn with. Documents enter through the registry,
 * which starts with two built-in themes and takes a document's themes in all together or not at
 * all. An active theme holds its own copies of one light and one dark configuration, and a mode
 * change layers the chosen copy over the registry's default colours into a flat array indexed by
 * key. Loading a set or swapping the pair leaves that array as it was, so a mode change must
 * follow before new colours show. The OKLab helpers stand apart and work on plain colours.
 */
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QString>
#include <nlohmann/json.hpp>

#include "qm/text.h"

namespace qm::ui {
namespace {

// The fallback themes' colours, in key order.
struct FallbackColor {
  const char* light;
  const char* dark;
};
// Built from the same key list as ColorKeyId and kColorKeyNames, so one index addresses the same
// key in all three.
constexpr FallbackColor kFallbackColors[] = {
#define QM_COLOR_FALLBACK(id, name, light, dark) {light, dark},
    QM_THEME_COLOR_KEYS(QM_COLOR_FALLBACK)
#undef QM_COLOR_FALLBACK
};
static_assert(std::size(kFallbackColors) == kColorKeyCount);

// Keys that, when a theme leaves them out, follow another key of the same theme rather than the
// fallback theme (so a set with a green primary also gets a green progress bar).
struct DerivedColor {
  ColorKey key;
  ColorKey source;
};
// No source here is itself a derived key. Theme::change relies on that: it looks sources up in the
// theme's own colours in a single pass, so a chain of derivations would not be followed.
constexpr DerivedColor kDerivedColors[] = {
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
  for (std::size_t i = 0; i < kColorKeyCount; ++i) {
    const FallbackColor& entry = kFallbackColors[i];
    // The parse result is dereferenced unchecked, so each colour in the key list must be in a form
    // parse_theme_color accepts.
    theme.colors.emplace_back(std::string(kColorKeyNames[i]),
                              *parse_theme_color(mode == ThemeMode::Light ? entry.light : entry.dark));
  }
  return theme;
}

using qm::text::hex_digit_value;

// Builds one configuration, stopping at the first problem. `index` serves only the error text: the
// third theme's faults start with "themes[2]".
Result<ThemeConfig, ThemeSetError> parse_theme(const nlohmann::ordered_json& node, const std::string& set_name, std::size_t index) {
  const std::string where = "themes[" + std::to_string(index) + "]";
  const auto invalid = [](std::string text) {
    return Err{ThemeSetError{ThemeSetError::Kind::InvalidTheme, std::move(text)}};
  };
  if (!node.is_object()) return invalid(where + " is not an object");
  if (!node.contains("name") || !node["name"].is_string()) return invalid(where + ".name must be a string");
  ThemeConfig theme;
  theme.name = node["name"].get<std::string>();
  theme.set_name = set_name;
  if (!node.contains("mode") || !node["mode"].is_string()) return invalid(where + ".mode must be a string");
  const auto mode = node["mode"].get<std::string>();
  // The match is exact and case-sensitive, so "Light" is rejected.
  if (mode == "light") {
    theme.mode = ThemeMode::Light;
  } else if (mode == "dark") {
    theme.mode = ThemeMode::Dark;
  } else {
    return invalid(where + ".mode must be \"light\" or \"dark\", not \"" + mode + "\"");
  }
  // Unlike the other optional fields, a value of another type is passed over here and leaves the
  // flag false.
  if (node.contains("is_default") && node["is_default"].is_boolean()) theme.is_default = node["is_default"].get<bool>();
  if (node.contains("shadow")) {
    if (!node["shadow"].is_boolean()) return invalid(where + ".shadow must be a boolean");
    theme.shadow = node["shadow"].get<bool>();
  }
  // Returns the problem, not the value: nullopt means the field was absent or well formed, and
  // only a well formed one is written to `out`.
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
  // The names are flat keys containing a dot, not nested objects. All four calls run while the
  // list is built, before the loop starts, so the first problem in this order is the one reported.
  for (auto problem : {optional_string("font.family", theme.font_family),
                       optional_string("mono_font.family", theme.mono_font_family),
                       optional_number("radius", theme.radius), optional_number("radius.lg", theme.radius_lg)}) {
    if (problem) return invalid(std::move(*problem));
  }
  if (node.contains("colors")) {
    const auto& colors = node["colors"];
    if (!colors.is_object()) return invalid(where + ".colors must be an object");
    // Every value must parse, even under a name the program does not read. Such names are kept in
    // the configuration and dropped later, in Theme::change.
    for (const auto& [key, value] : colors.items()) {
      if (!value.is_string()) return invalid(where + ".colors." + key + " must be a string");
      const auto text = value.get<std::string>();
      const auto color = parse_theme_color(text);
      if (!color) return invalid(where + ".colors." + key + ": invalid colour \"" + text + "\"");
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
  // Reached only by a value outside the enumerators.
  return "light";
}

std::optional<QColor> parse_theme_color(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  // Alpha starts opaque, and the six-digit form leaves it so.
  int channels[4] = {0, 0, 0, 255};
  // Each pass reads one pair of digits: three for 7 characters, four for 9. "#FF800040" gives 255,
  // 128, 0 and 64.
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    const int high = hex_digit_value(text[1 + i * 2]);
    const int low = hex_digit_value(text[2 + i * 2]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = high * 16 + low;
  }
  return QColor(channels[0], channels[1], channels[2], channels[3]);
}

QColor with_alpha_fraction(QColor color, double fraction) {
  // Scales the alpha already there: a colour at 0.5 with fraction 0.5 ends at 0.25.
  color.setAlphaF(static_cast<float>(color.alphaF() * fraction));
  return color;
}

namespace {

struct Oklab {
  double l, a, b;
};

// The sRGB transfer curve, a straight segment near black and a power curve above it. The mixing
// matrices hold only for linear light, so channels pass through here first.
double to_linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
double to_srgb(double channel) {
  // A negative channel takes the linear branch, so std::pow is not given a negative base, which
  // would yield NaN. The clamp then brings a mix that falls outside sRGB back into range.
  const double c = channel <= 0.0031308 ? channel * 12.92 : 1.055 * std::pow(channel, 1 / 2.4) - 0.055;
  return std::clamp(c, 0.0, 1.0);
}

// Björn Ottosson's matrices (the OKLab definition CSS uses).
Oklab oklab_of(const QColor& color) {
  const double r = to_linear(color.redF()), g = to_linear(color.greenF()), b = to_linear(color.blueF());
  // Each row of weights sums to 1, so white gives 1 in all three cone responses and comes out with
  // lightness 1 and no a or b. The cube root has to come before the second matrix.
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s, 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

QColor color_of(const Oklab& lab, double alpha) {
  // Cubing undoes the cube root in oklab_of. The matrices here are the inverses of the ones there,
  // so the two sets must be changed together.
  const double l = std::pow(lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
  const double m = std::pow(lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
  const double s = std::pow(lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
  return QColor::fromRgbF(static_cast<float>(to_srgb(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s)),
                          static_cast<float>(to_srgb(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s)),
                          static_cast<float>(to_srgb(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)),
                          static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}

}  // namespace

QColor mix_oklab(const QColor& from, const QColor& to, double fraction) {
  const Oklab a = oklab_of(from), b = oklab_of(to);
  // A fraction outside 0 to 1 is held to the nearer end. Halfway from black to white has lightness
  // 0.5, hence 0.125 in linear light and about 0.39 as an sRGB channel.
  const double t = std::clamp(fraction, 0.0, 1.0);
  return color_of({a.l + (b.l - a.l) * t, a.a + (b.a - a.a) * t, a.b + (b.b - a.b) * t},
                  from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

// The pointer refers into this configuration's list and lasts only while that list is unchanged.
// Null means that the theme does not set the key itself, which Theme::change uses to decide on
// derived colours.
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

Result<void, ThemeSetError> ThemeRegistry::load_theme_set(std::string_view json) {
  using Kind = ThemeSetError::Kind;
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(json.begin(), json.end());
  } catch (const nlohmann::ordered_json::parse_error& error) {
    return Err{ThemeSetError{Kind::InvalidJson, std::string("invalid JSON: ") + error.what()}};
  }
  if (!document.is_object()) return Err{ThemeSetError{Kind::InvalidSet, "the theme set is not a JSON object"}};
  if (!document.contains("name") || !document["name"].is_string()) {
    return Err{ThemeSetError{Kind::InvalidSet, "name must be a string"}};
  }
  if (!document.contains("themes") || !document["themes"].is_array()) {
    return Err{ThemeSetError{Kind::InvalidSet, "themes must be a list"}};
  }
  const auto set_name = document["name"].get<std::string>();
  // Themes gather here first, so an error in a later one returns before themes_ has been touched.
  std::vector<ThemeConfig> parsed;
  std::size_t index = 0;
  for (const auto& node : document["themes"]) {
    auto theme = parse_theme(node, set_name, index++);
    if (!theme) return Err{std::move(theme).error()};
    parsed.push_back(std::move(theme).value());
  }
  for (auto& theme : parsed) {
    // The search also covers themes just added from this document, so of two with the same name
    // the later one stays. A replaced theme keeps its position in the registry.
    auto existing = std::find_if(themes_.begin(), themes_.end(), [&](const ThemeConfig& t) { return t.name == theme.name; });
    if (existing != themes_.end()) {
      *existing = std::move(theme);
    } else {
      themes_.push_back(std::move(theme));
    }
  }
  return {};
}

// The pointer, like those from sorted_themes, refers into themes_. A later load_theme_set can move
// or overwrite the entry, so copy the configuration to keep it.
const ThemeConfig* ThemeRegistry::find(std::string_view name) const {
  for (const auto& theme : themes_) {
    if (theme.name == name) return &theme;
  }
  return nullptr;
}

std::vector<const ThemeConfig*> ThemeRegistry::sorted_themes() const {
  std::vector<const ThemeConfig*> sorted;
  for (const auto& theme : themes_) sorted.push_back(&theme);
  // Names that differ only in ASCII case compare equal, and the stable sort leaves them in
  // registration order.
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
  // The first match in registration order wins. Newly named themes are appended, so one flagged as
  // default comes after the entries the constructor made.
  for (const auto& theme : themes_) {
    if (theme.is_default && theme.mode == mode) return theme;
  }
  return themes_.front();  // unreachable: the constructor registers one of each mode
}

Theme::Theme(const ThemeRegistry& registry)
    : light_(registry.default_theme(ThemeMode::Light)), dark_(registry.default_theme(ThemeMode::Dark)) {
  // Fills the colour array at once, so color() has values from construction on and the revision
  // starts at 1.
  change(ThemeMode::Light, registry);
}

std::optional<ColorKey> color_key_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kColorKeyCount; ++i) {
    if (kColorKeyNames[i] == name) return ColorKey(static_cast<ColorKeyId>(i));
  }
  return std::nullopt;
}

// Replaces the stored pair only. name() reports the new theme immediately, while colours, fonts,
// radii and revision wait for the next change().
void Theme::set_pair(ThemeConfig light, ThemeConfig dark) {
  light_ = std::move(light);
  dark_ = std::move(dark);
}

// Colours are resolved in three layers, each overwriting the one before: registry defaults,
// derived keys, then the theme's own entries. A theme that sets "primary.background" but not
// "progress.bar.background" gets the default bar colour first, then its own primary over it.
void Theme::change(ThemeMode mode, const ThemeRegistry& registry) {
  mode_ = mode;
  const ThemeConfig& config = mode == ThemeMode::Light ? light_ : dark_;
  colors_ = {};
  const auto assign = [this](const ThemeConfig& from) {
    for (const auto& [name, value] : from.colors) {
      if (const auto key = color_key_from_name(name)) colors_[key->index()] = value;  // other names: unread
    }
  };
  assign(registry.default_theme(mode));
  for (const auto& [key, source] : kDerivedColors) {
    // Asks the theme's own list, not colors_, where the defaults have already filled the key. If
    // the theme lacks the source as well, the default stays.
    if (config.color(key.name()) == nullptr) {
      if (const QColor* value = config.color(source.name())) colors_[key.index()] = *value;
    }
  }
  assign(config);
  // Fonts and radii are assigned only where the theme gives them; otherwise the present value
  // stays.
  if (config.font_family) font_family = *config.font_family;
  if (config.mono_font_family) mono_font_family = *config.mono_font_family;
  if (config.radius) radius = *config.radius;
  if (config.radius_lg) radius_lg = *config.radius_lg;
  shadow = config.shadow;
  ++revision_;
}

QPalette Theme::palette() const {
  // The roles and the keys they take; the inactive group equals the active one (an unfocused
  // window keeps its colours, as the theme defines no inactive look).
  struct RoleKey {
    QPalette::ColorRole role;
    ColorKey key;
  };
  static constexpr RoleKey kRoles[] = {
      {QPalette::Window, "background"},
      {QPalette::WindowText, "foreground"},
      {QPalette::Base, "background"},
      {QPalette::AlternateBase, "muted.background"},
      {QPalette::Text, "foreground"},
      {QPalette::PlaceholderText, "muted.foreground"},
      {QPalette::Button, "secondary.background"},
      {QPalette::ButtonText, "foreground"},
      {QPalette::BrightText, "primary.foreground"},
      {QPalette::Highlight, "primary.background"},
      {QPalette::HighlightedText, "primary.foreground"},
      {QPalette::ToolTipBase, "popover.background"},
      {QPalette::ToolTipText, "popover.foreground"},
      {QPalette::Link, "link"},
      {QPalette::LinkVisited, "link"},
      {QPalette::Light, "background"},
      {QPalette::Midlight, "muted.background"},
      {QPalette::Mid, "border"},
      {QPalette::Dark, "border"},
      {QPalette::Shadow, "border"},
  };
  QPalette palette;
  // All three groups get the enabled colours first, so the disabled overrides below must come
  // after this loop. Roles without an override look the same when disabled.
  for (const auto& [role, key] : kRoles) {
    palette.setColor(QPalette::Active, role, color(key));
    palette.setColor(QPalette::Inactive, role, color(key));
    palette.setColor(QPalette::Disabled, role, color(key));
  }
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Disabled, role, disabled_text());
  }
  // Highlight goes muted together with HighlightedText above, so a disabled selection loses the
  // primary colour in both background and text.
  palette.setColor(QPalette::Disabled, QPalette::Highlight, color("muted.background"));
  palette.setColor(QPalette::Disabled, QPalette::Base, color("muted.background"));
  return palette;
}

// The two generic names return the system font as Qt reports it. Any other name sets the family on
// a default QFont, and Qt picks a substitute if that family is not installed.
QFont font_for_family(std::string_view family) {
  if (family == ".SystemUIFont") return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (family == "Menlo") return QFontDatabase::systemFont(QFontDatabase::FixedFont);
  QFont font;
  // The length is passed because a string_view need not end in a null character.
  font.setFamily(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
  return font;
}

QFont Theme::ui_font() const { return font_for_family(font_family); }
QFont Theme::mono_font() const { return font_for_family(mono_font_family); }

}  // namespace qm::ui
