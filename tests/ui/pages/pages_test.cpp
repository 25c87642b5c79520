// Each page drawn from a snapshot value, with recording actions: no store is involved.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <memory>

#include "ui/design/primitives.h"
#include "ui/dictionary_page/dictionary_page.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/theme_catalog.h"
#include "page_test_support.h"

using namespace qm;
using qm::ui::ThemeAppearance;
using namespace qm::ui::testing;

namespace {

struct RecordingLookupActions final : ui::LookupPageActions {
  std::vector<std::pair<settings::LookupLanguageSide, std::string>> saved;
  bool answer = true;
  bool set_lookup_language(settings::LookupLanguageSide side, const std::string& code) override {
    saved.emplace_back(side, code);
    return answer;
  }
};

struct RecordingDictionaryActions final : ui::DictionaryPageActions {
  std::vector<std::string> refreshes;
  std::vector<std::string> removes;
  void start_catalog_refresh(const std::string& user_text) override { refreshes.push_back(user_text); }
  void remove_pack(const std::string& pack_id, const std::string& title) override {
    removes.push_back(pack_id + "|" + title);
  }
};

settings::LookupPreferencesSnapshot languages(std::string source, std::string target) {
  settings::LookupPreferencesSnapshot snapshot;
  snapshot.source_language = std::move(source);
  snapshot.target_language = std::move(target);
  return snapshot;
}

dictionary::DictionarySnapshot packs(int count) {
  dictionary::DictionarySnapshot snapshot;
  for (int i = 0; i < count; ++i) {
    const std::string id = "pack-" + std::to_string(i);
    snapshot.installed_packs.push_back({id, "Pack " + std::to_string(i), "en -> ru"});
  }
  snapshot.catalog_refresh_count = 1;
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

TEST(DictionaryPage, ListsThePacksAndFollowsTheOperationState) {
  auto ui = themed_context();
  RecordingDictionaryActions actions;
  ui::DictionaryPage page(*ui, actions);
  Host host(page.widget(), {700, 500});
  page.refresh(packs(2));
  EXPECT_EQ(find(page.widget(), "dictionary-pack-pack-1")->accessibleName(), "Pack 1: en -> ru");
  EXPECT_EQ(page.widget()->findChild<QWidget*>("dictionary-library-issue"), nullptr);
  click(page.widget(), "dictionary-remove-pack-1");
  EXPECT_EQ(actions.removes, (std::vector<std::string>{"pack-1|Pack 1"}));
  click(page.widget(), "dictionary-refresh-catalog");
  EXPECT_EQ(actions.refreshes, (std::vector<std::string>{"Refreshing dictionary catalog."}));

  auto refreshing = packs(2);
  refreshing.catalog_refreshing = true;
  refreshing.busy = true;
  page.refresh(refreshing);
  EXPECT_FALSE(find(page.widget(), "dictionary-remove-pack-0")->isEnabled());
  auto* refresh = find<QAbstractButton>(page.widget(), "dictionary-refresh-catalog");
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_EQ(refresh->text(), "Refreshing catalog...");

  auto failed = packs(1);
  failed.library_error = "Failed to refresh dictionary catalog: offline";
  page.refresh(failed);
  QApplication::processEvents();
  EXPECT_EQ(find(page.widget(), "dictionary-library-issue")->accessibleName(),
            "Failed to refresh dictionary catalog: offline");
  EXPECT_TRUE(find(page.widget(), "dictionary-remove-pack-0")->isEnabled());
  EXPECT_EQ(page.widget()->findChild<QWidget*>("dictionary-pack-pack-1"), nullptr) << "the removed pack is gone";

  page.refresh(dictionary::DictionarySnapshot{});
  QApplication::processEvents();
  EXPECT_EQ(page.widget()->findChild<QWidget*>("dictionary-library-issue"), nullptr);
  bool empty_text = false;
  for (auto* label : page.widget()->findChildren<QLabel*>()) empty_text |= label->text() == "No dictionaries installed";
  EXPECT_TRUE(empty_text);
}

TEST(DictionaryPage, FocusAndScrollSurviveARefresh) {
  auto ui = themed_context();
  RecordingDictionaryActions actions;
  ui::DictionaryPage page(*ui, actions);
  Host host(page.widget());
  page.refresh(packs(6));
  QWidget* remove = find(page.widget(), "dictionary-remove-pack-5");
  expect_scroll_and_focus_survive(page.widget(), remove, [&] {
    auto failed = packs(6);
    failed.library_error = "Failed to remove dictionary pack Pack 2: busy disk";
    page.refresh(failed);
  });
}

