// Each page drawn from a snapshot value, with recording actions: no store is involved.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <memory>

#include "ui/design/primitives.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/settings_page/settings_page.h"
#include "ui/startup_page/startup_page.h"
#include "ui/theme_catalog.h"

using namespace qm;
using qm::ui::ThemeAppearance;

namespace {

std::unique_ptr<ui::UiContext> themed_context() {
  auto context = std::make_unique<ui::UiContext>();
  context->root_font_px = 14;
  EXPECT_TRUE(ui::apply_settings_theme({ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, *context));
  return context;
}

template <class T = QWidget>
T* find(QWidget* root, const std::string& id) {
  auto* found = root->findChild<T*>(QString::fromStdString(id));
  EXPECT_NE(found, nullptr) << id;
  return found;
}

void click(QWidget* root, const std::string& id) {
  auto* button = find<QAbstractButton>(root, id);
  ASSERT_NE(button, nullptr);
  button->click();
}

// A page's widget in a small window, so that its content scrolls; shown offscreen.
struct Host {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  explicit Host(QWidget* page, QSize size = {420, 160}) {
    page->setParent(window.get());
    page->resize(size);
    window->resize(size);
    window->show();
    QApplication::processEvents();
  }
};

// Scrolls to the bottom and focuses `focus`; after `refresh` both must be as they were.
void expect_scroll_and_focus_survive(QWidget* page, QWidget* focus, const std::function<void()>& refresh) {
  auto* scroll = qobject_cast<QScrollArea*>(page);
  ASSERT_NE(scroll, nullptr);
  QApplication::processEvents();
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the page must scroll in this window";
  bar->setValue(bar->maximum());
  focus->setFocus();
  ASSERT_TRUE(focus->hasFocus());
  const int value = bar->value();
  refresh();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), value) << "the scroll position survives the refresh";
  EXPECT_TRUE(focus->hasFocus()) << "the focused widget survives the refresh";
}

struct RecordingLookupActions final : ui::LookupPageActions {
  std::vector<std::pair<settings::LookupLanguageSide, std::string>> saved;
  bool answer = true;
  bool set_lookup_language(settings::LookupLanguageSide side, const std::string& code) override {
    saved.emplace_back(side, code);
    return answer;
  }
};

struct RecordingSettingsActions final : ui::SettingsPageActions {
  std::vector<std::string> chosen;
  void choose_theme(ui::ThemeMode mode, const std::string& name) override {
    chosen.push_back(std::string(ui::theme_mode_name(mode)) + ":" + name);
  }
};

struct RecordingStartupActions final : ui::StartupPageActions {
  int screen_requests = 0;
  int accessibility_requests = 0;
  std::string copy_line = "Copied startup diagnostics.";
  void request_screen_recording() override { ++screen_requests; }
  void request_accessibility() override { ++accessibility_requests; }
  std::string copy_startup_diagnostics() override { return copy_line; }
};

settings::LookupPreferencesSnapshot languages(std::string source, std::string target) {
  settings::LookupPreferencesSnapshot snapshot;
  snapshot.source_language = std::move(source);
  snapshot.target_language = std::move(target);
  return snapshot;
}

}  // namespace

TEST(LookupPage, ShowsTheSavedLanguagesAndSavesAConfirmedOne) {
  auto ui = themed_context();
  RecordingLookupActions actions;
  ui::LookupPage page(*ui, actions);
  Host host(page.widget());
  page.refresh(languages("en", "ru"));
  EXPECT_EQ(page.source_select()->selected_code(), "en");
  EXPECT_EQ(find(page.widget(), "lookup-target-language")->accessibleName(), "Translate to: Russian");
  EXPECT_TRUE(find(page.widget(), "lookup-language-selectors")->isAncestorOf(page.source_select()));

  page.source_select()->on_confirm(std::string("de"));
  ASSERT_EQ(actions.saved.size(), 1u);
  EXPECT_EQ(actions.saved[0].second, "de");
  page.refresh(languages("de", "ru"));
  EXPECT_EQ(page.source_select()->selected_code(), "de");
  EXPECT_EQ(find(page.widget(), "lookup-source-language")->accessibleName(), "I'm reading: German");

  page.source_select()->on_confirm(std::nullopt);
  EXPECT_EQ(actions.saved.size(), 1u) << "a confirm with nothing chosen saves nothing";
  EXPECT_EQ(page.source_select()->selected_code(), "de") << "and shows the saved language again";

  actions.answer = false;
  page.target_select()->setCurrentIndex(0);
  page.target_select()->on_confirm(page.target_select()->selected_code());
  EXPECT_EQ(page.target_select()->selected_code(), "ru") << "a confirm that saved nothing shows the saved language";

  const struct { const char* query; std::size_t count; } searches[] = {{"", 11}, {"  ", 11}, {"JA", 1}, {" Russian ", 1}};
  for (const auto& s : searches) {
    SCOPED_TRACE(s.query);
    EXPECT_EQ(page.source_select()->filtered(s.query).size(), s.count);
  }
}

TEST(LookupPage, TypingFocusAndScrollSurviveARefresh) {
  auto ui = themed_context();
  RecordingLookupActions actions;
  ui::LookupPage page(*ui, actions);
  Host host(page.widget());
  page.refresh(languages("en", "ru"));
  QLineEdit* typing = page.target_select()->lineEdit();
  expect_scroll_and_focus_survive(page.widget(), typing, [&] {
    typing->setText("Jap");
    page.refresh(languages("de", "ru"));  // the other side changed
  });
  EXPECT_EQ(typing->text(), "Jap") << "the select being typed in keeps its text";
  EXPECT_EQ(page.source_select()->selected_code(), "de");
}

TEST(SettingsPage, ShowsTheThemesAndSavesThePickedOne) {
  auto ui = themed_context();
  RecordingSettingsActions actions;
  ui::SettingsPage page(*ui, actions);
  Host host(page.widget(), {700, 400});
  settings::SettingsSnapshot snapshot;
  page.refresh(snapshot);
  EXPECT_EQ(find(page.widget(), "settings-dark-theme")->accessibleName(),
            QString::fromStdString("Dark theme: " + snapshot.settings.dark_theme));
  click(page.widget(), "settings-dark-theme");
  QWidget* dialog = find(host.window.get(), "theme-picker-dark");
  ASSERT_NE(dialog, nullptr);
  QAbstractButton* gruvbox = nullptr;
  for (auto* b : dialog->findChildren<QAbstractButton*>()) {
    if (b->accessibleName().contains("Gruvbox Dark")) gruvbox = b;
  }
  ASSERT_NE(gruvbox, nullptr);
  gruvbox->click();
  EXPECT_EQ(actions.chosen, (std::vector<std::string>{"dark:Gruvbox Dark"}));
  snapshot.settings.dark_theme = "Gruvbox Dark";
  page.refresh(snapshot);
  EXPECT_EQ(find(page.widget(), "settings-dark-theme")->accessibleName(), "Dark theme: Gruvbox Dark");
}

TEST(SettingsPage, FocusAndScrollSurviveARefresh) {
  auto ui = themed_context();
  RecordingSettingsActions actions;
  ui::SettingsPage page(*ui, actions);
  Host host(page.widget(), {420, 120});
  settings::SettingsSnapshot snapshot;
  page.refresh(snapshot);
  QWidget* dark = find(page.widget(), "settings-dark-theme");
  expect_scroll_and_focus_survive(page.widget(), dark, [&] {
    snapshot.settings.light_theme = "One Light";
    page.refresh(snapshot);
  });
}

TEST(StartupPage, PermissionCheckGrantButtonsFollowTheStatuses) {
  auto ui = themed_context();
  RecordingStartupActions actions;
  ui::StartupPage page(*ui, actions);
  Host host(page.widget(), {900, 600});
  startup::StartupSnapshot snapshot;
  snapshot.screen_recording = startup::PermissionStatus::Granted;
  page.refresh(snapshot);
  EXPECT_FALSE(find(page.widget(), "request-startup-screen-recording")->isEnabled());
  EXPECT_TRUE(find(page.widget(), "request-startup-accessibility")->isEnabled());
  EXPECT_EQ(find(page.widget(), "startup-screen-recording")->accessibleName(), "Screen Recording: Granted");
  click(page.widget(), "request-startup-accessibility");
  EXPECT_EQ(actions.accessibility_requests, 1);
  snapshot.accessibility = startup::PermissionStatus::Granted;
  page.refresh(snapshot);
  QApplication::processEvents();
  EXPECT_FALSE(find(page.widget(), "request-startup-accessibility")->isEnabled());
  EXPECT_EQ(page.widget()->findChildren<QWidget*>("request-startup-accessibility").size(), 1)
      << "the old panel is gone";
}

TEST(StartupPage, InitFailedShowsTheWholeErrorRecoveryAndCopyStatus) {
  auto ui = themed_context();
  RecordingStartupActions actions;
  ui::StartupPage page(*ui, actions);
  Host host(page.widget(), {1000, 652});
  startup::StartupSnapshot snapshot;
  snapshot.stage = startup::StartupStageKind::InitFailed;
  snapshot.message =
      "Settings could not be loaded: failed to parse /home/user/.local/share/quimbral/settings.json at line 1, column "
      "13: expected a value after the colon of \"hotkey\", found the end of the file";
  snapshot.settings_path = "/home/user/.local/share/quimbral/settings.json";
  page.refresh(snapshot);
  EXPECT_TRUE(find(page.widget(), "info-row-recovery")->accessibleName().contains("Remove or regenerate"));
  EXPECT_EQ(find(page.widget(), "info-row-diagnostics-copy")->accessibleName(), "Diagnostics copy: Not copied yet.");
  QWidget* copy = find(page.widget(), "copy-startup-diagnostics");
  copy->setFocus();
  click(page.widget(), "copy-startup-diagnostics");
  EXPECT_EQ(page.copy_status(), "Copied startup diagnostics.");
  EXPECT_EQ(find(page.widget(), "info-row-diagnostics-copy-value")->accessibleName(), "Copied startup diagnostics.");
  EXPECT_TRUE(copy->hasFocus()) << "the status line changes in place";

  // Every line of the error is drawn: no text box is cut short of its text.
  QApplication::processEvents();
  for (auto* box : page.widget()->findChildren<ui::design::TextBox*>()) {
    if (!box->text().contains("found the end of the file")) continue;
    SCOPED_TRACE(box->objectName().toStdString());
    EXPECT_GE(box->height(), box->heightForWidth(box->width()));
  }
  if (const char* dir = std::getenv("QUIMBRAL_SCREENSHOT_DIR")) {
    EXPECT_TRUE(host.window->grab().save(QString(dir) + "/startup-init-failed.png"));
  }
}
