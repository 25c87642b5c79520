#pragma once
// The Settings page: the account rows, the lookup hotkey with its recorder, the two
// permissions, the appearance with the light and dark theme pickers, the version and the last
// settings error. The widgets stay across refreshes; each refresh redraws only the parts whose
// values changed. It owns the recorder's state and the theme preview flag. It follows its source
// (the saved settings, the account's rows and the two permissions). Main thread only (the Qt GUI
// thread).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_commands.h"
#include "account/account_snapshot.h"
#include "platform/clipboard.h"
#include "platform/login_autostart.h"
#include "settings/settings_commands.h"
#include "settings/settings_snapshot.h"
#include "startup/startup_commands.h"
#include "ui/design/rows.h"
#include "ui/page_source.h"
#include "ui/theme.h"
#include "ui/theme_catalog.h"

class QCheckBox;
class QFrame;
class QPushButton;
class QScrollArea;
class QWidget;

namespace qm::ui {

namespace theme_picker {
class ThemePickerDelegate;
}
class HotkeyRecorder;
class ThemePickerDialog;

// The saved appearance and theme names as the theme catalog takes them.
[[nodiscard]] ThemeSettings theme_settings_of(const settings::AppSettings& settings);

struct SettingsPanelSnapshot {
  settings::SettingsSnapshot settings;
  std::vector<account::SettingsAccountRow> account_rows;
  design::PermissionStatus screen_recording = design::PermissionStatus::NotGranted;
  design::PermissionStatus accessibility = design::PermissionStatus::NotGranted;
  bool operator==(const SettingsPanelSnapshot&) const = default;
};

// Where the page reads what it draws; it changes with the settings, the account and the start-up
// (the permissions).
using SettingsPageSource = PageSource<SettingsPanelSnapshot>;

class SettingsPage {
 public:
  // Drawn from `source` from the first refresh() on, and again on the turn after each change it
  // signals. The hotkey, appearance and themes are saved through `settings`; the Grant buttons ask
  // `permissions`; the account rows act on `account`, and copy a waiting sign-in's address to
  // `clipboard`. `start_at_login` is the entry behind the "Start Quimbral at login" row; null:
  // the page shows no such row.
  SettingsPage(UiContext& ui, SettingsPageSource& source, settings::SettingsCommands& settings,
               startup::StartupCommands& permissions, account::AccountCommands& account,
               platform::Clipboard& clipboard, platform::LoginAutostart* start_at_login);
  ~SettingsPage();
  SettingsPage(const SettingsPage&) = delete;
  SettingsPage& operator=(const SettingsPage&) = delete;

  [[nodiscard]] QWidget* widget() const;
  // Reads the source and draws it unless it equals the snapshot drawn from it last.
  void refresh();
  // Draws `snapshot`: only the parts that differ from the ones shown.
  void refresh(const SettingsPanelSnapshot& snapshot);
  // How often refresh() read the source, and how often it drew what it read.
  [[nodiscard]] std::uint64_t source_reads() const { return follower_->reads(); }
  [[nodiscard]] std::uint64_t draws() const { return follower_->draws(); }

  // The theme picker of one mode, a dialog over the page's window; choosing a row saves it.
  void open_theme_picker(ThemeMode mode);
  // Applies the highlighted theme as a live preview over the saved settings.
  void preview_theme(ThemeMode mode, const std::string& name);
  // Applies the saved theme again when a preview shows; nothing otherwise.
  void restore_theme_preview_if_active();
  // While true, a settings change must not re-apply the saved theme.
  [[nodiscard]] bool theme_preview_active() const { return theme_preview_active_; }

  [[nodiscard]] HotkeyRecorder* hotkey_recorder() const { return recorder_; }
  [[nodiscard]] ThemePickerDialog* open_picker() const { return dialog_; }

 private:
  void show_account(const std::vector<account::SettingsAccountRow>& rows);
  void show_permissions(design::PermissionStatus screen, design::PermissionStatus accessibility);
  void show_appearance(settings::AppearancePreference appearance);
  void show_theme(ThemeMode mode, const std::string& name);
  void show_error(const std::optional<std::string>& error);
  void show_start_at_login();
  // The last change of the start at login that failed, and why, below its row; nothing hides it.
  void show_start_at_login_error(const std::optional<std::string>& error);
  void confirm_theme(ThemeMode mode, const std::optional<std::string>& name);
  [[nodiscard]] QPushButton* account_button(const account::SettingsAccountRow& row);

  UiContext& ui_;
  settings::SettingsCommands& settings_;
  startup::StartupCommands& permissions_;
  account::AccountCommands& account_;
  platform::Clipboard& clipboard_;
  platform::LoginAutostart* start_at_login_entry_;
  QScrollArea* scroll_ = nullptr;
  QFrame* page_ = nullptr;
  QFrame* account_group_ = nullptr;
  QFrame* permissions_group_ = nullptr;
  QWidget* appearance_choices_ = nullptr;
  QPushButton* appearance_buttons_[3] = {};
  QPushButton* light_button_ = nullptr;
  QPushButton* dark_button_ = nullptr;
  QWidget* error_row_ = nullptr;
  HotkeyRecorder* recorder_ = nullptr;
  QCheckBox* start_at_login_ = nullptr;
  QFrame* shortcut_group_ = nullptr;
  QWidget* start_at_login_error_ = nullptr;
  ThemePickerDialog* dialog_ = nullptr;
  std::unique_ptr<theme_picker::ThemePickerDelegate> light_picker_;
  std::unique_ptr<theme_picker::ThemePickerDelegate> dark_picker_;
  bool theme_preview_active_ = false;
  std::optional<SettingsPanelSnapshot> shown_;
  std::unique_ptr<SourceFollower<SettingsPanelSnapshot>> follower_;
};

}  // namespace qm::ui
