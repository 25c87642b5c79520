#pragma once
// The items of the searchable source and target language selects.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/language.h"

namespace qm::ui::language_select {

// Three shared immutable texts; copying an option copies (shares) them.
struct LanguageOption {
  std::shared_ptr<const std::string> code;
  std::shared_ptr<const std::string> name;
  std::shared_ptr<const std::string> label;

  static LanguageOption from_row(const language::LanguageInfo& row);

  [[nodiscard]] const std::string& value() const { return *code; }          // reported on confirm
  [[nodiscard]] const std::string& display_title() const { return *label; }  // shown in the list
  // The trimmed, lower-cased query is contained in the lower-cased name, code or label; an empty
  // query matches every option.
  [[nodiscard]] bool matches(std::string_view query) const;
};

// The flag of the row's region, a blank and the English name; the name alone without a
// two-letter region; any text not in the table is returned as it is.
[[nodiscard]] std::string display_label_with_flag(std::string_view code);

// One option per supported language, in table order.
[[nodiscard]] std::vector<LanguageOption> language_options();

// The first option whose code equals the saved code byte for byte; nullopt when none does.
[[nodiscard]] std::optional<std::size_t> initial_selection(const std::vector<LanguageOption>& options,
                                                           std::string_view saved_code);

// The options that match the query, as indices in list order.
[[nodiscard]] std::vector<std::size_t> filter_options(const std::vector<LanguageOption>& options,
                                                      std::string_view query);

}  // namespace qm::ui::language_select
