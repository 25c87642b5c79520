/*
 * Works out which supported languages to offer a user first, from the lookup settings, the
 * keyboard layouts and the locale. Raw names are mapped to language codes, then
 * supported_languages_from_candidates() reduces each to a row of the language table and drops what
 * it cannot place. Lists keep the order of first appearance and hold one entry per language key.
 * The views used while parsing point into the caller's text and are copied into strings before
 * they are returned.
 */
#include "settings/user_languages.h"

#include <array>
#include <utility>

#include "platform/user_locale.h"
#include "qm/language.h"
#include "qm/text.h"

namespace qm::settings {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view text) { return qm::text::ascii_lowercase(text); }
std::string upper(std::string_view text) { return qm::text::ascii_uppercase(text); }
bool all_of(std::string_view text, bool (*predicate)(char)) {
  for (const char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}
bool is_letter_or_digit(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

std::vector<std::string_view> split_parts(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last part is stored too. Empty parts are
  // skipped: "zh__CN" split at "_-" gives "zh" and "CN". The parts are views and must not outlive
  // `text`.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Resolves a formed code onto a row of the table, or nullopt.
std::optional<std::string> resolve_code(const std::string& code) {
  if (language::language_info_for_code(code)) return code;
  // Chinese is settled by region, since that decides the script: a "zh-TW" not listed in the table
  // becomes "zh-Hant". Only the part after the first dash is read, and an unknown or absent region
  // gives nothing rather than a guess.
  if (language_key(code) == "zh") {
    std::string dashed = code;
    for (char& c : dashed) {
      if (c == '_') c = '-';
    }
    const auto first = dashed.find('-');
    if (first != std::string::npos) {
      const auto second = dashed.find('-', first + 1);
      const std::string region =
          upper(std::string_view(dashed).substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                        : second - first - 1));
      if (region == "CN" || region == "SG") return "zh-Hans";
      if (region == "TW" || region == "HK" || region == "MO") return "zh-Hant";
    }
    return std::nullopt;
  }
  for (const auto& row : language::SUPPORTED_LANGUAGES) {
    if (same_language_key(row.code, code)) return std::string(row.code);
  }
  return std::nullopt;
}

void push_unique_language(std::vector<std::string>& list, std::string code) {
  for (const auto& kept : list) {
    // Compared by language key, not by text, so the spelling that came first is the one kept.
    if (same_language_key(kept, code)) return;
  }
  list.push_back(std::move(code));
}

}  // namespace


void push_unique(std::vector<std::string>& list, std::string_view code) {
  const std::string_view trimmed = qm::text::trim(code);
  if (trimmed.empty()) return;
  push_unique_language(list, std::string(trimmed));
}

std::optional<std::string> keyboard_value_language(std::string_view value) {
  const std::string v = lower(value);
  const auto any = [&v](std::initializer_list<std::string_view> words) {
    for (const auto word : words) {
      if (contains(v, word)) return true;
    }
    return false;
  };
  // Matched as a whole, unlike the words below, which may stand anywhere in the name.
  if (v == "abc") return "en";
  if (any({"u.s.", "british"})) return "en";
  if (any({"russian"})) return "ru";
  if (any({"spanish"})) return "es";
  if (any({"french"})) return "fr";
  if (any({"german"})) return "de";
  if (any({"italian"})) return "it";
  if (any({"portuguese"})) return "pt";
  if (any({"japanese", "hiragana", "katakana", "kotoeri"})) return "ja";
  if (any({"korean", "hangul"})) return "ko";
  // Must be tested before the next line, whose plain "chinese" would also match "Chinese -
  // Traditional" and turn it into "zh-Hans".
  if (any({"traditional chinese", "chinese - traditional", "tcim"})) return "zh-Hant";
  if (any({"simplified chinese", "chinese - simplified", "chinese", "pinyin", "scim"})) return "zh-Hans";
  return std::nullopt;
}

// Reads lines of the form key = "value"; and keeps the languages it recognises. After the equals
// sign, "U.S."; loses its semicolon, then its quotes, and the remaining U.S. gives "en".
std::vector<std::string> keyboard_language_candidates_from_listing(std::string_view listing) {
  std::vector<std::string> codes;
  std::size_t start = 0;
  while (start <= listing.size()) {
    auto end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Advanced before the `continue` statements below, or a line without an equals sign would be
    // read for ever. On the last line this passes the end and stops the loop.
    start = end + 1;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = qm::text::trim(line.substr(equals + 1));
    while (!value.empty() && value.back() == ';') value.remove_suffix(1);
    value = qm::text::trim(value);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (value.empty()) continue;
    if (auto code = keyboard_value_language(value)) push_unique_language(codes, std::move(*code));
  }
  return codes;
}

std::optional<std::string> xkb_layout_language(std::string_view layout) {
  // The layout part of "de(nodeadkeys)"; XKB names layouts by country or language code.
  const std::string name = lower(qm::text::trim(layout.substr(0, layout.find('('))));
  // The array size must equal the number of rows. A larger one would leave empty pairs at the end,
  // and an empty layout name would match one of them and return an empty code.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kLayouts = {{
      {"us", "en"}, {"gb", "en"}, {"au", "en"}, {"ru", "ru"}, {"es", "es"},      {"latam", "es"},
      {"fr", "fr"}, {"de", "de"}, {"it", "it"}, {"pt", "pt"}, {"br", "pt"},      {"jp", "ja"},
      {"kr", "ko"}, {"cn", "zh-Hans"}, {"tw", "zh-Hant"}, {"ie", "en"}, {"at", "de"}, {"mx", "es"},
  }};
  for (const auto& [id, code] : kLayouts) {
    if (name == id) return std::string(code);
  }
  return std::nullopt;
}

std::vector<std::string> keyboard_language_candidates(const std::vector<std::string>& input_sources) {
  std::vector<std::string> codes;
  for (const auto& source : input_sources) {
    // Layouts not in the table are dropped, and "us" followed by "gb" gives a single "en".
    if (auto code = xkb_layout_language(source)) push_unique_language(codes, std::move(*code));
  }
  return codes;
}

std::vector<std::string> supported_languages_from_candidates(const std::vector<std::string>& candidates) {
  std::vector<std::string> result;
  for (const auto& candidate : candidates) {
    std::string_view text = qm::text::trim(candidate);
    // Cuts off the encoding: "de_DE.UTF-8" becomes "de_DE", splits into "de" and "DE", and goes on
    // as "de", since the region matters only for Chinese.
    text = text.substr(0, text.find('.'));
    if (text.empty()) continue;
    const auto parts = split_parts(text, "_-");
    if (parts.empty()) continue;
    const std::string language = lower(parts[0]);
    // "C" and "POSIX" are locale names that say nothing about a language; "C.UTF-8" ends here too.
    if (language == "c" || language == "posix") continue;
    if (!all_of(language, is_ascii_letter)) continue;
    std::string code = language;
    // A script wins over a region: "zh_Hant_HK" gives "zh-Hant" at once, while "zh_tw" becomes
    // "zh-TW" for resolve_code() to settle.
    if (language == "zh" && parts.size() > 1 && all_of(parts[1], is_letter_or_digit)) {
      const std::string script = lower(parts[1]);
      if (script == "hans") {
        code = "zh-Hans";
      } else if (script == "hant") {
        code = "zh-Hant";
      } else {
        code = "zh-" + upper(parts[1]);
      }
    }
    if (auto resolved = resolve_code(code)) push_unique_language(result, std::move(*resolved));
  }
  return result;
}

std::vector<std::string> starter_languages_for_lookup_settings(std::string_view source_language,
                                                               std::string_view target_language,
                                                               const std::optional<std::string>& lang,
                                                               platform::UserLocaleSource& locale) {
  std::vector<std::string> list;
  push_unique(list, target_language);
  push_unique(list, source_language);

  std::vector<std::string> machine = keyboard_language_candidates(locale.keyboard_input_sources());
  for (auto& preferred : locale.preferred_languages()) machine.push_back(std::move(preferred));
  if (lang) machine.push_back(*lang);
  // Filtered on its own first, so that the English fallback depends on usable languages: a machine
  // that reports only "C" still gets "en".
  machine = supported_languages_from_candidates(machine);
  if (machine.empty()) machine.push_back("en");

  for (auto& code : machine) list.push_back(std::move(code));
  // The second pass checks the two lookup languages as well and removes repeats. Target "es",
  // source "en" and machine languages "de" and "en" give "es", "en", "de" when the table has all
  // three.
  return supported_languages_from_candidates(list);
}

}  // namespace qm::settings
