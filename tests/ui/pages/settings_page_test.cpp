// The Settings page over snapshot values and recording actions: the account rows per account
// state, the permissions, the appearance, the hotkey recorder driven by real key presses, and
// the theme picker's preview, restore and save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "log_capture.h"
#include "platform/fake/scripted_clipboard.h"
#include "platform/fake/scripted_login_autostart.h"
#include "platform/login_autostart_xdg.h"
#include "page_fixtures.h"
#include "page_test_support.h"
#include "temp_dir.h"
#include "ui/design/render.h"
#include "ui/settings_page/hotkey_recorder.h"
#include "ui/settings_page/settings_page.h"
#include "ui/settings_page/theme_picker_dialog.h"

using namespace qm;
using namespace qm::ui;
using namespace qm::ui::testing;
using design::PermissionStatus;

namespace {

// One object plays the settings, startup and account commands, so calls keeps the order across all
// three. Tests compare the whole list, which makes an unexpected extra call fail just as a lost
// one does. Nothing is fed back to the page: a test that wants to see the effect of a command has
// to show a new snapshot itself.
struct Recording final : settings::SettingsCommands, startup::StartupCommands, account::AccountCommands {
  ScriptedSource<SettingsPanelSnapshot> source;  // the tests draw the page themselves
  std::vector<std::string> calls;
  platform::ScriptedClipboard clipboard;
  // Kept as values and apart from calls, so that tests can check the single modifier flags as well
  // as the label.
  std::vector<settings::LookupHotkey> hotkeys;
  bool set_lookup_language(settings::LookupLanguageSide, const std::string&) override { return false; }
  bool set_ai_context_enabled(bool) override { return false; }
  void choose_theme(settings::ThemeMode mode, const std::string& name) override {
    // Gives entries such as "dark:Gruvbox Dark", so one comparison covers both which theme was
    // changed and what it was changed to.
    calls.push_back(std::string(mode == settings::ThemeMode::Light ? "light" : "dark") + ":" + name);
  }
  void set_hotkey(const settings::LookupHotkey& hotkey) override { hotkeys.push_back(hotkey); }
  void set_appearance(settings::AppearancePreference appearance) override {
    calls.push_back("appearance:" + std::string(settings::appearance_name(appearance)));
  }
  void record_theme_error(const std::string& error) override { calls.push_back("error:" + error); }
  void request_screen_recording() override { calls.push_back("grant:screen"); }
  void request_accessibility() override { calls.push_back("grant:accessibility"); }
  void continue_without_outside_clicks() override { calls.push_back("without-outside-clicks"); }
  void retry_startup() override { calls.push_back("retry-startup"); }
  void sign_in() override { calls.push_back("sign_in"); }
  void cancel_sign_in() override { calls.push_back("cancel_sign_in"); }
  void sign_out() override { calls.push_back("sign_out"); }
  void retry_account_check() override { calls.push_back("retry"); }
  void open_upgrade_link() override { calls.push_back("upgrade"); }
  void open_manage_billing_link() override { calls.push_back("manage"); }
};

// With no arguments this is the quietest page: signed out, both permissions granted and default
// settings. Of the account snapshot only the settings rows go into the panel.
SettingsPanelSnapshot panel(const account::AccountSnapshot& account = signed_out(),
                            PermissionStatus screen = PermissionStatus::Granted,
                            PermissionStatus accessibility = PermissionStatus::Granted) {
  return {settings::SettingsSnapshot{}, account.settings.rows, screen, accessibility};
}

// Members are built in the order they are declared. The page is handed the context and the actions
// above it, and the host takes the page's widget, so moving one of them up would use something
// that does not exist yet.
struct SettingsFixture {
  std::unique_ptr<UiContext> ui = themed_context();
  Recording actions;
  // The last argument is the login autostart service. Without one the page leaves out the "Start
  // at login" row, so tests of that row build their own page.
  SettingsPage page{*ui, actions.source, actions, actions, actions, actions.clipboard, nullptr};
  Host host{page.widget(), {1000, 700}};
  SettingsPanelSnapshot shown = panel();
  SettingsFixture() { show(shown); }
  QWidget* root() const { return page.widget(); }
  // Remembers the snapshot, so that a test can copy shown, change one value and show it again.
  // Deferred deletes are sent by hand because processEvents() does not deliver those posted at its
  // own loop level; a widget released with deleteLater() would otherwise still be found by a test
  // that expects it gone.
  void show(const SettingsPanelSnapshot& snapshot) {
    shown = snapshot;
    page.refresh(snapshot);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  HotkeyRecorder& recorder() { return *page.hotkey_recorder(); }
  QPushButton* control() { return recorder().record_control(); }
  QWidget* status() { return find(root(), "settings-hotkey-recorder-status"); }
  // Uses a real click, since the recorder needs the focus and cancels when it loses it. It also
  // works while a recording is running, which then starts afresh. A failed ASSERT here leaves only
  // this helper; the calling test carries on.
  void start_recording() {
    QTest::mouseClick(control(), Qt::LeftButton);
    ASSERT_TRUE(recorder().recording());
    ASSERT_TRUE(control()->hasFocus());
  }
};

}  // namespace

TEST(SettingsPage, SectionsAndFixedTexts) {
  SettingsFixture f;
  EXPECT_EQ(label_of(f.root(), "settings-panel-header"), "Settings: Account, shortcut, and appearance preferences.");
  // Pairs of widget id and accessible name, where rows join title and description with a colon. An
  // id that is not found yields an empty label, so the loop reports it by id and goes on to the
  // next pair instead of crashing.
  for (const auto& [id, label] : std::vector<std::pair<std::string, std::string>>{
           {"settings-account", "Account"},
           {"settings-account-group", "Account"},
           {"settings-shortcut", "Shortcut"},
           {"settings-shortcut-group", "Shortcut settings"},
           {"settings-hotkey-row", "Global hotkey: Available anywhere on Linux."},
           {"settings-hotkey-recorder", "Lookup hotkey recorder. Selected shortcut: Super+Alt+S"},
           {"settings-hotkey-current-keycaps", "Lookup shortcut Super+Alt+S"},
           {"settings-permissions", "Permissions"},
           {"settings-permissions-group", "Desktop permissions"},
           {"settings-appearance", "Appearance"},
           {"settings-appearance-group", "Appearance settings"},
           {"settings-appearance-row", "Appearance: Use the system appearance, or force a light or dark mode."},
           {"settings-light-theme-row", "Light theme: Used when Quimbral resolves to light appearance."},
           {"settings-dark-theme-row", "Dark theme: Used when Quimbral resolves to dark appearance."},
           {"settings-light-theme-picker", "Change Light theme. Selected theme: Quimbral Light"},
           {"settings-dark-theme-picker", "Change Dark theme. Selected theme: Quimbral Dark"},
           {"settings-about", "About"},
           {"settings-about-group", "About Quimbral"},
           {"settings-version-row", "Version: 0.12.1"},
       }) {
    EXPECT_EQ(label_of(f.root(), id), label) << id;
  }
  EXPECT_EQ(find(f.root(), "settings-dark-theme-picker")->width(), 280);
  EXPECT_EQ(find(f.root(), "settings-hotkey-record")->size(), QSize(220, 44));
  EXPECT_EQ(qobject_cast<QPushButton*>(find(f.root(), "settings-hotkey-record"))->text(), "Record shortcut");
  // The status row exists only while there is a settings error, so a page without one must not
  // have it.
  EXPECT_FALSE(has(f.root(), "settings-status"));
}

TEST(SettingsPage, AccountRowsFollowTheAccount) {
  const struct {
    const char* description;
    account::AccountSnapshot account;
    std::vector<std::pair<std::string, std::string>> rows;     // id, accessible label
    std::vector<std::pair<std::string, std::string>> buttons;  // id, text
    // The id of the button to press, and below it the one entry that press must leave in calls.
    std::string click;
    std::string call;
  } cases[] = {
      {"signed out: one row with the primary Sign in",
       signed_out(),
       {{"settings-account-sign-in-row", "Sign in: Sign in to enable AI Context lookup."}},
       {{"settings-account-sign-in", "Sign in"}},
       "settings-account-sign-in",
       "sign_in"},
      {"Free: the user row signs out, the plan row upgrades",
       free_account(),
       {{"settings-account-user-row", "ada@example.com: Ada Lovelace"},
        {"settings-account-status-ready-row", "Free Plan: 12 welcome lookups left · then 5 free per day (keeps up to 20)"}},
       {{"settings-account-sign-out", "Sign Out"}, {"settings-account-upgrade", "Upgrade"}},
       "settings-account-upgrade",
       "upgrade"},
      {"Pro: Manage instead of Upgrade",
       pro_account(),
       {{"settings-account-user-row", "ada@example.com: Ada Lovelace"},
        {"settings-account-status-ready-row", "Quimbral Pro: Unlimited Context"}},
       {{"settings-account-sign-out", "Sign Out"}, {"settings-account-manage-billing", "Manage"}},
       "settings-account-manage-billing",
       "manage"},
      {"a sign-in waiting for the browser: its address, and Cancel",
       account::AccountSnapshot::compute(account::AuthState::signing_in(), account::AccountStatus::signed_out(), "",
                                         "https://quimbral.app/login?port=40125"),
       {{"settings-account-signing-in-row", "Opening sign-in...: https://quimbral.app/login?port=40125"}},
       {{"settings-account-copy-sign-in-url", "Copy"}, {"settings-account-cancel-sign-in", "Cancel"}},
       "settings-account-cancel-sign-in",
       "cancel_sign_in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    SettingsFixture f;
    f.show(panel(c.account));
    // Collects each direct child of the group whose id ends in "-row", known to the test or not,
    // so a row too many fails the count. Nested widgets are left out, and so are the buttons,
    // whose ids have no such ending.
    const auto rows = find(f.root(), "settings-account-group")->findChildren<QWidget*>(
        QRegularExpression("^settings-account-.*-row$"), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i]->objectName().toStdString(), c.rows[i].first);
      EXPECT_EQ(rows[i]->accessibleName().toStdString(), c.rows[i].second);
    }
    // Only the Free and Pro cases have two rows, the user's and the plan's. The divider belongs to
    // the second, which keeps a line from being drawn above the first.
    if (rows.size() == 2) {
      EXPECT_TRUE(rows[1]->property("qm_divider").toBool()) << "the plan row has the divider";
    }
    for (const auto& [id, text] : c.buttons) {
      auto* button = find<QPushButton>(f.root(), id);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text().toStdString(), text);
    }
    click(f.root(), c.click);
    // Equality with a list of one also proves that the click triggered no second command.
    EXPECT_EQ(f.actions.calls, (std::vector<std::string>{c.call}));
  }
}

// The address of a sign-in that waits is copied from its row, asking the account for nothing.
TEST(SettingsPage, AWaitingSignInsAddressIsCopiedFromItsRow) {
  SettingsFixture f;
  const std::string url = "https://quimbral.app/login?port=40126";
  f.show(panel(account::AccountSnapshot::compute(account::AuthState::signing_in(), account::AccountStatus::signed_out(),
                                                 "", url)));
  click(f.root(), "settings-account-copy-sign-in-url");
  // The clipboard must have been written exactly once, with the full address including its query.
  // The empty calls below show that copying leaves the waiting sign-in untouched.
  EXPECT_EQ(f.actions.clipboard.written, std::vector<std::string>{url});
  EXPECT_TRUE(f.actions.calls.empty());
  // The same waiting state without an address: Copy goes, but Cancel must stay, or the user could
  // not get out of the sign-in.
  f.show(panel(account::AccountSnapshot::compute(account::AuthState::signing_in(), account::AccountStatus::signed_out())));
  EXPECT_FALSE(has(f.root(), "settings-account-copy-sign-in-url")) << "no address yet: nothing to copy";
  EXPECT_TRUE(has(f.root(), "settings-account-cancel-sign-in"));

  // The checks end here. The rest only takes pictures in both appearances and is skipped when no
  // screenshot folder is set.
  if (!qm::testing::screenshot_dir()) return;
  for (ThemeAppearance appearance : {ThemeAppearance::Light, ThemeAppearance::Dark}) {
    auto ui = themed_context("Quimbral Light", appearance);
    Recording actions;
    SettingsPage page{*ui, actions.source, actions, actions, actions, actions.clipboard, nullptr};
    Host host{page.widget(), {1000, 700}};
    page.refresh(panel(account::AccountSnapshot::compute(account::AuthState::signing_in(),
                                                         account::AccountStatus::signed_out(), "", url)));
    qm::testing::settle();
    qm::testing::save_screenshot(page.widget(), std::string("settings-sign-in-waiting-") +
                                                    (appearance == ThemeAppearance::Dark ? "dark" : "light") + ".png");
  }
}

TEST(SettingsPage, BusyAccountRowsHaveADisabledUnlabelledButton) {
  SettingsFixture f;
  f.show(panel(account::AccountSnapshot::compute(account::AuthState::checking(), account::AccountStatus::signed_out())));
  EXPECT_EQ(label_of(f.root(), "settings-account-checking-row"), "Checking account...: Validating your saved session.");
  auto* button = find<QPushButton>(f.root(), "settings-account-checking");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(button->accessibleName().isEmpty());
  // Qt ignores click() on a disabled button, so the empty list shows that the busy row cannot
  // start a command.
  button->click();
  EXPECT_TRUE(f.actions.calls.empty());
}

TEST(SettingsPage, PermissionRowsOfferGrantOnlyWhenNotGranted) {
  SettingsFixture f;
  EXPECT_EQ(label_of(f.root(), "settings-permission-screen-recording"), "Screen Recording: Granted");
  EXPECT_EQ(label_of(f.root(), "settings-permission-accessibility"), "Accessibility: Granted");
  for (const char* id : {"settings-grant-screen-recording", "settings-grant-accessibility"}) {
    // When a permission is granted, its id still belongs to a widget, but to a plain one and not a
    // button. The test therefore looks for any widget first and only then checks that it is no
    // QPushButton.
    QWidget* holder = find(f.root(), id);
    ASSERT_NE(holder, nullptr) << "the empty element keeps the layout";
    EXPECT_EQ(qobject_cast<QPushButton*>(holder), nullptr) << id;
  }

  f.show(panel(signed_out(), PermissionStatus::NotGranted, PermissionStatus::NotGranted));
  EXPECT_EQ(label_of(f.root(), "settings-permission-screen-recording"), "Screen Recording: Not granted");
  auto* grant = find<QPushButton>(f.root(), "settings-grant-accessibility");
  ASSERT_NE(grant, nullptr);
  EXPECT_EQ(grant->text(), "Grant");
  // Both buttons are pressed one after the other, and the order in calls shows that each asks for
  // its own permission and that they are not swapped.
  click(f.root(), "settings-grant-screen-recording");
  click(f.root(), "settings-grant-accessibility");
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"grant:screen", "grant:accessibility"}));
}

TEST(SettingsPage, AppearanceChoicesShowTheSavedOne) {
  SettingsFixture f;
  auto dark = panel();
  dark.settings.settings.appearance = settings::AppearancePreference::Dark;
  f.show(dark);
  EXPECT_EQ(label_of(f.root(), "settings-appearance-choices"), "Appearance choices. Selected appearance: Dark");
  for (const char* slug : {"system", "light", "dark"}) {
    // Checks all three choices and not just the dark one, so a page that left the earlier choice
    // marked beside the new one would fail.
    EXPECT_EQ(find(f.root(), std::string("settings-appearance-") + slug)->property("qm_selected").toBool(),
              std::string(slug) == "dark")
        << slug;
  }
  click(f.root(), "settings-appearance-light");
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"appearance:Light"}));
}

namespace {

// WCAG's relative luminance and contrast ratio (1 to 21).
double luminance(const QColor& c) {
  // Turns a stored colour value from 0 to 1 into linear light, with a straight line for the
  // darkest values and a power curve above them. For example 0.5 becomes (0.555 / 1.055) to the
  // power 2.4, about 0.21.
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The lighter colour always goes on top, so the order of the arguments doesn't matter. White on
// black gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a button's label with its fill: the colour the grab shows most against the one
// farthest from it (a stem of a glyph).
double label_contrast(const QImage& grabbed) {
  // One fixed format without transparency, so that pixels of the same colour get the same key in
  // the map below.
  const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  // The most frequent colour counts as the fill. This holds as long as the background covers more
  // pixels than any single colour of the label, as it does for a short text on a button.
  const QRgb fill = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  // 1 is the lowest ratio there is, so a button on which no label can be seen comes out as 1 and
  // fails the check.
  double best = 1;
  for (const auto& [pixel, count] : counts) best = std::max(best, contrast(QColor(fill), QColor(pixel)));
  return best;
}

}  // namespace

// The selected appearance under the pointer keeps a fill its label reads on, in both themes (the
// dark theme's near-black label once sat on the unselected hover grey).
TEST(SettingsPage, TheSelectedAppearanceStaysReadableUnderThePointer) {
  for (const auto appearance : {ThemeAppearance::Light, ThemeAppearance::Dark}) {
    const bool dark = appearance == ThemeAppearance::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    SettingsFixture f;
    // The fixture always starts with the light theme. The wanted one is applied to the context the
    // page already uses, and the show() below then redraws the page with the matching choice
    // selected.
    ASSERT_TRUE(apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, *f.ui));
    auto chosen = panel();
    chosen.settings.settings.appearance = dark ? settings::AppearancePreference::Dark : settings::AppearancePreference::Light;
    f.show(chosen);
    QWidget* button = find(f.root(), dark ? "settings-appearance-dark" : "settings-appearance-light");
    ASSERT_TRUE(button->property("qm_selected").toBool());
    const double resting = label_contrast(button->grab().toImage());
    // The hover is played without a pointer: Qt's styles read this attribute to decide whether to
    // paint the hover state, and the Enter event tells the widget about it. Both have to come
    // before the grab, and the attribute is taken back afterwards.
    button->setAttribute(Qt::WA_UnderMouse, true);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    QApplication::processEvents();
    const QImage hovered = button->grab().toImage();
    button->setAttribute(Qt::WA_UnderMouse, false);
    qm::testing::save_screenshot(hovered, std::string("settings-appearance-selected-hover-") + (dark ? "dark" : "light") + ".png");
    // Only the hovered ratio is checked. The resting one is printed on failure, to show whether
    // the hover fill or the theme itself makes the label hard to read.
    EXPECT_GE(label_contrast(hovered), 3.0) << "resting: " << resting;
  }
}

TEST(SettingsPage, SettingsErrorRowComesAndGoes) {
  SettingsFixture f;
  auto failed = panel();
  // The page adds the "Settings error: " prefix; the snapshot carries only the reason. The next
  // snapshot has no error, and the row must go without any further action.
  failed.settings.save_error = "failed to write settings.json: disk full";
  f.show(failed);
  EXPECT_EQ(label_of(f.root(), "settings-status"), "Settings error: failed to write settings.json: disk full");
  f.show(panel());
  EXPECT_FALSE(has(f.root(), "settings-status"));
}

TEST(SettingsPage, FocusAndScrollSurviveARefresh) {
  auto ui = themed_context();
  Recording actions;
  SettingsPage page(*ui, actions.source, actions, actions, actions, actions.clipboard, nullptr);
  // The page is built by hand here because the fixture's 1000 by 700 window may be large enough to
  // show everything, and the helper needs a page that scrolls.
  Host host(page.widget(), {420, 200});
  page.refresh(panel());
  QWidget* dark = find(page.widget(), "settings-dark-theme-picker");
  expect_scroll_and_focus_survive(page.widget(), dark, [&] {
    // The refresh changes a lot around the focused picker: the account group goes from one row to
    // two, and the other picker gets a new theme. The dark picker must nevertheless stay the same
    // widget, as the test keeps its pointer and checks its focus afterwards.
    auto next = panel(free_account());
    next.settings.settings.light_theme = "One Light";
    page.refresh(next);
  });
  EXPECT_EQ(label_of(page.widget(), "settings-light-theme-picker"), "Change Light theme. Selected theme: One Light");
}

// ---- The hotkey recorder, driven by key presses ------------------------------------------

TEST(HotkeyRecorder, RefusalsKeepRecordingAndSayWhy) {
  const struct {
    const char* description;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Expected in three places: the accessible name of the status line, the "error" field of the
    // log and, with a prefix, its "user_event". Changing a text in the recorder means changing it
    // here too.
    const char* message;
  } cases[] = {
      {"a digit is not a letter", Qt::Key_1, Qt::MetaModifier, "Press one letter key."},
      {"a letter needs Super, Alt or Ctrl", Qt::Key_A, Qt::ShiftModifier,
       "Use Super, Alt, or Ctrl with a letter."},
      {"the level switch is not a hotkey modifier", Qt::Key_K, Qt::MetaModifier | Qt::GroupSwitchModifier,
       "Use Super, Alt, Ctrl, and optional Shift."},
      {"Quit's binding stays the program's", Qt::Key_Q, Qt::ControlModifier,
       "Ctrl+Q is taken by Quit Quimbral. Use another shortcut."},
      {"Hide's binding stays the program's", Qt::Key_H, Qt::ControlModifier,
       "Ctrl+H is taken by Hide Quimbral. Use another shortcut."},
      {"Minimize's binding stays the program's", Qt::Key_M, Qt::ControlModifier,
       "Ctrl+M is taken by Minimize. Use another shortcut."},
      {"Preferences' binding stays the program's", Qt::Key_Comma, Qt::ControlModifier,
       "Ctrl+, is taken by Preferences. Use another shortcut."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    SettingsFixture f;
    f.start_recording();
    // Starts after the recording has begun, so the log holds only what the key press causes.
    qm::testing::LogCapture capture;
    QTest::keyClick(f.control(), c.key, c.modifiers);
    // A refusal does not end the recording: the button still asks for a shortcut, and the user can
    // try another key without clicking again.
    EXPECT_TRUE(f.recorder().recording());
    EXPECT_EQ(f.control()->text(), "Press shortcut...");
    EXPECT_FALSE(f.status()->isHidden());
    EXPECT_EQ(f.status()->accessibleName().toStdString(), std::string("Hotkey recorder status: ") + c.message);
    const auto rejected = capture.with_message("Hotkey rejected");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].value("error"), c.message);
    EXPECT_EQ(rejected[0].value("user_event"), std::string("Lookup hotkey rejected: ") + c.message);
    EXPECT_TRUE(f.actions.hotkeys.empty());
  }
}

TEST(HotkeyRecorder, OwnBindingsWithMoreModifiersAreFine) {
  SettingsFixture f;
  f.start_recording();
  // Ctrl+Q alone is refused as Quit's binding. With Shift added it is another combination, so
  // reserved bindings have to be compared with their exact modifiers and not just by letter.
  QTest::keyClick(f.control(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(f.actions.hotkeys.size(), 1u) << "Ctrl+Shift+Q triggers no menu action";
  EXPECT_EQ(f.actions.hotkeys[0].label(), "Ctrl+Shift+Q");
}

TEST(HotkeyRecorder, CommandShiftKIsSaved) {
  SettingsFixture f;
  // Unlike in the test of refusals, the capture has to start before the recording does, because
  // the start message itself is checked.
  qm::testing::LogCapture capture;
  f.start_recording();
  EXPECT_EQ(f.control()->text(), "Press shortcut...");
  EXPECT_EQ(capture.with_message("Hotkey recording started")[0].value("user_event"), "Recording lookup hotkey.");
  // Command is Super here, which Qt reports as Meta; holding it and Shift first sends presses
  // of the modifiers alone, which wait for the letter.
  QTest::keyPress(f.control(), Qt::Key_Super_L, Qt::MetaModifier);
  // A modifier pressed alone is neither saved nor refused. If it counted as a wrong key, the
  // rejection text would flash up on the way to every shortcut, hence the check that the status
  // stays hidden.
  QTest::keyPress(f.control(), Qt::Key_Shift, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_TRUE(f.status()->isHidden());
  QTest::keyClick(f.control(), Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
  ASSERT_EQ(f.actions.hotkeys.size(), 1u);
  const settings::LookupHotkey saved = f.actions.hotkeys[0];
  EXPECT_EQ(saved.label(), "Super+Shift+K");
  // Super is stored in the flag named command. The other two flags must be off, so that the saved
  // shortcut holds exactly what was pressed.
  EXPECT_TRUE(saved.command && saved.shift && !saved.option && !saved.control);
  EXPECT_FALSE(f.recorder().recording());
  EXPECT_EQ(f.control()->text(), "Record shortcut");

  // The recording saves nothing, so the test plays the store: it takes the snapshot on show, puts
  // the new hotkey in and shows it. Only then can the labels follow.
  auto next = f.shown;
  next.settings.settings.hotkey = saved;
  f.show(next);
  EXPECT_EQ(label_of(f.root(), "settings-hotkey-recorder"), "Lookup hotkey recorder. Selected shortcut: Super+Shift+K");
  EXPECT_EQ(label_of(f.root(), "settings-hotkey-current-keycaps"), "Lookup shortcut Super+Shift+K");

  QTest::keyClick(f.control(), Qt::Key_J, Qt::MetaModifier);
  EXPECT_EQ(f.actions.hotkeys.size(), 1u) << "keys pressed while not recording are left alone";
}

TEST(HotkeyRecorder, EscapeCancelsAndARepeatIsSwallowed) {
  SettingsFixture f;
  f.start_recording();
  // Shift+A is refused, which brings up the status text that the restart further down has to
  // clear.
  QTest::keyClick(f.control(), Qt::Key_A, Qt::ShiftModifier);
  ASSERT_FALSE(f.status()->isHidden());
  // The last argument marks the press as an auto-repeat. Super+C would otherwise be a valid
  // shortcut, so the empty list shows that it was the repeat that was dropped and not the
  // combination.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_C, Qt::MetaModifier, "c", true);
  QApplication::sendEvent(f.control(), &repeat);
  EXPECT_TRUE(f.actions.hotkeys.empty()) << "an auto-repeat is swallowed";
  EXPECT_TRUE(f.recorder().recording());

  // Clicking the control during a recording does not switch it off; it begins again with a clean
  // status.
  f.start_recording();
  EXPECT_TRUE(f.status()->isHidden()) << "starting again clears the rejection";
  qm::testing::LogCapture capture;
  // Escape cancels even while Super is held, and it must not be taken for a refused key: the
  // status stays hidden and one cancel is logged.
  QTest::keyClick(f.control(), Qt::Key_Escape, Qt::MetaModifier);
  EXPECT_FALSE(f.recorder().recording());
  EXPECT_TRUE(f.status()->isHidden());
  EXPECT_EQ(f.control()->text(), "Record shortcut");
  const auto canceled = capture.with_message("Hotkey recording canceled");
  ASSERT_EQ(canceled.size(), 1u);
  EXPECT_EQ(canceled[0].value("user_event"), "Canceled lookup hotkey recording.");
  EXPECT_TRUE(f.actions.hotkeys.empty());
}

TEST(HotkeyRecorder, LosingFocusCancelsTheRecording) {
  SettingsFixture f;
  f.start_recording();
  qm::testing::LogCapture capture;
  QWidget* other = find(f.root(), "settings-dark-theme-picker");
  // Moves the focus as a click elsewhere would. The "reason" in the log tells this cancel from one
  // by Escape.
  other->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(f.recorder().recording());
  EXPECT_EQ(f.control()->text(), "Record shortcut") << "no stale \"Press shortcut...\"";
  const auto canceled = capture.with_message("Hotkey recording canceled");
  ASSERT_EQ(canceled.size(), 1u);
  EXPECT_EQ(canceled[0].value("reason"), "focus_lost");
  // After the cancel a shortcut typed into the other widget must not reach the recorder, or it
  // would save a hotkey the user never meant to set.
  QTest::keyClick(other, Qt::Key_K, Qt::MetaModifier);
  EXPECT_TRUE(f.actions.hotkeys.empty());
}

// ---- The theme picker ------------------------------------------------------------------

namespace {

// Presses the page's own button and returns the dialog the page then reports as open, or null if
// none opened, which callers check first. Once the dialog has closed, fetch a new pointer by
// calling this again.
ThemePickerDialog* open_dark_picker(SettingsFixture& f) {
  click(f.root(), "settings-dark-theme-picker");
  QApplication::processEvents();
  return f.page.open_picker();
}

}  // namespace

TEST(ThemePicker, OpensOnTheSavedThemeWithItsOwnBodyId) {
  SettingsFixture f;
  ThemePickerDialog* dialog = open_dark_picker(f);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(label_of(dialog, "settings-dark-theme-picker-body"), "Dark theme picker");
  // Counted over the whole window while the dialog is open. If the dialog reused the button's id,
  // a lookup by id could return either of the two.
  EXPECT_EQ(f.host.window->findChildren<QWidget*>("settings-dark-theme-picker").size(), 1)
      << "the button's id is the button's alone";
  EXPECT_EQ(dialog->findChildren<QWidget*>("settings-dark-theme-picker").size(), 0);
  EXPECT_TRUE(dialog->search()->text().isEmpty());
  EXPECT_EQ(dialog->search()->placeholderText(), "Select theme...");
  // The saved theme is marked as selected in the list, and a row is highlighted from the start, so
  // the arrow keys have a place to move from.
  EXPECT_EQ(label_of(dialog, "theme-picker-dark-quimbral-dark"), "Dark theme option: Quimbral Dark. Selected");
  ASSERT_TRUE(dialog->highlighted());
  EXPECT_EQ(dialog->width(), 520);
  dialog->reject();
}

TEST(ThemePicker, PreviewThenCancelRestoresOnceAndASecondCancelLogsNothing) {
  SettingsFixture f;
  ThemePickerDialog* dialog = open_dark_picker(f);
  ASSERT_NE(dialog, nullptr);
  qm::testing::LogCapture capture;
  // The key goes to the search field, which keeps the focus while the arrows move through the
  // list. Moving the highlight is enough to apply a preview; no confirm is needed.
  QTest::keyClick(dialog->search(), Qt::Key_Down);
  EXPECT_TRUE(f.page.theme_preview_active());
  const auto previews = capture.with_message("Theme preview applied");
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].value("target"), "Dark theme");
  // The test does not fix which theme comes after the saved one. It reads the name from the log
  // and requires the same one in the message and in the live context.
  EXPECT_EQ(previews[0].value("user_event"), "Previewing Dark theme " + previews[0].value("theme").value_or("") + ".");
  EXPECT_EQ(f.ui->theme.dark_theme().name, previews[0].value("theme").value_or("")) << "the highlighted theme is on screen";
  EXPECT_NE(f.ui->theme.dark_theme().name, "Quimbral Dark");
  // A second preview on top of the first. Cancelling must still go back to the saved theme in one
  // step, with one log entry, and not to the theme previewed before.
  QTest::keyClick(dialog->search(), Qt::Key_Down);

  QTest::keyClick(dialog->search(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(f.page.theme_preview_active());
  EXPECT_EQ(f.ui->theme.dark_theme().name, "Quimbral Dark") << "the saved theme is back";
  const auto restored = capture.with_message("Theme preview restored");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].value("user_event"), "Canceled theme preview.");
  EXPECT_EQ(restored[0].value("phase"), "restore");

  // Opened and cancelled without moving the highlight, followed by an explicit call to restore.
  // Neither may log a restore, because no preview was active.
  capture.clear();
  dialog = open_dark_picker(f);
  ASSERT_NE(dialog, nullptr);
  QTest::keyClick(dialog->search(), Qt::Key_Escape);
  f.page.restore_theme_preview_if_active();
  EXPECT_FALSE(capture.contains("Theme preview restored")) << "nothing to restore, nothing logged";
  EXPECT_TRUE(f.actions.calls.empty()) << "nothing was saved";
}

// Typing a filter moves the highlight to the first match, and the preview follows it; a filter
// that keeps the highlighted row, or matches nothing, leaves the preview alone.
TEST(ThemePicker, FilteringMovesThePreviewWithTheHighlight) {
  SettingsFixture f;
  ThemePickerDialog* dialog = open_dark_picker(f);
  ASSERT_NE(dialog, nullptr);
  qm::testing::LogCapture capture;
  // Seven keys filter the list seven times, yet only one preview is logged. The highlight changed
  // just once, and a key that leaves it where it is must not apply the theme again.
  QTest::keyClicks(dialog->search(), "gruvbox");
  ASSERT_TRUE(dialog->highlighted());
  EXPECT_EQ(f.ui->theme.dark_theme().name, "Gruvbox Dark") << "the highlighted match is on screen";
  EXPECT_TRUE(f.page.theme_preview_active());
  EXPECT_EQ(capture.with_message("Theme preview applied").size(), 1u) << "one preview per new highlight";
  // Added to the text already there, making "gruvboxzzz", which matches nothing. The highlight
  // becomes empty, but the last preview stays on screen until the dialog is closed.
  QTest::keyClicks(dialog->search(), "zzz");
  EXPECT_FALSE(dialog->highlighted());
  EXPECT_EQ(f.ui->theme.dark_theme().name, "Gruvbox Dark") << "nothing matches: the preview stays";
  QTest::keyClick(dialog->search(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(f.ui->theme.dark_theme().name, "Quimbral Dark") << "the saved theme is back";
}

TEST(ThemePicker, AWindowManagerCloseRestoresToo) {
  SettingsFixture f;
  ThemePickerDialog* dialog = open_dark_picker(f);
  ASSERT_NE(dialog, nullptr);
  // Starts a preview without the keyboard. The assertion makes sure there is something to restore
  // before the window is closed.
  dialog->highlight_row(0);
  ASSERT_TRUE(f.page.theme_preview_active());
  qm::testing::LogCapture capture;
  // Sent straight to the dialog, as when the title bar's close button is used. This path does not
  // go through Escape, so it has to end the preview by itself; otherwise the page would go on
  // believing that one is active.
  QCloseEvent close;
  QApplication::sendEvent(dialog, &close);
  QApplication::processEvents();
  EXPECT_FALSE(f.page.theme_preview_active()) << "settings syncs are no longer blocked";
  EXPECT_EQ(capture.with_message("Theme preview restored").size(), 1u);
  EXPECT_EQ(f.ui->theme.dark_theme().name, "Quimbral Dark");
}

TEST(ThemePicker, ConfirmSavesTheHighlightedTheme) {
  SettingsFixture f;
  ThemePickerDialog* dialog = open_dark_picker(f);
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(dialog->search(), "gruvbox");
  ASSERT_TRUE(dialog->highlighted());
  dialog->highlight_row(*dialog->highlighted());
  qm::testing::LogCapture capture;
  QTest::keyClick(dialog->search(), Qt::Key_Return);
  QApplication::processEvents();
  // The entry names the dark theme and the highlighted match. The previews on the way there must
  // have saved nothing, since they would show up in the same list.
  EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"dark:Gruvbox Dark"}));
  EXPECT_FALSE(f.page.theme_preview_active());
  EXPECT_EQ(f.page.open_picker(), nullptr) << "the dialog closed";
  EXPECT_FALSE(capture.contains("Theme preview restored")) << "a confirm restores nothing";
  // No new snapshot arrives in this test, so the theme on screen is the one the preview applied. A
  // restore on closing would have put the saved one back.
  EXPECT_EQ(f.ui->theme.dark_theme().name, "Gruvbox Dark") << "the chosen theme stays on screen";

  dialog = open_dark_picker(f);
  ASSERT_NE(dialog, nullptr);
  // With nothing highlighted, Enter still closes the dialog but saves nothing, so the list of
  // calls keeps its single entry from before.
  QTest::keyClicks(dialog->search(), "no such theme");
  EXPECT_FALSE(dialog->highlighted());
  QTest::keyClick(dialog->search(), Qt::Key_Return);
  EXPECT_EQ(f.actions.calls.size(), 1u) << "a confirm with nothing matching saves nothing";
  EXPECT_EQ(f.page.open_picker(), nullptr);
}

namespace {

// Writes to the folder named in the environment, or to one under the system's temporary folder,
// creating it if needed. Rendering takes the page over, so call this after the last check on it. A
// failed render fails the test but returns only from this helper.
void save_settings_png(QWidget* element, const std::string& name, UiContext& ctx) {
  const char* env = std::getenv("QUIMBRAL_SCREENSHOT_DIR");
  const QString dir = env ? QString(env) : QDir::temp().filePath("qm-ui-render");
  QDir().mkpath(dir);
  ASSERT_TRUE(design::render_element_png(element, QSize(1000, 700), dir + "/" + QString::fromStdString(name) + ".png", ctx));
}
}  // namespace

// "Start Quimbral at login" is off at first; a click writes the autostart entry, another removes
// it; an entry removed behind the page's back shows as off at the next refresh.
TEST(SettingsPage, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  qm::testing::TempDir dir;
  // One path in the scratch folder, used by both passes of the loop. Each pass expects to begin
  // without an entry, which is why it deletes the file at its end.
  const auto entry = *platform::autostart_entry_path((dir.path() / "config").string(), std::nullopt, "app.quimbral.Quimbral");
  for (ThemeAppearance appearance : {ThemeAppearance::Light, ThemeAppearance::Dark}) {
    const bool dark = appearance == ThemeAppearance::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    auto ui = themed_context("Quimbral Light", appearance);
    // A real autostart entry in a scratch config folder.
    platform::XdgLoginAutostart autostart(entry, "/usr/bin/quimbral");
    Recording actions;
    SettingsPage page{*ui, actions.source, actions, actions, actions, actions.clipboard, &autostart};
    Host host{page.widget(), {1000, 700}};
    page.refresh(panel());
    // The same pointer is used to the end of the pass, across a refresh as well: the page has to
    // update this check box in place and not build a new one.
    auto* box = find<QCheckBox>(page.widget(), "settings-start-at-login");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->accessibleName(), "Start Quimbral at login");
    EXPECT_FALSE(box->isChecked()) << "off by default";
    EXPECT_FALSE(std::filesystem::exists(entry));

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    // Looks at the disk and not only at the check box, so a switch that changed its look without
    // writing the entry would fail.
    EXPECT_TRUE(std::filesystem::is_regular_file(entry)) << "no entry after turning it on";

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(std::filesystem::exists(entry)) << "the entry stayed after turning it off";

    QTest::mouseClick(box, Qt::LeftButton);
    // Deleted by the test and not through the page, as another program might do. The page must ask
    // again what is on disk at a refresh instead of trusting its last click.
    std::filesystem::remove(entry);
    page.refresh(panel());
    EXPECT_FALSE(box->isChecked()) << "the page kept showing an entry that is gone";

    QTest::mouseClick(box, Qt::LeftButton);  // on, for the picture (rendering takes the page over)
    save_settings_png(page.widget(), std::string("settings-start-at-login-") + (dark ? "dark" : "light"), *ui);
    std::filesystem::remove(entry);
  }
}

// A screen reader's Toggle on "Start Quimbral at login" writes and removes the entry as a click
// does; a refused write shows the entry as it is.
TEST(SettingsPage, TheAccessibleToggleOfStartAtLoginActsAsAClickDoes) {
  auto ui = themed_context();
  // Keeps the state in memory: "on" tells whether an entry would exist, and a text in "error"
  // makes the next change fail.
  platform::ScriptedLoginAutostart autostart;
  Recording actions;
  SettingsPage page{*ui, actions.source, actions, actions, actions, actions.clipboard, &autostart};
  Host host{page.widget(), {1000, 700}};
  page.refresh(panel());
  auto* box = find<QCheckBox>(page.widget(), "settings-start-at-login");
  ASSERT_NE(box, nullptr);
  const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
  ASSERT_NE(accessible, nullptr);
  // Goes through the accessibility interface, not through a mouse event. A page that listened only
  // for clicks would flip the box here without writing anything, which the checks of autostart.on
  // would show.
  const auto toggle = [&] { qm::testing::accessible_toggle(box); };

  toggle();
  EXPECT_TRUE(autostart.on) << "the Toggle wrote no entry";
  EXPECT_TRUE(box->isChecked());
  toggle();
  EXPECT_FALSE(autostart.on) << "the Toggle left the entry";
  EXPECT_FALSE(box->isChecked());

  // The write is now refused. The box must end up unchecked although the Toggle asked for on, and
  // the state a screen reader gets, checked last, must agree with it.
  autostart.error = "the folder is read-only";
  toggle();
  EXPECT_FALSE(autostart.on);
  EXPECT_FALSE(box->isChecked()) << "a refused write must not show as on";
  EXPECT_FALSE(accessible->state().checked);
}

// A change of "Start Quimbral at login" that fails (a full disk, a folder another user owns) says
// why beside the switch, in full, until a later change works.
TEST(SettingsPage, AFailedStartAtLoginChangeSaysWhyBesideTheSwitch) {
  const std::string reason =
      "could not write /home/ana/.config/autostart/app.quimbral.Quimbral.desktop: No space left on device";
  for (ThemeAppearance appearance : {ThemeAppearance::Light, ThemeAppearance::Dark}) {
    const bool dark = appearance == ThemeAppearance::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    auto ui = themed_context("Quimbral Light", appearance);
    platform::ScriptedLoginAutostart autostart;
    Recording actions;
    SettingsPage page{*ui, actions.source, actions, actions, actions, actions.clipboard, &autostart};
    Host host{page.widget(), {1000, 700}};
    page.refresh(panel());
    auto* box = find<QCheckBox>(page.widget(), "settings-start-at-login");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(has(page.widget(), "settings-start-at-login-error"));

    autostart.error = reason;
    // The click asks for on, but the change fails, so the box has to go back to what is really
    // there.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    auto* shown = find<QWidget>(page.widget(), "settings-start-at-login-error-value");
    ASSERT_NE(shown, nullptr) << "the failure was only logged";
    // The page puts "Could not turn it on: " before the reason and must not shorten it, since a
    // long path could push the actual cause, here the full disk, to the end.
    EXPECT_EQ(shown->accessibleName().toStdString(), "Could not turn it on: " + reason);
    // The error belongs to the page and not to the snapshot. An ordinary refresh carries nothing
    // about it and must not wipe it before the user has read it.
    page.refresh(panel());
    EXPECT_TRUE(has(page.widget(), "settings-start-at-login-error")) << "a refresh keeps it";

    // The next change succeeds, and only that clears the message.
    autostart.error.reset();
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    // This test calls the page directly and not through the fixture's show(), so it has to send
    // the deferred deletes itself before it can expect the error row to be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(has(page.widget(), "settings-start-at-login-error")) << "the change that worked clears it";

    // The failure in the other direction: the entry cannot be removed, so the box stays checked
    // and the text says "off" instead of "on".
    autostart.error = "could not remove /home/ana/.config/autostart/app.quimbral.Quimbral.desktop: Read-only file system";
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked()) << "the entry is still there";
    auto* off = find<QWidget>(page.widget(), "settings-start-at-login-error-value");
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->accessibleName().toStdString(), "Could not turn it off: " + *autostart.error);
    // Last: rendering takes the page over.
    save_settings_png(page.widget(), std::string("settings-start-at-login-failed-") + (dark ? "dark" : "light"), *ui);
  }
}

TEST(SettingsPage, NoAutostartServiceNoRow) {
  SettingsFixture f;
  // The fixture passes null as the autostart service. The row is then left out altogether, not
  // shown as a switch that does nothing.
  EXPECT_FALSE(has(f.root(), "settings-start-at-login"));
}
