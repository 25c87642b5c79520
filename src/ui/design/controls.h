#pragma once
// Small controls: keycaps, the progress bar, the grab handle and drag chip, the sidebar marker,
// the empty-list text and icon elements.
#include <string>
#include <string_view>

#include <QFrame>
#include <QIcon>
#include <QLabel>

#include "qm/hotkey.h"
#include "ui/icons.h"
#include "ui/design/primitives.h"
#include "ui/theme.h"

namespace qm::ui::design {

[[nodiscard]] QWidget* keycap_with_label(std::string_view id_prefix, std::string_view symbol, std::string_view label,
                                         UiContext& context);
[[nodiscard]] QWidget* keycap(std::string_view id_prefix, std::string_view symbol, std::string_view label,
                              UiContext& context);
[[nodiscard]] QWidget* render_hotkey_keycaps(std::string_view id_prefix, const hotkey::LookupHotkey& hotkey,
                                               UiContext& context);

// Open: the track; its fill is the fraction of the track's width, unclamped (the track clips).
[[nodiscard]] QFrame* progress_bar(float fraction, UiContext& context);
// The fill element of a progress bar built above.
[[nodiscard]] QWidget* progress_fill_of(const QFrame* track);

[[nodiscard]] QFrame* grab_handle(std::string_view id, std::string_view label, UiContext& context);
// Opacity 0.92 is recorded as "qm_opacity"; whoever draws the chip under the pointer applies it
// (the widget's one graphics effect draws its shadow).
[[nodiscard]] QFrame* drag_preview_chip(std::string_view id, UiContext& context);
// Absolutely placed at the parent's top-left corner: add it with add_child.
[[nodiscard]] QFrame* sidebar_active_marker(bool active, UiContext& context);
[[nodiscard]] QWidget* picker_empty_text(std::string_view text, UiContext& context);

// An icon in a theme colour read whenever it is drawn (a button's icon follows a theme change).
[[nodiscard]] QIcon theme_icon(AppIcon icon, ColorRef color, const UiContext& context);
// An icon drawn in a theme colour, `size_px` square; re-coloured on a theme change.
[[nodiscard]] QLabel* icon_element(AppIcon icon, double size_px, ColorRef color, UiContext& context);

}  // namespace qm::ui::design
