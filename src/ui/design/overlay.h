#pragma once
// The lookup overlay's frame and context label, and the specimens of the developer previews.
#include <string_view>
#include <vector>

#include <QFrame>

#include "ui/design/primitives.h"
#include "ui/theme.h"

namespace qm::ui::design {

// The four overlay shadows for a theme mode (black; alphas differ by mode).
[[nodiscard]] std::vector<Shadow> overlay_shadows(ThemeMode mode);

// Open.
[[nodiscard]] QFrame* lookup_overlay_frame(std::string_view id, UiContext& context);
[[nodiscard]] QFrame* overlay_context_label(QWidget* icon, std::string_view text, UiContext& context);
[[nodiscard]] QFrame* preview_stage_frame(UiContext& context);
[[nodiscard]] QFrame* flat_panel(std::string_view id, std::string_view title, std::string_view text,
                                 UiContext& context);
// Finished.
[[nodiscard]] QWidget* token_sample(std::string_view name, QWidget* swatch, UiContext& context);
[[nodiscard]] QWidget* specimen_tile(std::string_view id, std::string_view title, QWidget* content,
                                     UiContext& context);
// Open.
[[nodiscard]] QFrame* specimen_section(std::string_view id, std::string_view title, UiContext& context);

}  // namespace qm::ui::design
