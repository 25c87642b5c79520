#pragma once
// The delegate behind one theme list (light or dark) of the Settings page's theme dialog: the
// names of the mode, the typed query's filter and selection, and each row's element.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme.h"

class QWidget;

namespace qm::ui::theme_picker {

class ThemePickerDelegate {
 public:
  // Names from the catalog for the mode; runs match_query("") so every name is listed and the
  // current theme's row selected.
  ThemePickerDelegate(ThemeMode mode, std::vector<std::string> theme_names, std::string current_theme);
  ThemePickerDelegate(ThemeMode mode, const UiContext& context, std::string current_theme);

  // Before each opening of the dialog: the saved name of the mode, then the empty query.
  void reset(std::string current_theme);
  void match_query(std::string_view query);

  // The row's list item, or nullptr beyond the filtered names.
  [[nodiscard]] QWidget* render_item(std::size_t row, UiContext& context) const;
  // The empty state ("No matches") shown when nothing matches.
  [[nodiscard]] QWidget* render_empty(UiContext& context) const;

  [[nodiscard]] std::string item_id(std::string_view name) const;
  [[nodiscard]] std::string item_label(std::string_view name) const;

  [[nodiscard]] ThemeMode mode() const { return mode_; }
  [[nodiscard]] const std::vector<std::string>& theme_names() const { return theme_names_; }
  [[nodiscard]] const std::vector<std::string>& filtered_names() const { return filtered_names_; }
  [[nodiscard]] const std::string& current_theme() const { return current_theme_; }
  [[nodiscard]] std::optional<std::size_t> selected_index() const { return selected_index_; }
  // The theme name at a row of the filtered list (what a list event names).
  [[nodiscard]] const std::string* name_at(std::size_t row) const;

 private:
  ThemeMode mode_;
  std::vector<std::string> theme_names_;
  std::vector<std::string> filtered_names_;
  std::string current_theme_;
  std::optional<std::size_t> selected_index_;
};

}  // namespace qm::ui::theme_picker
