#pragma once
// The fixed table of the eleven supported lookup languages. No state, no logging.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qm/result.h"

namespace qm::language {

struct LanguageInfo {
  std::string_view code;
  std::string_view english_name;
  std::string_view region;
  std::uint8_t group;
};

inline constexpr std::array<LanguageInfo, 11> SUPPORTED_LANGUAGES = {{
    {"en", "English", "US", 1},
    {"ja", "Japanese", "JP", 0},
    {"zh-Hans", "Chinese (Simplified)", "CN", 0},
    {"zh-Hant", "Chinese (Traditional)", "TW", 0},
    {"ko", "Korean", "KR", 2},
    {"es", "Spanish", "ES", 3},
    {"fr", "French", "FR", 3},
    {"de", "German", "DE", 3},
    {"it", "Italian", "IT", 3},
    {"pt", "Portuguese", "PT", 3},
    {"ru", "Russian", "RU", 4},
}};

// Exact, case-sensitive match; no trimming.
[[nodiscard]] const LanguageInfo* language_info_for_code(std::string_view code);

struct LanguageCodeError {
  enum class Kind { Empty, Unsupported };
  Kind kind;
  std::string code;  // the trimmed text, for Unsupported
  [[nodiscard]] std::string message() const;
};

// A code validated against the table; made only by try_from.
class LanguageCode {
 public:
  [[nodiscard]] static Result<LanguageCode, LanguageCodeError> try_from(std::string_view text);
  [[nodiscard]] const LanguageInfo& info() const { return *info_; }
  [[nodiscard]] std::string_view code() const { return info_->code; }
  bool operator==(const LanguageCode& other) const { return info_ == other.info_; }

 private:
  explicit LanguageCode(const LanguageInfo* info) : info_(info) {}
  const LanguageInfo* info_;
};

}  // namespace qm::language

namespace qm::language {

// The comparable key of a language tag: trimmed, '_' read as '-', the first non-empty subtag in
// ASCII lower case, then "-" and the first later subtag of exactly four ASCII letters (a script),
// lower-cased. Regions and other subtags are dropped; a tag without subtags gives "".
[[nodiscard]] std::string language_key(std::string_view tag);
// True when both tags have byte-for-byte equal keys.
[[nodiscard]] bool same_language_key(std::string_view a, std::string_view b);

// The English name of a supported code ("Chinese (Traditional)"); any other text as it is.
[[nodiscard]] std::string language_display_name(std::string_view code);
// The region's flag, a blank and the English name ("🇷🇺 Russian"); any other text as it is.
[[nodiscard]] std::string language_display_label_with_flag(std::string_view code);
// "{source} to {target}" with the display names: "English to Russian".
[[nodiscard]] std::string language_pair_label(std::string_view source, std::string_view target);

// Whether the supported language `code` is written without spaces between its words (Japanese
// and both Chinese scripts): its term under the pointer is found by headword rather than by
// space. Exact code, as language_info_for_code.
[[nodiscard]] bool written_without_spaces(std::string_view code);

}  // namespace qm::language
