#include "settings/settings_json.h"

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "qm/text.h"

namespace qm::settings {

std::string write_settings_json(const AppSettings& s) {
  nlohmann::ordered_json hotkey;
  hotkey["key"] = s.hotkey.key.storage_label();
  hotkey["shift"] = s.hotkey.shift;
  hotkey["option"] = s.hotkey.option;
  hotkey["command"] = s.hotkey.command;
  hotkey["control"] = s.hotkey.control;
  nlohmann::ordered_json document;
  document["hotkey"] = std::move(hotkey);
  document["appearance"] = std::string(appearance_storage_name(s.appearance));
  document["light_theme"] = s.light_theme;
  document["dark_theme"] = s.dark_theme;
  document["source_language"] = s.source_language;
  document["target_language"] = s.target_language;
  document["dictionary_card_order"] = nlohmann::ordered_json::array();
  for (const auto& id : s.dictionary_card_order) document["dictionary_card_order"].push_back(id);
  document["ai_context_enabled"] = s.ai_context_enabled;
  // Insertion order, two spaces, UTF-8 kept as it is. Settings texts are valid UTF-8 (they come
  // from this reader, the theme catalog and the language table); a stray invalid byte becomes
  // U+FFFD rather than failing the save.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// A string as the reader quotes it in messages: \" \\ \b \f \n \r \t, other control
// characters as \u00xx, every other byte as it is (invalid UTF-8 included).
std::string json_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// A reader that walks the bytes once, typed by the field it is reading, so that every error
// names the place where reading stopped: the line (from 1) and the number of bytes read on that
// line (the column of the last byte read; 0 before any byte of the line).
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  Result<AppSettings, SettingsJsonError> read() {
    AppSettings settings;
    if (!read_app_settings(settings)) return Err{SettingsJsonError{failure_}};
    skip_whitespace();
    if (pos_ < bytes_.size()) {
      advance();
      return Err{SettingsJsonError{at("trailing characters")}};
    }
    return settings;
  }

 private:
  enum class Seen { Bool, Integer, Float, String, Null, Sequence, Map };

  // --- positions ---
  void advance() {
    if (bytes_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }
  [[nodiscard]] std::optional<char> peek() const {
    if (pos_ >= bytes_.size()) return std::nullopt;
    return bytes_[pos_];
  }
  void skip_whitespace() {
    while (pos_ < bytes_.size()) {
      const char c = bytes_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      advance();
    }
  }
  std::string at(std::string_view message) const {
    return std::string(message) + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
  }
  bool fail(std::string_view message) {
    failure_ = at(message);
    return false;
  }

  // --- the settings record ---
  // Reads an object whose members are the named fields: each must appear exactly once, any
  // other key is skipped with its (well-formed) value. `read_member(i)` reads the value of the
  // i-th field.
  template <std::size_t N, class ReadMember>
  bool read_fields(std::string_view expected, const std::array<std::string_view, N>& names,
                   ReadMember read_member) {
    std::array<bool, N> seen{};
    return read_object(
        expected,
        [&](const std::string& key) -> int {
          for (std::size_t i = 0; i < N; ++i) {
            if (key != names[i]) continue;
            if (seen[i]) {
              fail("duplicate field `" + key + "`");
              return kFailed;
            }
            seen[i] = true;
            return static_cast<int>(i);
          }
          return kUnknown;
        },
        read_member,
        [&]() {
          for (std::size_t i = 0; i < N; ++i) {
            if (!seen[i]) return fail("missing field `" + std::string(names[i]) + "`");
          }
          return true;
        });
  }

  bool read_app_settings(AppSettings& out) {
    static constexpr std::array<std::string_view, 8> kNames = {
        "hotkey",          "appearance",      "light_theme",           "dark_theme",
        "source_language", "target_language", "dictionary_card_order", "ai_context_enabled"};
    return read_fields("struct AppSettings", kNames, [&](int i) {
      switch (i) {
        case 0: return read_hotkey(out.hotkey);
        case 1: return read_appearance(out.appearance);
        case 2: return read_string(out.light_theme);
        case 3: return read_string(out.dark_theme);
        case 4: return read_string(out.source_language);
        case 5: return read_string(out.target_language);
        case 6: return read_string_list(out.dictionary_card_order);
        default: return read_bool(out.ai_context_enabled);
      }
    });
  }

  bool read_hotkey(LookupHotkey& out) {
    static constexpr std::array<std::string_view, 5> kNames = {"key", "shift", "option", "command", "control"};
    return read_fields("struct LookupHotkey", kNames, [&](int i) {
      switch (i) {
        case 0: return read_hotkey_key(out.key);
        case 1: return read_bool(out.shift);
        case 2: return read_bool(out.option);
        case 3: return read_bool(out.command);
        default: return read_bool(out.control);
      }
    });
  }

  bool read_hotkey_key(LookupHotkeyKey& out) {
    std::string text;
    if (!read_string(text)) return false;
    const std::string_view trimmed = qm::text::trim(text);
    std::optional<LookupHotkeyKey> key;
    if (trimmed.size() == 1) key = LookupHotkeyKey::from_letter(trimmed[0]);
    if (!key) return fail("lookup hotkey key must be one ASCII letter");
    out = *key;
    return true;
  }

  bool read_appearance(AppearancePreference& out) {
    std::string text;
    if (!read_string(text)) return false;
    if (text == "system") {
      out = AppearancePreference::System;
    } else if (text == "light") {
      out = AppearancePreference::Light;
    } else if (text == "dark") {
      out = AppearancePreference::Dark;
    } else {
      return fail("unknown variant `" + text + "`, expected one of `system`, `light`, `dark`");
    }
    return true;
  }

  // --- typed values ---
  static constexpr int kUnknown = -1;
  static constexpr int kFailed = -2;

  // `classify(key)` gives the member's index, kUnknown to skip its value, or kFailed (having
  // recorded the failure); `read_member(index)` reads the value; `on_end` checks the members
  // once the closing brace is read.
  template <class Classify, class ReadMember, class OnEnd>
  bool read_object(std::string_view expected, Classify classify, ReadMember read_member, OnEnd on_end) {
    skip_whitespace();
    const auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    if (*c != '{') return invalid_type(expected);
    advance();
    skip_whitespace();
    if (peek() == '}') {
      advance();
      return on_end();
    }
    for (;;) {
      skip_whitespace();
      const auto next = peek();
      if (!next) return fail("EOF while parsing an object");
      if (*next != '"') {
        advance();
        return fail("key must be a string");
      }
      std::string key;
      if (!parse_string(key)) return false;
      const int index = classify(key);
      if (index == kFailed) return false;
      skip_whitespace();
      const auto colon = peek();
      if (!colon) return fail("EOF while parsing an object");
      advance();
      if (*colon != ':') return fail("expected `:`");
      if (!(index == kUnknown ? skip_value() : read_member(index))) return false;
      skip_whitespace();
      const auto after = peek();
      if (!after) return fail("EOF while parsing an object");
      advance();
      if (*after == '}') return on_end();
      if (*after != ',') return fail("expected `,` or `}`");
      skip_whitespace();
      if (peek() == '}') {
        advance();
        return fail("trailing comma");
      }
    }
  }

  bool read_bool(bool& out) {
    skip_whitespace();
    const auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    if (*c == 't' || *c == 'f') {
      const bool value = *c == 't';
      if (!parse_literal(value ? "true" : "false")) return false;
      out = value;
      return true;
    }
    return invalid_type("a boolean");
  }

  bool read_string(std::string& out) {
    skip_whitespace();
    const auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    if (*c != '"') return invalid_type("a string");
    return parse_string(out);
  }

  bool read_string_list(std::vector<std::string>& out) {
    skip_whitespace();
    const auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    if (*c != '[') return invalid_type("a sequence");
    advance();
    out.clear();
    skip_whitespace();
    if (peek() == ']') {
      advance();
      return true;
    }
    for (;;) {
      std::string item;
      if (!read_string(item)) return false;
      out.push_back(std::move(item));
      skip_whitespace();
      const auto after = peek();
      if (!after) return fail("EOF while parsing a list");
      advance();
      if (*after == ']') return true;
      if (*after != ',') return fail("expected `,` or `]`");
      skip_whitespace();
      if (peek() == ']') {
        advance();
        return fail("trailing comma");
      }
    }
  }

  // Reports a value of the wrong JSON type. Scalars are read whole first (so a malformed one
  // reports its own syntax error); containers are named as soon as their opening byte is read.
  bool invalid_type(std::string_view expected) {
    const char c = *peek();
    std::string found;
    switch (c) {
      case '{': advance(); found = "map"; break;
      case '[': advance(); found = "sequence"; break;
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        found = "string " + json_string_literal(text);
        break;
      }
      case 't':
        if (!parse_literal("true")) return false;
        found = "boolean `true`";
        break;
      case 'f':
        if (!parse_literal("false")) return false;
        found = "boolean `false`";
        break;
      case 'n':
        if (!parse_literal("null")) return false;
        found = "null";
        break;
      default: {
        if (c == '-' || (c >= '0' && c <= '9')) {
          std::string text;
          bool is_float = false;
          if (!parse_number(text, is_float)) return false;
          found = (is_float ? "floating point `" : "integer `") + text + "`";
          break;
        }
        advance();
        return fail("expected value");
      }
    }
    return fail("invalid type: " + found + ", expected " + std::string(expected));
  }

  // --- any JSON value, for unknown keys ---
  bool skip_value(int depth = 0) {
    if (depth > 128) return fail("recursion limit exceeded");
    skip_whitespace();
    const auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    switch (*c) {
      case '"': {
        std::string ignored;
        return parse_string(ignored);
      }
      case 't': return parse_literal("true");
      case 'f': return parse_literal("false");
      case 'n': return parse_literal("null");
      case '[': {
        advance();
        skip_whitespace();
        if (peek() == ']') {
          advance();
          return true;
        }
        for (;;) {
          if (!skip_value(depth + 1)) return false;
          skip_whitespace();
          const auto after = peek();
          if (!after) return fail("EOF while parsing a list");
          advance();
          if (*after == ']') return true;
          if (*after != ',') return fail("expected `,` or `]`");
          skip_whitespace();
          if (peek() == ']') {
            advance();
            return fail("trailing comma");
          }
        }
      }
      case '{': {
        advance();
        skip_whitespace();
        if (peek() == '}') {
          advance();
          return true;
        }
        for (;;) {
          skip_whitespace();
          const auto k = peek();
          if (!k) return fail("EOF while parsing an object");
          if (*k != '"') {
            advance();
            return fail("key must be a string");
          }
          std::string ignored;
          if (!parse_string(ignored)) return false;
          skip_whitespace();
          const auto colon = peek();
          if (!colon) return fail("EOF while parsing an object");
          advance();
          if (*colon != ':') return fail("expected `:`");
          if (!skip_value(depth + 1)) return false;
          skip_whitespace();
          const auto after = peek();
          if (!after) return fail("EOF while parsing an object");
          advance();
          if (*after == '}') return true;
          if (*after != ',') return fail("expected `,` or `}`");
          skip_whitespace();
          if (peek() == '}') {
            advance();
            return fail("trailing comma");
          }
        }
      }
      default: {
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
          std::string ignored;
          bool is_float = false;
          return parse_number(ignored, is_float);
        }
        advance();
        return fail("expected value");
      }
    }
  }

  // --- lexical pieces ---
  bool parse_literal(std::string_view word) {
    for (const char expected : word) {
      const auto c = peek();
      if (!c) return fail("EOF while parsing a value");
      advance();
      if (*c != expected) return fail("expected ident");
    }
    return true;
  }

  bool parse_number(std::string& text, bool& is_float) {
    const std::size_t start = pos_;
    const auto digit = [this] { return peek() && *peek() >= '0' && *peek() <= '9'; };
    if (peek() == '-') advance();
    if (!digit()) {
      if (peek()) advance();
      return fail(peek() || pos_ > start + 1 ? "invalid number" : "EOF while parsing a value");
    }
    if (*peek() == '0') {
      advance();
      if (digit()) {
        advance();
        return fail("invalid number");
      }
    } else {
      while (digit()) advance();
    }
    if (peek() == '.') {
      is_float = true;
      advance();
      if (!digit()) {
        if (peek()) advance();
        return fail(peek() ? "invalid number" : "EOF while parsing a value");
      }
      while (digit()) advance();
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      advance();
      if (peek() == '+' || peek() == '-') advance();
      if (!digit()) {
        if (peek()) advance();
        return fail(peek() ? "invalid number" : "EOF while parsing a value");
      }
      while (digit()) advance();
    }
    text.assign(bytes_.substr(start, pos_ - start));
    return true;
  }

  bool parse_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const auto c = peek();
      if (!c) return fail("EOF while parsing a string");
      advance();
      value <<= 4;
      const int digit = qm::text::hex_digit_value(*c);
      if (digit < 0) return fail("invalid escape");
      value |= static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // At the opening quote. Leaves the position after the closing quote.
  bool parse_string(std::string& out) {
    out.clear();
    advance();
    for (;;) {
      const auto c = peek();
      if (!c) return fail("EOF while parsing a string");
      const auto byte = static_cast<unsigned char>(*c);
      if (*c == '"') {
        advance();
        break;
      }
      if (byte < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (*c != '\\') {
        out += *c;
        advance();
        continue;
      }
      advance();
      const auto escape = peek();
      if (!escape) return fail("EOF while parsing a string");
      advance();
      switch (*escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!parse_hex4(unit)) return false;
          char32_t code_point = unit;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (peek() != '\\') return fail("unexpected end of hex escape");
            advance();
            if (peek() != 'u') return fail("unexpected end of hex escape");
            advance();
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          qm::text::append_utf8(out, code_point);
          break;
        }
        default: return fail("invalid escape");
      }
    }
    if (!qm::text::is_valid_utf8(out)) return fail("invalid unicode code point");
    return true;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;
  std::string failure_;
};

}  // namespace

Result<AppSettings, SettingsJsonError> read_settings_json(std::string_view bytes) {
  return Reader(bytes).read();
}

}  // namespace qm::settings
