/*
 * Scans, cleans and formats text. The functions that work by character walk a byte position
 * through decode_utf8, which advances by at least one byte a call, so their loops end on malformed
 * input too. Trimming and collapsing keep the original bytes of what they retain, malformed ones
 * included, while excerpt encodes the decoded characters anew. No state is kept between calls.
 */
#include "qm/text.h"

#include <cstdio>
#include <map>
#include <set>

namespace qm::text {

bool is_unicode_whitespace(char32_t c) {
  // The White_Space property of the Unicode Character Database (PropList.txt).
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `pos` must be below text.size(), because the lead byte is read without a check.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t value = 0;
  // The smallest value that needs this length. A smaller result is an overlong form: C0 80 decodes
  // to 0, below 0x80, and is refused.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text costs one byte at a time: E2 82 gives U+FFFD twice.
  if (pos + length > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    // Only the lead byte is skipped, so the byte that broke the sequence is read afresh: C3 41
    // gives U+FFFD, then "A".
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: for C3 A9, 3 * 64 + 41 = 233, which is U+00E9.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += length;
  return value;
}

// Checks nothing itself: the caller must pass a code point that is no surrogate and not above
// U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t before = pos;
    const char32_t c = decode_utf8(text, pos);
    // U+FFFD may also stand in the text as a genuine character. Only its own three bytes prove
    // that; otherwise it marks a malformed byte.
    if (c == 0xFFFD && !(pos - before == 3 && text.substr(before, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_whitespace(decode_utf8(text, next))) break;
    begin = next;
  }
  // `end` moves only past non-space characters, so it stops behind the last one: for " a b " the
  // view covers bytes 1 to 3. Blank text leaves it at `begin`, giving an empty view.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    const char32_t c = decode_utf8(text, pos);
    if (!is_unicode_whitespace(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string collapse_whitespace(std::string_view text) {
  const std::string_view trimmed = trim(text);
  std::string out;
  out.reserve(trimmed.size());
  std::size_t pos = 0;
  bool in_space = false;
  while (pos < trimmed.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_utf8(trimmed, pos);
    if (is_unicode_whitespace(c)) {
      // Only the first character of a run writes the space; the rest of the run finds in_space
      // set.
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(trimmed.substr(start, pos - start));
      in_space = false;
    }
  }
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size()) {
    decode_utf8(text, pos);
    ++count;
  }
  return count;
}

std::string excerpt(std::string_view text, std::size_t max_code_points) {
  std::string out;
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    // Tested before decoding, so a text of exactly max_code_points characters gets no mark. The
    // mark itself comes on top of the limit.
    if (count == max_code_points) {
      out += "\u2026";
      break;
    }
    char32_t c = decode_utf8(text, pos);
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029) c = U' ';
    append_utf8(out, c);
    ++count;
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string quoted(std::string_view text, ControlEscapes escapes) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // `continue` here belongs to the loop, so an escaped byte skips the branches below the switch.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // The comparison uses the unsigned value: bytes of 0x80 and above, negative where char is
    // signed, would otherwise count as control characters.
    if (c >= 0x20) {
      out += ch;
    } else if (escapes == ControlEscapes::Debug) {
      out += "\\u{" + to_hex({&c, 1}) + "}";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else {
      out += "\\u00" + to_hex({&c, 1});
    }
  }
  out += '"';
  return out;
}

std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

std::string byte_size_text(std::uint64_t bytes) {
  char buffer[64];
  // The unit is chosen before rounding, so 1048575 bytes still print as "1024.0 KiB".
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buffer;
}

std::string download_percent_label(std::uint8_t percent, std::uint64_t bytes_done, std::uint64_t bytes_total) {
  if (bytes_total == 0) return "Starting";
  // "0%" is thus left for a known total with no bytes received.
  if (percent == 0 && bytes_done != 0) return "<1%";
  return std::to_string(percent) + "%";
}

std::string element_id_slug(std::string_view text) {
  std::string slug;
  slug.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t c = decode_utf8(text, position);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(ascii_lower(static_cast<char>(c)));
    } else {
      slug.push_back('-');
    }
  }
  return slug;
}

std::vector<std::string> unique_element_id_slugs(const std::vector<std::string>& texts) {
  std::vector<std::string> slugs;
  slugs.reserve(texts.size());
  std::set<std::string> taken;
  // Every plain slug is reserved first, so that a suffixed slug cannot take one that belongs to a
  // later text.
  for (const auto& text : texts) taken.insert(element_id_slug(text));
  std::map<std::string, std::string> owner;  // plain slug -> the first text that has it
  std::map<std::string, std::string> given;  // text -> its slug, so that equal texts agree
  for (const auto& text : texts) {
    // Without this lookup a repeated text would find its slug owned and get a suffix.
    if (const auto found = given.find(text); found != given.end()) {
      slugs.push_back(found->second);
      continue;
    }
    std::string slug = element_id_slug(text);
    // emplace fails when another text already owns the slug: "a b" and "a.b" both give "a-b", and
    // the second goes on to the hash.
    if (!owner.emplace(slug, text).second) {
      std::uint32_t hash = 2166136261u;
      // The multiplication wraps modulo 2^32, which the hash relies on; the type must stay
      // unsigned and 32 bits wide.
      for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
      // Eight digits and the terminating NUL.
      char digits[9];
      std::snprintf(digits, sizeof digits, "%08x", hash);
      const std::string base = slug + "-" + digits;
      slug = base;
      // `taken` also holds the suffixed slugs given so far, so two texts with the same slug and
      // hash still end up apart.
      for (std::size_t n = 2; taken.count(slug) != 0; ++n) slug = base + "-" + std::to_string(n);
      taken.insert(slug);
    }
    given.emplace(text, slug);
    slugs.push_back(std::move(slug));
  }
  return slugs;
}

}  // namespace qm::text
