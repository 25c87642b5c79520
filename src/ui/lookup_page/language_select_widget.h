#pragma once
// A searchable select over the supported languages: typing filters by name, code or label; a
// confirm reports the chosen code (Enter on a typed query: the first language it lets through), or
// nothing when the text matches no language. Main thread only.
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

 private:
  void confirm_label(const QString& label);
  std::vector<language_select::LanguageOption> options_;
  QCompleter* completer_ = nullptr;
  QStringListModel* matches_ = nullptr;
};

}  // namespace qm::ui
