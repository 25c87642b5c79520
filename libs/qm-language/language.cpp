#include "qm/language.h"

#include "qm/text.h"

namespace qm::language {

const LanguageInfo* language_info_for_code(std::string_view code) {
  for (const auto& row : SUPPORTED_LANGUAGES) {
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
