#pragma once
// Frame blocks: pages, sections, groups, panels and cards. Each builds a small widget tree from
// the active theme; "open" blocks return a container the caller adds children to (add_child),
// the others a finished element. The blocks keep no state and own no user-visible text.
#include <string_view>

#include <QFrame>

class QScrollArea;

#include "ui/design/primitives.h"
#include "ui/theme.h"

namespace qm::ui::design {

// Colour roles: the theme keys the blocks read.
inline constexpr ColorKey kBackground{"background"};
inline constexpr ColorKey kBorder{"border"};
inline constexpr ColorKey kForeground{"foreground"};
inline constexpr ColorKey kMuted{"muted.background"};
inline constexpr ColorKey kMutedForeground{"muted.foreground"};
inline constexpr ColorKey kAccent{"accent.background"};
inline constexpr ColorKey kPopover{"popover.background"};
inline constexpr ColorKey kPopoverForeground{"popover.foreground"};
inline constexpr ColorKey kProgressBar{"progress.bar.background"};
inline constexpr ColorKey kSidebarPrimary{"sidebar.primary.background"};
inline constexpr ColorKey kWarning{"warning.background"};
inline constexpr ColorKey kDanger{"danger.background"};
inline constexpr ColorKey kSuccess{"success.background"};
inline constexpr ColorKey kInputBorder{"input.border"};

[[nodiscard]] inline ColorRef role(ColorKey key, double alpha = 1.0) { return ColorRef{key, alpha}; }
// `base` moved towards `towards` by `fraction` in OKLab: an opaque mix of two theme colours.
[[nodiscard]] inline ColorRef mix(ColorKey base, ColorKey towards, double fraction) {
  return ColorRef{towards, fraction, base};
}

// Upper-cases the bytes a to z only; every other byte (non-ASCII included) stays.
[[nodiscard]] std::string upper_ascii(std::string_view text);

// A vertical scroll area ("desktop-vexa-content-scroll") around `content`, which it takes: no
// frame, no horizontal bar, not a Tab stop of its own, and transparent down to `content`, so
// that the card behind paints the page.
[[nodiscard]] QScrollArea* content_scroll_area(QWidget* content);

// Open.
[[nodiscard]] QFrame* production_page_with_width(std::string_view id, std::string_view title, std::string_view subtitle,
                                                 double max_width_px, UiContext& context);
[[nodiscard]] QFrame* production_section(std::string_view id, std::string_view title, UiContext& context);
// Finished.
[[nodiscard]] QWidget* section_label_text(std::string_view text, UiContext& context);
// Open.
[[nodiscard]] QFrame* production_group(std::string_view id, std::string_view label, UiContext& context);
[[nodiscard]] QFrame* panel(std::string_view id, std::string_view title, std::string_view body, UiContext& context);
[[nodiscard]] QFrame* shell_content_card(std::string_view id, std::string_view label, UiContext& context);
[[nodiscard]] QFrame* summary_card(std::string_view id, UiContext& context);
[[nodiscard]] QFrame* control_frame(UiContext& context);
[[nodiscard]] QFrame* bordered_tile(UiContext& context);
[[nodiscard]] QFrame* tinted_block(UiContext& context);

}  // namespace qm::ui::design
