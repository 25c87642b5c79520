// The Dictionary page: first drawn from snapshot values with recording actions, then over a real
// dictionary store whose install, update and remove run through the real workers against a
// loopback catalog server.
#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtCore/QPointer>
#include <QtTest/QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "element_lookup.h"
#include "core/executor.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/starter.h"
#include "qm/text.h"
#include "run_until.h"
#include "scripted_source.h"
#include "test_support.h"
#include "ui/design/controls.h"
#include "ui/design/primitives.h"
#include "ui/design/render.h"
#include "ui/dictionary_page/dictionary_page.h"
#include "ui/theme_catalog.h"
#include "ui/theme_binding.h"
#include "ui_probe.h"

using namespace qm;
using dictionary::DictionaryInstallProgressState;
using dictionary::DictionaryLibraryPack;
using dictionary::DictionaryLibraryPackSnapshot;
using State = dictionary::DictionaryLibraryPackState;
namespace fs = std::filesystem;

namespace {

// Builds the light-theme context that most tests draw with. The font size is set before the theme
// is applied, and the theme gets a null window because nothing is shown yet. A theme that fails to
// apply marks the test failed, but the context is still returned, so the caller goes on and may
// report more failures.
std::unique_ptr<ui::UiContext> themed_context() {
  auto context = std::make_unique<ui::UiContext>();
  context->root_font_px = 14;
  EXPECT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, *context));
  return context;
}

using qm::testing::find;
using qm::testing::lay_out;
using qm::testing::shows_text;

// A painted row's part (a row, a text, a button) by its element id.
QAccessibleInterface* element(QWidget* root, const std::string& id) {
  // A missing id is recorded as a failure and null is still returned, so a caller that goes on to
  // dereference the result should stop on null first with ASSERT_NE.
  QAccessibleInterface* found = qm::testing::find_element(root, id);
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// Looks in two places because the page mixes both kinds: real child widgets are found by object
// name, while parts painted inside the list have no widget and are found by their accessible
// element id. Unlike element(), a miss records no failure, so this fits checks that something is
// gone and conditions polled by run_until.
bool has(QWidget* root, const std::string& id) {
  return root->findChild<QWidget*>(QString::fromStdString(id)) != nullptr || qm::testing::find_element(root, id) != nullptr;
}

std::string name_of(QAccessibleInterface* node) { return qm::testing::name_of(node); }

// Overload for painted nodes beside the imported shows_text. It compares whole strings, so "50%"
// does not match a text that merely contains it.
bool shows_text(QAccessibleInterface* node, const std::string& text) {
  const auto all = qm::testing::texts_under(node);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// Sends a press and a release straight to the target, with the point in the target's own
// coordinates. sendEvent delivers before it returns, so whatever the click triggers directly has
// happened when this function ends.
void click_at(QWidget* target, QPoint point) {
  const QPointF local(point);
  QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  // On a release the list of held buttons no longer holds the left one, hence NoButton here where
  // the press passes LeftButton twice.
  QMouseEvent release(QEvent::MouseButtonRelease, local, target->mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// The two overloads give tops in the same coordinates, those of root, so a widget and a painted
// row can be compared directly.
int top_in(QWidget* widget, QWidget* root) { return widget->mapTo(root, QPoint(0, 0)).y(); }
// An accessible rectangle is in screen coordinates and has to be mapped back into root first.
int top_in(QAccessibleInterface* node, QWidget* root) { return root->mapFromGlobal(node->rect().topLeft()).y(); }

// Counts what the list's model tells its view.
struct ModelSignals {
  // These count rows, not signals: one rowsInserted for rows 2 to 4 adds 3. Only reset counts
  // signals, since a model reset names no rows.
  int inserted = 0, removed = 0, reset = 0;
  std::vector<int> changed_rows;
  // The connected lambdas hold this pointer, so the object must stay where it was built while the
  // model can still signal. Signals sent before construction are not counted, which lets a test
  // fill the page first and then watch a single refresh.
  explicit ModelSignals(QAbstractItemModel* model) {
    QObject::connect(model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& first, const QModelIndex& last) {
      // dataChanged gives an inclusive range, so a change of row 8 alone arrives as 8 to 8 and
      // records one entry. A row reported twice is recorded twice.
      for (int row = first.row(); row <= last.row(); ++row) changed_rows.push_back(row);
    });
    QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++reset; });
  }
};

// Writes each call as its kind and argument into one list, so a test checks what was called and in
// which order with one comparison. It changes no state: the page shows the effect of an action
// only when the test passes it a new snapshot.
struct RecordingActions final : ui::DictionaryPageActions {
  std::vector<std::string> calls;
  void start_catalog_refresh(const std::string& text) override { calls.push_back("refresh:" + text); }
  void install_pack(const std::string& id) override { calls.push_back("install:" + id); }
  void remove_pack(const std::string& id) override { calls.push_back("remove:" + id); }
};

// Answers the question Remove asks over `window`: its own Remove, or Cancel.
void answer_remove_question(QWidget* window, const std::string& title, bool remove) {
  // The question is looked up by name below the window, so it has to be open already when this is
  // called. ASSERT_NE leaves only this helper, and the calling test runs on.
  auto* box = window->findChild<QMessageBox*>("dictionary-remove-confirmation");
  ASSERT_NE(box, nullptr) << "no question";
  EXPECT_EQ(box->text().toStdString(), "Remove " + title + " from this computer?");
  // Cancel must be the default button, so that pressing Enter without reading removes nothing.
  EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton*>("dictionary-remove-confirmation-cancel"));
  find<QAbstractButton>(box, remove ? "dictionary-remove-confirmation-confirm" : "dictionary-remove-confirmation-cancel")
      ->click();
  // Waits until the box is deleted, not just hidden. The wait runs the event loop, which a
  // deferred deletion needs, and afterwards a second question can be found by the same name
  // without meeting the old box.
  QPointer<QMessageBox> gone(box);
  QTRY_VERIFY(gone.isNull());
}

// A page's widget shown offscreen in a window of the theme's background.
struct Host {
  QWidget* window;
  // The default size leaves the page in a normal window; a test that needs scrolling passes a low
  // height instead. Events are processed at the end so that the show and resize have taken effect
  // before the test reads positions.
  Host(QWidget* page, ui::UiContext& context, QSize size = {960, 640}) : window(ui::design::make_render_host(context)) {
    window->layout()->setAlignment(Qt::Alignment());  // the page fills the window and scrolls in it
    ui::design::add_child(window, page);
    window->resize(size);
    window->show();
    QApplication::processEvents();
  }
  // The window is held by a raw pointer and deleted here, so a Host must not be copied. The tests
  // declare the Host after its page, which means the window goes first and the page object after
  // it.
  ~Host() { delete window; }
};

// Makes a row with a fixed language pair and size, since these tests vary only id, state and
// title. With no title given, id "cur" becomes "Pack cur", the name the tests then look for in row
// texts and in the Remove question.
DictionaryLibraryPack library_row(std::string id, State state, std::string title = {}) {
  if (title.empty()) title = "Pack " + id;
  return {{id, std::move(title), "en", "ru", 4096}, state};
}

// Snapshot rows as the snapshot would make them for these library rows.
dictionary::DictionarySnapshot snapshot_of(const std::vector<DictionaryLibraryPack>& rows,
                                           const std::optional<DictionaryInstallProgressState>& install = std::nullopt,
                                           bool refreshing = false) {
  dictionary::DictionarySnapshot snapshot;
  // One running operation makes the whole library busy, and the flag goes to each row. This is how
  // an install of one pack disables the buttons of the others.
  const bool busy = install.has_value() || refreshing;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    snapshot.library_packs.push_back(DictionaryLibraryPackSnapshot::from_pack(i, rows[i], install, std::nullopt, busy));
    // Only Current rows count as installed. With one Current, one Available and one
    // UpdateAvailable row the count is 1.
    if (rows[i].library_state == State::Current) ++snapshot.installed_count;
  }
  snapshot.catalog_refreshing = refreshing;
  snapshot.catalog_refresh_count = 1;
  return snapshot;
}

}  // namespace

// Goes from a pack on disk through DictionaryRuntime and DictionarySnapshot::from_input to the
// drawn row, with no store in between. The title, languages and size in the expectations therefore
// come from the pack itself and not from values the test made up.
TEST(DictionaryPage, TheInstalledCorePackRow) {
  // The core pack installed from the pack the program carries, the library opened as at start-up.
  dictionary::testing::TempDir temp;
  const fs::path packs = temp.path() / "dictionary-packs";
  fs::create_directories(packs);
  // The language list picks the starters to install. The test then expects the core English pack
  // as its one installed row.
  ASSERT_TRUE(dictionary::install_starters_from_catalog(packs, dictionary::bundled_catalog(), {"en"}, nullptr));
  const auto source = dictionary::DictionaryCatalogSource::from_url(std::string(dictionary::kBuiltInCatalogUrl));
  auto runtime = dictionary::DictionaryRuntime::open_dir(packs, source);
  ASSERT_TRUE(runtime);
  const std::vector<std::string> order{"quimbral-core-en-en"};
  const std::optional<DictionaryInstallProgressState> install;
  const std::optional<std::string> none;
  // Uses the program's own way of building a snapshot, where the tests below use snapshot_of. The
  // optionals passed are empty, so no operation is active and the row's Remove button must be
  // enabled.
  const auto snapshot = dictionary::DictionarySnapshot::from_input({*runtime, order, "en", "ru", install, none, none, false, 1});

  auto context = themed_context();
  RecordingActions actions;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> page_source;
  ui::DictionaryPage page(*context, page_source, actions);
  Host host(page.widget(), *context);
  page.refresh(snapshot);
  QWidget* root = page.widget();
  QAccessibleInterface* row = element(root, "dictionary-installed-pack-quimbral-core-en-en");
  ASSERT_NE(row, nullptr);
  // The accessible name strings together title, languages, size and state, so a screen reader gets
  // the whole row at once. The size is that of the bundled pack: when that pack changes, this text
  // and the one three checks below change together.
  EXPECT_EQ(name_of(row), "Dictionary pack Quimbral Core English: English \u2192 English \u00B7 28.0 KiB. Installed");
  EXPECT_EQ(row->role(), QAccessible::ListItem);
  EXPECT_TRUE(shows_text(row, "Installed"));
  EXPECT_TRUE(shows_text(row, "English \u2192 English \u00B7 28.0 KiB"));
  QAccessibleInterface* remove = element(root, "dictionary-remove-pack-quimbral-core-en-en");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(name_of(remove), "Remove");
  EXPECT_EQ(remove->role(), QAccessible::Button);
  EXPECT_TRUE(qm::testing::enabled(remove));
  EXPECT_EQ(name_of(element(root, "dictionary-status-action-quimbral-core-en-en")),
            "Dictionary status action for Quimbral Core English: Installed");
  QWidget* count = find(root, "dictionary-installed-count-row");
  EXPECT_EQ(count->accessibleName(), "Dictionary library: 1 installed pack");
  EXPECT_TRUE(shows_text(count, "Installed and available dictionary packs for offline lookup."));
  // press reports whether the node offered a press action at all, so this also proves that the
  // painted button can be reached without a mouse.
  EXPECT_TRUE(qm::testing::press(remove)) << "the press action does what a click does";
  EXPECT_TRUE(actions.calls.empty()) << "Remove asks first";
  // The call is recorded only after the question is answered with its own Remove button. The list
  // checked next holds exactly one entry, so the press and the confirmation do not both call the
  // action.
  answer_remove_question(host.window, "Quimbral Core English", true);
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"remove:quimbral-core-en-en"}));
}

// Takes one page through three snapshots: empty, then busy with an error, then a single pack.
// Using the same page matters, because the later checks are about rows, notice and refresh mark
// disappearing again.
TEST(DictionaryPage, LayoutOfTheLibrarySection) {
  auto context = themed_context();
  RecordingActions actions;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> page_source;
  ui::DictionaryPage page(*context, page_source, actions);
  Host host(page.widget(), *context);
  QWidget* root = page.widget();

  // A default snapshot holds no packs, which is the case for the empty row. lay_out comes after
  // each refresh because the checks that follow compare positions.
  page.refresh(dictionary::DictionarySnapshot{});
  lay_out(host.window);
  EXPECT_EQ(find(root, "dictionary-installed-count-row")->accessibleName(), "Dictionary library: No installed packs");
  QWidget* empty = find(root, "dictionary-empty-row");
  EXPECT_TRUE(empty->isVisibleTo(root)) << "an empty library shows the empty row";
  EXPECT_EQ(empty->accessibleName(), "No dictionary packs available: Quimbral cannot find local dictionary packs.");
  EXPECT_GT(top_in(empty, root), top_in(find(root, "dictionary-installed-count-row"), root));
  EXPECT_FALSE(find(root, "dictionary-library-refreshing")->isVisibleTo(root));

  // The refreshing flag makes the snapshot busy, so this one snapshot covers the notice, the
  // refresh mark and the disabled buttons together.
  auto with_issue = snapshot_of({library_row("a", State::Current), library_row("b", State::Available)}, std::nullopt, true);
  with_issue.library_error = "Failed to refresh dictionary catalog: offline";
  page.refresh(with_issue);
  lay_out(host.window);
  // The pointer found under the first snapshot is used again here, so the page has to hide the
  // empty row and not delete it. The refresh mark is treated the same way further down.
  EXPECT_FALSE(empty->isVisibleTo(root));
  QWidget* notice = find(root, "dictionary-library-error-notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->accessibleName(), "Dictionary library issue: Failed to refresh dictionary catalog: offline");
  EXPECT_TRUE(shows_text(notice, "Dictionary library issue"));
  const int count_top = top_in(find(root, "dictionary-installed-count-row"), root);
  const int notice_top = top_in(notice, root);
  const int first_row_top = top_in(element(root, "dictionary-installed-pack-a"), root);
  EXPECT_LT(count_top, notice_top);
  EXPECT_LT(notice_top, first_row_top) << "the notice stands between the count row and the first pack row";
  // A screen reader reads the pack rows in the order they stand on screen.
  std::vector<std::string> reading;
  std::vector<std::pair<int, std::string>> screen;
  // The nodes come in the order a screen reader walks them, so reading keeps that order while
  // screen also notes the vertical position for sorting.
  for (QAccessibleInterface* node : qm::testing::accessible_nodes(root)) {
    const std::string id = ui::accessible_element_id(node);
    // rfind with position 0 tests only the start of the string. It keeps the rows and passes over
    // their buttons and texts, whose ids start differently.
    if (id.rfind("dictionary-installed-pack-", 0) != 0) continue;
    reading.push_back(id);
    screen.emplace_back(node->rect().y(), id);
  }
  // Pairs compare by their first member, so this sorts by height on screen. The rows then have to
  // match the reading order one by one.
  std::sort(screen.begin(), screen.end());
  EXPECT_EQ(reading, (std::vector<std::string>{"dictionary-installed-pack-a", "dictionary-installed-pack-b"}));
  // Stops before the two indexed reads below if a row is missing or appears twice.
  ASSERT_EQ(screen.size(), 2u);
  EXPECT_EQ(screen[0].second, reading[0]);
  EXPECT_EQ(screen[1].second, reading[1]);

  QWidget* refreshing = find(root, "dictionary-library-refreshing");
  EXPECT_TRUE(refreshing->isVisibleTo(root));
  // The mark sits in the section's heading, so it can come and go without being a row among the
  // packs.
  EXPECT_EQ(refreshing->parentWidget(), find(root, "dictionary-library-heading"));
  EXPECT_EQ(refreshing->accessibleName(), "Refreshing dictionary catalog");
  EXPECT_TRUE(shows_text(refreshing, "Refreshing catalog"));
  QAccessibleInterface* install = element(root, "dictionary-install-pack-b");
  EXPECT_FALSE(qm::testing::enabled(install)) << "a refresh disables every row";
  // The reason is given as the button's description, so a screen reader user learns why it is
  // disabled. A row that is itself installing gives a different reason, checked in the progress
  // test.
  EXPECT_EQ(install->text(QAccessible::Description), "Wait for the active dictionary operation to finish.");

  // The id "Core_EN_2" becomes "core-en-2" in element ids: letters turn lower case and underscores
  // turn into hyphens. A lookup by element id has to use the slug and not the pack's own id.
  page.refresh(snapshot_of({library_row("Core_EN_2", State::Current)}));
  lay_out(host.window);
  EXPECT_TRUE(has(root, "dictionary-installed-pack-core-en-2")) << "row ids use the element-id slug";
  EXPECT_TRUE(has(root, "dictionary-remove-pack-core-en-2"));
  EXPECT_FALSE(has(root, "dictionary-installed-pack-a")) << "rows that left the library are gone";
  // The new snapshot carries no error, so the notice must be gone altogether. has finds hidden
  // widgets too, which makes this stricter than the visibility check on the refresh mark.
  EXPECT_FALSE(has(root, "dictionary-library-error-notice"));
  EXPECT_FALSE(refreshing->isVisibleTo(root));
}

// Checks each case twice: first the functions that compute the percent text and the bar's
// fraction, then a drawn row, which has to show the same values.
TEST(DictionaryPage, InstallProgressTexts) {
  // In each progress value the two numbers after the title are bytes received and bytes in total,
  // and the last is the percentage. With 3 of 1000 bytes the percentage is 0, yet the text is
  // "<1%" and the bar is raised from 0.003 to 0.03, so a started download can be seen. With a
  // total of 0 the text is "Starting" and the bar empty, even though the percentage given is 100.
  const struct {
    const char* description;
    DictionaryInstallProgressState progress;
    std::string phase;
    std::string percent;
    std::string bytes;
    float fraction;
  } cases[] = {
      {"verifying the download: full bar, Ready", {"a", "A", 2048, 2048, 1, 100}, "Verifying download", "Ready",
       "2.0 KiB / 2.0 KiB", 1.0F},
      {"nothing received of a known total", {"a", "A", 0, 1000, 0, 0}, "Downloading", "0%", "0 bytes / 1000 bytes", 0.0F},
      {"a started download shows a sliver", {"a", "A", 3, 1000, 0, 0}, "Downloading", "<1%", "3 bytes / 1000 bytes",
       0.03F},
      {"half way", {"a", "A", 512, 1024, 0, 50}, "Downloading", "50%", "512 bytes / 1.0 KiB", 0.5F},
      {"no size yet", {"a", "A", 0, 0, 0, 100}, "Downloading", "Starting", "waiting for size", 0.0F},
      {"installing", {"a", "A", 1024, 1024, 4, 100}, "Installing", "Ready", "1.0 KiB / 1.0 KiB", 1.0F},
  };
  auto context = themed_context();
  RecordingActions actions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(ui::dictionary_install_percent_text(c.progress), c.percent);
    EXPECT_FLOAT_EQ(ui::dictionary_install_progress_fraction(c.progress), c.fraction);
    const auto snapshot = snapshot_of({library_row("a", State::Available, "A")}, c.progress);
    // Renders the row by itself, without a page or a list. It has no parent, so the unique_ptr
    // owns it and frees it before the next case.
    std::unique_ptr<QWidget> row(ui::render_installed_dictionary_pack_row(snapshot.library_packs[0], *context, {}));
    QAccessibleInterface* progress = element(row.get(), "dictionary-install-progress-a");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(name_of(progress), "A download progress: " + c.progress.label());
    // Compares the full list of texts in order: phase, percent, bytes. An extra or repeated text
    // would fail here too.
    EXPECT_EQ(qm::testing::texts_under(progress), (std::vector<std::string>{c.phase, c.percent, c.bytes}));
    QAccessibleInterface* track = nullptr;
    for (int i = 0; i < progress->childCount(); ++i) {
      // The bar is picked out by its role among the children, as the other children are texts.
      if (progress->child(i)->role() == QAccessible::ProgressBar) track = progress->child(i);
    }
    ASSERT_NE(track, nullptr);
    ASSERT_NE(track->valueInterface(), nullptr);
    // The bar reports the fraction from 0 to 1 to assistive tools, not the percentage: half way is
    // 0.5 and not 50.
    EXPECT_FLOAT_EQ(track->valueInterface()->currentValue().toFloat(), c.fraction);
    // The button keeps its install id while its label changes to "Installing", so the tests find
    // it under one id before and during the install.
    QAccessibleInterface* button = element(row.get(), "dictionary-install-pack-a");
    EXPECT_EQ(name_of(button), "Installing");
    EXPECT_FALSE(qm::testing::enabled(button));
    EXPECT_EQ(button->text(QAccessible::Description), "Dictionary operation is already running.");
  }
}

// Reaches the buttons by each route, mouse click, accessible press and the list's own press, first
// when they are enabled and then when an install of another pack has disabled them.
TEST(DictionaryPage, ButtonsCallTheStoreAndDisabledOnesDoNothing) {
  auto context = themed_context();
  RecordingActions actions;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> page_source;
  ui::DictionaryPage page(*context, page_source, actions);
  Host host(page.widget(), *context);
  QWidget* root = page.widget();
  page.refresh(snapshot_of(
      {library_row("cur", State::Current), library_row("new", State::Available), library_row("old", State::UpdateAvailable)}));
  // A click on the button, and the press action of a screen reader.
  ui::PaintedListView* list = page.list();
  lay_out(host.window);
  // Part rectangles are in the coordinates of the list's viewport, which is why the click goes to
  // the viewport and not to the list. They are valid only for the current layout, so lay_out comes
  // first.
  const QRect remove_cur = list->find_part("dictionary-remove-pack-cur")->rect;
  click_at(list->viewport(), remove_cur.center());
  EXPECT_TRUE(actions.calls.empty()) << "Remove asks first";
  answer_remove_question(host.window, "Pack cur", true);
  EXPECT_TRUE(qm::testing::press(element(root, "dictionary-install-pack-new")));
  QAccessibleInterface* update = element(root, "dictionary-update-pack-old");
  EXPECT_EQ(name_of(update), "Update");
  // The row of an outdated pack must not offer Remove next to Update.
  EXPECT_FALSE(has(root, "dictionary-remove-pack-old")) << "a pack with an update offers only Update";
  EXPECT_TRUE(qm::testing::press(update));
  // An update arrives as install_pack, the same action as a first install: there is no separate
  // update call. This gives "install:old" for the Update button.
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"remove:cur", "install:new", "install:old"}));

  // Installing "new" makes the whole library busy, so the Remove button of "cur", enabled a moment
  // ago, must now refuse each of the three routes.
  page.refresh(snapshot_of({library_row("cur", State::Current), library_row("new", State::Available),
                            library_row("old", State::UpdateAvailable)},
                           DictionaryInstallProgressState{"new", "Pack new", 0, 100, 0, 0}));
  QAccessibleInterface* remove = element(root, "dictionary-remove-pack-cur");
  EXPECT_FALSE(qm::testing::enabled(remove));
  EXPECT_EQ(remove->text(QAccessible::Description), "Wait for the active dictionary operation to finish.");
  EXPECT_FALSE(qm::testing::press(remove)) << "a disabled button offers no press action";
  EXPECT_FALSE(list->press("dictionary-remove-pack-cur")) << "and has no handler";
  lay_out(host.window);
  // The rectangle is read again after the new layout, because the progress shown in another row
  // may have moved this one.
  click_at(list->viewport(), list->find_part("dictionary-remove-pack-cur")->rect.center());
  // Still the three calls from before. The question would have kept a Remove click out of this
  // list as well, so the checks on press above are what show that the button itself is dead.
  EXPECT_EQ(actions.calls.size(), 3u);
}

// Remove asks first, and Cancel (or Escape) removes nothing.
TEST(DictionaryPage, RemoveAsksFirstAndCancelKeepsThePack) {
  // Asks the same question three times on one page, answering with Cancel, Escape and Remove in
  // turn. Only the last may reach the actions, so the list ends with a single call.
  auto context = themed_context();
  RecordingActions actions;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> page_source;
  ui::DictionaryPage page(*context, page_source, actions);
  Host host(page.widget(), *context);
  page.refresh(snapshot_of({library_row("cur", State::Current, "English Russian"), library_row("new", State::Available)}));
  lay_out(host.window);
  EXPECT_TRUE(page.list()->press("dictionary-remove-pack-cur"));
  EXPECT_TRUE(actions.calls.empty());
  answer_remove_question(host.window, "English Russian", false);
  EXPECT_TRUE(actions.calls.empty()) << "Cancel removed the pack";
  EXPECT_TRUE(page.list()->press("dictionary-remove-pack-cur"));
  auto* box = host.window->findChild<QMessageBox*>("dictionary-remove-confirmation");
  ASSERT_NE(box, nullptr);
  // The box is open but may not be on screen yet, so the test waits for it before taking the
  // picture.
  QTRY_VERIFY(box->isVisible());
  qm::testing::save_screenshot(box, "dictionary-remove-question-light.png");
  // The guarded pointer is taken before the key is sent, because Escape closes the box and it may
  // be deleted from then on. QPointer turns null by itself when that happens.
  QPointer<QMessageBox> escaped(box);
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(actions.calls.empty()) << "Escape removed the pack";
  QTRY_VERIFY(escaped.isNull());
  // Asking again after Cancel and Escape shows that neither leaves the page stuck with a question
  // it believes is still open.
  EXPECT_TRUE(page.list()->press("dictionary-remove-pack-cur"));
  answer_remove_question(host.window, "English Russian", true);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"remove:cur"});

  // The dark picture uses a second context and page, so the first page keeps its light theme.
  auto dark = std::make_unique<ui::UiContext>();
  dark->root_font_px = 14;
  ASSERT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Dark, "Quimbral Light", "Quimbral Dark"}, nullptr, *dark));
  ui::DictionaryPage dark_page(*dark, page_source, actions);
  Host dark_host(dark_page.widget(), *dark);
  dark_page.refresh(snapshot_of({library_row("cur", State::Current, "English Russian")}));
  lay_out(dark_host.window);
  EXPECT_TRUE(dark_page.list()->press("dictionary-remove-pack-cur"));
  auto* dark_box = dark_host.window->findChild<QMessageBox*>("dictionary-remove-confirmation");
  ASSERT_NE(dark_box, nullptr);
  QTRY_VERIFY(dark_box->isVisible());
  qm::testing::save_screenshot(dark_box, "dictionary-remove-question-dark.png");
  // Closes the question as Cancel does, so it is not left open when the window is deleted at the
  // end of the test.
  dark_box->reject();
}

// After an install the library's order moves the pack among the installed ones; the rows stay
// where the user clicked until the pointer leaves the list (or the page is left), so a quick
// second click lands on the pack just installed, not on the pack that would have moved there.
TEST(DictionaryPage, RowsStayUnderThePointerAfterAClickUntilItLeaves) {
  // Follows one screen point through a change of order. Row order is read from the model and
  // button places from the list, so both what is listed and what lies under the pointer are
  // checked.
  auto context = themed_context();
  RecordingActions actions;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> page_source;
  ui::DictionaryPage page(*context, page_source, actions);
  Host host(page.widget(), *context);
  ui::PaintedListView* list = page.list();
  // Returns the titles in the order the model lists them at the time of the call.
  const auto row_ids = [&] {
    std::vector<std::string> ids;
    for (int row = 0; row < page.list_model()->rowCount(); ++row) {
      // The display text starts like "Dictionary pack Pack cur: ...". Cutting at the first colon
      // leaves "Dictionary pack Pack cur", and dropping the 16 characters of "Dictionary pack "
      // leaves "Pack cur". A title with a colon in it would be cut short, so the rows here have
      // none.
      ids.push_back(page.list_model()->index(row, 0).data(Qt::DisplayRole).toString().section(':', 0, 0).mid(16).toStdString());
    }
    return ids;
  };
  page.refresh(snapshot_of({library_row("cur", State::Current), library_row("a", State::Available), library_row("b", State::Available)}));
  lay_out(host.window);
  // The point is kept and not looked up again: a user's second click lands where the pointer is,
  // whatever is drawn there by then.
  const QPoint at = list->find_part("dictionary-install-pack-b")->rect.center();
  click_at(list->viewport(), at);
  ASSERT_EQ(actions.calls, (std::vector<std::string>{"install:b"}));
  // Installing, then installed: the library now lists b before a.
  page.refresh(snapshot_of({library_row("cur", State::Current), library_row("a", State::Available), library_row("b", State::Available)},
                           DictionaryInstallProgressState{"b", "Pack b", 10, 100, 0, 10}));
  // The library now lists cur, b, a. The page must go on showing cur, a, b, because the click on
  // b's button still holds the rows.
  page.refresh(snapshot_of({library_row("cur", State::Current), library_row("b", State::Current), library_row("a", State::Available)}));
  lay_out(host.window);
  EXPECT_EQ(row_ids(), (std::vector<std::string>{"Pack cur", "Pack a", "Pack b"}));
  // Stops here if b has no Remove button, since the next line reads its rectangle.
  ASSERT_TRUE(list->find_part("dictionary-remove-pack-b"));
  EXPECT_TRUE(list->find_part("dictionary-remove-pack-b")->rect.contains(at)) << "another pack's button came under the pointer";
  click_at(list->viewport(), at);  // the quick second click
  // The second click meets b's Remove button, which only asks. The list therefore stays at one
  // call, and the open question is then cancelled.
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"install:b"})) << "the second click installed or removed a pack";
  answer_remove_question(host.window, "Pack b", false);

  // The pointer leaves the list: the library's own order.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(list->viewport(), &leave);
  EXPECT_EQ(row_ids(), (std::vector<std::string>{"Pack cur", "Pack b", "Pack a"}));

  // Leaving the page lets go as well.
  click_at(list->viewport(), list->find_part("dictionary-install-pack-a")->rect.center());
  // The library's order is now a, cur, b, but the page keeps the held order until the widget is
  // hidden.
  page.refresh(snapshot_of({library_row("a", State::Current), library_row("cur", State::Current), library_row("b", State::Current)}));
  EXPECT_EQ(row_ids(), (std::vector<std::string>{"Pack cur", "Pack b", "Pack a"}));
  page.widget()->hide();
  EXPECT_EQ(row_ids(), (std::vector<std::string>{"Pack a", "Pack cur", "Pack b"}));
}

// Puts scroll position, keyboard focus and current row in place, then sends one progress step and
// checks that none of them was lost. The model's signals show why: one row changed, and nothing
// was inserted, removed or reset.
TEST(DictionaryPage, AProgressEventRebuildsOnlyItsRow) {
  auto context = themed_context();
  RecordingActions actions;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> page_source;
  ui::DictionaryPage page(*context, page_source, actions);
  // A height of 240 is too low for twelve rows, so the page has to scroll. The check on the bar's
  // maximum below makes sure of it.
  Host host(page.widget(), *context, {960, 240});
  QWidget* root = page.widget();
  std::vector<DictionaryLibraryPack> rows;
  // p0 to p5 are installed and p6 to p11 available, so p8, the one being installed, is at row 8 of
  // the model.
  for (int i = 0; i < 12; ++i) rows.push_back(library_row("p" + std::to_string(i), i < 6 ? State::Current : State::Available));
  page.refresh(snapshot_of(rows, DictionaryInstallProgressState{"p8", "Pack p8", 100, 1000, 0, 10}));
  lay_out(host.window);
  auto* scroll = qobject_cast<QScrollArea*>(root);
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the page must scroll in this window ";
  bar->setValue(bar->maximum());
  QWidget* focus = page.list();
  focus->setFocus();
  page.list()->setCurrentIndex(page.list_model()->index(11, 0));
  // Read after the focus and the current row are set, since either may scroll the page by itself.
  // The value compared later is then the settled one.
  const int value = bar->value();

  // Connected after the first refresh, so the signals from filling the list are not counted.
  ModelSignals told(page.list_model());
  // The same rows with only the download moved from 10 to 50 percent, so any signal for another
  // row would be needless work by the page.
  auto next = snapshot_of(rows, DictionaryInstallProgressState{"p8", "Pack p8", 500, 1000, 0, 50});
  page.refresh(next);
  QApplication::processEvents();
  EXPECT_EQ(told.changed_rows, std::vector<int>{8}) << "the progress event changes the installing row only";
  EXPECT_EQ(told.inserted + told.removed + told.reset, 0) << "no row is rebuilt";
  EXPECT_TRUE(shows_text(element(root, "dictionary-install-progress-p8"), "50%"));
  int rows_with_id = 0;
  for (QAccessibleInterface* node : qm::testing::accessible_nodes(root)) {
    // Adds 1 for each node with this id. A total of 2 would mean a stale copy of the row is still
    // in the accessibility tree, and 0 that the row was lost.
    rows_with_id += ui::accessible_element_id(node) == "dictionary-installed-pack-p8";
  }
  EXPECT_EQ(rows_with_id, 1) << "the old row left the tree";
  EXPECT_EQ(bar->value(), value) << "the scroll position survives the refresh";
  EXPECT_TRUE(focus->hasFocus()) << "the focus survives the refresh";
  EXPECT_EQ(page.list()->currentIndex().row(), 11) << "and so does the focused row";

  // An error adds a notice above the rows, a larger change than a progress step, and the list must
  // keep the focus through that as well.
  next.library_error = "Failed to remove dictionary pack Pack 2: busy disk";
  page.refresh(next);
  QApplication::processEvents();
  EXPECT_TRUE(focus->hasFocus());
}

// ---- Over a real store, its workers and a loopback catalog server ----

namespace {

using dictionary::testing::bytes_to_string;
using dictionary::testing::catalog_json;
using dictionary::testing::LoopbackServer;
using dictionary::testing::make_pack_fixture;
using dictionary::testing::PackFixture;
using dictionary::testing::ServedFile;

// A pack big enough that its download takes several chunks (words that compress poorly).
packwriter::PackContents sized_contents(const std::string& id, const std::string& title, const std::string& source,
                                        const std::string& target, int entries) {
  auto contents = dictionary::testing::small_contents(id, title, source, target);
  // The seed is fixed, so each run makes the same words and packs of the same content. Two packs
  // of different length begin with the same words and differ in how many entries follow.
  std::uint32_t seed = 12345;
  const auto next_word = [&] {
    std::string word;
    for (int i = 0; i < 9; ++i) {
      // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The letter is taken
      // from the upper bits: the first step gives 3554416254, shifted right by 16 that is 54236,
      // and the remainder by 26 is 0, so the first letter is 'a'.
      seed = seed * 1103515245u + 12345u;
      word.push_back(static_cast<char>('a' + (seed >> 16) % 26));
    }
    return word;
  };
  // Numbering starts at 2 because the contents being extended come with their own first entry. A
  // count of 1500 adds 1499 entries of three fresh words each, and a count of 1 adds none.
  for (int i = 2; i <= entries; ++i) {
    const std::string word = next_word();
    contents.entries.push_back({i, word, {{word, 0}}, {{1, "Sense " + next_word() + " " + next_word() + ".", "noun"}}});
  }
  return contents;
}

// Passes the page's actions on to a real store. The pointer does not own the store and is null
// until Library sets it, so no action may be called before that.
struct StoreActions final : ui::DictionaryPageActions {
  dictionary::DictionaryStore* store = nullptr;
  void start_catalog_refresh(const std::string& text) override { store->start_catalog_refresh(text); }
  void install_pack(const std::string& id) override { store->install_pack(id); }
  void remove_pack(const std::string& id) override { store->remove_pack(id); }
};

// Everything one test needs to run the page over a real store. User actions go from the page
// through StoreActions to the store, the workers run on the pool, and the store's observer draws
// the page again from a new snapshot. Members are destroyed in reverse order, so their order here
// is part of how it works.
struct Library {
  // Declared first and so destroyed last: the packs folder and the settings file below it are
  // still in use while the other members exist.
  dictionary::testing::TempDir temp;
  fs::path packs = temp.path() / "dictionary-packs";
  fs::path fixtures = temp.path() / "fixtures";
  LoopbackServer server;
  // Given to the store as its main executor and to run_until by the tests. A test that waits for a
  // worker's result has to go through run_until with this executor.
  core::ManualExecutor main;
  // The store receives the plain address of this pool, so the pool is declared before it and
  // outlives the store held here.
  core::ThreadPoolExecutor pool{4};
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<dictionary::DictionaryStore> store;
  std::unique_ptr<ui::UiContext> context = themed_context();
  StoreActions actions;
  std::unique_ptr<ui::DictionaryPage> page;
  std::unique_ptr<Host> host;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> source;  // the store's observer draws the page
  // Declared after the store, page and host, so it is destroyed before them. The observer it
  // stands for uses both the store and the page.
  core::Subscription subscription;
  std::vector<std::string> catalog_ids;

  // The core pack installed; the catalog holds it and the given packs. The store asks `catalog_url`
  // for the catalog when one is given, else the server's.
  explicit Library(const std::vector<dictionary::DictionaryCatalogPack>& catalog,
                   const std::optional<std::string>& catalog_url = std::nullopt) {
    fs::create_directories(packs);
    EXPECT_TRUE(dictionary::install_starters_from_catalog(packs, dictionary::bundled_catalog(), {"en"}, nullptr));
    // The core pack's catalog entry goes in first, so that the installed core pack is also one the
    // catalog knows.
    std::vector<dictionary::DictionaryCatalogPack> all{dictionary::bundled_catalog().at(0)};
    all.insert(all.end(), catalog.begin(), catalog.end());
    // Served before the store exists, so the address the store is given answers from the start. A
    // test may serve another catalog at the same path until it starts a refresh.
    server.serve("/index.json", {200, catalog_json(all), "application/json"});
    settings = std::make_shared<settings::SettingsStore>(main, temp.path() / "settings.json");
    store = std::make_shared<dictionary::DictionaryStore>(
        main, packs, settings,
        dictionary::DictionaryCatalogSource::from_url(catalog_url ? *catalog_url : server.url("/index.json")), &pool);
    // Set before the page is made, as the page's buttons lead straight to this pointer.
    actions.store = store.get();
    page = std::make_unique<ui::DictionaryPage>(*context, source, actions);
    host = std::make_unique<Host>(page->widget(), *context, QSize(960, 620));
    // The page is drawn from a fresh snapshot at each notification, so a test checks the widgets
    // as soon as the store's state has changed.
    subscription = store->observe([this] { page->refresh(store->snapshot()); });
    // Draws the starting state explicitly, without waiting for a first change in the store.
    page->refresh(store->snapshot());
  }
  QWidget* root() const { return page->widget(); }
  // The refresh the shell starts when the Dictionary tab is first selected.
  void refresh_catalog() {
    store->start_catalog_refresh("Selected Dictionary tab. Refreshing dictionary catalog.");
    // Waits for a count of exactly 1, so this helper is for the first refresh of a Library. A
    // later refresh has to wait for its own count, as the skipped-pack test does with 2. It also
    // fails on any library error, so the offline test starts its refresh itself.
    ASSERT_TRUE(qm::testing::run_until(main, [&] { return store->state().catalog_refresh_count() == 1; }));
    ASSERT_FALSE(store->state().library_error()) << *store->state().library_error();
  }
  // Presses a painted button by id after checking that it exists and is enabled, which gives a
  // clearer failure than a press that does nothing. For a Remove button this only opens the
  // question, and the caller answers it.
  void click(const std::string& id) {
    QAccessibleInterface* button = element(root(), id);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(qm::testing::enabled(button)) << id;
    ASSERT_TRUE(page->list()->press(id)) << id;
  }
  // Waiting for this right after an action works only because the store is busy as soon as the
  // action is called. Otherwise the wait would end before the work had begun.
  bool idle() const { return !store->state().busy_reason(); }
  // Reads the status from a new snapshot, not from the widgets. An unknown id gives a text that
  // matches no status, so a failed comparison shows plainly that the row was missing.
  std::string status_of(const std::string& id) const {
    const auto snapshot = store->snapshot();
    for (const auto& row : snapshot.library_packs) {
      if (row.id == id) return row.status;
    }
    return "(no row)";
  }
  void save_screenshot(const std::string& name) { qm::testing::save_screenshot(host->window, name); }
};

}  // namespace

// Follows a download that the server stops half way, so the page can be examined in the middle of
// an install without depending on timing, and then lets it finish.
TEST(DictionaryPageWithStore, AnInstallShowsItsProgressAndEndsInstalled) {
  dictionary::testing::TempDir scratch;
  const PackFixture en_ru = make_pack_fixture(scratch.path(), sized_contents("en-ru", "English Russian", "en", "ru", 1500),
                                              "");
  const PackFixture en_de =
      make_pack_fixture(scratch.path(), sized_contents("en-de", "English German", "en", "de", 40), "");
  // The old and new French packs share one id, so they are made in separate folders to keep one
  // from overwriting the other.
  const PackFixture fr_old = make_pack_fixture(scratch.path() / "old", sized_contents("fr-fr", "Français", "fr", "fr", 5), "");
  const PackFixture fr_new =
      make_pack_fixture(scratch.path() / "new", sized_contents("fr-fr", "Français", "fr", "fr", 60), "");
  auto ru_pack = en_ru.catalog_pack;
  auto de_pack = en_de.catalog_pack;
  auto fr_pack = fr_new.catalog_pack;
  // The server holds the download after 16384 bytes. A pack smaller than that would arrive whole,
  // and there would be no half-way state to examine.
  ASSERT_GT(en_ru.compressed.size(), 20000u) << "the download must take more than the first chunk";
  // The download addresses need the server's own address, which exists only once the Library is
  // built. The packs are therefore given without them first, and a completed catalog replaces the
  // first one before any refresh.
  Library library({ru_pack, de_pack, fr_pack});
  ru_pack.compressed_download_url = library.server.url("/en-ru.quimbraldict.zst");
  de_pack.compressed_download_url = library.server.url("/en-de.quimbraldict.zst");
  fr_pack.compressed_download_url = library.server.url("/fr-fr.quimbraldict.zst");
  library.server.serve("/index.json",
                       {200, catalog_json({dictionary::bundled_catalog().at(0), ru_pack, de_pack, fr_pack}), "application/json"});
  // An older French pack is installed, so the page shows all four states.
  const fs::path fr_installed = dictionary::pack_path_for_id(library.packs, "fr-fr");
  // Copied in after the store was created, so it is the catalog refresh below that brings the pack
  // into the library.
  fs::copy_file(fr_old.pack_path, fr_installed);
  // The sidecar records the old pack's hash, while the catalog lists the new pack's. The row must
  // then read "Update available" and not "Installed".
  dictionary::write_pack_hash_sidecar_best_effort(fr_installed, fr_old.catalog_pack.sha256_hex);
  auto gate = std::make_shared<qm::testing::ResponseGate>();
  // Sends the first 16384 bytes and holds the rest until the gate is opened.
  ServedFile gated{200, bytes_to_string(en_ru.compressed), "application/octet-stream", true, gate, 16384};
  library.server.serve("/en-ru.quimbraldict.zst", gated);
  library.refresh_catalog();
  EXPECT_EQ(library.status_of("fr-fr"), "Update available");
  EXPECT_EQ(library.status_of("en-ru"), "Downloadable");

  library.click("dictionary-install-pack-en-ru");
  // Accepts either sign that the install has begun, as the page may not have drawn its progress
  // yet at this point.
  EXPECT_TRUE(has(library.root(), "dictionary-install-progress-en-ru") ||
              library.store->state().active_install().has_value());
  // The first chunk has arrived and the server holds the rest back: the page shows the download.
  ASSERT_TRUE(qm::testing::run_until(library.main, [&] {
    const auto& install = library.store->state().active_install();
    return install && install->bytes_downloaded >= 16384 && has(library.root(), "dictionary-install-progress-en-ru");
  }));
  lay_out(library.host->window);
  QAccessibleInterface* progress = element(library.root(), "dictionary-install-progress-en-ru");
  for (int i = 0; i < progress->childCount(); ++i) {
    EXPECT_GT(progress->child(i)->rect().width(), 0) << "every progress text is drawn: " << name_of(progress->child(i));
  }
  EXPECT_EQ(name_of(progress).rfind("English Russian download progress: Downloading ", 0), 0u) << name_of(progress);
  EXPECT_TRUE(shows_text(progress, "Downloading"));
  const auto total = qm::text::byte_size_text(en_ru.compressed.size());
  // 16384 bytes are exactly 16.0 KiB. The text can be compared exactly because the gate lets no
  // further byte through.
  EXPECT_TRUE(shows_text(progress, "16.0 KiB / " + total));
  EXPECT_EQ(name_of(element(library.root(), "dictionary-install-pack-en-ru")), "Installing");
  EXPECT_FALSE(qm::testing::enabled(element(library.root(), "dictionary-remove-pack-quimbral-core-en-en")));

  library.save_screenshot("dictionary-page-install-light.png");
  // Changes the theme in the context the page already uses, and restyle_tree then carries it to
  // the existing widgets. The download is still held, so both pictures show the same state.
  ASSERT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Dark, "Quimbral Light", "Quimbral Dark"},
                                       library.host->window, *library.context));
  ui::restyle_tree(library.host->window);
  library.save_screenshot("dictionary-page-install-dark.png");

  // From here the rest of the download can arrive, so checks on the half-way state have to stand
  // above this line.
  gate->open();
  ASSERT_TRUE(qm::testing::run_until(library.main, [&] { return library.idle(); }));
  EXPECT_FALSE(library.store->state().library_error());
  EXPECT_EQ(library.status_of("en-ru"), "Installed");
  EXPECT_FALSE(has(library.root(), "dictionary-install-progress-en-ru"));
  EXPECT_TRUE(has(library.root(), "dictionary-remove-pack-en-ru"));
  // Two and not three: the core pack and en-ru are counted, while the French pack, which still has
  // an update waiting, is not.
  EXPECT_EQ(find(library.root(), "dictionary-installed-count-row")->accessibleName(),
            "Dictionary library: 2 installed packs");
  // The installed file must equal the pack before compression, byte for byte, which covers both
  // the download and the unpacking.
  EXPECT_EQ(packwriter::read_file_bytes(dictionary::pack_path_for_id(library.packs, "en-ru")), en_ru.pack_bytes);
}

// The catalog works but the pack's download answers with 503. The test then checks that the
// failure is reported and that folder, runtime and row are as they were.
TEST(DictionaryPageWithStore, AFailedDownloadLeavesTheLibraryAsItWas) {
  dictionary::testing::TempDir scratch;
  PackFixture en_ru = make_pack_fixture(scratch.path(), sized_contents("en-ru", "English Russian", "en", "ru", 3), "");
  Library library({});
  en_ru.catalog_pack.compressed_download_url = library.server.url("/en-ru.quimbraldict.zst");
  library.server.serve("/index.json",
                       {200, catalog_json({dictionary::bundled_catalog().at(0), en_ru.catalog_pack}), "application/json"});
  library.server.serve("/en-ru.quimbraldict.zst", {503, "busy"});
  library.refresh_catalog();
  // Listed after the refresh and just before the install, so a difference later can only come from
  // the install itself.
  const auto before = dictionary::testing::directory_names(library.packs);

  library.click("dictionary-install-pack-en-ru");
  ASSERT_TRUE(qm::testing::run_until(library.main, [&] { return library.idle(); }));
  const auto& issue = library.store->state().library_error();
  // Stops the test if no error was set, since the lines below read its text.
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->rfind("Failed to install dictionary pack English Russian: ", 0), 0u) << *issue;
  // The message names the address that failed, so the user can tell which download it was.
  EXPECT_NE(issue->find(library.server.url("/en-ru.quimbraldict.zst")), std::string::npos) << *issue;
  EXPECT_EQ(dictionary::testing::directory_names(library.packs), before) << "no pack and no temporary file is left";
  // The one pack left in the runtime is the core pack that Library installs.
  EXPECT_EQ(library.store->dictionary_runtime()->installed_packs.size(), 1u);
  EXPECT_EQ(library.status_of("en-ru"), "Downloadable");
  QWidget* notice = find(library.root(), "dictionary-library-error-notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->accessibleName().toStdString(), "Dictionary library issue: " + *issue);
  EXPECT_TRUE(qm::testing::enabled(element(library.root(), "dictionary-install-pack-en-ru"))) << "the user may try again";
}

// A pack put in the packs folder that the scan leaves out is named on the page with its reason,
// beside the library's rows, and not only in the log.
TEST(DictionaryPageWithStore, APackSkippedAsInvalidIsNamedWithItsReason) {
  Library library({});
  // The pack is well formed, but its id is "english-french" while the file is called "en-fr", and
  // that mismatch is what gets it left out. write_pack returns an empty optional when it succeeds.
  ASSERT_EQ(qm::packwriter::write_pack(library.packs / "en-fr.quimbraldict",
                                       dictionary::testing::small_contents("english-french", "English French", "en", "fr")),
            std::nullopt);
  library.refresh_catalog();
  lay_out(library.host->window);
  // The notice's id is made from the file name, not from the pack's id, and the dot in it becomes
  // a hyphen.
  QWidget* notice = find(library.root(), "dictionary-skipped-pack-en-fr-quimbraldict");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisibleTo(library.root()));
  const std::string reason = "Its id \"english-french\" differs from its file name.";
  EXPECT_EQ(notice->accessibleName().toStdString(), "Dictionary pack en-fr.quimbraldict was not loaded: " + reason);
  EXPECT_TRUE(shows_text(notice, "Dictionary pack en-fr.quimbraldict was not loaded"));
  EXPECT_TRUE(shows_text(notice, reason));
  EXPECT_LT(top_in(notice, library.root()), top_in(element(library.root(), "dictionary-installed-pack-quimbral-core-en-en"),
                                                  library.root()))
      << "it stands above the packs, as the library's issue does";
  library.save_screenshot("dictionary-page-skipped-pack-light.png");
  ASSERT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Dark, "Quimbral Light", "Quimbral Dark"},
                                       library.host->window, *library.context));
  ui::restyle_tree(library.host->window);
  library.save_screenshot("dictionary-page-skipped-pack-dark.png");

  // Renamed to its id, it is taken in and the notice goes.
  fs::rename(library.packs / "en-fr.quimbraldict", library.packs / "english-french.quimbraldict");
  // The rename alone changes nothing on the page: the folder is read again with the next refresh,
  // which is the second one here, hence the count of 2.
  library.store->start_catalog_refresh("Refreshing for the test.");
  ASSERT_TRUE(qm::testing::run_until(library.main, [&] { return library.store->state().catalog_refresh_count() == 2; }));
  lay_out(library.host->window);
  EXPECT_FALSE(has(library.root(), "dictionary-skipped-pack-en-fr-quimbraldict"));
  EXPECT_TRUE(has(library.root(), "dictionary-installed-pack-english-french"));
}

// Offline (the catalog's host is not reached at all), the page says so in the user's words and
// that the installed dictionaries still work, not the transfer's error about the host.
TEST(DictionaryPageWithStore, OfflineThePageSaysTheCatalogCannotBeReached) {
  std::string gone;
  {
    // The server lives only in this block. Its address is kept after it has closed, which gives a
    // loopback port where nothing answers, so the failure needs no outside network.
    LoopbackServer closed;
    gone = closed.url("/index.json");
  }
  Library library({}, gone);
  library.store->start_catalog_refresh("Selected Dictionary tab. Refreshing dictionary catalog.");
  // Waits for the refresh to end, whether well or badly. refresh_catalog cannot be used here
  // because it treats a library error as a failure.
  ASSERT_TRUE(qm::testing::run_until(library.main, [&] { return !library.store->state().catalog_refreshing(); }));
  lay_out(library.host->window);
  QWidget* notice = find(library.root(), "dictionary-library-error-notice");
  ASSERT_NE(notice, nullptr);
  const std::string sentence = "The dictionary catalog cannot be reached. Installed dictionaries still work.";
  EXPECT_EQ(notice->accessibleName().toStdString(), "Dictionary library issue: " + sentence);
  EXPECT_TRUE(shows_text(notice, sentence));
  // Looks through the texts of the whole page and not just the notice, so the raw transfer error
  // cannot slip through in some other place.
  for (const std::string& text : qm::testing::texts_in(library.root())) {
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("network error"), std::string::npos) << text;
  }
  EXPECT_TRUE(has(library.root(), "dictionary-installed-pack-quimbral-core-en-en")) << "the installed pack stays listed";
  library.save_screenshot("dictionary-page-offline-light.png");
  ASSERT_TRUE(ui::apply_settings_theme({ui::ThemeAppearance::Dark, "Quimbral Light", "Quimbral Dark"},
                                       library.host->window, *library.context));
  ui::restyle_tree(library.host->window);
  library.save_screenshot("dictionary-page-offline-dark.png");
}

// Takes one pack through its life on disk: outdated, updating, current and removed. The file, its
// sidecar and the saved card order are checked along with the page.
TEST(DictionaryPageWithStore, AnUpdateReplacesThePackAndItsSidecarAndARemoveDropsIt) {
  dictionary::testing::TempDir scratch;
  const PackFixture old_pack = make_pack_fixture(scratch.path() / "old", sized_contents("en-ru", "English Russian", "en", "ru", 4), "");
  PackFixture new_pack = make_pack_fixture(scratch.path() / "new", sized_contents("en-ru", "English Russian", "en", "ru", 50), "");
  Library library({});
  new_pack.catalog_pack.compressed_download_url = library.server.url("/en-ru.quimbraldict.zst");
  library.server.serve("/index.json",
                       {200, catalog_json({dictionary::bundled_catalog().at(0), new_pack.catalog_pack}), "application/json"});
  auto gate = std::make_shared<qm::testing::ResponseGate>();
  // The gate holds the download until the test opens it, which leaves time to check the row and
  // the old file while the update is running.
  library.server.serve("/en-ru.quimbraldict.zst",
                       {200, bytes_to_string(new_pack.compressed), "application/octet-stream", true, gate, 0});
  const fs::path installed = dictionary::pack_path_for_id(library.packs, "en-ru");
  fs::copy_file(old_pack.pack_path, installed);
  dictionary::write_pack_hash_sidecar_best_effort(installed, old_pack.catalog_pack.sha256_hex);
  (void)library.settings->apply([](settings::SettingsState& s) {
    // The order names en-ru twice on purpose: the check at the end of the test expects that no
    // en-ru remains after the removal.
    return s.set_dictionary_card_order({"en-ru", "quimbral-core-en-en", "en-ru"}, "Order for the test.");
  });
  library.refresh_catalog();
  EXPECT_EQ(library.status_of("en-ru"), "Update available");

  library.click("dictionary-update-pack-en-ru");
  // Waits for the page to show the progress, so the button's label is read from a row already
  // drawn as updating.
  ASSERT_TRUE(qm::testing::run_until(library.main, [&] { return has(library.root(), "dictionary-install-progress-en-ru"); }));
  EXPECT_EQ(name_of(element(library.root(), "dictionary-update-pack-en-ru")), "Updating");
  // The old file must stay untouched until the new one has arrived, so lookups keep working during
  // the download and a failed update loses nothing.
  EXPECT_EQ(packwriter::read_file_bytes(installed), old_pack.pack_bytes) << "the old version stays usable meanwhile";
  gate->open();
  ASSERT_TRUE(qm::testing::run_until(library.main, [&] { return library.idle(); }));
  EXPECT_FALSE(library.store->state().library_error());
  EXPECT_EQ(library.status_of("en-ru"), "Installed");
  EXPECT_EQ(packwriter::read_file_bytes(installed), new_pack.pack_bytes);
  // The sidecar holds the hash in hexadecimal and a closing newline. It has to change together
  // with the pack, or the next refresh would offer the same update again.
  EXPECT_EQ(dictionary::testing::read_file(dictionary::sidecar_path_for(installed)), new_pack.catalog_pack.sha256_hex + "\n");

  library.click("dictionary-remove-pack-en-ru");
  answer_remove_question(library.host->window, "English Russian", true);
  // Read before run_until, so the store must mark the pack as being removed as soon as the
  // question is confirmed, ahead of the worker's result.
  EXPECT_EQ(library.status_of("en-ru"), "Removing");
  ASSERT_TRUE(qm::testing::run_until(library.main, [&] { return library.idle(); }));
  EXPECT_FALSE(library.store->state().library_error());
  // The catalog still lists the pack, so its row stays and offers Install again. A removed pack
  // the catalog does not know would have no such entry to fall back on.
  EXPECT_EQ(library.status_of("en-ru"), "Downloadable");
  EXPECT_TRUE(has(library.root(), "dictionary-install-pack-en-ru"));
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_FALSE(fs::exists(dictionary::sidecar_path_for(installed)));
  EXPECT_EQ(library.settings->settings().dictionary_card_order, (std::vector<std::string>{"quimbral-core-en-en"}));
}
