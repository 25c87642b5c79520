/*
 * Picks the theme part out of the settings and applies it to `ui_`, returning any catalog error
 * unchanged.
 */
#include "boot/theme_applier.h"

#include "ui/settings_page/settings_page.h"

namespace qm::boot {

Result<void, ui::ThemeCatalogError> UiThemeApplier::apply_theme(const settings::AppSettings& settings) {
  return ui::apply_settings_theme(ui::theme_settings_of(settings), nullptr, ui_);
}

}  // namespace qm::boot
