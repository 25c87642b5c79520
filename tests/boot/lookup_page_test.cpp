// The Lookup page over a real settings store (with its save worker and file) and a dictionary
// state with installed packs, wired the way the window bridge wires them: the page's gestures go
// through the card edits, the store's notification comes back to the page.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtTest/QTest>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "boot/lookup_card_edits.h"
#include "core/executor.h"
#include "files.h"
#include "log_capture.h"
#include "run_until.h"
#include "settings/settings_json.h"
#include "temp_dir.h"
#include "element_lookup.h"
#include "ui/dictionary_page/dictionary_picker.h"
#include "ui/design/render.h"
#include "ui/lookup_page/lookup_page.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"
#include "scripted_source.h"

using namespace qm;
using Ids = std::vector<std::string>;

namespace {

using qm::testing::read_file;
using qm::testing::save_screenshot;

// Message of the log event a drop writes when it leaves the order as it was. The text shown to the
// user is in that event's user_event field, which user_events() reads.
constexpr std::string_view kNotSaved = "Selected dictionary order change noted without save";

// The default pair, English to Russian, is also the pair the settings start with, so a pack made
// without languages does not bring up the language notice. Tests that need a mismatch pass their
// own pair.
dictionary::InstalledDictionaryPack pack(std::string id, std::string title, std::string source = "en",
                                         std::string target = "ru") {
  return {{std::move(id), std::move(title), std::move(source), std::move(target), 1024}, std::nullopt};
}

// The three packs a, b and c, English to Russian.
std::vector<dictionary::InstalledDictionaryPack> abc() { return {pack("a", "Alpha"), pack("b", "Beta"), pack("c", "Gamma")}; }

// Owns one whole page for a test. The store's work for the main thread queues in `main` and runs
// when settle() or wait_for_saves() drives it, so a test acts, settles, and then looks at the
// widgets. Rows may be replaced while settling, so handle() and row() look them up afresh by
// element id. The subscription is declared last and is therefore destroyed first among the
// members, before the store it came from.
struct Harness final {
  qm::testing::TempDir temp;
  std::filesystem::path path = temp.path() / "settings.json";
  core::ManualExecutor main;
  ui::UiContext ui;
  std::unique_ptr<settings::SettingsStore> store;
  dictionary::DictionaryState dictionary;
  std::unique_ptr<boot::LookupCardEdits> edits;
  ui::testing::ScriptedSource<ui::LookupPageView> source;  // the store's observer draws the page
  std::unique_ptr<ui::LookupPage> page;
  std::unique_ptr<QWidget> host;
  core::Subscription subscription;

  // The theme is applied before any widget is built, and the page is built after the store and the
  // edits it refers to. The checks are EXPECT_TRUE because the ASSERT macros return from the
  // function, which a constructor does not allow.
  Harness(std::vector<dictionary::InstalledDictionaryPack> packs, const Ids& order, bool dark = false)
      : dictionary(runtime_of(std::move(packs))) {
    ui.root_font_px = 14;
    EXPECT_TRUE(ui::register_component_themes(ui));
    EXPECT_TRUE(ui::apply_settings_theme(
        {dark ? ui::ThemeAppearance::Dark : ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, ui));
    // The starting order goes in before the store is activated, and its save is waited for. A test
    // therefore begins with no pending save, and a log capture opened later does not see the
    // seeding.
    store = std::make_unique<settings::SettingsStore>(main, path);
    (void)store->apply([&](settings::SettingsState& state) { return state.set_dictionary_card_order(order, "seed"); });
    store->activate();
    EXPECT_TRUE(wait_for_saves());
    // The lambda holds `this`, so the harness must stay where it was built. Its unique_ptr members
    // rule out copying and its own destructor suppresses the implicit move, so the compiler
    // enforces that.
    edits = std::make_unique<boot::LookupCardEdits>(*store, [this]() -> const dictionary::DictionaryState& {
      return dictionary;
    });
    page = std::make_unique<ui::LookupPage>(ui, source, *store, *edits);
    // A host with the theme's font and colours, as the main window's content frame gives them.
    host.reset(ui::design::make_render_host(ui));
    host->resize(800, 900);
    host->layout()->setContentsMargins(0, 0, 0, 0);
    host->layout()->addWidget(page->widget());
    // The seeding was over before this observer was registered, so the first drawing is made by a
    // direct call to show_saved().
    subscription = store->observe([this] { show_saved(); });
    show_saved();
    host->show();
    settle();
  }
  // Adding the page's widget to the layout made it a child of the host, and Qt deletes children
  // with their parent. The page therefore goes first, while its widget still exists, and both go
  // before the store, the edits and the theme context that the page was given. show_saved() uses
  // `page` without a null check, so `main` must not be run after this point.
  ~Harness() {
    page.reset();
    host.reset();
  }

  // Static because the constructor calls it while `dictionary` is still being initialised.
  // Everything except the pack list stays as in an empty runtime.
  static std::shared_ptr<const dictionary::DictionaryRuntime> runtime_of(std::vector<dictionary::InstalledDictionaryPack> packs) {
    auto runtime = dictionary::DictionaryRuntime::empty("packs");
    runtime.installed_packs = std::move(packs);
    return std::make_shared<const dictionary::DictionaryRuntime>(std::move(runtime));
  }

  // What the main window does when the settings notify.
  void show_saved() {
    // One snapshot supplies the card order and both languages, so the rows and the language notice
    // are worked out from the same saved state. The empty optionals stand for no install in
    // progress and no issue to report.
    const auto lookup = store->snapshot().lookup();
    page->refresh(lookup);
    const std::optional<std::string> no_issue;
    const std::optional<dictionary::DictionaryInstallProgressState> no_install;
    page->refresh_dictionaries(dictionary::DictionarySnapshot::from_input(
        {*dictionary.runtime(), lookup.dictionary_card_order, lookup.source_language, lookup.target_language, no_install,
         no_issue, no_issue}));
  }

  // Runs the store's notifications and the deleted rows' clean-up, and lays the page out again.
  void settle() {
    // The notifications come first because they can replace rows; the layout then gives the new
    // rows their places. A row or handle pointer taken before this call may be stale afterwards.
    qm::testing::settle(main);
    qm::testing::lay_out(host.get());
  }
  // Call this before reading the file: the save worker writes it separately, so a changed setting
  // in the store does not mean that the file has it yet.
  bool wait_for_saves() {
    return qm::testing::run_until(main, [this] { return !store->state().pending_save_generation.has_value(); });
  }
  [[nodiscard]] Ids saved_order() const { return store->settings().dictionary_card_order; }
  // A file that does not parse gives an order that no test expects, so the comparison fails with a
  // readable value.
  [[nodiscard]] Ids order_in_file() const {
    auto parsed = settings::read_settings_json(read_file(path));
    return parsed ? parsed.value().dictionary_card_order : Ids{"(unreadable)"};
  }
  template <class T = QWidget>
  T* find(const std::string& id) const {
    return qm::testing::find<T>(host.get(), id);
  }
  [[nodiscard]] bool has(const std::string& id) const { return qm::testing::has(host.get(), id); }
  QWidget* handle(const std::string& id) const { return find("lookup-dictionary-reorder-handle-" + id); }
  QWidget* row(const std::string& id) const { return find("lookup-selected-dictionary-" + id); }

  // Presses the row's handle, moves it over the target row and releases it there, as a mouse
  // does: the handle holds the implicit grab, so every event goes to it.
  // The rows are named by their element ids' slugs; for a, b and c those are the ids.
  void drag_by_mouse(const std::string& dragged, const std::string& target, std::string dragged_id = {}) {
    // The slug finds the widgets, while the active drag reports the dictionary's real id. For a, b
    // and c they are equal; for the pack "a.b" the slug is "a-b", and the caller must pass the id
    // as well.
    if (dragged_id.empty()) dragged_id = dragged;
    QWidget* from = handle(dragged);
    QWidget* onto = row(target);
    // A failed ASSERT leaves this helper but not the test that called it, which goes on to its own
    // checks of the order.
    ASSERT_TRUE(from && onto);
    const QPoint start = from->rect().center();
    // The target point goes through global coordinates into the handle's own, because the handle
    // receives the events. The result normally lies far outside the handle's rectangle, as it does
    // for a grabbed mouse.
    const QPoint over = from->mapFromGlobal(onto->mapToGlobal(onto->rect().center() + QPoint(40, 0)));
    QTest::mousePress(from, Qt::LeftButton, {}, start);
    QTest::mouseMove(from, start + QPoint(0, 2));
    QTest::mouseMove(from, over);
    ASSERT_TRUE(page->active_drag().has_value()) << "the move past the drag distance starts the drag";
    EXPECT_EQ(page->active_drag()->dictionary_id, dragged_id);
    QWidget* chip = host->findChild<QWidget*>("lookup-dictionary-drag-preview");
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isVisible());
    // Another row under the card is a drop target; the card's own row never is.
    EXPECT_EQ(onto->property("qm_drop_target").toBool(), dragged != target);
    // The release must end the drag at once, so that is checked before settle() lets the rows be
    // redrawn in their new order.
    QTest::mouseRelease(from, Qt::LeftButton, {}, over);
    EXPECT_FALSE(page->active_drag().has_value());
    settle();
  }
};

// Gives one entry for each matching event, with an empty string where the field is missing.
// Comparing the result with a one-element list therefore also checks that the event was logged
// exactly once.
std::vector<std::string> user_events(const qm::testing::LogCapture& capture, std::string_view message) {
  std::vector<std::string> out;
  for (const auto& event : capture.with_message(message)) out.push_back(event.value("user_event").value_or(""));
  return out;
}

}  // namespace

TEST(LookupCardOrder, DropsByMouseReorderAndSaveTheFile) {
  Harness h(abc(), {"a", "b", "c"});
  // The cases share one harness, so each starts from the order the last one left: a b c becomes b
  // a c, then b c a. In the second, taking out a leaves b c, and a goes in at the third place,
  // where c was. Adding or moving a case changes the expected orders of those after it.
  const struct {
    const char* what;
    const char* dragged;
    const char* target;
    Ids order;            // after the drop
    const char* message;  // the saved edit's message, or the logged refusal
    bool saves;
  } cases[] = {
      {"b dropped on a takes a's place", "b", "a", {"b", "a", "c"}, "Moved dictionary Beta.", true},
      {"a dropped on c takes c's place and c moves up", "a", "c", {"b", "c", "a"}, "Moved dictionary Alpha.", true},
      {"a dropped on itself changes nothing", "a", "a", {"b", "c", "a"}, "Dictionary card order did not change.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qm::testing::LogCapture capture;
    h.drag_by_mouse(c.dragged, c.target);
    EXPECT_EQ(h.saved_order(), c.order);
    if (!c.saves) {
      EXPECT_EQ(user_events(capture, kNotSaved), Ids{c.message});
      // The earlier cases waited for their saves, so a generation still pending here could come
      // only from this drop.
      EXPECT_FALSE(h.store->state().pending_save_generation.has_value()) << "nothing was sent to the save worker";
      EXPECT_FALSE(capture.contains("Settings command applied"));
    } else {
      EXPECT_EQ(user_events(capture, "Settings command applied"), Ids{c.message});
      ASSERT_TRUE(h.wait_for_saves());
      EXPECT_EQ(h.order_in_file(), c.order) << "the saved file holds the new order";
    }
    // The rows follow the saved order.
    std::vector<int> tops;
    // The positions are mapped to the host so that they share one coordinate system. The rows are
    // looked up again here because the drop may have replaced them.
    for (const auto& id : c.order) tops.push_back(h.row(id)->mapTo(h.host.get(), QPoint()).y());
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
    // rfind with a start of 0 can match only at the beginning, so this checks that the first row's
    // name starts with its new number.
    EXPECT_EQ(h.row(c.order.front())->accessibleName().toStdString().rfind("1. ", 0), 0u);
  }
}

TEST(LookupCardOrder, HandlesOfferTheAccessibilityMovesTheirPlaceAllows) {
  {
    Harness single({pack("a", "Alpha")}, {"a"});
    QAccessibleInterface* handle = QAccessible::queryAccessibleInterface(single.handle("a"));
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle->actionInterface(), nullptr);
    EXPECT_TRUE(handle->actionInterface()->actionNames().isEmpty()) << "a single row has no increment or decrement";
  }
  Harness h(abc(), {"a", "b", "c"});
  const auto actions_of = [&](const std::string& id) {
    return QAccessible::queryAccessibleInterface(h.handle(id))->actionInterface()->actionNames();
  };
  // The actions follow the position number: moving up makes it smaller, so up is the decrease
  // action. The first row therefore has only the increase, the last only the decrease, and a
  // middle row has both, with the increase listed first.
  const QString up = QAccessibleActionInterface::decreaseAction();
  const QString down = QAccessibleActionInterface::increaseAction();
  EXPECT_EQ(actions_of("a"), QStringList{down});
  EXPECT_EQ(actions_of("b"), (QStringList{down, up}));
  EXPECT_EQ(actions_of("c"), QStringList{up});
  EXPECT_EQ(h.handle("b")->accessibleName(), "Drag dictionary Beta. Position 2 of 3.");

  qm::testing::LogCapture capture;
  QAccessible::queryAccessibleInterface(h.handle("a"))->actionInterface()->doAction(down);
  h.settle();
  EXPECT_EQ(h.saved_order(), (Ids{"b", "a", "c"}));
  EXPECT_EQ(user_events(capture, "Settings command applied"), Ids{"Moved dictionary Alpha."});
  EXPECT_EQ(actions_of("a"), (QStringList{down, up})) << "the rows are drawn again for the new places";
  // A move the first row does not offer is not carried out.
  QAccessible::queryAccessibleInterface(h.handle("b"))->actionInterface()->doAction(up);
  EXPECT_EQ(h.saved_order(), (Ids{"b", "a", "c"}));
}

// The keyboard's way to reorder: Alt+Up and Alt+Down on a focused handle make the moves its
// accessibility actions make, and the handle keeps the focus in the row's new place.
TEST(LookupCardOrder, AltUpAndAltDownOnAFocusedHandleMoveItsRow) {
  Harness h(abc(), {"a", "b", "c"});
  // Key focus needs an active window. Without the wait, setFocus() may not have taken effect when
  // hasFocus() is read.
  h.host->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(h.host.get()));
  h.handle("a")->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(h.handle("a")->hasFocus()) << "a handle is a keyboard stop";
  // One chain of moves on the same row, each case starting where the last one ended. The third
  // repeats Alt+Down at the bottom to show that a move stops there and does not wrap round to the
  // top.
  const struct {
    const char* description;
    Qt::Key key;
    Ids order;
  } cases[] = {
      {"Alt+Down: a after b", Qt::Key_Down, {"b", "a", "c"}},
      {"Alt+Down again: a last", Qt::Key_Down, {"b", "c", "a"}},
      {"Alt+Down on the last row: nothing", Qt::Key_Down, {"b", "c", "a"}},
      {"Alt+Up: a back above c", Qt::Key_Up, {"b", "a", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The key goes to whatever has the focus, not to a handle looked up by name. If redrawing the
    // rows lost the focus, the next move would not reach the row and its case would fail.
    QTest::keyClick(QApplication::focusWidget(), c.key, Qt::AltModifier);
    h.settle();
    EXPECT_EQ(h.saved_order(), c.order);
    EXPECT_EQ(QApplication::focusWidget(), h.handle("a")) << "the moved row's handle keeps the focus";
  }
  // Without Alt the arrows are not a move.
  QTest::keyClick(h.handle("a"), Qt::Key_Up);
  h.settle();
  EXPECT_EQ(h.saved_order(), (Ids{"b", "a", "c"}));
}

TEST(LookupCardOrder, RemoveSavesTheOrderWithoutTheRow) {
  Harness h(abc(), {"a", "b", "c"});
  qm::testing::LogCapture capture;
  auto* remove = h.find<QAbstractButton>("lookup-remove-dictionary-b");
  EXPECT_EQ(remove->accessibleName(), "Remove dictionary Beta");
  EXPECT_EQ(remove->toolTip(), "Remove Beta");
  // The button belongs to the row it removes, so `remove` must not be used once settle() has
  // cleaned up deleted rows.
  remove->click();
  h.settle();
  EXPECT_EQ(h.saved_order(), (Ids{"a", "c"}));
  EXPECT_EQ(user_events(capture, "Settings command applied"), Ids{"Removed dictionary Beta."});
  EXPECT_FALSE(h.has("lookup-selected-dictionary-b"));
  // Gamma was third of three. Both its place and the total must be counted again after the
  // removal.
  EXPECT_EQ(h.row("c")->accessibleName(), "2. Gamma; English → Russian. Position 2 of 2.");
}

TEST(LookupCardOrder, AnOrderWithAPackNoLongerInstalledDropsItOnTheFirstEdit) {
  Harness h(abc(), {"gone", "a", "b"});
  EXPECT_FALSE(h.has("lookup-selected-dictionary-gone"));
  // The page has rows for a and b alone, and dropping b on a gives b a. The file must then hold
  // exactly those two, with no place kept for the missing pack.
  h.drag_by_mouse("b", "a");
  ASSERT_TRUE(h.wait_for_saves());
  EXPECT_EQ(h.order_in_file(), (Ids{"b", "a"}));
}

TEST(LookupCardOrder, NoSelectionShowsTheAiRowTheEmptyRowAndTheAddRowInOrder) {
  Harness h(abc(), {});
  QWidget* group = h.find("lookup-overlay-cards-group");
  // Compares where the rows appear, measured from the group's top, so the check does not depend on
  // how they are nested or on the order they were created in.
  const auto top = [&](const char* id) { return h.find(id)->mapTo(group, QPoint()).y(); };
  EXPECT_LT(top("lookup-ai-context-row"), top("lookup-dictionary-empty-row"));
  EXPECT_LT(top("lookup-dictionary-empty-row"), top("lookup-add-dictionary-row"));
  EXPECT_EQ(h.find("lookup-dictionary-empty-row")->accessibleName(), "No dictionaries selected");
}

TEST(LookupAiContext, TheSwitchOffThenOnSavesTwiceWithTheTwoLines) {
  Harness h(abc(), {"a"});
  auto* toggle = h.find<QAbstractButton>("lookup-ai-context-switch");
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(toggle->toolTip(), "AI Context");
  qm::testing::LogCapture capture;
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(h.store->settings().ai_context_enabled);
  EXPECT_FALSE(toggle->isChecked());
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(h.store->settings().ai_context_enabled);
  EXPECT_EQ(user_events(capture, "Settings command applied"),
            (Ids{"AI Context setting saved as false.", "AI Context setting saved as true."}));
  ASSERT_TRUE(h.wait_for_saves());
  // This searches the raw text, so it depends on the writer putting one space after the colon. The
  // value must be the one from the second click, since the first had set it to false.
  EXPECT_NE(read_file(h.path).find("\"ai_context_enabled\": true"), std::string::npos) << read_file(h.path);
}

// A screen reader toggles the switch through its accessible action, which never clicks: the
// change must still be saved, and a refused change must not stay on screen.
TEST(LookupAiContext, TheAccessibleToggleSavesAsAClickDoes) {
  // The switch and its accessible interface are kept across both settles, unlike the rows, which
  // tests look up again. This works only while a store notification updates the switch in place
  // and does not rebuild it.
  Harness h(abc(), {"a"});
  auto* toggle = h.find<QAbstractButton>("lookup-ai-context-switch");
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  EXPECT_TRUE(accessible->state().checked);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  h.settle();
  EXPECT_FALSE(h.store->settings().ai_context_enabled);
  EXPECT_FALSE(accessible->state().checked);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  h.settle();
  EXPECT_TRUE(h.store->settings().ai_context_enabled);
  EXPECT_TRUE(toggle->isChecked());
}

TEST(LookupPageNotice, ShowsWhileASelectedDictionaryDoesNotFitTheLanguages) {
  // The lookup pair is English to Russian. Alpha fits it and the Japanese to English pack does
  // not, so that one pack brings up the notice, and removing it must take the notice away.
  Harness h({pack("a", "Alpha", "en", "ru"), pack("j", "Japanese", "ja", "en")}, {"a", "j"});
  ASSERT_EQ(h.store->settings().target_language, "ru") << "English to Russian by default";
  QWidget* notice = h.find("lookup-dictionary-language-notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(h.find("lookup-language-group")->isAncestorOf(notice));
  EXPECT_EQ(notice->accessibleName(), "Some selected dictionaries do not match English → Russian. They stay in your list.");
  h.find<QAbstractButton>("lookup-remove-dictionary-j")->click();
  h.settle();
  EXPECT_FALSE(h.has("lookup-dictionary-language-notice"));
}

TEST(LookupPicker, WithEverythingSelectedShowsOnlyTheAllSelectedBlock) {
  Harness h(abc(), {"a", "b", "c"});
  qm::testing::LogCapture capture;
  // click() has to return with the dialog already open. A dialog run through a blocking exec()
  // would hold the test at this line.
  h.find<QAbstractButton>("lookup-add-dictionary-row")->click();
  QDialog* dialog = h.page->picker_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(user_events(capture, "Dictionary picker opened"), Ids{"Opened downloaded dictionary picker."});
  QWidget* all = dialog->findChild<QWidget*>("lookup-dictionary-picker-all-selected");
  ASSERT_NE(all, nullptr);
  EXPECT_TRUE(all->isVisible());
  EXPECT_EQ(all->accessibleName(), "All downloaded dictionaries are already selected");
  EXPECT_FALSE(h.page->picker_list()->search_field()->isVisible()) << "no search field";
  save_screenshot(dialog, "lookup-picker-all-selected-light.png");
  dialog->reject();
}

TEST(LookupPicker, TheQueryFiltersByTitlePairOrIdAndConfirmAppends) {
  Harness h({pack("a", "Alpha"), pack("oxford.en-de", "Oxford German", "en", "de"), pack("jmdict", "JMdict", "ja", "en")},
            {"a"});
  h.page->open_dictionary_picker();
  QDialog* dialog = h.page->picker_dialog();
  ASSERT_NE(dialog, nullptr);
  auto* list = h.page->picker_list();
  EXPECT_TRUE(dialog->findChild<QWidget*>("lookup-dictionary-picker")->isAncestorOf(list));
  EXPECT_EQ(list->search_field()->placeholderText(), "Select dictionary...");
  EXPECT_FALSE(dialog->findChild<QWidget*>("lookup-dictionary-picker-all-selected")->isVisible());
  const auto ids = [&] {
    Ids out;
    for (const auto& option : list->delegate().matches()) out.push_back(option.id);
    return out;
  };
  EXPECT_EQ(ids(), (Ids{"oxford.en-de", "jmdict"})) << "the selected dictionary is not offered";
  // Each query can match in one way only. JMdict's title does not contain "japanese", so that
  // match comes from the language pair; "en-de" appears only in the Oxford id, and its surrounding
  // blanks must be ignored. A query of blanks filters nothing.
  const struct {
    const char* what;
    const char* query;
    Ids matches;
  } cases[] = {
      {"title, any case", "OXFORD", {"oxford.en-de"}},
      {"language pair", "japanese →", {"jmdict"}},
      {"id with punctuation", " en-de ", {"oxford.en-de"}},
      {"nothing", "zzz", {}},
      {"blank", "  ", {"oxford.en-de", "jmdict"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list->search_field()->setText(c.query);
    EXPECT_EQ(ids(), c.matches);
    // Something is selected whenever there is a match, which lets Return confirm below without an
    // arrow key first. With no matches there must be no selection left to confirm.
    EXPECT_EQ(list->delegate().selected_index().has_value(), !c.matches.empty());
    if (c.matches.empty()) {
      bool no_matches = false;
      for (auto* label : list->findChildren<QLabel*>()) no_matches |= label->text() == "No matches";
      EXPECT_TRUE(no_matches);
    }
  }
  list->search_field()->setText("jm");
  save_screenshot(dialog, "lookup-picker-query-light.png");
  qm::testing::LogCapture capture;
  QTest::keyClick(list->search_field(), Qt::Key_Return);
  EXPECT_FALSE(dialog->isVisible()) << "a confirm closes the dialog";
  EXPECT_EQ(h.saved_order(), (Ids{"a", "jmdict"}));
  EXPECT_EQ(user_events(capture, "Settings command applied"), Ids{"Added dictionary JMdict."});
  h.page->open_dictionary_picker();
  // `list` is used again after the dialog was closed, so the picker must keep the same list widget
  // between openings. The earlier query "jm" has to be cleared, or it would hide the Oxford
  // dictionary.
  EXPECT_EQ(list->search_field()->text(), "");
  EXPECT_EQ(ids(), Ids{"oxford.en-de"}) << "the added dictionary is no longer offered";
  dialog->reject();
}

// All three ids reduce to the slug "a-b". Installation order decides who keeps it plain, while the
// card order here is deliberately the reverse for the two selected packs.
TEST(LookupElementIds, DictionaryIdsThatDifferOnlyInPunctuationGetDifferentIds) {
  // Installed in this order: "a.b" is first and keeps the plain id.
  Harness h({pack("a.b", "Dotted"), pack("a-b", "Dashed"), pack("a_b", "Underscored")}, {"a-b", "a.b"});
  std::set<QString> ids;
  for (auto* w : h.host->findChildren<QWidget*>()) {
    if (w->objectName().startsWith("lookup-selected-dictionary-") || w->objectName().startsWith("lookup-remove-dictionary-") ||
        w->objectName().startsWith("lookup-dictionary-reorder-handle-")) {
      EXPECT_TRUE(ids.insert(w->objectName()).second) << w->objectName().toStdString();
    }
  }
  // Two selected rows with a row, a remove button and a handle each make six names.
  EXPECT_EQ(ids.size(), 6u);
  const auto dotted_keeps_the_designed_ids = [&] {
    // The accessible name begins with the position, as in "2. Dotted", so the title starts at
    // index 3. This holds before and after the drag, as long as the position has one digit.
    EXPECT_EQ(h.find("lookup-selected-dictionary-a-b")->accessibleName().toStdString().find("Dotted"), 3u)
        << "the first installed keeps the designed id, whatever the card order";
    EXPECT_EQ(h.find("lookup-remove-dictionary-a-b")->accessibleName(), "Remove dictionary Dotted");
  };
  dotted_keeps_the_designed_ids();
  QString dashed_slug;
  for (auto* w : h.host->findChildren<QWidget*>()) {
    // The dashed pack's row is found by its title because its id carries a suffix that the test
    // does not assume; it checks only that the slug starts with "a-b-".
    if (w->objectName().startsWith("lookup-selected-dictionary-") && w->accessibleName().contains("Dashed")) {
      dashed_slug = w->objectName().mid(QString("lookup-selected-dictionary-").size());
    }
  }
  EXPECT_TRUE(dashed_slug.startsWith("a-b-")) << dashed_slug.toStdString();
  // The plain slug "a-b" names the row of the pack "a.b". Dropping it on the dashed row turns a-b,
  // a.b into a.b, a-b, and the plain slug must stay with the dotted pack.
  h.drag_by_mouse("a-b", dashed_slug.toStdString(), "a.b");
  ASSERT_EQ(h.saved_order(), (Ids{"a.b", "a-b"}));
  dotted_keeps_the_designed_ids();
  h.page->open_dictionary_picker();
  int options = 0;
  // The options are painted rows; their ids are in the accessibility tree.
  std::vector<QAccessibleInterface*> nodes;
  qm::testing::collect_nodes(QAccessible::queryAccessibleInterface(h.page->picker_dialog()), nodes);
  for (QAccessibleInterface* node : nodes) {
    const QString id = QString::fromStdString(ui::accessible_element_id(node));
    if (id.startsWith("downloaded-dictionary-option-")) {
      ++options;
      EXPECT_NE(id, "downloaded-dictionary-option-a-b") << "a_b is not the first with that slug";
    }
  }
  // Two of the three packs are selected, so a_b is the one option left.
  EXPECT_EQ(options, 1);
  h.page->picker_dialog()->reject();
}

TEST(LookupPagePictures, BothQuimbralThemesWithRowsNoticeDragAndPicker) {
  for (const bool dark : {false, true}) {
    const std::string theme = dark ? "dark" : "light";
    // The Japanese pack does not fit English to Russian, so the notice is in the picture, and the
    // unselected Oxford pack gives the picker something to offer.
    Harness h({pack("a", "Alpha English–Russian"), pack("b", "Beta Pocket Dictionary"), pack("j", "JMdict", "ja", "en"),
               pack("oxford", "Oxford German", "en", "de")},
              {"a", "b", "j"}, dark);
    save_screenshot(h.host.get(), "lookup-page-" + theme + ".png");
    // Mid-drag: the chip under the pointer and the drop target's colours.
    QWidget* from = h.handle("a");
    QWidget* onto = h.row("j");
    const QPoint over = from->mapFromGlobal(onto->mapToGlobal(onto->rect().center()));
    QTest::mousePress(from, Qt::LeftButton, {}, from->rect().center());
    QTest::mouseMove(from, over);
    h.settle();
    save_screenshot(h.host.get(), "lookup-page-drag-" + theme + ".png");
    // The drop target is outlined all round in the active border, not only along its top.
    const QImage target = onto->grab().toImage();
    const QString active = h.ui.theme.color("list.active.border").name();
    EXPECT_EQ(target.pixelColor(0, target.height() / 2).name().toStdString(), active.toStdString()) << "left";
    EXPECT_EQ(target.pixelColor(target.width() - 1, target.height() / 2).name().toStdString(), active.toStdString())
        << "right";
    EXPECT_EQ(target.pixelColor(target.width() / 2, target.height() - 1).name().toStdString(), active.toStdString())
        << "bottom";
    EXPECT_EQ(target.pixelColor(target.width() / 2, 0).name().toStdString(), active.toStdString()) << "top";
    // The drop changes the order, and settling may replace the rows, so `from` and `onto` are not
    // used after this.
    QTest::mouseRelease(from, Qt::LeftButton, {}, over);
    h.settle();
    h.page->open_dictionary_picker();
    h.settle();
    save_screenshot(h.page->picker_dialog(), "lookup-picker-" + theme + ".png");
    h.page->picker_dialog()->reject();
  }
}
