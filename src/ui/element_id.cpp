#include "ui/element_id.h"

#include "qm/text.h"

namespace qm::ui {

std::string element_id_slug(std::string_view text) {
  std::string slug;
  slug.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t c = qm::text::decode_utf8(text, position);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(qm::text::ascii_lower(static_cast<char>(c)));
    } else {
      slug.push_back('-');
    }
  }
  return slug;
}

}  // namespace qm::ui
