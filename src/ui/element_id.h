#pragma once
#include <string>
#include <string_view>

#include <QtGui/QAccessible>

namespace qm::ui {

// The variable part of an element id: one byte per character of the UTF-8 text. ASCII letters
// become lower case, ASCII digits stay, every other character (blank, punctuation, any non-ASCII
// character, a malformed byte) becomes "-". Nothing is collapsed or trimmed.
[[nodiscard]] std::string element_id_slug(std::string_view text);

// A painted part (an accessibility node without a widget of its own) answers its element id as
// this text, so that tests and tools find it by id as they find a widget by its object name.
inline constexpr QAccessible::Text kElementIdText = QAccessible::UserText;

}  // namespace qm::ui
