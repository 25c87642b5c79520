// Each page drawn from a snapshot value, with recording actions: no store is involved.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtTest/QTest>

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
  // One entry per attempt, in order, including those answered with false.
  std::vector<std::pair<settings::LookupLanguageSide, std::string>> saved;
  // What set_lookup_language reports back. Setting it to false plays a save that was refused,
  // after which the page has to return to the language of its last snapshot.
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

// Only the two languages are set; the other fields keep their defaults, so the recognition notice
// stays away unless a test fills in its sentence.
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
  // The same object is passed twice because it implements both command interfaces the page asks
  // for, the settings one and the card order one.
  ui::LookupPage page(*ui, actions.source, actions, actions);
  Host host(page.widget());
  page.refresh(languages("en", "ru"));
  EXPECT_EQ(page.source_select()->selected_code(), "en");
  EXPECT_EQ(find(page.widget(), "lookup-target-language")->accessibleName(), "Translate to: Russian");
  EXPECT_TRUE(find(page.widget(), "lookup-language-selectors")->isAncestorOf(page.source_select()));

  // Calls the confirm handler directly, without keys or a popup. The recording changes no
  // settings, so the refresh with "de" further down plays the snapshot that would follow a
  // successful save.
  page.source_select()->on_confirm(std::string("de"));
  ASSERT_EQ(actions.saved.size(), 1u);
  EXPECT_EQ(actions.saved[0].second, "de");
  page.refresh(languages("de", "ru"));
  EXPECT_EQ(page.source_select()->selected_code(), "de");
  EXPECT_EQ(find(page.widget(), "lookup-source-language")->accessibleName(), "I'm reading: German");

  page.source_select()->on_confirm(std::nullopt);
  EXPECT_EQ(actions.saved.size(), 1u) << "a confirm with nothing chosen saves nothing";
  EXPECT_EQ(page.source_select()->selected_code(), "de") << "and shows the saved language again";

  // From here the save is refused. The select is first set to another index and then confirmed,
  // and it must end on "ru", which is the snapshot's target, and not on the row that was picked.
  actions.answer = false;
  page.target_select()->setCurrentIndex(0);
  page.target_select()->on_confirm(page.target_select()->selected_code());
  EXPECT_EQ(page.target_select()->selected_code(), "ru") << "a confirm that saved nothing shows the saved language";

  // A blank query, empty or only spaces, lets all 11 languages through. "JA" finding one shows
  // that case is ignored, and " Russian " finding one shows that the spaces around a query are.
  const struct { const char* query; std::size_t count; } searches[] = {{"", 11}, {"  ", 11}, {"JA", 1}, {" Russian ", 1}};
  for (const auto& s : searches) {
    SCOPED_TRACE(s.query);
    EXPECT_EQ(page.source_select()->filtered(s.query).size(), s.count);
  }
}

// The user clicks into "I'm reading", types part of a language and presses Enter: the typed text
// replaces the shown language, and Enter saves the first language the query lets through.
TEST(LookupPage, AClickTypedQueryAndEnterSaveTheFirstLanguageItLetsThrough) {
  const struct {
    const char* typed;
    // The code Enter must save; nullopt means that nothing may be saved and the select must still
    // show "en".
    std::optional<std::string> saved;
  } cases[] = {{"Ger", "de"}, {"chinese", "zh-Hans"}, {" RU ", "ru"}, {"xyz", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto ui = themed_context();
    RecordingLookupActions actions;
    ui::LookupPage page(*ui, actions.source, actions, actions);
    Host host{page.widget(), {1000, 640}};
    page.refresh(languages("en", "ru"));
    // Qt gives widgets the keyboard focus only in the active window, so without this wait the
    // focus checks and the key presses below could fail for reasons unrelated to the page.
    host.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.window.get()));
    page.target_select()->setFocus();  // the focus is elsewhere, as when the user comes to the page
    QLineEdit* field = page.source_select()->lineEdit();
    // Lands 20 pixels from the field's right edge at half its height, as a real click would,
    // instead of setting the focus by hand. What follows thus depends on the page's own handling
    // of the click.
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(field->width() - 20, field->height() / 2));
    ASSERT_TRUE(page.source_select()->hasFocus());
    // Waited for, since the selection may only arrive once more events have run. Typing before it
    // is there would insert "Ger" into the shown language's text instead of replacing it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasSelectedText(); })) << "the click selects the shown language";
    QTest::keyClicks(field, c.typed);
    EXPECT_EQ(field->text().toStdString(), c.typed) << "the shown language is replaced";
    // Enter goes to whichever widget holds the focus, not to the field by name, so the test also
    // notices if typing has moved the focus somewhere that does not confirm.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    if (c.saved) {
      ASSERT_EQ(actions.saved.size(), 1u);
      EXPECT_EQ(actions.saved[0].first, settings::LookupLanguageSide::Source);
      EXPECT_EQ(actions.saved[0].second, *c.saved);
    } else {
      EXPECT_TRUE(actions.saved.empty()) << "a query that lets nothing through saves nothing";
      EXPECT_EQ(page.source_select()->selected_code(), "en");
    }
  }
}

// Beside "I'm reading": the snapshot says the chosen language's text recognition model is not
// installed, so its lookups would only say so. Light and dark.
TEST(LookupPage, SaysWhenTheReadingLanguagesRecognitionModelIsMissing) {
  const std::string sentence =
      "Text recognition for Japanese needs Tesseract's Japanese data (Debian: tesseract-ocr-jpn).";
  // Takes the snapshot by value, so each call returns its own copy with the sentence added. The
  // page must show that sentence word for word; the test expects no wording of the page's own.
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
    // With no sentence in the snapshot there must be no notice at all, not just a hidden one. This
    // also shows that the notice found later was brought by the second refresh.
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
  // The default window of 420 by 160 is small on purpose: expect_scroll_and_focus_survive demands
  // a page that can scroll.
  Host host(page.widget());
  page.refresh(languages("en", "ru"));
  QLineEdit* typing = page.target_select()->lineEdit();
  expect_scroll_and_focus_survive(page.widget(), typing, [&] {
    // The text is set inside the callback, after the helper has noted focus and scroll position,
    // and right before the refresh. The refresh changes only the source language, so a page that
    // redrew both selects would lose "Jap".
    typing->setText("Jap");
    page.refresh(languages("de", "ru"));  // the other side changed
  });
  EXPECT_EQ(typing->text(), "Jap") << "the select being typed in keeps its text";
  EXPECT_EQ(page.source_select()->selected_code(), "de");
}


// With the dictionary language notice wrapped in the group, the page still scrolls no further than
// its content: no empty stretch below it, and no scroll bar where it fits.
TEST(LookupPage, ThePageScrollsOnlyAsFarAsItsContent) {
  // The two heights cover both sides of the rule: a taller window with more room for the content
  // and a low one in which it has to scroll.
  for (const QSize size : {QSize(1000, 640), QSize(1000, 360)}) {
    SCOPED_TRACE(size.height());
    auto ui = themed_context();
    RecordingLookupActions actions;
    ui::LookupPage page(*ui, actions.source, actions, actions);
    Host host{page.widget(), size};
    page.refresh(languages("de", "ru"));
    dictionary::DictionarySnapshot dictionaries;
    dictionaries.language_warning = "Some selected dictionaries do not match German \u2192 Russian. They stay in your list.";
    page.refresh_dictionaries(dictionaries);
    qm::testing::settle();
    auto* scroll = qobject_cast<QScrollArea*>(page.widget());
    ASSERT_NE(scroll, nullptr);
    QWidget* content = scroll->widget();
    QWidget* panel = find(content, "lookup-panel");
    ASSERT_TRUE(find(content, "lookup-dictionary-language-notice")->isVisibleTo(content));
    // The panel's lower edge in the content's coordinates, plus 24 pixels below it. If the panel
    // ends at 500, 524 is needed: with a viewport 640 high the content may fill up to 640, with
    // one 360 high it must be exactly 524.
    const int needed = panel->mapTo(content, QPoint(0, panel->height())).y() + 24;
    EXPECT_LE(content->height(), std::max(needed, scroll->viewport()->height()));
    EXPECT_GE(content->height(), needed) << "the panel is cut";
  }
}
