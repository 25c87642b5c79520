/*
 * Looks up languages in the fixed table, validates codes against it, and derives comparison keys
 * and display texts. Lookups go through language_info_for_code, whose exact match returns a
 * pointer into the table; LanguageCode keeps that pointer, and the display functions fall back to
 * the given text when it is null. language_key works apart from the table, so it also accepts tags
 * that are not supported.
 */
#include "qm/language.h"

#include <algorithm>
#include <vector>

#include "qm/text.h"

namespace qm::language {

const LanguageInfo* language_info_for_code(std::string_view code) {
  for (const auto& row : SUPPORTED_LANGUAGES) {
    // The row's own address is returned, never a copy's, because LanguageCode compares these
    // pointers for equality. The table has static storage, so the pointer does not expire.
    if (row.code == code) return &row;
  }
  return nullptr;
}

std::string LanguageCodeError::message() const {
  switch (kind) {
    case Kind::Empty: return "language code must not be empty";
    case Kind::Unsupported: return "unsupported language code: " + code;
  }
  return {};
}

Result<LanguageCode, LanguageCodeError> LanguageCode::try_from(std::string_view text) {
  const std::string_view trimmed = qm::text::trim(text);
  if (trimmed.empty()) return Err{LanguageCodeError{LanguageCodeError::Kind::Empty, {}}};
  if (const LanguageInfo* row = language_info_for_code(trimmed)) return LanguageCode(row);
  return Err{LanguageCodeError{LanguageCodeError::Kind::Unsupported, std::string(trimmed)}};
}

}  // namespace qm::language

namespace qm::language {

// Example: " zh_Hant_TW " splits into "zh", "Hant" and "TW" and gives "zh-hant"; "en-US" gives
// "en".
std::string language_key(std::string_view tag) {
  std::string text(qm::text::trim(tag));
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  const auto lower = [](std::string_view piece) { return qm::text::ascii_lowercase(piece); };
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = text.find('-', start);
    // Doubled or leading dashes leave empty pieces, which the search for the language skips: "-de"
    // gives "de".
    pieces.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  std::size_t language_index = pieces.size();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].empty()) {
      language_index = i;
      break;
    }
  }
  if (language_index == pieces.size()) return {};
  std::string key = lower(pieces[language_index]);
  for (std::size_t i = language_index + 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    // The letter test keeps four-digit subtags out, so "de-1996" stays "de".
    const bool script = piece.size() == 4 && std::all_of(piece.begin(), piece.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (script) {
      key += "-" + lower(piece);
      break;
    }
  }
  return key;
}

bool same_language_key(std::string_view a, std::string_view b) { return language_key(a) == language_key(b); }

std::string language_display_name(std::string_view code) {
  if (const auto* info = language_info_for_code(code)) return std::string(info->english_name);
  return std::string(code);
}

std::string language_display_label_with_flag(std::string_view code) {
  const auto* info = language_info_for_code(code);
  if (!info) return std::string(code);
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (info->region.size() != 2 || !std::all_of(info->region.begin(), info->region.end(), is_letter)) {
    return std::string(info->english_name);
  }
  std::string out;
  for (const char c : info->region) {
    // Maps A–Z onto the regional indicator symbols, a pair of which is drawn as a flag: for "JP",
    // J is 9 past A and gives 0x1F1EF, P is 15 past and gives 0x1F1F5.
    qm::text::append_utf8(out, static_cast<char32_t>(0x1F1E6 + (qm::text::ascii_upper(c) - 'A')));
  }
  out += ' ';
  out += info->english_name;
  return out;
}

std::string language_pair_label(std::string_view source, std::string_view target) {
  return language_display_name(source) + " to " + language_display_name(target);
}

bool written_without_spaces(std::string_view code) { return code == "ja" || code == "zh-Hans" || code == "zh-Hant"; }

}  // namespace qm::language
