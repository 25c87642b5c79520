/*
 * Turns the table of supported languages into select options and searches them by text. Each
 * option's label is computed once, when language_options builds the list. filter_options and
 * initial_selection answer with positions in the vector they were given, so an index holds only
 * for that same list.
 */
#include "ui/language_select.h"

#include <QString>

#include "qm/text.h"

namespace qm::ui::language_select {
namespace {

QString lower(std::string_view text) {
  // The size is passed because a view need not end in a null; QString also lowers letters beyond
  // ASCII.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string display_label_with_flag(std::string_view code) {
  const language::LanguageInfo* row = language::language_info_for_code(code);
  if (row == nullptr) return std::string(code);
  const std::string_view region = row->region;
  // This check keeps the letter arithmetic below in range: a region like "419" gets the name
  // alone.
  if (region.size() != 2 || !is_ascii_letter(region[0]) || !is_ascii_letter(region[1])) {
    return std::string(row->english_name);
  }
  std::string label;
  for (char letter : region) {
    const char upper = letter >= 'a' ? static_cast<char>(letter - 'a' + 'A') : letter;
    // Two regional indicator symbols in a row display as a flag: "us" gives U+1F1FA (offset 20)
    // and U+1F1F8 (offset 18).
    qm::text::append_utf8(label, U'\U0001F1E6' + static_cast<char32_t>(upper - 'A'));
  }
  label += ' ';
  label += row->english_name;
  return label;
}

LanguageOption LanguageOption::from_row(const language::LanguageInfo& row) {
  // The label looks the row up again by its code; a code the lookup misses would be its own label.
  return LanguageOption{std::make_shared<const std::string>(row.code),
                        std::make_shared<const std::string>(row.english_name),
                        std::make_shared<const std::string>(display_label_with_flag(row.code))};
}

bool LanguageOption::matches(std::string_view query) const {
  const QString needle = lower(qm::text::trim(query));
  if (needle.isEmpty()) return true;
  // The label contributes the flag, so a pasted flag finds its language too.
  return lower(*name).contains(needle) || lower(*code).contains(needle) || lower(*label).contains(needle);
}

std::vector<LanguageOption> language_options() {
  std::vector<LanguageOption> options;
  for (const auto& row : language::SUPPORTED_LANGUAGES) options.push_back(LanguageOption::from_row(row));
  return options;
}

std::optional<std::size_t> initial_selection(const std::vector<LanguageOption>& options, std::string_view saved_code) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (*options[i].code == saved_code) return i;
  }
  return std::nullopt;
}

std::vector<std::size_t> filter_options(const std::vector<LanguageOption>& options, std::string_view query) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].matches(query)) kept.push_back(i);
  }
  return kept;
}

}  // namespace qm::ui::language_select
