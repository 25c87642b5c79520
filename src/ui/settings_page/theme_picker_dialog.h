#pragma once
// The theme picker's dialog: a search field over the themes of one mode. Moving the highlight
// (the arrow keys) reports the highlighted name; Enter or a click on a row confirms it; Escape,
// the close button or the window manager cancel. What a highlight, a confirm and the dialog's
// end do is the Settings page's. Main thread only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <QtWidgets/QDialog>

#include "ui/theme.h"
#include "ui/theme_picker.h"

class QFrame;
class QLineEdit;

namespace qm::ui {

class ThemePickerDialog final : public QDialog {
 public:
  struct Events {
    std::function<void(const std::string& name)> highlight;
    // The chosen name; nothing when no row matches the search.
    std::function<void(const std::optional<std::string>& name)> confirm;
  };

  // `delegate` must outlive the dialog; its query and saved name are reset by the caller.
  ThemePickerDialog(ThemeMode mode, theme_picker::ThemePickerDelegate& delegate, UiContext& ui, QWidget* parent,
                    Events events);

  [[nodiscard]] QLineEdit* search() const { return search_; }
  [[nodiscard]] std::optional<std::size_t> highlighted() const { return highlighted_; }
  // Moves the highlight to a row of the matching names and reports it; other rows do nothing.
  void highlight_row(std::size_t row);
  void confirm_highlighted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_rows();
  void mark_highlight();

  theme_picker::ThemePickerDelegate& delegate_;
  UiContext& ui_;
  Events events_;
  QLineEdit* search_ = nullptr;
  QFrame* rows_ = nullptr;
  std::optional<std::size_t> highlighted_;
};

}  // namespace qm::ui
