/*
 * Builds the Settings page once and then keeps it in step with SettingsPanelSnapshot values. A
 * follower passes each snapshot to refresh, which compares it with shown_, the last one drawn, and
 * updates the parts that differ. Clicks go the other way, to the settings, account and permission
 * commands, and the page shows their outcome when a later snapshot carries it. Two things bypass
 * that loop: the start-at-login switch reads and writes its autostart entry directly, and a theme
 * preview is applied to the UI without being stored, so it has to be confirmed or restored when
 * the picker closes.
 */
#include "ui/settings_page/settings_page.h"

#include <QtWidgets/QBoxLayout>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>

#include "core/app_version.h"
#include "log/log.h"
#include "ui/design/frames.h"
#include "ui/design/painted.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/settings_page/hotkey_recorder.h"
#include "ui/settings_page/theme_picker_dialog.h"
#include "ui/theme_binding.h"
#include "ui/theme_picker.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using settings::AppearancePreference;

namespace {

constexpr const char* kTarget = "quimbral_desktop_vexa::ui::settings";
// The order is the order of the buttons. The constructor and show_appearance use the same index
// into this array and appearance_buttons_, so the two must stay aligned.
constexpr AppearancePreference kAppearances[3] = {AppearancePreference::System, AppearancePreference::Light,
                                                  AppearancePreference::Dark};

// Used for the row titles, the accessible names and the preview's log events, so a change of
// wording shows in all three.
std::string target_label(ThemeMode mode) { return mode == ThemeMode::Light ? "Light theme" : "Dark theme"; }

// Needed after a dynamic property changes, because the style does not re-evaluate the widget by
// itself.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// The button does not mark itself when clicked. Its selected look follows "qm_selected", which
// show_appearance sets from the settings in a snapshot.
QPushButton* appearance_button(AppearancePreference choice, UiContext& ui) {
  const std::string name(settings::appearance_name(choice));
  const std::string slug(settings::appearance_storage_name(choice));
  auto* button = new QPushButton(qstr(name));
  set_id_and_label(button, "settings-appearance-" + slug, name);
  button->setFixedSize(78, 32);
  button->setCursor(Qt::PointingHandCursor);
  paint(button, ui,
        {.border = role(kBorder), .text = role(kForeground), .radius = 6,
         .hover_fill = role("secondary.hover.background"), .marked_by = "qm_selected",
         .marked = {.fill = role("primary.background"), .border = role("primary.background"),
                    .text = role("primary.foreground"), .hover_fill = role("primary.hover.background")}});
  return button;
}

// The theme row's button: the saved name (cut with "…") and "Change" at its right end.
QPushButton* theme_picker_button(ThemeMode mode, UiContext& ui) {
  // The button's own label is empty because its text is drawn by the two text boxes laid out
  // inside it.
  QPushButton* button = styled_button("settings-" + std::string(theme_mode_name(mode)) + "-theme-picker", "", "",
                                      ButtonStyle::Outline, ButtonSize::Large, ui);
  // Of the 280 pixels, 32 go to the side margins and 12 to the spacing, which leaves 236 for the
  // name and "Change" together.
  button->setFixedWidth(280);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(12);
  TextBox* name = make_text("", {.max_lines = 1, .ellipsis = true, .wrap = false, .fill = true}, ui);
  // show_theme finds the text box by this object name; change both together.
  name->setObjectName("theme-picker-button-name");
  TextBox* change = make_text("Change", {.color = role(kMutedForeground), .max_lines = 1, .wrap = false, .rigid = true},
                              ui);
  // Without this the text boxes would receive the mouse events over them, and the button would
  // miss clicks and hover there.
  for (QWidget* part : {static_cast<QWidget*>(name), static_cast<QWidget*>(change)}) {
    part->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  }
  // The name has the stretch and takes the spare width, so "Change" stays at the right end
  // whatever the name's length.
  row->addWidget(name, 1);
  row->addWidget(change, 0);
  return button;
}

}  // namespace

// Translates the stored settings into what the theme code takes. Both theme names are passed on
// whatever the appearance is, so the preview and its restore can use the same conversion.
ThemeSettings theme_settings_of(const settings::AppSettings& settings) {
  ThemeSettings out;
  switch (settings.appearance) {
    case AppearancePreference::System: out.appearance = ThemeAppearance::System; break;
    case AppearancePreference::Light: out.appearance = ThemeAppearance::Light; break;
    case AppearancePreference::Dark: out.appearance = ThemeAppearance::Dark; break;
  }
  out.light_theme = settings.light_theme;
  out.dark_theme = settings.dark_theme;
  return out;
}

// Builds the rows before any snapshot has been drawn. The account and permission groups start
// empty, and the theme buttons have no name yet; refresh fills them. `start_at_login` may be null,
// and then the page has no such row.
SettingsPage::SettingsPage(UiContext& ui, SettingsPageSource& source, settings::SettingsCommands& settings,
                           startup::StartupCommands& permissions, account::AccountCommands& account,
                           platform::Clipboard& clipboard, platform::LoginAutostart* start_at_login)
    : ui_(ui),
      settings_(settings),
      permissions_(permissions),
      account_(account),
      clipboard_(clipboard),
      start_at_login_entry_(start_at_login) {
  // The pickers need some theme to start from; open_theme_picker resets them to the saved one each
  // time.
  const settings::AppSettings defaults;
  light_picker_ = std::make_unique<theme_picker::ThemePickerDelegate>(ThemeMode::Light, ui_, defaults.light_theme);
  dark_picker_ = std::make_unique<theme_picker::ThemePickerDelegate>(ThemeMode::Dark, ui_, defaults.dark_theme);

  page_ = production_page_with_width("settings-panel", "Settings", "Account, shortcut, and appearance preferences.",
                                     900, ui_);
  // Adds a titled section to the page and returns the group inside it, which is where rows go. The
  // order of these calls is the order of the sections on the page.
  const auto section = [this](std::string_view id, std::string_view title, std::string_view group_id,
                              std::string_view group_label) {
    QFrame* s = production_section(id, title, ui_);
    QFrame* group = production_group(group_id, group_label, ui_);
    add_child(s, group);
    add_child(page_, s);
    return group;
  };

  account_group_ = section("settings-account", "Account", "settings-account-group", "Account");

  QFrame* shortcut = section("settings-shortcut", "Shortcut", "settings-shortcut-group", "Shortcut settings");
  // An accepted hotkey goes straight to the settings. The keycaps change when refresh hands the
  // stored value back through show_saved.
  recorder_ = new HotkeyRecorder(ui_, [this](const settings::LookupHotkey& hotkey) { settings_.set_hotkey(hotkey); });
  add_child(shortcut, settings_like_row_with_detail_warning("settings-hotkey-row", "Global hotkey",
                                                            settings::SettingsSnapshot{}.presentation().hotkey_availability,
                                                            false, false, recorder_, ui_));
  // Without an autostart entry start_at_login_ gets no switch, and show_start_at_login returns at
  // once.
  if (platform::LoginAutostart* autostart = start_at_login_entry_) {
    start_at_login_ = new QCheckBox;
    set_id_and_label(start_at_login_, "settings-start-at-login", "Start Quimbral at login");
    start_at_login_->setCursor(Qt::PointingHandCursor);
    // `toggled`, not `clicked`: a screen reader's Toggle and the keyboard change the state without
    // a click, and must write the entry as a click does. The page's own updates are silent.
    QObject::connect(start_at_login_, &QCheckBox::toggled, start_at_login_, [this, autostart](bool on) {
      // Returns the error text, or nothing on success. A failure is logged and also shown: turning
      // the switch on with error "X" reads "Could not turn it on: X".
      const std::optional<std::string> error = autostart->set_enabled(on);
      if (error) {
        qm::log::warn(kTarget, "Could not change the start at login",
                      {{"operation", "start_at_login"}, {"enabled", on}, {"error", *error}});
      }
      // Said beside the switch, in full: the switch alone would only show that nothing changed.
      show_start_at_login_error(error ? std::optional<std::string>((on ? "Could not turn it on: " : "Could not turn it off: ") + *error)
                                      : std::nullopt);
      show_start_at_login();  // what the folder holds now, also after a failure
    });
    add_child(shortcut, settings_like_row("settings-start-at-login-row", "Start Quimbral at login",
                                          "Adds Quimbral to the programs your desktop starts when you log in, so the "
                                          "hotkey works from the start.",
                                          true, start_at_login_, ui_));
    // show_start_at_login_error adds its row to this group and does nothing more while it is
    // unset.
    shortcut_group_ = shortcut;
    show_start_at_login();
  }

  permissions_group_ = section("settings-permissions", "Permissions", "settings-permissions-group", "Desktop permissions");

  QFrame* appearance = section("settings-appearance", "Appearance", "settings-appearance-group", "Appearance settings");
  // There are two boxes because there are two accessible names: this outer one announces the
  // selected appearance and is updated by show_appearance, the inner one keeps the fixed name
  // "Appearance".
  QFrame* choices = make_box(Axis::Row, 0, {}, CrossAlign::Center);
  set_id(choices, "settings-appearance-choices");
  QFrame* group = make_box(Axis::Row, 4, {}, CrossAlign::Center);
  set_id_and_label(group, "settings-appearance-choice-group", "Appearance");
  for (std::size_t i = 0; i < 3; ++i) {
    QPushButton* button = appearance_button(kAppearances[i], ui_);
    // The choice is captured by value, so each button keeps its own after the loop has moved on.
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, choice = kAppearances[i]] { settings_.set_appearance(choice); });
    appearance_buttons_[i] = button;
    add_child(group, button);
  }
  add_child(choices, group);
  appearance_choices_ = choices;
  add_child(appearance, settings_like_row("settings-appearance-row", "Appearance",
                                          "Use the system appearance, or force a light or dark mode.", false, choices,
                                          ui_));
  // Both rows are built alike; the mode decides the texts, the ids and which member keeps the
  // button for show_theme.
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const bool light = mode == ThemeMode::Light;
    QPushButton* button = theme_picker_button(mode, ui_);
    QObject::connect(button, &QPushButton::clicked, button, [this, mode] { open_theme_picker(mode); });
    (light ? light_button_ : dark_button_) = button;
    add_child(appearance, settings_like_row(light ? "settings-light-theme-row" : "settings-dark-theme-row",
                                            target_label(mode),
                                            light ? "Used when Quimbral resolves to light appearance."
                                                  : "Used when Quimbral resolves to dark appearance.",
                                            true, button, ui_));
  }

  QFrame* about = section("settings-about", "About", "settings-about-group", "About Quimbral");
  add_child(about, settings_value_row("settings-version-row", "Version", core::kAppVersion,
                                      "Installed Quimbral app version.", false, ui_));
  scroll_ = page_scroll_area(page_);
  // Created last: the refresh it calls uses the recorder, the groups and the buttons made above,
  // so they must exist before a snapshot can arrive.
  follower_ = std::make_unique<SourceFollower<SettingsPanelSnapshot>>(
      source, *scroll_, [this](const SettingsPanelSnapshot& snapshot) { refresh(snapshot); });
}

// Defaulted here, where the picker delegate's type is complete, as a unique_ptr needs to destroy
// what it holds.
SettingsPage::~SettingsPage() = default;

// Asks the follower for a refresh; the drawing is done by the overload that takes a snapshot.
void SettingsPage::refresh() { follower_->refresh(); }

QWidget* SettingsPage::widget() const { return scroll_; }

void SettingsPage::show_start_at_login() {
  if (!start_at_login_) return;
  // setChecked emits `toggled` when the state changes, and the handler would then write the entry
  // again. The blocker keeps an update from the page from acting like one from the user.
  const QSignalBlocker quiet(start_at_login_);
  start_at_login_->setChecked(start_at_login_entry_->enabled());
}

void SettingsPage::show_start_at_login_error(const std::optional<std::string>& error) {
  // Takes the previous message away first, so there is at most one error row, and a successful
  // change clears an old error. The pointer is reset so the next call does not retire the same row
  // twice.
  retire(start_at_login_error_);
  start_at_login_error_ = nullptr;
  if (!error || shortcut_group_ == nullptr) return;
  start_at_login_error_ = info_row_with_id("settings-start-at-login", "Error", *error, ui_, 0);
  add_child(shortcut_group_, start_at_login_error_);
}

// Redraws by difference, so unchanged parts keep their widgets and, with them, the keyboard focus.
// If just the light theme changed, show_theme runs for Light and the account, permission,
// appearance and error parts are left as they are.
void SettingsPage::refresh(const SettingsPanelSnapshot& snapshot) {
  const auto presentation = snapshot.settings.presentation();
  // Null for the first snapshot, which makes each comparison below draw its part. It points into
  // shown_, so it holds the old values only until the assignment at the end.
  const auto* before = shown_ ? &*shown_ : nullptr;
  if (!before || before->account_rows != snapshot.account_rows) show_account(snapshot.account_rows);
  // Needs no comparison here because show_saved makes its own.
  recorder_->show_saved(presentation.hotkey);
  // One comparison covers both permissions because show_permissions rebuilds the two rows
  // together.
  if (!before || before->screen_recording != snapshot.screen_recording ||
      before->accessibility != snapshot.accessibility) {
    show_permissions(snapshot.screen_recording, snapshot.accessibility);
  }
  if (!before || before->settings.settings.appearance != presentation.appearance) show_appearance(presentation.appearance);
  if (!before || before->settings.settings.light_theme != presentation.light_theme) {
    show_theme(ThemeMode::Light, presentation.light_theme);
  }
  if (!before || before->settings.settings.dark_theme != presentation.dark_theme) {
    show_theme(ThemeMode::Dark, presentation.dark_theme);
  }
  if (!before || before->settings.save_error != snapshot.settings.save_error) show_error(snapshot.settings.save_error);
  show_start_at_login();  // the entry is the setting: another program may have removed it
  // Comes last, since the comparisons above need the previous snapshot. The theme picker and its
  // preview also read the saved settings from here.
  shown_ = snapshot;
}

// Works in two steps: the first switch picks the button's look for the row's action, the second,
// inside the click handler, picks the command. A new action needs a case in both.
QPushButton* SettingsPage::account_button(const account::SettingsAccountRow& row) {
  struct Look {
    const char* id;
    const char* label;
    const char* accessible;
    ButtonStyle style;
    bool enabled;
  };
  // Zeroed, so an action without a case below would leave null texts. Neither switch has a
  // default, which lets the compiler warn about a missing enumerator.
  Look look{};
  using A = account::SettingsAccountAction;
  switch (row.action) {
    case A::SignIn: look = {"settings-account-sign-in", "Sign in", "Sign in to Quimbral", ButtonStyle::Primary, true}; break;
    case A::Checking: look = {"settings-account-checking", "Checking", "", ButtonStyle::Outline, false}; break;
    case A::Opening: look = {"settings-account-opening", "Opening", "", ButtonStyle::Outline, false}; break;
    case A::CancelSignIn:
      look = {"settings-account-cancel-sign-in", "Cancel", "Cancel signing in", ButtonStyle::Outline, true};
      break;
    case A::RetrySignIn:
      look = {"settings-account-sign-in-retry", "Try Again", "Try signing in again", ButtonStyle::Primary, true};
      break;
    case A::RetrySession:
      look = {"settings-account-retry", "Retry", "Retry saved Quimbral session", ButtonStyle::Primary, true};
      break;
    case A::SignOut:
      look = {"settings-account-sign-out", "Sign Out", "Sign out of Quimbral", ButtonStyle::Outline, true};
      break;
    case A::StatusSignIn:
      look = {"settings-account-status-sign-in", "Sign in", "Sign in to Quimbral", ButtonStyle::Primary, true};
      break;
    case A::StatusLoading: look = {"settings-account-status-loading", "Loading", "", ButtonStyle::Outline, false}; break;
    case A::RetryStatus:
      look = {"settings-account-status-retry", "Retry", "Retry account status", ButtonStyle::Outline, true};
      break;
    case A::Upgrade:
      look = {"settings-account-upgrade", "Upgrade", "Upgrade Quimbral account", ButtonStyle::Primary, true};
      break;
    case A::ManageBilling:
      look = {"settings-account-manage-billing", "Manage", "Manage Quimbral billing", ButtonStyle::Primary, true};
      break;
  }
  QPushButton* button = styled_button(look.id, look.label, look.accessible, look.style, ButtonSize::Small, ui_);
  button->setEnabled(look.enabled);
  // Checking, Opening and StatusLoading only report progress, so their buttons are disabled and
  // get no click handler.
  if (!look.enabled) return button;
  // The action is copied into the handler because `row` is a reference that need not outlive this
  // call, while the button does.
  QObject::connect(button, &QPushButton::clicked, button, [this, action = row.action] {
    switch (action) {
      // Several actions share a command: the three sign-in variants differ in id, and some in
      // wording, but all start a sign-in. The two retries likewise both repeat the account check.
      case A::SignIn:
      case A::RetrySignIn:
      case A::StatusSignIn: account_.sign_in(); return;
      case A::RetrySession:
      case A::RetryStatus: account_.retry_account_check(); return;
      case A::SignOut: account_.sign_out(); return;
      case A::CancelSignIn: account_.cancel_sign_in(); return;
      case A::Upgrade: account_.open_upgrade_link(); return;
      case A::ManageBilling: account_.open_manage_billing_link(); return;
      case A::Checking:
      case A::Opening:
      case A::StatusLoading: return;
    }
  });
  return button;
}

// Rebuilds the whole group, so buttons from an earlier call must not be kept or used afterwards.
void SettingsPage::show_account(const std::vector<account::SettingsAccountRow>& rows) {
  clear_children(account_group_);
  for (const account::SettingsAccountRow& row : rows) {
    QWidget* action = account_button(row);
    // Rows with a text to copy get a Copy button to the left of the action, both in one box
    // because a row takes a single control.
    if (!row.copy_text.empty()) {
      QPushButton* copy = styled_button("settings-account-copy-sign-in-url", "Copy", "Copy the sign-in address",
                                        ButtonStyle::Primary, ButtonSize::Small, ui_);
      // The text is captured by value, so the button copies what this row showed even after the
      // snapshot has been replaced.
      QObject::connect(copy, &QPushButton::clicked, copy, [this, text = row.copy_text] { clipboard_.write_text(text); });
      QFrame* both = make_box(Axis::Row, 8, {}, CrossAlign::Center);
      add_child(both, copy);
      add_child(both, action);
      action = both;
    }
    // The plan row is the highlighted one, drawn under a divider.
    add_child(account_group_, settings_like_row_with_detail_warning(row.id, row.label, row.detail,
                                                                    row.detail_warning, row.highlight, action, ui_));
  }
}

// Clears the group and builds both rows again, each with its status and, where needed, a Grant
// button.
void SettingsPage::show_permissions(PermissionStatus screen, PermissionStatus accessibility) {
  clear_children(permissions_group_);
  const auto grant = [this](const char* id, AppIcon icon, PermissionStatus status, bool screen_recording) -> QWidget* {
    // Any status other than NotGranted gets an empty widget in place of the button. It carries the
    // same id, so the row has a control and the id can be found in either state.
    if (status != PermissionStatus::NotGranted) {
      auto* empty = new QWidget();
      set_id(empty, id);
      return empty;
    }
    QPushButton* button = styled_button(id, "Grant", "Grant", ButtonStyle::Outline, ButtonSize::Default, ui_);
    set_button_icon(button, icon, ui_);
    // The flag decides which permission is requested. The click does not change the row; a
    // snapshot with a new status does.
    QObject::connect(button, &QPushButton::clicked, button, [this, screen_recording] {
      if (screen_recording) {
        permissions_.request_screen_recording();
      } else {
        permissions_.request_accessibility();
      }
    });
    return button;
  };
  add_child(permissions_group_,
            permission_gate_row("settings-permission-screen-recording", "Screen Recording",
                                "Reads text near your cursor for translations.", screen, false,
                                grant("settings-grant-screen-recording", AppIcon::Camera, screen, true), ui_));
  add_child(permissions_group_,
            permission_gate_row("settings-permission-accessibility", "Accessibility",
                                "Captures the lookup hotkey and closes overlay windows reliably.", accessibility, true,
                                grant("settings-grant-accessibility", AppIcon::ShieldCheck, accessibility, false), ui_));
}

void SettingsPage::show_appearance(AppearancePreference appearance) {
  // The selection is also put into words, as the marked look alone tells a screen reader nothing.
  appearance_choices_->setAccessibleName(
      qstr("Appearance choices. Selected appearance: " + std::string(settings::appearance_name(appearance))));
  for (std::size_t i = 0; i < 3; ++i) {
    // Sets the property on all three buttons, so the previous choice is unmarked in the same pass:
    // Light gives false, true, false.
    appearance_buttons_[i]->setProperty("qm_selected", kAppearances[i] == appearance);
    repolish(appearance_buttons_[i]);
  }
}

void SettingsPage::show_theme(ThemeMode mode, const std::string& name) {
  QPushButton* button = mode == ThemeMode::Light ? light_button_ : dark_button_;
  // The accessible name carries the full theme name, while the visible one may be cut with an
  // ellipsis.
  button->setAccessibleName(qstr("Change " + target_label(mode) + ". Selected theme: " + name));
  if (auto* text = find_text_box(button, "theme-picker-button-name")) text->setText(qstr(name));
}

void SettingsPage::show_error(const std::optional<std::string>& error) {
  // The old row goes first, so a new error replaces the last one, and a snapshot without an error
  // leaves no row.
  retire(error_row_);
  error_row_ = nullptr;
  if (!error) return;
  error_row_ = info_row_with_id("settings-status", "Settings error", *error, ui_, 0);
  set_id(error_row_, "settings-status");
  add_child(page_, error_row_);
}

void SettingsPage::open_theme_picker(ThemeMode mode) {
  // One picker at a time, for both modes: while the light picker is open, the dark row's button
  // does nothing.
  if (dialog_ != nullptr) return;
  // Before the first snapshot the default settings stand in for the saved ones.
  const auto presentation = shown_ ? shown_->settings.presentation() : settings::SettingsSnapshot{}.presentation();
  const std::string saved = mode == ThemeMode::Light ? presentation.light_theme : presentation.dark_theme;
  theme_picker::ThemePickerDelegate& delegate = mode == ThemeMode::Light ? *light_picker_ : *dark_picker_;
  // The delegate outlives the dialog and is used again, so it is put back to the saved theme
  // before each opening.
  delegate.reset(saved);
  auto* dialog = new ThemePickerDialog(
      mode, delegate, ui_, scroll_->window(),
      {[this, mode](const std::string& name) { preview_theme(mode, name); },
       [this, mode](const std::optional<std::string>& name) { confirm_theme(mode, name); }});
  // The dialog deletes itself once closed, so dialog_ must not be used after `finished`, whose
  // handler clears it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  // Every way the dialog ends (confirm, Escape, its close button, the window manager) comes
  // through here, so no preview outlives it; after a confirm there is none left to restore.
  QObject::connect(dialog, &QDialog::finished, dialog, [this] {
    // Cleared here so that a picker can be opened again.
    dialog_ = nullptr;
    restore_theme_preview_if_active();
  });
  // open() returns at once rather than waiting for the dialog, so the outcome arrives through the
  // callbacks and `finished`.
  dialog->open();
  dialog->search()->setFocus(Qt::OtherFocusReason);
}

// With a name, the preview flag is cleared before the dialog is accepted: accept() leads to
// `finished`, whose handler would otherwise restore the old theme over the chosen one. Without a
// name the flag stays set, and that same handler puts the saved theme back.
void SettingsPage::confirm_theme(ThemeMode mode, const std::optional<std::string>& name) {
  if (name) {
    theme_preview_active_ = false;
    settings_.choose_theme(mode == ThemeMode::Light ? settings::ThemeMode::Light : settings::ThemeMode::Dark, *name);
  }
  if (dialog_ != nullptr) dialog_->accept();
}

void SettingsPage::preview_theme(ThemeMode mode, const std::string& name) {
  // Works on a copy of the saved settings with one theme name replaced. The appearance and the
  // other mode's theme stay as saved, and nothing is stored.
  settings::AppSettings copy = shown_ ? shown_->settings.settings : settings::AppSettings{};
  (mode == ThemeMode::Light ? copy.light_theme : copy.dark_theme) = name;
  auto applied = apply_settings_theme(theme_settings_of(copy), nullptr, ui_);
  if (!applied) {
    const std::string error = applied.error().message();
    qm::log::error(kTarget, "Theme preview failed",
                   {{"operation", "theme_preview"}, {"error", error}, {"user_event", "Failed to preview theme: " + error}});
    // The flag is left as it was: if an earlier preview in this dialog was applied, closing the
    // dialog still restores the saved theme.
    settings_.record_theme_error(error);
    return;
  }
  // Set only after the theme was applied, so that a restore runs only when there is something to
  // undo.
  theme_preview_active_ = true;
  qm::log::info(kTarget, "Theme preview applied",
                {{"operation", "theme_preview"},
                 {"theme", name},
                 {"target", target_label(mode)},
                 {"user_event", "Previewing " + target_label(mode) + " " + name + "."}});
}

// Does nothing after a confirmed choice or when no preview was applied, so the `finished` handler
// can call it in every case.
void SettingsPage::restore_theme_preview_if_active() {
  if (!theme_preview_active_) return;
  // Cleared before the attempt, so a failed restore is reported once and not tried again.
  theme_preview_active_ = false;
  // Read when the dialog ends, not when it opened, so settings that changed in a snapshot
  // meanwhile are the ones restored.
  const settings::AppSettings saved = shown_ ? shown_->settings.settings : settings::AppSettings{};
  auto applied = apply_settings_theme(theme_settings_of(saved), nullptr, ui_);
  if (!applied) {
    const std::string error = applied.error().message();
    qm::log::error(kTarget, "Theme preview restore failed",
                   {{"operation", "theme_preview"},
                    {"phase", "restore"},
                    {"error", error},
                    {"user_event", "Failed to restore theme preview: " + error}});
    settings_.record_theme_error(error);
    return;
  }
  qm::log::info(kTarget, "Theme preview restored",
                {{"operation", "theme_preview"}, {"phase", "restore"}, {"user_event", "Canceled theme preview."}});
}

}  // namespace qm::ui
