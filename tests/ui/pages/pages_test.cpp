// Each page drawn from a snapshot value, with recording actions: no store is involved.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "ui/design/primitives.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/theme_catalog.h"
#include "page_test_support.h"
#include "scripted_source.h"

using namespace qm;
using qm::ui::ThemeAppearance;
using namespace qm::ui::testing;

namespace {

// Records the saved languages; every other verb does nothing.
struct RecordingLookupActions final : settings::SettingsCommands, dictionary::CardOrderCommands {
  ui::testing::ScriptedSource<ui::LookupPageView> source;  // the tests draw the page themselves
  std::vector<std::pair<settings::LookupLanguageSide, std::string>> saved;
  bool answer = true;
  bool set_lookup_language(settings::LookupLanguageSide side, const std::string& code) override {
    saved.emplace_back(side, code);
    return answer;
  }
  bool set_ai_context_enabled(bool) override { return false; }
  void choose_theme(settings::ThemeMode, const std::string&) override {}
  void set_hotkey(const settings::LookupHotkey&) override {}
  void set_appearance(settings::AppearancePreference) override {}
  void record_theme_error(const std::string&) override {}
  void reorder_card(const std::string&, const std::string&) override {}
  void move_card_by_offset(const std::string&, std::int64_t) override {}
  void remove_card(const std::string&) override {}
  void add_card(const std::string&) override {}
  std::vector<dictionary::DictionaryPickerOptionSnapshot> picker_options() const override { return {}; }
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
  ui::LookupPage page(*ui, actions.source, actions, actions);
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

// Beside "I'm reading": the snapshot says the chosen language's text recognition model is not
// installed, so its lookups would only say so. Light and dark.
TEST(LookupPage, SaysWhenTheReadingLanguagesRecognitionModelIsMissing) {
  const std::string sentence =
      "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).";
  const auto missing = [&](settings::LookupPreferencesSnapshot snapshot) {
    snapshot.missing_recognition_model = sentence;
    return snapshot;
  };
  for (const auto appearance : {ThemeAppearance::Light, ThemeAppearance::Dark}) {
    const bool dark = appearance == ThemeAppearance::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    auto ui = themed_context("Quimbral Light", appearance);
    RecordingLookupActions actions;
    ui::LookupPage page(*ui, actions.source, actions, actions);
    Host host{page.widget(), {1000, 640}};
    page.refresh(languages("en", "ru"));
    EXPECT_FALSE(has(page.widget(), "lookup-recognition-model-notice"));
    page.refresh(missing(languages("ja", "en")));
    qm::testing::settle();
    QWidget* notice = find(page.widget(), "lookup-recognition-model-notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->accessibleName().toStdString(), sentence);
    EXPECT_TRUE(find(page.widget(), "lookup-language-group")->isAncestorOf(notice)) << "beside \"I'm reading\"";
    EXPECT_TRUE(notice->isVisible());
    qm::testing::save_screenshot(page.widget(), std::string("lookup-recognition-model-missing-") +
                                                    (dark ? "dark" : "light") + ".png");
    // Installed meanwhile, the language unchanged: the notice goes with the snapshot's word.
    page.refresh(languages("ja", "en"));
    qm::testing::settle();
    EXPECT_FALSE(has(page.widget(), "lookup-recognition-model-notice")) << "the model is there now";
  }
}

TEST(LookupPage, TypingFocusAndScrollSurviveARefresh) {
  auto ui = themed_context();
  RecordingLookupActions actions;
  ui::LookupPage page(*ui, actions.source, actions, actions);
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

