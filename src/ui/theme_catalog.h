#pragma once
// The program's layer over the theme registry: registers the built-in theme sets, resolves the
// saved light and dark theme names (falling back to the program's own themes), applies the pair
// by appearance and lists the theme names of one mode. Main thread only.
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm/result.h"
#include "ui/theme.h"

class QPalette;
class QWidget;

namespace qm::ui {

inline constexpr std::string_view kDefaultLightTheme = "Quimbral Light";
inline constexpr std::string_view kDefaultDarkTheme = "Quimbral Dark";
// The registry's name as it appears in load errors.
inline constexpr std::string_view kThemeRegistryName = "qm-ui";

struct ThemeCatalogError {
  struct LoadFailed {
    std::string file_name;
    std::string error;
  };
  struct UnknownTheme {
    std::string name;
  };
  struct ModeMismatch {
    std::string name;
    ThemeMode expected;
    ThemeMode actual;
  };
  std::variant<LoadFailed, UnknownTheme, ModeMismatch> kind;

  [[nodiscard]] std::string message() const;
};

// The appearance setting as the settings record stores it.
enum class ThemeAppearance { System, Light, Dark };

// The three settings values the catalog reads; filled from the settings record by the caller.
struct ThemeSettings {
  ThemeAppearance appearance = ThemeAppearance::System;
  std::string light_theme = std::string(kDefaultLightTheme);
  std::string dark_theme = std::string(kDefaultDarkTheme);
  bool operator==(const ThemeSettings&) const = default;
};

// The built-in sets in registration order: file name and the JSON bytes from the resources.
struct BuiltinThemeSet {
  std::string_view file_name;
  std::string_view resource_path;
};
[[nodiscard]] const std::vector<BuiltinThemeSet>& builtin_theme_sets();

// Registers the built-in sets once; a no-op while "One Dark" is registered. Stops at the first set
// the registry rejects (the earlier ones stay registered).
[[nodiscard]] Result<void, ThemeCatalogError> register_component_themes(UiContext& context);
// The same over any list of sets (resource or file paths), without the marker check.
[[nodiscard]] Result<void, ThemeCatalogError> register_theme_sets(UiContext& context,
                                                                 const std::vector<BuiltinThemeSet>& sets);

[[nodiscard]] Result<const ThemeConfig*, ThemeCatalogError> selected_theme(const ThemeRegistry& registry,
                                                                          std::string_view name, ThemeMode mode);
// The requested theme, else (with a logged warning and user event) the default, else the error of
// the default's lookup.
[[nodiscard]] Result<const ThemeConfig*, ThemeCatalogError> selected_theme_or_default(
    const ThemeRegistry& registry, std::string_view requested, std::string_view default_name, ThemeMode mode);

// Dark when the desktop's palette has a dark window colour. Qt 6.4 has no colour-scheme query;
// the platform theme sets the palette from the desktop's appearance, which is what this reads:
// the window's (or the application's) palette until the theme's palette replaces it, then the
// platform palette last read when the desktop announced a theme change (theme_desktop_probe.h
// lets a test stand in for the desktop).
[[nodiscard]] ThemeMode system_theme_mode(const QWidget* window);

// Makes the saved pair the active theme's pair, switches to the appearance's mode, writes the
// fixed fonts and radii and restyles the given window (every window when null). On error the
// active theme is left as it was.
[[nodiscard]] Result<void, ThemeCatalogError> apply_settings_theme(const ThemeSettings& settings, QWidget* window,
                                                                  UiContext& context);

// The registered theme names of one mode in display order, the registry's own defaults left out.
[[nodiscard]] std::vector<std::string> available_theme_names(const UiContext& context, ThemeMode mode);

}  // namespace qm::ui
