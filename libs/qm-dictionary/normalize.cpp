#include <QString>

#include "qm/dictionary_pack.h"
#include "qm/text.h"

namespace qm::dictionary {

std::string normalize_lookup_term(std::string_view term) {
  const std::string collapsed = qm::text::collapse_whitespace(term);
  if (collapsed.empty()) return {};
  bool ascii_lower = true;
  for (const char c : collapsed) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) {
      ascii_lower = false;
      break;
    }
  }
  if (ascii_lower) return collapsed;
  // QString::toLower applies the unconditional full mappings of SpecialCasing.txt as well as
  // the simple ones (U+0130 becomes "i" followed by U+0307).
  const QByteArray lowered =
      QString::fromUtf8(collapsed.data(), static_cast<qsizetype>(collapsed.size())).toLower().toUtf8();
  return std::string(lowered.constData(), static_cast<std::size_t>(lowered.size()));
}

bool is_valid_pack_id(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace qm::dictionary
