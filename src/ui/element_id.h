#pragma once
#include <string>
#include <string_view>

namespace qm::ui {

// The variable part of an element id: one byte per character of the UTF-8 text. ASCII letters
// become lower case, ASCII digits stay, every other character (blank, punctuation, any non-ASCII
// character, a malformed byte) becomes "-". Nothing is collapsed or trimmed.
[[nodiscard]] std::string element_id_slug(std::string_view text);

}  // namespace qm::ui
