#pragma once
// Small UTF-8 text helpers shared by every area. White space means the Unicode White_Space
// property throughout.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::text {

[[nodiscard]] bool is_unicode_whitespace(char32_t c);
// Trims Unicode white space from both ends; invalid UTF-8 bytes count as non-space.
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] bool is_blank(std::string_view text);
// Replaces every run of Unicode white space with one ASCII space and trims the ends.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);
// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Decodes one code point at `pos`, advancing it; malformed input yields U+FFFD and one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
[[nodiscard]] std::size_t count_code_points(std::string_view text);

}  // namespace qm::text
