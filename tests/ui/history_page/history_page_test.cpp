// The History page offscreen over real stored histories (the start-up samples and ten entries
// spread over the day buckets): filters and counts, buckets, the detail sheet, deleting while
// the detail is open, Copy with a scripted clipboard, export prompts and notices. The pictures of
// the page and its detail sheet in both Quimbral themes are drawn by the screenshot tool.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <QtGui/QAccessible>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "element_lookup.h"
#include "history/history_snapshot.h"
#include "history_page_fixture.h"
#include "history_page_host.h"
#include "log_capture.h"
#include "platform/clipboard.h"
#include "qm/history_image.h"
#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/history_page/history_page.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"

using namespace qm;
using namespace qm::history;
using namespace qm::history::testing;

namespace {

using qm::testing::find;
using qm::testing::shows_text;
using qm::testing::texts_in;

// A widget by its object name, or a painted row's part by its element id.
bool shown(QWidget* root, const std::string& id) {
  // A widget with this object name settles the answer, even when it is hidden; the accessibility
  // lookup is tried just for ids no widget carries, such as the parts of painted rows.
  // isVisibleTo(root) asks whether the widget would show if root did, so the result does not hang
  // on the window's own state.
  if (auto* found = root->findChild<QWidget*>(QString::fromStdString(id))) return found->isVisibleTo(root);
  return qm::testing::element_shown(root, id);
}

// A missing element is recorded as a failure, but the null pointer is still returned, because
// EXPECT_NE does not stop the test. Callers that go on to dereference it need their own ASSERT. To
// check that an element is absent, call find_element directly, as this helper would fail the test.
QAccessibleInterface* element(QWidget* root, const std::string& id) {
  QAccessibleInterface* found = qm::testing::find_element(root, id);
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// The entry ids of the rows, in reading order (the accessibility tree) or top to bottom on screen.
enum class Order { Reading, Screen };
// Walks the accessibility nodes under root and sorts pairs of a position and an entry id. For
// Screen the position is the node's y, so rows come out top to bottom; for Reading it is the
// running count of rows found so far, so the sort leaves the tree's order as it was. Comparing the
// two results shows whether a screen reader meets the rows in the order they are drawn.
std::vector<std::uint64_t> shown_rows(QWidget* root, Order order = Order::Screen) {
  std::vector<std::pair<int, std::uint64_t>> rows;
  for (QAccessibleInterface* node : qm::testing::accessible_nodes(root)) {
    const QString name = QString::fromStdString(ui::accessible_element_id(node));
    bool numeric = false;
    // "history-entry-" is 14 characters long, so the rest must be a whole number:
    // "history-entry-101" gives 101, while "history-entry-count" and "history-entry-thumbnail-101"
    // leave "count" and "thumbnail-101", which do not parse, and are passed over with the nodes
    // marked invisible.
    const std::uint64_t id = name.mid(14).toULongLong(&numeric);
    if (!name.startsWith("history-entry-") || !numeric || node->state().invisible) continue;
    rows.emplace_back(order == Order::Screen ? node->rect().y() : static_cast<int>(rows.size()), id);
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::uint64_t> ids;
  for (const auto& row : rows) ids.push_back(row.second);
  return ids;
}

}  // namespace

// Draws the four sample entries at a fixed now and checks headings, texts, order and the thumbnail
// count. The now matters to the expected texts: 12 days before March 12, 2026 is February 28,
// which gives the bucket id "feb-28", and "2h ago" holds for this hour alone.
TEST(HistoryPage, SampleHistoryShowsItsRowsAndDecodesEachThumbnailOnce) {
  const HistoryTime now = utc(2026, 3, 12, 15);
  PageUnderTest t(sample_history(now), now);
  QWidget* root = t.root();
  EXPECT_EQ(find(root, "history-entry-count")->property("text").toString().toStdString(), "4 lookups");
  EXPECT_EQ(find(root, "history-entry-count")->accessibleName().toStdString(), "4 lookups. Stored entries: 4");
  EXPECT_EQ(shown_rows(root).size(), 4u);
  EXPECT_TRUE(shown(root, "history-bucket-today"));
  EXPECT_TRUE(shown(root, "history-bucket-yesterday"));
  EXPECT_TRUE(shown(root, "history-bucket-this-week"));
  EXPECT_TRUE(shown(root, "history-bucket-feb-28")) << "12 days back: a date heading";
  EXPECT_TRUE(shows_text(root, "TODAY"));
  EXPECT_TRUE(shows_text(root, "serendipity"));
  EXPECT_TRUE(shows_text(root, "Safari: Research notes · English to Russian"));
  EXPECT_TRUE(shows_text(root, "2h ago"));
  EXPECT_EQ(shown_rows(root, Order::Reading), shown_rows(root, Order::Screen));
  EXPECT_TRUE(find<QPushButton>(root, "export-history")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(root, "clear-history")->isEnabled());

  // Painting decodes each visible thumbnail; later paints and re-renders reuse them.
  (void)t.window->grab();
  // Nothing in this test calls deliver_images(), so the count is read while the requested pictures
  // still wait in the host. What matters is that it equals the number of rows and does not grow in
  // the steps below.
  const std::size_t decodes = t.page->thumbnails().decodes();
  EXPECT_EQ(decodes, 4u);
  // Narrowing to "safari" takes rows out of the list and the empty text brings them back. A
  // thumbnail cache tied to the life of a row would have to start again for the returning rows,
  // and the count after the next grab would exceed 4.
  find<QLineEdit>(root, "history-search-input")->setText("safari");
  find<QLineEdit>(root, "history-search-input")->setText("");
  (void)t.window->grab();
  EXPECT_EQ(t.page->thumbnails().decodes(), decodes);
  const auto* thumbnail = element(root, "history-entry-thumbnail-" + std::to_string(t.history->state.entries[0].id));
  EXPECT_EQ(thumbnail->rect().size(), QSize(96, 54));
}

// One page goes through a chain of filter changes over the ten entries 101 to 110, and after each
// the rows and the count label are compared. The count reads "N of 10 lookups" while a filter
// hides something and plain "10 lookups" once none does.
TEST(HistoryPage, FiltersAndCountsOverTenEntries) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  auto* search = find<QLineEdit>(root, "history-search-input");
  EXPECT_EQ(search->placeholderText().toStdString(), "Search words, translations, sources...");
  EXPECT_EQ(find(root, "history-entry-count")->property("text").toString().toStdString(), "10 lookups");
  EXPECT_EQ(shown_rows(root), (std::vector<std::uint64_t>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
  EXPECT_TRUE(shown(root, "history-bucket-dec-12--2023"));
  EXPECT_TRUE(shows_text(root, "DEC 12, 2023"));
  EXPECT_EQ(qm::testing::name_of(element(root, "history-bucket-may-3")), "History bucket May 3");

  // Each step changes one control; the rows and the count follow the whole filter.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::uint64_t> rows;
    const char* count;
  };
  // Both combo boxes are looked up once and used through the whole chain, so the test also relies
  // on a refresh keeping these widgets instead of building new ones.
  auto* sources = find<QComboBox>(root, "history-source-select");
  auto* languages = find<QComboBox>(root, "history-language-select");
  // findText gives -1 for an unknown label, and setCurrentIndex(-1) would quietly select nothing,
  // hence the check first. The ASSERT leaves just this lambda, not the test, so the step after a
  // missing label still compares its rows.
  const auto choose = [](QComboBox* select, const char* label) {
    const int index = select->findText(label);
    ASSERT_GE(index, 0) << label;
    select->setCurrentIndex(index);
  };
  // The steps build on each other, so their order is part of the expected values. "SAFARI" leaves
  // 101, 106 and 107; Today cuts that to 101; This week widens it to 101 and 106; clearing the
  // search then shows the whole week, 101 to 106. Inserting or moving a step changes the rows and
  // counts expected after it.
  const Step steps[] = {
      {"a search with blanks and capitals", [&] { search->setText("  SAFARI "); }, {101, 106, 107}, "3 of 10 lookups"},
      {"the Today chip", [&] { find<QAbstractButton>(root, "history-period-today")->click(); }, {101}, "1 of 10 lookups"},
      {"the This week chip", [&] { find<QAbstractButton>(root, "history-period-this-week")->click(); }, {101, 106},
       "2 of 10 lookups"},
      {"search cleared", [&] { search->clear(); }, {101, 102, 103, 104, 105, 106}, "6 of 10 lookups"},
      {"the unknown source", [&] { choose(sources, "Unknown app"); }, {103}, "1 of 10 lookups"},
      {"All again", [&] { find<QAbstractButton>(root, "history-period-all")->click(); }, {103, 108}, "2 of 10 lookups"},
      {"a language pair too", [&] { choose(languages, "German to English"); }, {108}, "1 of 10 lookups"},
      {"All sources", [&] { sources->setCurrentIndex(0); }, {105, 108}, "2 of 10 lookups"},
      {"All languages", [&] { languages->setCurrentIndex(0); }, {101, 102, 103, 104, 105, 106, 107, 108, 109, 110},
       "10 lookups"},
  };
  // Layout runs before the rows are read because shown_rows() orders them by their y on screen,
  // which is stale until the list has been laid out with its new rows.
  for (const Step& step : steps) {
    step.act();
    lay_out(t.window);
    EXPECT_EQ(shown_rows(root), step.rows) << step.what;
    EXPECT_EQ(find(root, "history-entry-count")->property("text").toString().toStdString(), step.count) << step.what;
  }
  // "Unknown app" is one of the six items, as the step above could choose it by label. It stands
  // for entries without a source, like 103, whose detail sheet shows no Source line.
  EXPECT_EQ(sources->count(), 6) << "All sources and five apps";
  EXPECT_EQ(sources->itemText(0).toStdString(), "All sources");
  EXPECT_EQ(languages->itemText(0).toStdString(), "All languages");

  // With no row left the list gives way to the empty row. Its text blames the filters, since
  // entries do exist; the truly empty history is covered by the next test and has a different
  // text.
  search->setText("no such word");
  lay_out(t.window);
  EXPECT_TRUE(shown_rows(root).empty());
  EXPECT_TRUE(shown(root, "history-empty-row"));
  EXPECT_TRUE(shows_text(root, "No matches for the current filters"));
  EXPECT_TRUE(find<QPushButton>(root, "export-history")->isEnabled()) << "exports cover all history, not the filter";
}

// With nothing stored, Export and Clear have nothing to work on and are disabled, while Refresh
// stays available. Choosing Today changes the explanation to the filter's text but must not enable
// Clear, and the count stays "0 lookups" without an "of 0".
TEST(HistoryPage, EmptyHistoryDisablesExportAndClear) {
  auto stored = ten_entry_history();
  // The store and the entries held in memory are emptied separately, since the page's snapshot is
  // computed from the state and the state also carries its store. This has to come before the move
  // into PageUnderTest, which draws the page in its constructor.
  ASSERT_TRUE(stored->state.store->clear());
  stored->state.entries.clear();
  PageUnderTest t(std::move(stored), fixture_now());
  QWidget* root = t.root();
  EXPECT_TRUE(shows_text(root, "No durable lookup history yet"));
  EXPECT_FALSE(find<QPushButton>(root, "export-history")->isEnabled());
  EXPECT_FALSE(find<QPushButton>(root, "clear-history")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(root, "refresh-history")->isEnabled());
  find<QAbstractButton>(root, "history-period-today")->click();
  lay_out(t.window);
  EXPECT_TRUE(shows_text(root, "No matches for the current filters"));
  EXPECT_FALSE(find<QPushButton>(root, "clear-history")->isEnabled());
  EXPECT_EQ(find(root, "history-entry-count")->property("text").toString().toStdString(), "0 lookups");
}

// A screen reader's Toggle on a period chip (a checkable button offers Toggle, not Press) chooses
// its period as a click does: the rows follow, and exactly the chosen chip shows as checked, also
// after a Toggle on the chosen one.
TEST(HistoryPage, TheAccessibleToggleOfThePeriodChipsChoosesAsAClickDoes) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  // Finds the chip again by name on each call and goes through its accessible Toggle instead of
  // click(). The ASSERT returns from the lambda alone, so after a missing chip the checks of that
  // case still run and fail by themselves.
  const auto toggle = [root](const char* id) {
    auto* chip = find<QAbstractButton>(root, id);
    ASSERT_NE(chip, nullptr) << id;
    qm::testing::accessible_toggle(chip);
  };
  // The cases run in order on one page. The second toggles Today while it is already chosen: a
  // plain checkable button would turn itself off there, leaving no period checked, so the same
  // rows and the same checked chip are expected again.
  const struct {
    const char* description;
    const char* chip;
    history::HistoryPeriod period;
    std::vector<std::uint64_t> rows;
  } cases[] = {
      {"Today", "history-period-today", history::HistoryPeriod::Today, {101, 102}},
      {"the chosen chip again keeps it", "history-period-today", history::HistoryPeriod::Today, {101, 102}},
      {"This week", "history-period-this-week", history::HistoryPeriod::ThisWeek, {101, 102, 103, 104, 105, 106}},
      {"All", "history-period-all", history::HistoryPeriod::All, {101, 102, 103, 104, 105, 106, 107, 108, 109, 110}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    toggle(c.chip);
    EXPECT_EQ(t.page->filter().period, c.period);
    // Carries out pending deleteLater() calls now, so that widgets a refresh has retired are gone
    // before the rows and chips are looked up by name.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    lay_out(t.window);
    EXPECT_EQ(shown_rows(root), c.rows);
    // Each of the three chips is compared with the chosen id, which proves both halves of the
    // rule: the chosen chip is checked and the other two are not.
    for (const char* id : {"history-period-all", "history-period-today", "history-period-this-week"}) {
      EXPECT_EQ(find<QAbstractButton>(root, id)->isChecked(), std::string_view(id) == c.chip) << id;
    }
  }
}

// Opens one entry after another in the same sheet and checks titles, accessible names and the
// fields that depend on the entry. Entry 102 has a summary, a source and languages; 103 has no
// source and falls back to a standing text; 101 is reached by a real click on its row.
TEST(HistoryPage, DetailSheetShowsTheEntry) {
  // The capture is made before the page so that it is already listening when open_detail() logs.
  // The other tests that read the log keep the same order.
  qm::testing::LogCapture logs;
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  EXPECT_FALSE(shown(root, "history-detail-sheet"));
  t.page->open_detail(102);
  EXPECT_TRUE(logs.contains("History detail opened"));
  EXPECT_TRUE(shown(root, "history-detail-sheet"));
  EXPECT_EQ(find<QLabel>(root, "history-detail-title")->text().toStdString(), "ubiquitous");
  EXPECT_EQ(find(root, "history-detail-body")->accessibleName().toStdString(), "History details ubiquitous");
  EXPECT_EQ(find(root, "history-detail-summary")->accessibleName().toStdString(), "AI Summary: повсеместный");
  EXPECT_TRUE(shows_text(find(root, "history-detail-summary"), "Present or found everywhere at the same time."));
  EXPECT_EQ(find(root, "history-detail-meta-source")->accessibleName().toStdString(), "Source: Mail");
  EXPECT_EQ(find(root, "history-detail-meta-languages")->accessibleName().toStdString(),
            "Languages: English to Russian");
  EXPECT_TRUE(shows_text(root, "May 10, 10:00"));
  EXPECT_EQ(find(root, "history-detail-copy")->accessibleName().toStdString(), "Copy history result ubiquitous");

  // The sheet is not closed in between, so this also checks that fields of the entry shown before
  // go away: the Source line of 102 must not remain for 103.
  t.page->open_detail(103);
  EXPECT_EQ(find(root, "history-detail-summary")->accessibleName().toStdString(), "Dictionary: Dictionary result saved.");
  EXPECT_FALSE(root->findChild<QWidget*>("history-detail-meta-source")) << "no source context, no Source line";

  // A row's click opens its detail too.
  QWidget* viewport = t.page->list()->viewport();
  // The accessible rectangle is in screen coordinates, while mouse events sent to the viewport
  // need its own, so the point is mapped back first. The target lies 200 px in and 20 px down,
  // inside the row but not on its delete button, which has its own action.
  const QRect row = element(root, "history-entry-101")->rect();
  const QPointF at = viewport->mapFromGlobal(QPointF(row.left() + 200, row.top() + 20));
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // A click needs both halves. The release names the left button as the one that changed but
  // NoButton as still held, which is the state Qt reports once the last button is up.
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QApplication::sendEvent(viewport, &release);
  lay_out(t.window);
  EXPECT_EQ(t.page->detail_id(), 101u);
  EXPECT_EQ(find(root, "history-detail-summary")->accessibleName().toStdString(),
            "Dictionary: A valuable discovery made by accident.");
  find<QAbstractButton>(root, "history-detail-close")->click();
  lay_out(t.window);
  EXPECT_FALSE(shown(root, "history-detail-sheet"));
}

// Deleting goes through FakeActions: it records the call, removes the entry from the state and
// calls changed(), which renders the page again. The open id is still 101 in that render, but no
// stored detail answers to it, so the sheet stays and shows its missing text instead of closing
// under the user.
TEST(HistoryPage, DeletingTheOpenEntryFromItsRowShowsItIsGone) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  t.page->open_detail(101);
  EXPECT_TRUE(qm::testing::press(element(root, "delete-history-entry-101")));
  lay_out(t.window);
  EXPECT_EQ(t.actions.calls, (std::vector<std::string>{"delete:101"}));
  EXPECT_TRUE(shown(root, "history-detail-sheet"));
  EXPECT_TRUE(shown(root, "history-detail-missing"));
  EXPECT_TRUE(shows_text(root, "This entry is no longer stored."));
  EXPECT_EQ(find<QLabel>(root, "history-detail-title")->text().toStdString(), "History entry");
  // Asks find_element directly because null is the wanted answer here, which element() would
  // report as a failure.
  EXPECT_EQ(qm::testing::find_element(root, "history-entry-101"), nullptr);
  EXPECT_EQ(find(root, "history-entry-count")->property("text").toString().toStdString(), "9 lookups");

  // The sheet's own Delete removes the entry and closes the sheet.
  t.page->open_detail(102);
  // Unlike the row's delete, this one is given from inside the sheet, so there is nothing left to
  // explain and the sheet closes. With 101 and 102 both gone, 103 is the first row.
  find<QAbstractButton>(root, "history-detail-delete")->click();
  lay_out(t.window);
  EXPECT_EQ(t.actions.calls.back(), "delete:102");
  EXPECT_FALSE(shown(root, "history-detail-sheet"));
  EXPECT_EQ(shown_rows(root).front(), 103u);
}

// Copy writes the entry's text and then reads the clipboard back to see whether it arrived. The
// first click has no read-back scripted and must report success; the cases below script what comes
// back and must each log one error with the reason.
TEST(HistoryPage, CopyPutsThePayloadOnTheClipboardAndReportsAFailedReadBack) {
  qm::testing::LogCapture logs;
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  t.page->open_detail(102);
  find<QAbstractButton>(root, "history-detail-copy")->click();
  ASSERT_EQ(t.actions.clipboard.written.size(), 1u);
  // The payload is the word, the translation, the explanation and the language pair, one to a
  // line, with no line break at the end. Its length in bytes is part of the failure text expected
  // below.
  EXPECT_EQ(t.actions.clipboard.written[0],
            "ubiquitous\nповсеместный\nPresent or found everywhere at the same time.\nEnglish to Russian");
  auto copies = logs.with_message("History detail copy");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].value("copied"), "true");
  EXPECT_EQ(copies[0].value("entry_id"), "102");
  EXPECT_EQ(copies[0].value("user_event"), "Copied history entry result.");

  struct Case {
    const char* what;
    std::optional<std::string> read_back;
    const char* user_event;
  };
  // The numbers are bytes read back over bytes written. "something else" has 14. The payload has
  // 100 in UTF-8: 10 for the word, 24 for the twelve Cyrillic letters at two bytes each, 45 for
  // the explanation, 18 for the languages and 3 line breaks. A change to the fixture's texts for
  // 102 changes this line too.
  const Case cases[] = {
      {"another text came back", std::string("something else"),
       "History entry copy failed: clipboard read-back differed (14/100 bytes)."},
      {"nothing came back", std::nullopt, "History entry copy failed: clipboard text was unavailable."},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that the size check of 1 counts this click alone and not the copies
    // logged before it.
    logs.clear();
    // One answer is queued per click. An empty optional stands for a clipboard that gives no text
    // at all, which has its own message, apart from text that differs.
    t.actions.clipboard.read_back.push_back(c.read_back);
    find<QAbstractButton>(root, "history-detail-copy")->click();
    copies = logs.with_message("History detail copy");
    ASSERT_EQ(copies.size(), 1u) << c.what;
    EXPECT_EQ(copies[0].value("copied"), "false") << c.what;
    EXPECT_EQ(copies[0].level, log::Level::Error) << c.what;
    EXPECT_EQ(copies[0].value("user_event"), c.user_event) << c.what;
  }
}

TEST(HistoryPage, ExportAsksForADestinationAndShowsTheNotice) {
  qm::testing::LogCapture logs;
  ::setenv("HOME", "/home/quimbral-test", 1);
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  // The export button opens a menu with one action per format. The actions are used by position
  // below, so the order checked here, CSV, JSON, Anki, is also what gives the later indexes their
  // meaning.
  auto* menu = find<QPushButton>(root, "export-history")->menu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> items;
  for (QAction* action : menu->actions()) items.push_back(action->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"Export all as CSV", "Export all as JSON", "Export all as Anki"}));

  // `destination` is still unset, so the fake dialog records the request and answers with nothing,
  // as a cancelled dialog does. The page must then log the cancel and never reach export_to(),
  // which the empty list of calls shows.
  menu->actions()[0]->trigger();  // the dialog is cancelled
  EXPECT_EQ(t.actions.proposed.back(), "/home/quimbral-test/quimbral-history.csv");
  EXPECT_TRUE(logs.contains("History export destination prompt opened"));
  EXPECT_EQ(logs.with_message("History export cancelled at the save dialog").at(0).value("user_event"),
            "Export cancelled.");
  EXPECT_TRUE(t.actions.calls.empty());

  // The chosen name differs from the proposed one on purpose: the recorded call must end in
  // "notes.json", which shows that the export goes where the dialog answered and not to the
  // proposal under HOME.
  t.actions.destination = "/tmp/out/notes.json";
  menu->actions()[1]->trigger();
  EXPECT_EQ(t.actions.proposed.back(), "/home/quimbral-test/quimbral-history.json");
  EXPECT_EQ(t.actions.requests.back(),
            (platform::SaveRequest{"Export history", "/home/quimbral-test/quimbral-history.json", "JSON", "json"}));
  ASSERT_EQ(t.actions.calls, (std::vector<std::string>{"export:JSON:notes.json"}));
  ASSERT_TRUE(t.actions.pending_export);
  // The fake keeps the completion callback, and calling it here plays the end of the export. The
  // outcome says 12 while the history holds ten entries, so the notice is shown to take its number
  // from the result and not from the page.
  t.actions.pending_export(HistoryExportOutcome{"/tmp/out/notes.json", 12});
  lay_out(t.window);
  EXPECT_EQ(t.page->last_notice(), "Exported 12 lookups to notes.json.");
  EXPECT_TRUE(shown(root, "history-toast"));
  t.save_screenshot("history-export-notice-light.png");
  // The same callback is run again with an error, so the notice of the success must be replaced by
  // that of the failure.
  t.actions.pending_export(HistoryExportResult(Err{qm::history::HistoryExportError::nothing_to_export()}));
  EXPECT_EQ(t.page->last_notice(), "Export failed: No history entries to export.");
}

// A store failure names the file and the reason, which are the end of its message: the page
// shows all of it, wrapped, never cut to the card's width.
TEST(HistoryPage, TheStoresErrorIsShownWhole) {
  // The reason stands at the very end of the message, so any cut, by ellipsis or by a line limit,
  // would lose the part that explains the failure. The long path leaves few places to break, which
  // makes the wrapping hard as well.
  const std::string message =
      "IO error: could not write /home/quimbral-test/.local/share/quimbral/history/capture/"
      "lookup-1765929600123.webp.4711.a1B2c3.tmp: No space left on device";
  for (const auto appearance : {ui::ThemeAppearance::Light, ui::ThemeAppearance::Dark}) {
    const bool dark = appearance == ui::ThemeAppearance::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    PageUnderTest t(ten_entry_history(), fixture_now(), appearance);
    // The message is put on the state directly, and the render that follows carries it into the
    // page's view through the snapshot, so no store has to fail for real.
    t.history->state.unavailable_message = message;
    t.render();
    auto* text = find<ui::design::TextBox>(t.root(), "history-error-message");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), message);
    EXPECT_FALSE(text->style().ellipsis);
    EXPECT_EQ(text->style().max_lines, 0) << "cut to a number of lines";
    // One line of text would be about one line height tall. Asking for more than one and a half
    // proves at least a second line, with no need to know the font's exact wrapping.
    EXPECT_GT(text->height(), 1.5 * text->line_height_px()) << "not wrapped at the card's width";
    EXPECT_LE(text->width(), t.root()->width());
    t.save_screenshot(std::string("history-store-error-") + (dark ? "dark" : "light") + ".png");
  }
}

// A failed export is said where it was asked for, in full: the notice names the file and the
// system's reason, and wraps rather than running past the page.
TEST(HistoryPage, AFailedExportsNoticeIsShownWhole) {
  const std::string error =
      "failed to write Anki package: failed to write APKG file /home/quimbral-test/Documents/Vocabulary exports/"
      "2026/December/quimbral-history.apkg: No space left on device";
  for (const auto appearance : {ui::ThemeAppearance::Light, ui::ThemeAppearance::Dark}) {
    const bool dark = appearance == ui::ThemeAppearance::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    PageUnderTest t(ten_entry_history(), fixture_now(), appearance);
    // A destination must be set before the trigger. Without one the fake dialog counts as
    // cancelled, no export starts, and there would be no pending_export to fail.
    t.actions.destination = "/home/quimbral-test/Documents/Vocabulary exports/2026/December/quimbral-history.apkg";
    find<QPushButton>(t.root(), "export-history")->menu()->actions()[2]->trigger();
    ASSERT_TRUE(t.actions.pending_export);
    using qm::history::HistoryExportError;
    // The error's text comes through whole after "Export failed: ". The kind is given for the
    // result's sake; the expected notice holds just the prefix and the message.
    t.actions.pending_export(HistoryExportResult(Err{HistoryExportError{HistoryExportError::Kind::WriteAnkiPackage, error}}));
    lay_out(t.window);
    EXPECT_EQ(t.page->last_notice(), "Export failed: " + error);
    auto* toast = find<QLabel>(t.root(), "history-toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text().toStdString(), "Export failed: " + error);
    // The minimum width is checked beside the actual one, because a label that does not wrap asks
    // for its full text as minimum width and would push the page wider even if its present width
    // happened to fit.
    EXPECT_LE(toast->minimumSizeHint().width(), t.root()->width()) << "the notice runs past the page";
    EXPECT_LE(toast->width(), t.root()->width());
    t.save_screenshot(std::string("history-export-failed-") + (dark ? "dark" : "light") + ".png");
  }
}

namespace {
// The question Clear all asks, open over the page's window.
QMessageBox* clear_question(QWidget* window) {
  // The question is a child of the page's window, so the search starts there and not at the page's
  // root widget. It returns null when no question is open.
  return window->findChild<QMessageBox*>("clear-history-confirmation");
}
}  // namespace

// Clear all deletes every entry and its screenshots for good: it asks first, naming the count,
// and only the question's own Clear History clears; Return, Escape and Cancel keep everything.
TEST(HistoryPage, ClearAllAsksFirstWithTheCountAndCancelIsTheDefault) {
  // Each answer is a way to leave the question, with whether it may clear. Four of the five must
  // keep everything; the list puts keyboard, mouse and accessible press side by side, since each
  // reaches the button by its own path.
  const struct {
    const char* description;
    std::function<void(QMessageBox*)> answer;
    bool clears;
  } answers[] = {
      {"Cancel", [](QMessageBox* box) { find<QAbstractButton>(box, "clear-history-confirmation-cancel")->click(); }, false},
      {"Return takes the default button", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, false},
      {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
      {"the accessible press of Cancel",
       [](QMessageBox* box) {
         // Presses Cancel through the accessibility interface, as a screen reader would, without
         // any mouse or key event.
         QAccessibleInterface* cancel = QAccessible::queryAccessibleInterface(find(box, "clear-history-confirmation-cancel"));
         cancel->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
       },
       false},
      {"Clear History", [](QMessageBox* box) { find<QAbstractButton>(box, "clear-history-confirmation-confirm")->click(); }, true},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.description);
    // A fresh page for each answer, so that the list of calls starts empty and no question of the
    // case before is still open.
    PageUnderTest t(ten_entry_history(), fixture_now());
    find<QAbstractButton>(t.root(), "clear-history")->click();
    EXPECT_TRUE(t.actions.calls.empty()) << "nothing is cleared before the answer";
    // The click has returned while the question is still open, so the box does not block its
    // caller. A QPointer is used because the box deletes itself after the answer: the pointer
    // turns null by itself, which the last check of the loop waits for, where a plain pointer
    // would dangle.
    QPointer<QMessageBox> box = clear_question(t.window);
    ASSERT_TRUE(box);
    // Runs the event loop until the box is visible or the time runs out. Key presses sent to it
    // before that might not reach its buttons.
    QTRY_VERIFY(box->isVisible());
    EXPECT_EQ(box->text(), "Clear all 10 history entries?");
    EXPECT_NE(box->informativeText().indexOf("cannot be undone"), -1);
    // Cancel is both the default and the escape button, so Return and Escape end in the same
    // harmless answer, and the one button that deletes has to be chosen deliberately.
    EXPECT_EQ(box->defaultButton(), find(box, "clear-history-confirmation-cancel"));
    EXPECT_EQ(box->escapeButton(), find(box, "clear-history-confirmation-cancel"));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    a.answer(box);
    // Compares the whole list of calls, so a clear sent twice fails as well as one sent after
    // Cancel. The fake's clear() records the call and leaves the entries in place.
    EXPECT_EQ(t.actions.calls, a.clears ? std::vector<std::string>{"clear"} : std::vector<std::string>{});
    QTRY_VERIFY(box.isNull());
  }
  for (const auto appearance : {ui::ThemeAppearance::Light, ui::ThemeAppearance::Dark}) {
    PageUnderTest t(ten_entry_history(), fixture_now(), appearance);
    find<QAbstractButton>(t.root(), "clear-history")->click();
    QMessageBox* box = clear_question(t.window);
    ASSERT_NE(box, nullptr);
    QTRY_VERIFY(box->isVisible());
    qm::testing::save_screenshot(box, std::string("history-clear-question-") +
                                          (appearance == ui::ThemeAppearance::Light ? "light" : "dark") + ".png");
    // Closes the question without clearing before the page and its window are destroyed at the end
    // of the round.
    box->reject();
  }
}

// The fake's clear() finishes nothing and draws nothing, so the test plays the running work
// itself: it builds views by hand, sets `busy` and hands them to refresh(). A busy view without a
// running export reads as the clear just confirmed; with `running_export` set, the text names that
// format instead.
TEST(HistoryPage, RunningWorkIsShownInTheFooter) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  find<QAbstractButton>(root, "clear-history")->click();
  find<QAbstractButton>(clear_question(t.window), "clear-history-confirmation-confirm")->click();
  EXPECT_EQ(t.actions.calls, (std::vector<std::string>{"clear"}));
  // The view goes straight to the page, past the host's draw(), so neither the host's `last` nor
  // the layout is brought up to date. That is enough here, as the checks ask for visibility, text
  // and enabled state and not for positions.
  ui::HistoryPageView view;
  view.page = page_snapshot(t.history->state, t.page->filter(), t.now);
  view.busy = true;
  t.page->refresh(view);
  EXPECT_TRUE(shown(root, "history-busy"));
  EXPECT_TRUE(shows_text(root, "Clearing history…"));
  EXPECT_FALSE(find<QPushButton>(root, "clear-history")->isEnabled());
  view.busy = false;
  t.page->refresh(view);
  EXPECT_FALSE(shown(root, "history-busy"));
  view.busy = true;
  view.running_export = HistoryExportFormat::Anki;
  t.page->refresh(view);
  EXPECT_TRUE(shows_text(root, "Exporting history as Anki…"));
  EXPECT_FALSE(find<QPushButton>(root, "export-history")->isEnabled());
}

// Counts what the list's model tells its view.
struct ModelSignals {
  // The counters hold numbers of rows, not of signals: one rowsInserted over three rows adds 3.
  // `reset` is the exception and counts the signals themselves, as a reset has no range.
  int inserted = 0, removed = 0, changed = 0, reset = 0;
  std::vector<int> changed_rows;
  ModelSignals() = default;
  // The connected lambdas hold `this`, so the object must stay at its address for as long as the
  // model may signal. Assigning a default-constructed value, as a later test does between its
  // cases, sets the counts back to zero in place and leaves the connections as they are.
  explicit ModelSignals(QAbstractItemModel* model) {
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
      // Qt gives the range with both ends included, so rows 4 to 4 are one row and the difference
      // needs the 1 added. The same holds for removed and changed rows.
      inserted += last - first + 1;
    });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
      removed += last - first + 1;
    });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& first, const QModelIndex& last) {
      for (int row = first.row(); row <= last.row(); ++row) changed_rows.push_back(row);
      changed += last.row() - first.row() + 1;
    });
    QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++reset; });
  }
};

TEST(HistoryPage, ANewlyRecordedRowIsReadFirstAsItIsShownFirst) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  // Entry 101 arrives after the page drew the other nine.
  const HistoryEntry newest = t.history->state.entries.front();
  // The entries are kept newest first, so the front one is 101. Taking it out and rendering gives
  // the page as it was before that lookup, with 102 on top; putting it back at the front is then
  // the new record arriving.
  t.history->state.entries.erase(t.history->state.entries.begin());
  t.render();
  ASSERT_EQ(shown_rows(root).front(), 102u);
  // Connected after the nine rows are drawn, so the building of the first list is not counted.
  ModelSignals told(t.page->list_model());
  t.history->state.entries.insert(t.history->state.entries.begin(), newest);
  t.render();
  const std::vector<std::uint64_t> screen = shown_rows(root, Order::Screen);
  EXPECT_EQ(screen.front(), 101u);
  EXPECT_EQ(shown_rows(root, Order::Reading), screen) << "a screen reader reads the rows as they stand on screen";
  // A single row, with no heading, since Today already has one for 102. Had 101 been the first
  // entry of its day, the heading would have come as a second inserted row.
  EXPECT_EQ(told.inserted, 1) << "one row is inserted";
  EXPECT_EQ(told.removed, 0);
  EXPECT_EQ(told.reset, 0);
  EXPECT_EQ(told.changed, 1) << "only the row that was first in its bucket changes (it gets a divider)";

  // A search letter removes rows; nothing is rebuilt.
  ModelSignals typing(t.page->list_model());
  // Setting the text changes the filter, and the page reads and draws a new view at once. A
  // narrower filter may take rows out, but an insert or a reset would mean that rows which stayed
  // had been built again.
  find<QLineEdit>(root, "history-search-input")->setText("s");
  EXPECT_GT(typing.removed, 0);
  EXPECT_EQ(typing.inserted + typing.reset, 0);
  EXPECT_EQ(shown_rows(root, Order::Reading), shown_rows(root, Order::Screen));
}

// A change of the history reaches the list as the rows it inserted and removed: the rows that
// stayed are neither rebuilt nor compared, the row in focus keeps it and the page keeps its
// scroll position. Each row runs after the rows above it, over one page.
TEST(HistoryPage, AChangeOfTheHistoryMovesOnlyItsRows) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  HistoryState& state = t.history->state;
  // A copy of all ten entries is kept aside because the state's own list is replaced in each case;
  // every later set of entries is cut from this copy, so the order stays that of the fixture.
  const std::vector<HistoryEntry> all = state.entries;
  const auto without = [&](std::vector<std::uint64_t> missing) {
    std::vector<HistoryEntry> kept;
    for (const auto& entry : all) {
      if (std::find(missing.begin(), missing.end(), entry.id) == missing.end()) kept.push_back(entry);
    }
    return kept;
  };
  // Drawn first as a numbered page of a source, without 101.
  state.replace_entries(without({101}));
  // `page_number` is what lets a later view say which drawn page its row changes start from. This
  // first one is number 1 and has no changes, so it is drawn whole and becomes the base of the
  // first case.
  ui::HistoryPageView view;
  view.page = page_snapshot(state, {}, fixture_now());
  view.page_number = 1;
  t.page->refresh(view);
  lay_out(t.window);
  ui::PaintedListView* list = t.page->list();
  // Finds the list row of an entry by its display text, "History entry" and the word, because the
  // list's rows also include the day headings and an entry's position in the history is not its
  // row number. Returns -1 when the entry is not in the list.
  const auto row_of = [&](std::uint64_t id) {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      if (list->model()->index(row, 0).data().toString().toStdString() == "History entry " + [&] {
            for (const auto& entry : all) {
              if (entry.id == id) return entry.result.word();
            }
            return std::string();
          }()) {
        return row;
      }
    }
    return -1;
  };
  // Entry 105 is in none of the `missing` sets, so it stays through all cases. Its row number
  // moves as rows above it come and go, and the current index has to move along with it.
  list->setCurrentIndex(list->model()->index(row_of(105), 0));
  auto* scroll = t.root()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // The value is read back because a scroll bar limits it to its range, and the checks below
  // compare with what was really set. If the page were too short to scroll, it would read 0 and
  // the later comparison would prove nothing.
  scroll->verticalScrollBar()->setValue(120);
  const int scrolled = scroll->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);

  // `missing` names what is absent from the full ten, not what this case takes away, so each case
  // is the difference to the one above. In the fourth, {108, 110} becomes {110, 102}: 108 returns
  // with its heading, two rows in, and 102 leaves while 101 keeps Today's heading, one row out.
  const struct {
    const char* description;
    std::vector<std::uint64_t> missing;  // of the ten entries, after the change
    int inserted, removed;               // list rows, headings counted
  } cases[] = {
      {"a new entry on top of its day", {}, 1, 0},
      {"the only entry of its day goes, and its heading with it", {108}, 0, 2},
      {"the oldest day's only entry goes too", {108, 110}, 0, 2},
      {"one comes back under a day not shown, and one goes, at once", {110, 102}, 2, 1},
      {"the first entry of a day not shown: its heading comes with it", {102}, 2, 0},
  };
  std::uint64_t number = 1;
  ModelSignals told(t.page->list_model());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The revision must be read before the entries are replaced, since changes_since() answers
    // with what happened after it. Read afterwards, it would describe no change at all.
    const std::uint64_t since = state.revision;
    state.replace_entries(without(c.missing));
    // Starts from a copy of the view last drawn. apply_history_change() brings that page up to
    // date in place and returns the list rows that moved, or nothing when it cannot, and then the
    // case ends here.
    ui::HistoryPageView next = view;
    auto rows = apply_history_change(next.page, state, {}, fixture_now(), state.changes_since(since));
    ASSERT_TRUE(rows.has_value());
    next.page_number = ++number;
    // Ties the row changes to the page they were worked out from: in the first case the base is 1
    // and the new view is 2. The page may apply them just when the base is the view it has drawn.
    next.rows_changed = ui::HistoryPageRows{view.page_number, *rows};
    const auto whole = t.page->whole_list_draws();
    // Zeroes the counters for this case; the connections to the model made above remain.
    told = {};
    t.page->refresh(next);
    lay_out(t.window);
    EXPECT_EQ(t.page->whole_list_draws(), whole) << "no row was compared";
    EXPECT_EQ(told.inserted, c.inserted);
    EXPECT_EQ(told.removed, c.removed);
    EXPECT_EQ(told.reset, 0);
    EXPECT_LE(told.changed, 2) << "at most the neighbours whose place in their day moved";
    // The expected ids come from a snapshot taken afresh of the same state, so the page brought
    // forward by changes is measured against one computed whole. Any drift between the two ways
    // shows here.
    const std::vector<std::uint64_t> expected = [&] {
      std::vector<std::uint64_t> ids;
      for (const auto& bucket : page_snapshot(state, {}, fixture_now()).buckets) {
        for (const auto& row : bucket.rows) ids.push_back(row.id);
      }
      return ids;
    }();
    EXPECT_EQ(shown_rows(t.root(), Order::Screen), expected) << "as a fresh snapshot shows them";
    EXPECT_EQ(shown_rows(t.root(), Order::Reading), expected);
    EXPECT_EQ(list->currentIndex().row(), row_of(105)) << "the row in focus keeps it";
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled) << "the page keeps its scroll position";
    // The view just drawn becomes the base of the next case. Without this the next changes would
    // name a page that is no longer the one on screen.
    view = std::move(next);
  }

  // A view that does not follow the one drawn is drawn whole.
  ui::HistoryPageView stray = view;
  // After five cases the drawn view is number 6, so this one is number 7 and claims to follow 106,
  // which was never drawn. Its row changes are empty too, so trusting them would leave the list as
  // it is; the page has to see that the base does not match and draw the list whole, exactly once.
  stray.page_number = ++number;
  stray.rows_changed = ui::HistoryPageRows{view.page_number + 100, {}};
  stray.page = page_snapshot(state, {}, fixture_now());
  const auto whole = t.page->whole_list_draws();
  t.page->refresh(stray);
  EXPECT_EQ(t.page->whole_list_draws(), whole + 1);
}

TEST(HistoryPage, TheEmptyTextFollowsTheFilterEvenWhenTheEntriesAreUnchanged) {
  auto stored = ten_entry_history();
  ASSERT_TRUE(stored->state.store->clear());
  stored->state.entries.clear();
  PageUnderTest t(std::move(stored), fixture_now());
  // From here the host drops a view equal to the one last drawn. With no entries at all, the views
  // for two filters hold the same empty list, so if they compared equal the refresh would be
  // skipped. The text must change with the filter all the same.
  t.skip_unchanged = true;
  QWidget* root = t.root();
  EXPECT_TRUE(shows_text(root, "No durable lookup history yet"));
  // Each filter comes with the step that undoes it, so the cases do not add up and the text is
  // checked in both directions: to "No matches" and back to "No durable lookup history yet".
  const struct {
    const char* what;
    std::function<void()> set, reset;
  } filters[] = {
      {"Today", [&] { find<QAbstractButton>(root, "history-period-today")->click(); },
       [&] { find<QAbstractButton>(root, "history-period-all")->click(); }},
      {"This week", [&] { find<QAbstractButton>(root, "history-period-this-week")->click(); },
       [&] { find<QAbstractButton>(root, "history-period-all")->click(); }},
      {"a search", [&] { find<QLineEdit>(root, "history-search-input")->setText("word"); },
       [&] { find<QLineEdit>(root, "history-search-input")->clear(); }},
  };
  for (const auto& filter : filters) {
    SCOPED_TRACE(filter.what);
    filter.set();
    lay_out(t.window);
    EXPECT_TRUE(shows_text(root, "No matches for the current filters"));
    EXPECT_FALSE(shows_text(root, "No durable lookup history yet"));
    filter.reset();
    lay_out(t.window);
    EXPECT_TRUE(shows_text(root, "No durable lookup history yet"));
  }
}

// The empty row's description wraps at the page's width, narrower than the window's: it is shown
// whole.
TEST(HistoryPage, TheEmptyRowsTextIsShownWhole) {
  // The two empty states have different texts of different lengths, so both are measured. The
  // first needs a history with nothing in it; the second keeps the ten entries and hides them with
  // a search that matches none.
  const struct {
    const char* what;
    bool filtered;
  } cases[] = {{"no history yet", false}, {"no matches for the filter", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto stored = ten_entry_history();
    if (!c.filtered) {
      ASSERT_TRUE(stored->state.store->clear());
      stored->state.entries.clear();
    }
    PageUnderTest t(std::move(stored), fixture_now());
    QWidget* root = t.root();
    if (c.filtered) {
      find<QLineEdit>(root, "history-search-input")->setText("no such word");
      lay_out(t.window);
    }
    QWidget* row = find(root, "history-empty-row");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isVisibleTo(root));
    const auto texts = row->findChildren<ui::design::TextBox*>();
    ASSERT_FALSE(texts.empty());
    for (const ui::design::TextBox* text : texts) {
      SCOPED_TRACE(text->text().toStdString());
      const QFontMetrics metrics(text->font());
      // Works out how many lines the text takes when wrapped at the box's present width; the
      // height of 10000 is just ample room. The box must then be at least that many of its own
      // line heights tall: two lines at 20 px need 40. A box sized for a wider page would have too
      // few.
      const int lines = metrics.boundingRect(QRect(0, 0, text->width(), 10000), Qt::TextWordWrap, text->text()).height() /
                        metrics.lineSpacing();
      EXPECT_GE(text->height(), int(lines * text->line_height_px())) << lines << " lines cut at the bottom";
    }
  }
}

// Checks positions in the root's coordinates: the gaps between filters, list and footer, then the
// detail sheet laid over the page, then Escape, and last the gap above the empty group. Opening
// the sheet must move nothing below it.
TEST(HistoryPage, LayoutGapsTheSheetOverThePageAndEscape) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  // Maps the point one below the widget's last pixel row, so the difference between one widget's
  // top and another's bottom is the gap itself, with no 1 to add or take off.
  const auto bottom_of = [&](const char* id) { return find(root, id)->mapTo(root, QPoint(0, find(root, id)->height())).y(); };
  const auto top_of = [&](QWidget* widget) { return widget->mapTo(root, QPoint(0, 0)).y(); };
  // Only the page's one 24 px gap stands between the filters and what follows them.
  EXPECT_EQ(top_of(t.page->list()) - bottom_of("history-filters"), 24) << "the list";
  EXPECT_EQ(top_of(find(root, "history-footer-bar")) - (top_of(t.page->list()) + t.page->list()->height()), 24);

  QPushButton* clear = find<QPushButton>(root, "clear-history");
  // Position and size are recorded before the sheet opens. If the sheet took part in the page's
  // layout instead of lying over it, the footer and its buttons would shrink or shift.
  const QRect clear_before(clear->mapTo(root, QPoint(0, 0)), clear->size());
  const QRect footer_before = find(root, "history-footer-bar")->geometry();
  t.page->open_detail(102);
  lay_out(t.window);
  QWidget* sheet = find(root, "history-detail-sheet");
  ASSERT_TRUE(sheet->isVisibleTo(root));
  EXPECT_EQ(QRect(clear->mapTo(root, QPoint(0, 0)), clear->size()), clear_before) << "the page under the sheet keeps its layout";
  EXPECT_EQ(find(root, "history-footer-bar")->geometry(), footer_before);
  // QRect::right() is the last column inside the rectangle, left plus width minus 1, so a sheet
  // flush with the edge ends at width minus 1 and not at the width.
  EXPECT_EQ(sheet->geometry().right(), root->width() - 1) << "the sheet lies at the page's right edge";
  EXPECT_EQ(sheet->width(), 380);
  // The search field and the filter row stay in reach beside an open entry.
  for (const char* id : {"history-search-input", "history-source-select", "history-language-select"}) {
    QWidget* control = find(root, id);
    const QRect on_page(control->mapTo(root, QPoint(0, 0)), control->size());
    EXPECT_FALSE(on_page.intersects(sheet->geometry())) << id << " lies under the sheet";
  }
  // The sheet starts 12 px under the filters, half of the page's 24 px gap, which is what keeps
  // the search field and both selects uncovered whatever the sheet shows.
  EXPECT_EQ(sheet->geometry().top(), bottom_of("history-filters") + 12);
  qm::testing::save_screenshot(t.window, "history-detail-sheet-below-filters.png");

  // Escape closes the sheet wherever the focus is in the page.
  for (const char* id : {"history-search-input", "history-detail-copy"}) {
    t.page->open_detail(102);
    lay_out(t.window);
    QWidget* focus = find(root, id);
    ASSERT_NE(focus, nullptr);
    // The key is sent straight to the widget, once to the search field on the page and once to the
    // Copy button inside the sheet. A key the widget does not take goes up through its parents, so
    // both paths must lead to the code that closes the sheet. The sheet is reopened for each
    // round.
    focus->setFocus();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(focus, &escape);
    lay_out(t.window);
    EXPECT_FALSE(shown(root, "history-detail-sheet")) << id;
    EXPECT_EQ(t.page->detail_id(), std::nullopt);
  }

  // An empty history: the empty group follows the filters after one gap too.
  auto stored = ten_entry_history();
  ASSERT_TRUE(stored->state.store->clear());
  stored->state.entries.clear();
  PageUnderTest empty(std::move(stored), fixture_now());
  QWidget* empty_root = empty.root();
  QWidget* group = empty_root->findChild<QWidget*>("history-entries-group");
  ASSERT_NE(group, nullptr);
  QWidget* filters = empty_root->findChild<QWidget*>("history-filters");
  EXPECT_EQ(group->mapTo(empty_root, QPoint(0, 0)).y() - filters->mapTo(empty_root, QPoint(0, filters->height())).y(), 24);
}

// Uses the page through its accessibility tree alone, then with the keyboard: roles, names and
// descriptions are checked along with what the presses do. The row's press must open the detail
// and the delete element's press must delete, just as the mouse does.
TEST(HistoryPage, AccessibleActionsDoWhatClicksDo) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  QWidget* root = t.root();
  QAccessibleInterface* row = element(root, "history-entry-104");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->role(), QAccessible::ListItem);
  EXPECT_EQ(qm::testing::name_of(row), "History entry Quintessential");
  EXPECT_TRUE(qm::testing::press(row));
  lay_out(t.window);
  EXPECT_EQ(t.page->detail_id(), 104u) << "the row's press opens its detail";
  QAccessibleInterface* remove = element(root, "delete-history-entry-105");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->role(), QAccessible::Button);
  EXPECT_EQ(qm::testing::name_of(remove), "Delete history entry zeitgeist");
  EXPECT_EQ(remove->text(QAccessible::Description).toStdString(), "Delete entry");
  EXPECT_TRUE(qm::testing::press(remove));
  // The whole list is compared, so the earlier press on row 104 is also shown to have called none
  // of the history's verbs.
  EXPECT_EQ(t.actions.calls, (std::vector<std::string>{"delete:105"}));
  QAccessibleInterface* bucket = element(root, "history-bucket-yesterday");
  ASSERT_NE(bucket, nullptr);
  EXPECT_EQ(bucket->role(), QAccessible::Grouping);
  EXPECT_EQ(qm::testing::name_of(bucket), "History bucket Yesterday");
  std::vector<std::string> children;
  for (int i = 0; i < bucket->childCount(); ++i) children.push_back(ui::accessible_element_id(bucket->child(i)));
  // The first child is the heading's own text, which has no element id and so reads as an empty
  // string. The entries follow in their order on screen, without the rows of other days.
  EXPECT_EQ(children, (std::vector<std::string>{"", "history-entry-103", "history-entry-104"}))
      << "a bucket holds its heading text and its entries";

  // Keys: Enter on the focused row opens it.
  t.page->close_detail();
  t.page->list()->setFocus();
  // Row 0 of the list is the Today heading, so row 1 is its first entry, 101. The Return key is
  // then expected to open the current row and not the entry opened before.
  t.page->list()->setCurrentIndex(t.page->list_model()->index(1, 0));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(t.page->list(), &enter);
  EXPECT_EQ(t.page->detail_id(), 101u);
}

// A row under the pointer takes the theme's own hover colour, in a light and a dark theme.
TEST(HistoryPage, ARowUnderThePointerTakesTheThemesHoverColour) {
  const HistoryTime now = utc(2026, 3, 12, 15);
  for (const auto appearance : {ui::ThemeAppearance::Light, ui::ThemeAppearance::Dark}) {
    SCOPED_TRACE(appearance == ui::ThemeAppearance::Light ? "light" : "dark");
    PageUnderTest t(sample_history(now), now, appearance);
    auto* list = t.root()->findChild<ui::PaintedListView*>();
    ASSERT_NE(list, nullptr);
    // The tallest row is an entry (the bucket headings are one line).
    QModelIndex entry;
    // Picks an entry row by height, without relying on the order of headings and entries. The
    // comparison is strict, so the first of several equally tall rows is kept.
    for (int i = 0; i < list->model()->rowCount(); ++i) {
      const QModelIndex index = list->model()->index(i, 0);
      if (!entry.isValid() || list->visualRect(index).height() > list->visualRect(entry).height()) entry = index;
    }
    ASSERT_TRUE(entry.isValid());
    const QRect row = list->visualRect(entry);
    // The pointer goes to the row's centre, but the colour is read 4 px under its top edge, where
    // the row shows its background and not its text.
    const QPoint inside(row.center().x(), row.top() + 4);
    QMouseEvent move(QEvent::MouseMove, QPointF(row.center()), QPointF(list->viewport()->mapToGlobal(row.center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    // Checked before the picture is taken: if the list did not register the pointer, the test says
    // so here, instead of failing later with two colours that do not match.
    ASSERT_EQ(list->hovered_row(), entry);
    const QImage picture = list->viewport()->grab().toImage();
    EXPECT_EQ(picture.pixelColor(inside).name().toStdString(),
              t.context->theme.color("list.hover.background").name().toStdString());
  }
}

namespace {

// Entry `id`'s stored screenshot files: the capture the sheet shows and the row's thumbnail.
struct ScreenshotFiles {
  std::filesystem::path capture, thumbnail;
};
// Collects the two paths from where the page gets them: the capture from the entry's detail, the
// thumbnail from its row in an unfiltered snapshot. Both use fixture_now(), so it fits histories
// made for that time. An entry without pictures gives empty paths and two recorded failures, and
// the caller still continues.
ScreenshotFiles screenshot_files(const StoredHistory& history, std::uint64_t id) {
  ScreenshotFiles files;
  if (auto detail = detail_snapshot(history.state, id, fixture_now())) files.capture = detail->capture_path;
  for (const auto& bucket : page_snapshot(history.state, HistoryFilter{}, fixture_now()).buckets) {
    for (const auto& row : bucket.rows) {
      if (row.id == id) files.thumbnail = row.thumbnail_path;
    }
  }
  EXPECT_FALSE(files.capture.empty());
  EXPECT_FALSE(files.thumbnail.empty());
  return files;
}

// A lossless WebP of one colour.
std::vector<std::uint8_t> plain_picture(std::uint32_t width, std::uint32_t height, QColor colour) {
  // Four bytes per pixel in the order red, green, blue, alpha. The width is widened first so that
  // the product is computed as size_t; a 2560 by 1440 picture already takes 14,745,600 bytes.
  // Alpha is 255, so nothing behind the picture mixes into the colour the tests look for.
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = std::uint8_t(colour.red());
    rgba[i + 1] = std::uint8_t(colour.green());
    rgba[i + 2] = std::uint8_t(colour.blue());
    rgba[i + 3] = 255;
  }
  return encode_image_webp(width, height, rgba);
}

// Replaces the file's whole content, so a shorter picture leaves no rest of the old one behind.
// The ASSERT leaves just this helper; the calling test goes on after a failed write.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Tells the tests' marker colour (230, 20, 20) from the page's own. The limits leave room for
// small shifts from scaling and painting, while white fails on its green and blue and dark greys
// on their red.
bool is_marker(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }

}  // namespace

// Whatever the screenshot's size, the sheet shows it as wide as the sheet (or as tall as its box
// allows), inside its own bordered box: nothing of it is drawn over the fields below or past the
// sheet's edge.
TEST(HistoryPage, TheSheetsScreenshotIsScaledToTheSheetAndStaysInItsBox) {
  // The sizes are chosen to strain both limits. At 320 px of height the tall one is about 27 px
  // wide, so the height decides; the strip at 380 px of width is about 11 px tall, so the width
  // does. The small one has to be enlarged and the large one reduced.
  const struct {
    const char* description;
    std::uint32_t width, height;
  } cases[] = {
      {"a tall screenshot", 120, 1400},
      {"a large one, as a whole screen", 2560, 1440},
      {"a wide strip", 3000, 90},
      {"a small one", 40, 24},
  };
  const QColor marker(230, 20, 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto history = ten_entry_history();
    const ScreenshotFiles files = screenshot_files(*history, 107);
    // The file is replaced before the page exists, so the page never sees the fixture's own
    // capture. The thumbnail is left alone, as the pixels are counted in a grab of the sheet and
    // not of the rows.
    write_bytes(files.capture, plain_picture(c.width, c.height, marker));
    PageUnderTest t(std::move(history), fixture_now());
    t.page->open_detail(107);
    t.settle();  // the screenshot arrives from the worker
    QWidget* sheet = find(t.root(), "history-detail-sheet");
    QWidget* body = find(t.root(), "history-detail-body");
    QWidget* tile = find(t.root(), "history-detail-capture");
    QWidget* summary = find(t.root(), "history-detail-summary");
    QWidget* image = find(t.root(), "history-detail-capture-image");
    ASSERT_TRUE(sheet && body && tile && summary && image);
    // All boxes are mapped into the sheet's coordinates, because the picture examined below is a
    // grab of the sheet and its pixels are counted from the same corner.
    const QRect tile_box(tile->mapTo(sheet, QPoint(0, 0)), tile->size());
    const QRect body_box(body->mapTo(sheet, QPoint(0, 0)), body->size());
    EXPECT_LE(tile_box.right(), sheet->width() - 1) << "within the sheet";
    EXPECT_EQ(tile_box.width(), body_box.width()) << "as wide as the sheet's content";
    EXPECT_LE(tile_box.bottom(), summary->mapTo(sheet, QPoint(0, 0)).y()) << "above the fields below it";
    const QRect drawn(image->mapTo(sheet, QPoint(0, 0)), image->size());
    EXPECT_TRUE(tile_box.contains(drawn)) << "the picture stays in its box";
    // Its pixels: inside the box, and none outside.
    const QImage picture = sheet->grab().toImage();
    int inside = 0, outside = 0;
    // Starts empty and grows by each marker pixel found, so at the end it is the smallest
    // rectangle around the drawn screenshot. This measures what was painted, where the image
    // widget's geometry gives just the room it was allowed.
    QRect painted;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        if (!is_marker(picture.pixel(x, y))) continue;
        (tile_box.contains(x, y) ? inside : outside) += 1;
        painted |= QRect(x, y, 1, 1);
      }
    }
    EXPECT_GT(inside, 0) << "the screenshot is shown";
    EXPECT_EQ(outside, 0) << "nothing of it lies outside its box";
    // Either side may be the one that stops the scaling, so reaching one of them is enough. A
    // picture left at 40 by 24 would reach neither.
    const bool fills_width = painted.width() >= tile_box.width() - 8;  // its border and rounded corners aside
    const bool fills_height = painted.height() >= ui::design::px(320) - 8;  // the box's greatest height
    EXPECT_TRUE(fills_width || fills_height) << "scaled to the sheet, not left at its own size: " << painted.width()
                                             << " x " << painted.height() << " in " << tile_box.width();
    if (std::string_view(c.description) == "a tall screenshot") {
      t.save_screenshot("history-detail-tall-screenshot-light.png");
    }
  }
}

// A screenshot whose files are damaged says so: the row's thumbnail shows the warning mark, the
// sheet says the screenshot cannot be read, and the log says it once, however often it is drawn.
TEST(HistoryPage, ADamagedScreenshotIsSaidOnceInTheLogAndInTheSheet) {
  auto history = ten_entry_history();
  const ScreenshotFiles files = screenshot_files(*history, 101);
  // This begins with the four letters of a WebP container and then holds nonsense, while the
  // thumbnail has no known start at all, so the two files are damaged in different ways. Both are
  // written before the page can ask for them.
  write_bytes(files.capture, {'R', 'I', 'F', 'F', 0, 1, 2, 3, 'n', 'o', 't', ' ', 'w', 'e', 'b', 'p'});
  write_bytes(files.thumbnail, {'d', 'a', 'm', 'a', 'g', 'e', 'd'});
  qm::testing::LogCapture logs;
  PageUnderTest t(std::move(history), fixture_now());
  (void)t.page->list()->grab();  // the rows on screen are painted and ask for their thumbnails
  t.page->open_detail(101);
  lay_out(t.window);
  // The requests are waiting in the host, since only settle() calls deliver_images(). The page
  // therefore cannot know of the damage yet and must not announce it, neither in the log nor on
  // the row.
  EXPECT_TRUE(logs.with_message("History screenshot cannot be read").empty())
      << "nothing is known of the files before the worker has read them";
  EXPECT_EQ(element(t.root(), "history-entry-thumbnail-101")->text(QAccessible::Description).toStdString(), "");
  // The worker finds the damage and hands it over with the pictures.
  t.settle();
  QWidget* tile = find(t.root(), "history-detail-capture");
  ASSERT_NE(tile, nullptr);
  EXPECT_TRUE(shows_text(tile, "The screenshot cannot be read."));
  EXPECT_FALSE(t.root()->findChild<QWidget*>("history-detail-capture-image"));
  EXPECT_EQ(element(t.root(), "history-entry-thumbnail-101")->text(QAccessible::Description).toStdString(),
            "The screenshot cannot be read.");
  // Drawn again: the rows, the sheet closed and opened.
  (void)t.page->list()->grab();
  // Closing and opening builds the sheet for the same entry again, and the settle that follows
  // delivers whatever it asked for. The damage must still be shown, but not logged a second time.
  t.page->close_detail();
  t.page->open_detail(101);
  t.settle();
  const auto lines = logs.with_message("History screenshot cannot be read");
  // One line for the entry, although two of its files are damaged. Which file it names depends on
  // which result arrived first, so either path is accepted below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("user_event"), "The screenshot cannot be read.");
  EXPECT_EQ(lines[0].value("operation"), "history_screenshot_read");
  EXPECT_TRUE(lines[0].value("path") == files.thumbnail.string() || lines[0].value("path") == files.capture.string());
  EXPECT_FALSE(lines[0].value("error").value_or("").empty());
  // A good entry beside it says nothing.
  t.page->open_detail(102);
  t.settle();
  EXPECT_TRUE(t.root()->findChild<QWidget*>("history-detail-capture-image"));
  // Still the line of entry 101: the readable pictures of 102 add none, and its image widget does
  // appear.
  EXPECT_EQ(logs.with_message("History screenshot cannot be read").size(), 1u);
  t.page->open_detail(101);
  t.save_screenshot("history-detail-damaged-screenshot-light.png");
}

// A row is drawn at once, with its thumbnail's empty box; the picture is read and decoded on the
// history's worker and shows from the paint after it arrived. Each thumbnail is asked for once,
// scaled to its box, however often its row is painted; the sheet's screenshot the same way.
TEST(HistoryPage, PicturesArriveAfterTheirRowsAndSheet) {
  auto history = ten_entry_history();
  const QColor marker(230, 20, 20);
  // The thumbnail is written at 192 by 108, exactly twice the row's 96 by 54 box, so the size
  // asked for below can be told from the size of the file.
  write_bytes(screenshot_files(*history, 101).thumbnail, plain_picture(192, 108, marker));
  write_bytes(screenshot_files(*history, 101).capture, plain_picture(640, 360, marker));
  PageUnderTest t(std::move(history), fixture_now());
  // Grabbing paints the widget, so a call does more than count: it also makes the page ask for
  // pictures it still lacks. The first count below is therefore the paint that must show an empty
  // box.
  const auto marked_pixels = [&](QWidget* widget, const QRect& rect) {
    const QImage picture = widget->grab(rect).toImage();
    int marked = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) marked += is_marker(picture.pixel(x, y)) ? 1 : 0;
    }
    return marked;
  };
  const std::optional<ui::RowPart> box = t.page->list()->find_part("history-entry-thumbnail-101");
  ASSERT_TRUE(box.has_value());
  QWidget* rows = t.page->list()->viewport();
  EXPECT_EQ(marked_pixels(rows, box->rect), 0) << "the empty box while the picture is on its way";
  // Counts in the list of everything ever asked for, which delivery does not shorten. The pending
  // list would forget a request once answered and hide a second one.
  const auto asked_for = [&](HistoryImageKind kind) {
    return std::count_if(t.source.image_requests.begin(), t.source.image_requests.end(),
                         [kind](const HistoryImageRequest& r) { return r.entry_id == 101 && r.kind == kind; });
  };
  ASSERT_EQ(asked_for(HistoryImageKind::Thumbnail), 1);
  // A reference into a vector that grows with each request, so it is read at once, before another
  // paint can add to it. The first request is that of 101, the top row.
  const HistoryImageRequest& request = t.source.image_requests.front();
  EXPECT_EQ(request.fit, (ImageSize{96, 54})) << "scaled to its box on the worker";

  EXPECT_GT(t.source.deliver_images(), 0u);
  // Half the box is 2592 pixels. The bound is that low because a border or rounded corners may
  // take some of the box, yet far above what stray pixels could reach.
  EXPECT_GT(marked_pixels(rows, box->rect), 96 * 54 / 2) << "drawn once it arrived";
  (void)t.window->grab();
  (void)rows->grab();
  EXPECT_EQ(asked_for(HistoryImageKind::Thumbnail), 1) << "asked for once";

  // The sheet opens with the screenshot's box empty, and shows the picture when it arrives.
  t.page->open_detail(101);
  lay_out(t.window);
  EXPECT_EQ(asked_for(HistoryImageKind::Capture), 1);
  EXPECT_FALSE(t.root()->findChild<QWidget*>("history-detail-capture-image")) << "nothing read in the sheet's build";
  EXPECT_TRUE(shown(t.root(), "history-detail-capture"));
  t.settle();
  QWidget* image = find(t.root(), "history-detail-capture-image");
  ASSERT_NE(image, nullptr);
  EXPECT_GT(marked_pixels(image, image->rect()), 0);
  EXPECT_EQ(asked_for(HistoryImageKind::Capture), 1);
}

// A picture that arrives after its sheet was closed, or after the page went, changes nothing.
TEST(HistoryPage, APictureForASheetNoLongerOpenIsDropped) {
  PageUnderTest t(ten_entry_history(), fixture_now());
  t.page->open_detail(101);
  lay_out(t.window);
  // Both captures are now on their way, and settle() delivers the one for 101 as well. Its
  // callback must notice that another entry is open; otherwise 101's picture would appear in the
  // sheet of 102, or a second image widget beside the right one.
  t.page->open_detail(102);  // before 101's screenshot arrived
  t.settle();
  QWidget* body = find(t.root(), "history-detail-body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->accessibleName().toStdString(), "History details ubiquitous");
  EXPECT_EQ(t.root()->findChildren<QWidget*>("history-detail-capture-image").size(), 1) << "102's alone";

  // The page goes while its pictures are on their way (its widgets may outlive it for a moment).
  PageUnderTest gone(ten_entry_history(), fixture_now());
  (void)gone.window->grab();
  gone.page->open_detail(101);
  QWidget* root = gone.page->widget();
  // Taken out of the window so that the widget tree stays alive on its own when the page goes.
  // With no parent left to delete it, the test does so at the end.
  root->setParent(nullptr);  // kept, as a window that is closing may keep it
  gone.page.reset();
  // The page object is gone, but the callbacks it handed to load_image() are still stored in the
  // host and are all run here. Each has to find out that its page no longer exists before it
  // touches anything of it. The count above zero shows that some were really waiting.
  EXPECT_GT(gone.source.deliver_images(), 0u);  // nothing to draw them on: dropped without a fault
  delete root;
}

// A letter typed into the search field repaints the field and the rows it changed, not the
// controls that stayed as they were: the page grows and shrinks at its bottom with its rows. What
// the window holds after each keystroke is the page drawn afresh (nothing left over from before).
TEST(HistoryPage, ASearchKeystrokeRepaintsNoneOfTheUnchangedControls) {
  // Five keystrokes on a page of 500 entries, with the paint events counted for each widget. Two
  // things are checked after each: that the controls which did not change were not painted, and
  // that the window holds no stale pixels in spite of it.
  PageUnderTest t(many_entry_history(500, fixture_now()), fixture_now());
  // Delivers the pictures first and then flushes the outstanding paints, so that no late thumbnail
  // or leftover update is counted as the work of a keystroke.
  t.settle();
  qm::testing::paint_changes();
  auto* search = find<QLineEdit>(t.root(), "history-search-input");
  search->setFocus();
  qm::testing::PaintCounter counter(t.window);
  // The field reads "s", "se", "ser", "se" and "s" in turn. In this history "se" and "ser" match
  // the same rows, so the third and fourth keys must leave the list unpainted, while the others
  // change it.
  const struct {
    Qt::Key key;
    const char* what;
    bool rows_change;
  } keys[] = {{Qt::Key_S, "the first letter leaves a part of the rows", true},
              {Qt::Key_E, "the second leaves fewer", true},
              {Qt::Key_R, "a third that leaves the same rows", false},
              {Qt::Key_Backspace, "erasing it leaves them too", false},
              {Qt::Key_Backspace, "erasing the second brings rows back", true}};
  for (const auto& key : keys) {
    counter.clear();
    QTest::keyClick(search, key.key);
    qm::testing::paint_changes();
    EXPECT_GT(counter.count("history-search-input"), 0) << key.what;
    // Compares both ways: the list has to be painted when its rows change, and must not be painted
    // at all when they do not.
    EXPECT_EQ(counter.count("history-entries") > 0, key.rows_change) << key.what;
    // The rows are placed with the new rows, so the list's rows are painted in one pass.
    EXPECT_LE(counter.count("qt_scrollarea_viewport"), 1) << key.what;
    // The footer lies below the window's height with this many rows.
    for (const char* unchanged : {"history-panel-header>QLabel", "history-period-all", "history-period-today",
                                  "history-period-this-week", "history-source-select", "history-language-select",
                                  "refresh-history", "export-history", "clear-history"}) {
      EXPECT_EQ(counter.count(unchanged), 0) << key.what << ": " << unchanged;
    }
    // `held` is what the screen has after the partial repaints, `fresh` is the same window painted
    // anew from nothing. If a region that changed was not repainted, the two differ there. Both
    // are brought to one pixel format first, so that the comparison is about colours alone.
    const QImage held = t.window->screen()->grabWindow(t.window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = t.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(held.isNull());
    EXPECT_EQ(held, fresh) << key.what;
  }
}
