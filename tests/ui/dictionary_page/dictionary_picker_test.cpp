// The add-dictionary picker: its query filter, its entries and the searchable list.
#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "element_lookup.h"
#include "ui/dictionary_page/dictionary_picker.h"
#include "ui/theme_catalog.h"

using namespace qm;
using Option = dictionary::DictionaryPickerOptionSnapshot;

namespace {

// The options are picked for the filter cases: "sh-ru" is part of the id "english-russian" but not
// of its language pair, where an arrow stands between the words, and one title starts with a
// non-ASCII capital. The expected lists below rely on this order.
std::vector<Option> options() {
  return {{"english-russian", "Core Vocabulary", "English \u2192 Russian"},
          {"de-de", "Duden Kompakt", "German \u2192 German"},
          {"ja-en", "\u00C9tudes Japonaises", "Japanese \u2192 English"}};
}

std::vector<std::string> ids(const std::vector<Option>& list) {
  std::vector<std::string> out;
  for (const auto& option : list) out.push_back(option.id);
  return out;
}

// sendEvent delivers before it returns and goes straight to the target, so the target needs no
// keyboard focus and the events can live on the stack.
void press_key(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// The point is in the target's own coordinates. The release names the left button as its cause but
// reports no button as held, since a mouse event's button state on release is the state
// afterwards.
void click_at(QWidget* target, QPoint point) {
  const QPointF local(point);
  const QPointF global(target->mapToGlobal(point));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

}  // namespace

// Query and option text are both folded: "  RUS " becomes "rus" and is found in "English →
// Russian", and the upper-case "ÉTUDES" meets the mixed-case title. U+3000 is the ideographic
// space, so trimming has to cover more than ASCII blanks.
TEST(DictionaryPicker, QueryFilter) {
  const struct {
    const char* description;
    const char* query;
    std::vector<std::string> matches;
  } cases[] = {
      {"an empty query matches every option", "", {"english-russian", "de-de", "ja-en"}},
      {"blanks only count as empty", " \u3000\t", {"english-russian", "de-de", "ja-en"}},
      {"trimmed and lower-cased, found in the language pair", "  RUS ", {"english-russian"}},
      {"found in the title", "duden", {"de-de"}},
      {"found only in the id", "sh-ru", {"english-russian"}},
      {"options keep their order", "english", {"english-russian", "ja-en"}},
      {"non-ASCII capitals lower-case too", "\u00C9TUDES", {"ja-en"}},
      {"no match", "klingon", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    ui::DictionaryPickerDelegate delegate(options());
    delegate.match_query(c.query);
    EXPECT_EQ(ids(delegate.matches()), c.matches);
    EXPECT_EQ(delegate.item_count(), c.matches.size());
    if (c.matches.empty()) {
      EXPECT_EQ(delegate.selected_index(), std::nullopt) << "nothing highlighted without a match";
    } else {
      // The extra parentheses keep the preprocessor from splitting the braces at their commas into
      // further macro arguments.
      EXPECT_EQ(delegate.selected_index(), (ui::PickerListIndex{0, 0, 0})) << "the first match is highlighted";
    }
  }
}

TEST(DictionaryPicker, OpeningAndReopening) {
  ui::DictionaryPickerDelegate delegate(options());
  EXPECT_TRUE(delegate.matches().empty()) << "no matches before the first query";
  EXPECT_EQ(delegate.selected_index(), std::nullopt);
  // A query without a match comes first, so the highlight is gone and clearing the query has to
  // set it again.
  delegate.match_query("klingon");
  delegate.match_query("");
  EXPECT_EQ(delegate.item_count(), 3u) << "clearing the query restores every option";
  EXPECT_EQ(delegate.selected_index(), (ui::PickerListIndex{0, 0, 0}));

  // The standing query "duden" would hide "ja-en", so both remaining ids appear only if the
  // options are replaced and the query is dropped. No match_query follows: reset_for_open fills
  // the matches itself, unlike the constructor.
  auto fewer = options();
  fewer.erase(fewer.begin());
  delegate.match_query("duden");
  delegate.reset_for_open(fewer);
  EXPECT_EQ(ids(delegate.matches()), (std::vector<std::string>{"de-de", "ja-en"})) << "the previous query is gone";
  delegate.reset_for_open({});
  EXPECT_EQ(delegate.item_count(), 0u) << "every pack already selected";
  EXPECT_EQ(delegate.selected_index(), std::nullopt);
}

TEST(DictionaryPicker, EntriesAndTheList) {
  ui::UiContext context;
  context.root_font_px = 14;
  ASSERT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, context));
  // Declared before the list because the callback holds a reference to it and locals are destroyed
  // in reverse order.
  std::vector<std::string> confirmed;
  ui::DictionaryPickerList list(context, {{"Core_EN_2", "Core", "English \u2192 English"}, options()[1]},
                                [&](const Option& option) { confirmed.push_back(option.id); });
  list.resize(360, 300);
  list.show();
  QApplication::processEvents();

  // The entry is rendered outside the list and the test owns the widget. Its element id is a
  // normalised form of the option id, "Core_EN_2" turning into "core-en-2", while the confirm
  // callback gets the option with its id unchanged.
  std::unique_ptr<QWidget> entry(list.delegate().render_item(0, context));
  ASSERT_NE(entry, nullptr);
  QAccessibleInterface* item = qm::testing::find_element(entry.get(), "downloaded-dictionary-option-core-en-2");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(qm::testing::name_of(item), "Add dictionary Core; English \u2192 English");
  EXPECT_EQ(item->role(), QAccessible::ListItem);
  EXPECT_EQ(list.delegate().render_item(2, context), nullptr) << "past the matches there is no entry";

  list.search_field()->setText("duden");
  QApplication::processEvents();
  EXPECT_EQ(ids(list.delegate().matches()), (std::vector<std::string>{"de-de"}));
  EXPECT_EQ(qm::testing::find_element(&list, "downloaded-dictionary-option-core-en-2"), nullptr);
  EXPECT_NE(qm::testing::find_element(&list, "downloaded-dictionary-option-de-de"), nullptr);
  // Return goes to the search field, so the highlighted match can be confirmed without moving the
  // focus to the list.
  press_key(list.search_field(), Qt::Key_Return);
  EXPECT_EQ(confirmed, (std::vector<std::string>{"de-de"}));

  list.search_field()->setText("nothing like it");
  QApplication::processEvents();
  bool empty_text = false;
  for (auto* label : list.findChildren<QLabel*>()) empty_text |= label->text() == "No matches";
  EXPECT_TRUE(empty_text);
  press_key(list.search_field(), Qt::Key_Return);
  EXPECT_EQ(confirmed.size(), 1u) << "nothing to confirm";

  list.reset_for_open({{"Core_EN_2", "Core", "English \u2192 English"}, options()[1]});
  EXPECT_TRUE(list.search_field()->text().isEmpty());
  // Reopening highlights row 0, so one Down in the search field moves the highlight to row 1, the
  // middle number of the index.
  press_key(list.search_field(), Qt::Key_Down);
  EXPECT_EQ(list.delegate().selected_index(), (ui::PickerListIndex{0, 1, 0}));
  QApplication::processEvents();
  QAccessibleInterface* first = qm::testing::find_element(&list, "downloaded-dictionary-option-core-en-2");
  ASSERT_NE(first, nullptr);
  QWidget* viewport = list.list()->viewport();
  // An accessible rect is in screen coordinates, so it is mapped back to the viewport, the widget
  // that takes a scroll area's mouse events. The 10 px offset moves the point off the entry's
  // corner.
  click_at(viewport, viewport->mapFromGlobal(first->rect().topLeft() + QPoint(10, 10)));
  EXPECT_EQ(confirmed, (std::vector<std::string>{"de-de", "Core_EN_2"})) << "a click confirms the entry it hits";
  // The click moves the highlight too, from row 1 back to row 0.
  EXPECT_EQ(list.delegate().selected_index(), (ui::PickerListIndex{0, 0, 0}));

  // The entries' press actions confirm as a click does, in the order they stand on screen.
  std::vector<std::string> reading;
  for (QAccessibleInterface* node : qm::testing::accessible_nodes(&list)) {
    const std::string id = ui::accessible_element_id(node);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test; nodes with other ids are skipped.
    if (id.rfind("downloaded-dictionary-option-", 0) == 0) reading.push_back(id);
  }
  EXPECT_EQ(reading, (std::vector<std::string>{"downloaded-dictionary-option-core-en-2", "downloaded-dictionary-option-de-de"}));
  // Row 0 is highlighted and "Core_EN_2" was confirmed last, so "de-de" at the end shows that the
  // press acted on its own entry and not on the highlighted one.
  EXPECT_TRUE(qm::testing::press(qm::testing::find_element(&list, "downloaded-dictionary-option-de-de")));
  EXPECT_EQ(confirmed.back(), "de-de");
}
