#pragma once
// A searchable select over the supported languages: typing filters by name, code or label; a
// confirm reports the chosen code (Enter on a typed query: the first language it lets through), or
// nothing when the text matches no language. The arrow keys in the closed select only move through
// the languages: the one they stop on is confirmed by Enter or by leaving the select, and Escape
// goes back to the language shown before. The mouse wheel over the closed select changes nothing
// and scrolls the page it stands in. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QComboBox>

#include "ui/language_select.h"

class QCompleter;
class QStringListModel;

namespace qm::ui {

class LanguageSelectWidget final : public QComboBox {
 public:
  explicit LanguageSelectWidget(QWidget* parent = nullptr);
  // Lays out one flag label in `font`, as a select's text is laid out: the font fallback then
  // finds and loads the colour emoji font, most of the first select's cost, which a caller can so
  // pay in a turn of its own before the selects are built.
  static void load_flag_font(const QFont& font);
  // Shows the saved code's language, or the placeholder when no option carries the code.
  void select_code(std::string_view code);
  [[nodiscard]] std::optional<std::string> selected_code() const;
  // The options (by index) the search text lets through, as shown in the pop-up.
  [[nodiscard]] std::vector<std::size_t> filtered(const QString& query) const;

  std::function<void(std::optional<std::string>)> on_confirm;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void confirm_label(const QString& label);
  // Reports `code` (or nothing) as chosen; the arrows' browsing ends with it.
  void confirm(std::optional<std::string> code);
  std::vector<language_select::LanguageOption> options_;
  QCompleter* completer_ = nullptr;
  QStringListModel* matches_ = nullptr;
  bool moving_ = false;         // within a key press of the closed select: its change is not a choice
  bool browsed_ = false;        // the arrows moved off the language last shown, not yet confirmed
  int confirmed_index_ = -1;    // the language shown before the arrows moved
};

}  // namespace qm::ui
