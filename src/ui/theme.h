#pragma once
// Theme registry and the active theme. The registry holds named theme configurations read from
// theme-set JSON documents; the active theme is the one every design block reads its colours,
// fonts and radii from. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

#include "qm/result.h"
#include "ui/theme_colors.h"

namespace qm::ui {

enum class ThemeMode { Light, Dark };
[[nodiscard]] std::string_view theme_mode_name(ThemeMode mode);  // "light" / "dark"

enum class ColorKeyId : std::uint8_t {
#define QM_COLOR_ENUMERATOR(id, name, light, dark) id,
  QM_THEME_COLOR_KEYS(QM_COLOR_ENUMERATOR)
#undef QM_COLOR_ENUMERATOR
};
inline constexpr std::size_t kColorKeyCount = 0
#define QM_COLOR_COUNT(id, name, light, dark) +1
    QM_THEME_COLOR_KEYS(QM_COLOR_COUNT)
#undef QM_COLOR_COUNT
    ;
inline constexpr std::array<std::string_view, kColorKeyCount> kColorKeyNames = {
#define QM_COLOR_NAME(id, name, light, dark) std::string_view(name),
    QM_THEME_COLOR_KEYS(QM_COLOR_NAME)
#undef QM_COLOR_NAME
};

// A colour key of the theme. Written in code as its document name ("muted.foreground"): the
// constructor runs at compile time, and a name the theme does not define does not compile.
// Names read at run time (theme documents) go through color_key_from_name.
class ColorKey {
 public:
  constexpr ColorKey(ColorKeyId id) : id_(id) {}  // NOLINT: implicit on purpose
  consteval ColorKey(const char* name) : id_(id_of(name)) {}  // NOLINT: a literal key
  consteval ColorKey(std::string_view name) : id_(id_of(name)) {}  // NOLINT: a constant key

  [[nodiscard]] constexpr ColorKeyId id() const { return id_; }
  [[nodiscard]] constexpr std::size_t index() const { return static_cast<std::size_t>(id_); }
  [[nodiscard]] constexpr std::string_view name() const { return kColorKeyNames[index()]; }
  constexpr bool operator==(const ColorKey&) const = default;

 private:
  static consteval ColorKeyId id_of(std::string_view name) {
    for (std::size_t i = 0; i < kColorKeyCount; ++i) {
      if (kColorKeyNames[i] == name) return static_cast<ColorKeyId>(i);
    }
    throw "not a colour key of the theme";  // reached only at compile time: a compile error
  }
  ColorKeyId id_;
};

// A name read at run time; nullopt for a name the program does not read.
[[nodiscard]] std::optional<ColorKey> color_key_from_name(std::string_view name);

// "#RRGGBB" or "#RRGGBBAA" (alpha last). Anything else is nullopt.
[[nodiscard]] std::optional<QColor> parse_theme_color(std::string_view text);
// The colour with its alpha multiplied by `fraction`; hue, saturation and lightness unchanged.
[[nodiscard]] QColor with_alpha_fraction(QColor color, double fraction);
// `from` moved towards `to` by `fraction` (0: from, 1: to) in the OKLab space, as CSS
// color-mix(in oklab, …) mixes; alpha is mixed linearly. Unlike laying `to` over `from` at that
// alpha, it keeps the mix's perceived lightness and hue.
[[nodiscard]] QColor mix_oklab(const QColor& from, const QColor& to, double fraction);

struct ThemeConfig {
  std::string name;
  ThemeMode mode = ThemeMode::Light;
  bool is_default = false;  // the registry's own fallback themes only
  bool shadow = true;
  std::string set_name;
  std::vector<std::pair<std::string, QColor>> colors;  // in document order
  std::optional<std::string> font_family;
  std::optional<std::string> mono_font_family;
  std::optional<double> radius;
  std::optional<double> radius_lg;

  [[nodiscard]] const QColor* color(std::string_view key) const;
};

// Why a theme-set document was rejected: the text names the field ("themes[2].mode must be ...").
struct ThemeSetError {
  enum class Kind : std::uint8_t {
    InvalidJson,   // not JSON at all
    InvalidSet,    // the document's own fields
    InvalidTheme,  // one of its themes
  };
  Kind kind = Kind::InvalidSet;
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }
};

class ThemeRegistry {
 public:
  // Starts with the two fallback themes ("Default Light", "Default Dark"), which define every
  // colour key the program reads; keys a theme set leaves out are taken from them.
  ThemeRegistry();

  // Parses one theme-set document and registers its themes (a theme of an existing name is
  // replaced). Nothing is registered when the document is rejected; the error says why.
  [[nodiscard]] Result<void, ThemeSetError> load_theme_set(std::string_view json);

  [[nodiscard]] const ThemeConfig* find(std::string_view name) const;
  // Display order: default themes first, then light before dark, then by lower-cased name.
  [[nodiscard]] std::vector<const ThemeConfig*> sorted_themes() const;
  [[nodiscard]] std::vector<std::string> default_theme_names() const;
  [[nodiscard]] const ThemeConfig& default_theme(ThemeMode mode) const;

 private:
  std::vector<ThemeConfig> themes_;
};

// The active theme: a light and a dark configuration, the current mode, and the resolved colours
// of that mode's configuration (every key the program reads has a value).
class Theme {
 public:
  explicit Theme(const ThemeRegistry& registry);

  [[nodiscard]] ThemeMode mode() const { return mode_; }
  [[nodiscard]] bool is_dark() const { return mode_ == ThemeMode::Dark; }
  [[nodiscard]] const ThemeConfig& light_theme() const { return light_; }
  [[nodiscard]] const ThemeConfig& dark_theme() const { return dark_; }
  [[nodiscard]] const std::string& name() const { return mode_ == ThemeMode::Light ? light_.name : dark_.name; }

  [[nodiscard]] const QColor& color(ColorKey key) const { return colors_[key.index()]; }
  // Whether the program reads a key of this document name (every key it reads has a value).
  [[nodiscard]] bool has_color(std::string_view key) const { return color_key_from_name(key).has_value(); }

  // The theme on Qt's palette roles: what stock controls, and texts without a colour of their
  // own, are drawn with. The disabled group dims texts to the muted foreground.
  [[nodiscard]] QPalette palette() const;
  // What every disabled text is drawn in, whatever colour it has while enabled.
  [[nodiscard]] const QColor& disabled_text() const { return color("muted.foreground"); }

  void set_pair(ThemeConfig light, ThemeConfig dark);
  // Applies the configuration of the given mode's theme over the registry's fallback colours.
  void change(ThemeMode mode, const ThemeRegistry& registry);

  // Bumped by every change; views may compare it to skip a restyle.
  [[nodiscard]] std::uint64_t revision() const { return revision_; }

  // Presentation values. Family names are the theme's; the *_font() calls map the generic names
  // ".SystemUIFont" and "Menlo" to the system's UI and monospace fonts.
  std::string font_family = ".SystemUIFont";
  std::string mono_font_family = "Menlo";
  double radius = 6;
  double radius_lg = 8;
  bool list_active_highlight = true;
  bool shadow = true;

  [[nodiscard]] QFont ui_font() const;
  [[nodiscard]] QFont mono_font() const;

 private:
  ThemeMode mode_ = ThemeMode::Light;
  ThemeConfig light_;
  ThemeConfig dark_;
  std::array<QColor, kColorKeyCount> colors_{};
  std::uint64_t revision_ = 0;
};

// Maps a theme's font family name to an installed family: ".SystemUIFont" is the system UI font,
// "Menlo" the system monospace font; any other name is taken as it is.
[[nodiscard]] QFont font_for_family(std::string_view family);

// What the design blocks are given: the registry, the active theme and the root font size of the
// window being drawn (1 rem). Must outlive every widget built from it.
struct UiContext {
  UiContext() = default;
  UiContext(const UiContext&) = delete;  // widgets hold references to it
  UiContext& operator=(const UiContext&) = delete;

  ThemeRegistry registry;
  Theme theme{registry};
  double root_font_px = 16;  // the main window sets 14 on every render

  [[nodiscard]] double rem(double value) const { return value * root_font_px; }
  // Destroyed with the context: the application style and painted blocks hold it through a
  // QPointer and stop reading the theme once it is gone.
  [[nodiscard]] const QObject* lifetime() const { return &lifetime_; }

 private:
  QObject lifetime_;
};

}  // namespace qm::ui
