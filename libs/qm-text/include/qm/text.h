#pragma once
// Small UTF-8 text helpers shared by every area. White space means the Unicode White_Space
// property throughout.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// How many characters an excerpt keeps unless told otherwise.
inline constexpr std::size_t kExcerptCodePoints = 200;
// A text from elsewhere (a service's status message, a site's answer, a transfer's error) made
// fit for one log field or one line of a message: control characters (C0, DEL, C1) and the line
// and paragraph separators become spaces, a malformed byte becomes U+FFFD, and after
// `max_code_points` characters the text is cut, with "…" when anything was left out. The cut
// counts characters, never bytes, so it never splits one: the excerpt is always valid UTF-8.
[[nodiscard]] std::string excerpt(std::string_view text, std::size_t max_code_points = kExcerptCodePoints);

// ASCII case mapping: only 'A'..'Z' and 'a'..'z' change; every other byte, UTF-8 included, is kept.
[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
[[nodiscard]] constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] std::string ascii_uppercase(std::string_view text);
// The variable part of an element id: one byte per character of the UTF-8 text. ASCII letters
// become lower case, ASCII digits stay, every other character (blank, punctuation, any non-ASCII
// character, a malformed byte) becomes "-". Nothing is collapsed or trimmed.
[[nodiscard]] std::string element_id_slug(std::string_view text);
// One slug per text, different for different texts, for texts that name elements side by side
// (ids that differ only in punctuation share a plain slug). Of the texts that share a plain
// slug, the first in the list keeps it; each later one gets "-" and the 8 hex digits of its
// text's FNV-1a hash, then "-2", "-3", … while that is still taken, so its slug does not depend
// on where it stands. Equal texts get equal slugs.
[[nodiscard]] std::vector<std::string> unique_element_id_slugs(const std::vector<std::string>& texts);

// How `quoted` writes a control character (below U+0020) other than \n, \r and \t.
enum class ControlEscapes : std::uint8_t {
  Json,   // \b, \f, the rest as \u00xx: a JSON string literal
  Debug,  // \u{xx}: a string as a debugger prints it
};
// The text between double quotes with \" and \\ escaped, \n \r \t, the other control
// characters as `escapes` says, and every other byte as it is (invalid UTF-8 included).
[[nodiscard]] std::string quoted(std::string_view text, ControlEscapes escapes);

// Two lower-case hexadecimal digits a byte.
[[nodiscard]] std::string to_hex(std::span<const unsigned char> bytes);
// The value of one hexadecimal digit of either case; -1 for any other character.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte count for people: "1023 bytes", "1.0 KiB", "1024.0 KiB", "1.0 MiB"; one decimal, no
// unit above MiB.
[[nodiscard]] std::string byte_size_text(std::uint64_t bytes);
// A download's percent: "Starting" while the total is unknown (0), "<1%" once bytes arrived
// below one percent, else "{percent}%".
[[nodiscard]] std::string download_percent_label(std::uint8_t percent, std::uint64_t bytes_done,
                                                 std::uint64_t bytes_total);

}  // namespace qm::text
