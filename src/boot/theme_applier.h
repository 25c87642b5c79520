#pragma once
// The saved theme, applied once at start (Stores::build asks for it), before any window shows.
// Main thread only (the Qt GUI thread).
#include "qm/result.h"
#include "settings/settings.h"
#include "ui/theme_catalog.h"

namespace qm::boot {

class ThemeApplier {
 public:
  virtual ~ThemeApplier() = default;
  // Applies the theme `settings` name to the program's windows; the catalog's error when it cannot.
  [[nodiscard]] virtual Result<void, ui::ThemeCatalogError> apply_theme(const settings::AppSettings& settings) = 0;
};

// Through the ui's theme catalog, into `ui`'s application-wide palette and style; `ui` outlives it.
class UiThemeApplier final : public ThemeApplier {
 public:
  explicit UiThemeApplier(ui::UiContext& ui) : ui_(ui) {}
  [[nodiscard]] Result<void, ui::ThemeCatalogError> apply_theme(const settings::AppSettings& settings) override;

 private:
  ui::UiContext& ui_;
};

}  // namespace qm::boot
