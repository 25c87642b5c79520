#pragma once
// Widgets that more than one page builds: themed text and icon buttons, and the scroll area a
// page sits in. Each is a new widget; the caller owns it (usually by adding it to a tree). The
// buttons are painted boxes (design::paint): the application style draws them from the theme.
#include <string_view>

#include <QtGui/QColor>
#include <QtCore/QString>

#include "ui/icons.h"
#include "ui/theme.h"

class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;

namespace qm::ui {

// A bordered text button; `icon` (optional) is drawn in the theme's foreground and follows
// theme changes.
[[nodiscard]] QPushButton* text_button(std::string_view id, std::string_view text, std::string_view accessible,
                                       UiContext& ui);
void set_button_icon(QPushButton* button, AppIcon icon, UiContext& ui);

// The views library's button looks: primary (filled with the theme's primary colour) or outline
// (transparent with a border), in three heights. A disabled button keeps its look, dimmed.
enum class ButtonStyle { Primary, Outline };
enum class ButtonSize { Small, Default, Large };
[[nodiscard]] QPushButton* styled_button(std::string_view id, std::string_view text, std::string_view accessible,
                                         ButtonStyle style, ButtonSize size, UiContext& ui);
// A 40 px borderless icon button with a tooltip.
[[nodiscard]] QToolButton* icon_button(std::string_view id, AppIcon icon, std::string_view label, UiContext& ui);

// The vertical scroll area a page's panel sits in: 24 px around the panel, centred, and a
// spacer under it; transparent over the content card.
[[nodiscard]] QScrollArea* page_scroll_area(QWidget* panel);

}  // namespace qm::ui
