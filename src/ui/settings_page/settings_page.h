#pragma once
// The Settings page: the light and dark theme, each opening a searchable theme picker. Main
// thread only.
#include <optional>
#include <string>

#include "settings/settings_snapshot.h"
#include "ui/theme.h"

class QPushButton;
class QScrollArea;
class QWidget;

namespace qm::ui {

// What the page asks of the settings.
class SettingsPageActions {
 public:
  virtual ~SettingsPageActions() = default;
  // Saves `name` as the theme of the mode; the saved theme is then applied to the window.
  virtual void choose_theme(ThemeMode mode, const std::string& name) = 0;
};

class SettingsPage {
 public:
  SettingsPage(UiContext& ui, SettingsPageActions& actions);
  SettingsPage(const SettingsPage&) = delete;
  SettingsPage& operator=(const SettingsPage&) = delete;

  [[nodiscard]] QWidget* widget() const;
  // Shows the saved theme names; an unchanged name leaves its button alone.
  void refresh(const settings::SettingsSnapshot& snapshot);
  // The theme picker of one mode, a dialog over the page's window; choosing a row saves it.
  void open_theme_picker(ThemeMode mode);

 private:
  void show_theme(ThemeMode mode, const std::string& name);

  UiContext& ui_;
  SettingsPageActions& actions_;
  QScrollArea* scroll_ = nullptr;
  QPushButton* light_button_ = nullptr;
  QPushButton* dark_button_ = nullptr;
  std::optional<std::string> light_theme_;
  std::optional<std::string> dark_theme_;
};

}  // namespace qm::ui
