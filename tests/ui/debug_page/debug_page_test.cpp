// The Debug page, its readiness section, the copy status lines, the preview windows and the three
// galleries, offscreen and over fixtures.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractScrollArea>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtCore/QDir>

#include "debug/debug_state.h"
#include "log_capture.h"
#include "platform/fake/scripted_clipboard.h"
#include "ui/debug_page/debug_page.h"
#include "ui/design/render.h"
#include "ui/preview/lookup_fixtures.h"
#include "ui/preview/pages_fixtures.h"
#include "ui/preview/preview_window.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"

using namespace qm;

namespace {

// Registers the component themes before applying the chosen appearance. A step that fails is
// recorded as a test failure, but the context is still returned. Tests that draw declare it before
// their widgets, so it is destroyed after them.
std::unique_ptr<ui::UiContext> context(ui::ThemeMode mode = ui::ThemeMode::Light) {
  auto ctx = std::make_unique<ui::UiContext>();
  EXPECT_TRUE(ui::register_component_themes(*ctx));
  ui::ThemeSettings themes;
  themes.appearance = mode == ui::ThemeMode::Light ? ui::ThemeAppearance::Light : ui::ThemeAppearance::Dark;
  EXPECT_TRUE(ui::apply_settings_theme(themes, nullptr, *ctx));
  return ctx;
}

// Collects descendants whose object name has both ends, in tree order, which the gallery tests
// compare with their expected lists. `root` itself is not looked at, and an empty suffix leaves
// the prefix as the whole condition.
std::vector<QWidget*> with_id_suffix(QWidget* root, const QString& prefix, const QString& suffix) {
  std::vector<QWidget*> found;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QString id = w->objectName();
    if (id.startsWith(prefix) && id.endsWith(suffix)) found.push_back(w);
  }
  return found;
}

// Flattens each preview action into one string, so a test can compare what was recorded, and in
// what order, with a plain list: dismissing the surface "Dictionary miss" becomes "Dictionary
// miss:dismiss".
struct Sink final : ui::PreviewActionSink {
  std::vector<std::string> calls;
  void record_element_action(std::string_view action) override { calls.push_back("element:" + std::string(action)); }
  void record_surface_action(std::string_view surface, std::string_view action) override {
    calls.push_back(std::string(surface) + ":" + std::string(action));
  }
  void set_ai_context_checked(bool checked) override { calls.push_back(checked ? "switch:on" : "switch:off"); }
};

// One object plays all five roles the page talks to, so calls made through different interfaces
// land in one list and their order across interfaces can be checked.
struct Actions final : lookup::LookupCommands,
                       server::ServerCommands,
                       debug::DiagnosticsCommands,
                       platform::UrlOpener,
                       ui::DebugPageWindow {
  std::vector<std::string> calls;
  int redraws = 0;  // the page asked to be drawn again
  void open_lookup_overlay() override { calls.push_back("lookup"); }
  // Leaves no entry in `calls`, unlike the two copy commands below.
  std::string copy_startup_diagnostics() override { return {}; }
  void copy_debug_diagnostics() override { calls.push_back("copy"); }
  void copy_readiness_summary() override { calls.push_back("readiness"); }
  bool open_url(const std::string&) override {
    calls.push_back("link");
    return true;
  }
  void open_preview_window(ui::PreviewKind kind) override {
    calls.push_back("preview:" + std::string(ui::preview_kind_label(kind)));
  }
  // Counted apart from `calls`, so a redraw request does not disturb the exact lists the tests
  // compare.
  void debug_page_acted() override { ++redraws; }
  bool debug_page_in_sight() const override { return true; }
  bool debug_unlocked() const override { return true; }
  void set_endpoint(const server::ServerEndpoint& endpoint) override { calls.push_back("endpoint:" + endpoint.url); }
  // Every member refers to this same object, so it must outlive any page rendered with the result;
  // the tests declare their Actions before the page for that reason.
  ui::DebugPageCommands commands() {
    return {.lookup = *this, .server = *this, .diagnostics = *this, .links = *this, .window = *this};
  }
};

}  // namespace

// Runs one copy per row of the table, with the clipboard scripted to give that row's text back,
// and checks the status line together with the logged event.
TEST(DiagnosticsCopyStatus, EachOutcomeGivesItsLineAndItsEvent) {
  // The length shows up in the mismatch lines: 96 characters read back out of these 120 give
  // "(96/120 bytes)", and an empty text gives "(0/120 bytes)".
  const std::string written(120, 'x');
  const struct {
    const char* description;
    std::optional<std::string> read_back;
    const char* line;
    const char* result;
  } cases[] = {
      {"the text read back is the text written", written, "Copied diagnostics.", "copied"},
      {"nothing could be read back", std::nullopt, "diagnostics copy failed: clipboard text was unavailable.",
       "read-back-unavailable"},
      {"a shorter text came back", std::string(96, 'x'),
       "diagnostics copy failed: clipboard read-back differed (96/120 bytes).", "read-back-mismatch"},
      {"an empty text is a mismatch of 0 bytes", std::string(),
       "diagnostics copy failed: clipboard read-back differed (0/120 bytes).", "read-back-mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    platform::ScriptedClipboard clipboard;
    clipboard.read_back.push_back(c.read_back);
    // A new capture for each case, started before the copy, so the count of exactly one event
    // below is not upset by the cases before it.
    qm::testing::LogCapture capture;
    const auto status = debug::copy_with_read_back(&clipboard, written, "debug_panel", "diagnostics");
    EXPECT_EQ(status.display(), c.line);
    // Success has a message of its own, while the three failures share one; among those, the
    // `result` field is what tells an unreadable clipboard from a mismatch.
    const auto events = capture.with_message(std::string(c.result) == "copied" ? "Finished diagnostics copy"
                                                                               : "Diagnostics copy failed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("result"), c.result);
    EXPECT_EQ(events[0].value("source"), "debug_panel");
    EXPECT_EQ(events[0].value("user_event"), c.line);
  }
  EXPECT_EQ(debug::DiagnosticsCopyStatus{}.display(), "Not copied yet.");
  // A null clipboard ends in the same line as a read-back of nothing. The last argument opens the
  // line, hence "readiness summary copy failed" here and "diagnostics copy failed" in the table.
  EXPECT_EQ(debug::copy_with_read_back(nullptr, "x", "readiness_summary", "readiness summary").display(),
            "readiness summary copy failed: clipboard text was unavailable.")
      << "without a clipboard nothing can be read back";
}

TEST(ReadinessSection, DrawsTheNineChecklistTilesInOrder) {
  auto ctx = context();
  std::unique_ptr<QWidget> section(ui::render_readiness_section({"12 ms", "1.0 MiB", "n/a", "Plain executable", "No events yet."},
                                                                {}, *ctx));
  std::vector<std::string> tiles;
  for (QWidget* w : section->findChildren<QWidget*>()) {
    const QString id = w->objectName();
    // Ids ending in "-label" and "-status" share the tiles' prefix, so they are left out;
    // otherwise they would appear in the list between the tiles.
    if (id.startsWith("readiness-check-") && !id.endsWith("-label") && !id.endsWith("-status")) {
      tiles.push_back(id.toStdString());
    }
  }
  const std::vector<std::string> expected = {
      "readiness-check-clipboard", "readiness-check-external-link-opening", "readiness-check-release-download",
      "readiness-check-tray-menu", "readiness-check-single-instance-behavior",
      "readiness-check-app-packaging-and-signing", "readiness-check-desktop-permission-prompts",
      "readiness-check-windows-linux-support", "readiness-check-startup-and-binary-size"};
  // Comparing whole lists makes a missing, an extra or a moved tile fail alike.
  EXPECT_EQ(tiles, expected);
  auto* first = section->findChild<QWidget*>("readiness-check-clipboard");
  EXPECT_EQ(first->accessibleName(),
            "Clipboard: Proven through VEXA clipboard API; Overlay copy and readiness summary desktop scenarios");
  EXPECT_NE(section->findChild<QWidget*>("readiness-evidence-clipboard-evidence"), nullptr);
  EXPECT_NE(section->findChild<QWidget*>("info-row-last-event"), nullptr);
}

// Renders the same model three times: once for clicks, once for a screen reader's toggles, and
// once more after a lookup run has been added to it.
TEST(DebugPanel, SectionsEndpointChoicesAndLatestRun) {
  auto ctx = context();
  Actions actions;
  ui::DebugPanelModel model;
  model.server.current_label = "Cloud API: https://api.example";
  // The closing flag marks the selected choice: Production starts checked and Local unchecked,
  // which the button checks below confirm.
  model.server.production = {server::ServerEndpoint::production(), "debug-server-endpoint-production", "Production", true};
  model.server.local = {server::ServerEndpoint::local(), "debug-server-endpoint-local", "Local", false};
  model.debug_unlocked = true;
  std::unique_ptr<QWidget> page(ui::render_debug_panel(model, actions.commands(), *ctx));
  EXPECT_NE(page->findChild<QWidget*>("info-row-latest-lookup-run"), nullptr) << "no run yet";
  EXPECT_EQ(page->findChild<QWidget*>("info-row-diagnostics-copy")->accessibleName(), "Diagnostics copy: Not copied yet.");
  EXPECT_EQ(page->findChild<QWidget*>("info-row-debug-tools")->accessibleName(), "Debug tools: Unlocked");
  auto* local = page->findChild<QAbstractButton*>("debug-server-endpoint-local");
  ASSERT_NE(local, nullptr);
  EXPECT_FALSE(local->isChecked());
  EXPECT_TRUE(page->findChild<QAbstractButton*>("debug-server-endpoint-production")->isChecked());
  local->click();
  page->findChild<QAbstractButton*>("debug-open-preview-pages")->click();
  page->findChild<QAbstractButton*>("copy-readiness-summary")->click();
  // The three clicks reach three different interfaces, yet are compared as one sequence. The
  // endpoint entry carries the URL of the local endpoint, so sending the wrong one would fail
  // here.
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"endpoint:" + server::ServerEndpoint::local().url, "preview:Pages",
                                                      "readiness"}));


  // A screen reader's Toggle: the other choice becomes the one selected and is asked for; the
  // selected choice cannot be toggled off, so exactly one shows as selected.
  actions.calls.clear();
  // Drawn again from the unchanged model, so Production starts as the selected choice whatever the
  // click above did to the first page.
  std::unique_ptr<QWidget> fresh(ui::render_debug_panel(model, actions.commands(), *ctx));
  auto* production = fresh->findChild<QAbstractButton*>("debug-server-endpoint-production");
  auto* fresh_local = fresh->findChild<QAbstractButton*>("debug-server-endpoint-local");
  const auto toggle = [](QAbstractButton* button) { qm::testing::accessible_toggle(button); };
  toggle(production);
  EXPECT_TRUE(production->isChecked());
  EXPECT_FALSE(fresh_local->isChecked());
  EXPECT_TRUE(actions.calls.empty()) << "the selected choice stays selected";
  toggle(fresh_local);
  EXPECT_TRUE(fresh_local->isChecked());
  EXPECT_FALSE(production->isChecked());
  // A single entry: Production losing its selection asks for nothing, and the earlier toggle of
  // the selected choice left nothing behind.
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"endpoint:" + server::ServerEndpoint::local().url}));

  model.latest_run = ui::lookup_review_run(ui::LookupReviewFixture::DictionaryFound);
  std::unique_ptr<QWidget> with_run(ui::render_debug_panel(model, actions.commands(), *ctx));
  auto* tile = with_run->findChild<QWidget*>("debug-snapshot-mock-preview");
  ASSERT_NE(tile, nullptr);
  EXPECT_TRUE(tile->accessibleName().startsWith("Mock screenshot preview "));
  EXPECT_NE(with_run->findChild<QWidget*>("debug-lookup-timings"), nullptr);
  // With an empty suffix the prefix decides alone. Its closing hyphen keeps out the container
  // "debug-lookup-timings", which would otherwise satisfy this check without a single row.
  EXPECT_FALSE(with_id_suffix(with_run.get(), "debug-lookup-timing-", "").empty()) << "the run's timeline rows";
}

TEST(DebugPanel, TheChecklistScrollsWithThePageNotInABoxOfItsOwn) {
  auto ctx = context();
  Actions actions;
  ui::DebugPanelModel model;
  model.debug_unlocked = true;
  std::unique_ptr<QWidget> page(ui::render_debug_panel(model, actions.commands(), *ctx));
  QWidget* checklist = page->findChild<QWidget*>("release-checklist");
  ASSERT_NE(checklist, nullptr);
  EXPECT_EQ(checklist->accessibleName(), "Release checklist");
  int scroll_areas = 0;
  // Walks from the checklist itself up to the topmost parent, adding 1 for each scroll area met,
  // so a box around the checklist at any depth of the page is counted.
  for (QWidget* at = checklist; at != nullptr; at = at->parentWidget()) {
    scroll_areas += qobject_cast<QAbstractScrollArea*>(at) != nullptr;
  }
  EXPECT_EQ(scroll_areas, 0) << "inside the page, the checklist has no scroll area of its own";
  // The walk upward cannot see what lies inside the checklist, so its descendants are searched as
  // well.
  EXPECT_TRUE(checklist->findChildren<QAbstractScrollArea*>().empty());
  // Shows that the checklist has content; an empty one would pass the scroll area checks too.
  EXPECT_NE(checklist->findChild<QWidget*>("readiness-check-clipboard"), nullptr);
}

// Checks the gallery's specimens against the fixture table, then some fixtures as plain data
// without drawing them, and last a click inside one specimen.
TEST(LookupGallery, TwelveReviewFixturesAtTheOverlaySize) {
  auto ctx = context();
  Sink sink;
  std::unique_ptr<QWidget> gallery(ui::render_lookup_gallery(sink, *ctx));
  std::vector<std::string> tiles;
  for (QWidget* w : with_id_suffix(gallery.get(), "lookup-review-", "-specimen")) tiles.push_back(w->objectName().toStdString());
  std::vector<std::string> expected;
  // The expected ids come from the fixture table, so a fixture added there needs its specimen at
  // the same place in the gallery, with no list to edit here.
  for (const auto& info : ui::lookup_review_fixtures()) expected.push_back(std::string(info.element_id) + "-specimen");
  EXPECT_EQ(tiles, expected);
  // The overlay's own widgets carry the fixture id behind "overlay-", so this prefix reaches
  // inside the specimens, while the search above for "lookup-review-" does not match them.
  EXPECT_TRUE(with_id_suffix(gallery.get(), "overlay-lookup-review-", "-ai-sign-in").empty())
      << "no fixture offers sign-in: AI denied ends with the turned-off text";

  const auto retry = ui::lookup_review_run(ui::LookupReviewFixture::RetryCount);
  EXPECT_EQ(retry.state, lookup::LookupRunState::Loading);
  EXPECT_EQ(retry.retry_count, 1u);
  const auto denied = ui::lookup_review_run(ui::LookupReviewFixture::AiDenied);
  EXPECT_EQ(denied.state, lookup::LookupRunState::AiDenied);
  EXPECT_EQ(denied.failure_reason, "AI Context is turned off in Lookup.");
  const auto long_card = ui::lookup_review_run(ui::LookupReviewFixture::LongDictionary);
  // Stops the test unless there is exactly one card, since the next lines index into the list.
  ASSERT_EQ(long_card.cards.size(), 1u);
  EXPECT_EQ(long_card.cards[0].title, "English → Russian");
  EXPECT_EQ(long_card.cards[0].translations.size(), 3u);
  const auto no_word = ui::lookup_review_run(ui::LookupReviewFixture::NoWord);
  // The run still has a snapshot with an id of its own; what it lacks is the word, which word()
  // reports as a null pointer.
  EXPECT_EQ(no_word.snapshot.snapshot_id, 112u);
  EXPECT_EQ(no_word.word(), nullptr);

  auto* dismiss = gallery->findChild<QAbstractButton*>("overlay-lookup-review-dictionary-miss-dismiss");
  ASSERT_NE(dismiss, nullptr);
  dismiss->click();
  // The action is recorded under the fixture's label rather than its element id. As the whole list
  // is compared, this also shows that rendering the gallery recorded no action by itself.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"Dictionary miss:dismiss"}));
}

TEST(PagesGallery, NineAccountSpecimensAndTheSurfacesInOrder) {
  auto ctx = context();
  Sink sink;
  std::unique_ptr<QWidget> gallery(ui::render_pages_sections(sink, *ctx));
  std::vector<std::string> accounts;
  for (QWidget* w : with_id_suffix(gallery.get(), "account-", "-specimen")) accounts.push_back(w->objectName().toStdString());
  // The prefix finds ten specimens: the nine account states, and after them the signed-in account
  // settings, whose id also starts with "account-".
  EXPECT_EQ(accounts, (std::vector<std::string>{"account-signed-out-specimen", "account-checking-specimen",
                                                "account-signing-in-specimen", "account-sign-in-failed-specimen",
                                                "account-free-specimen", "account-pro-specimen",
                                                "account-payment-issue-specimen", "account-loading-specimen",
                                                "account-unavailable-specimen", "account-settings-signed-in-specimen"}));
  std::vector<std::string> surfaces;
  for (QWidget* w : with_id_suffix(gallery.get(), "surface-", "-specimen")) surfaces.push_back(w->objectName().toStdString());
  // Just a lower bound, with the first surface pinned by name below, so surfaces can be added
  // after it without changing this test. It also stops the test before an empty list is indexed.
  ASSERT_GE(surfaces.size(), 6u);
  EXPECT_EQ(surfaces[0], "surface-startup-progress-specimen");
  EXPECT_EQ(gallery->findChild<QWidget*>("ui-surface-debug-snapshot")->accessibleName(),
            "Snapshot: Snapshot #300: serendipity at 420,260");
  // The button is optional: without it the click and its check are skipped and the test still
  // passes. When it is there, the latest recorded action is the one compared.
  if (auto* upgrade = gallery->findChild<QAbstractButton*>("ui-surface-account-home-upgrade-plan")) {
    upgrade->click();
    EXPECT_EQ(sink.calls.back(), "account surface:Upgrade");
  }
}

// Follows one set of windows through a refusal while locked, three openings and a repeated kind,
// then gives a second set a factory that yields no window.
TEST(PreviewWindows, OnePerKindRefusedWhileLockedAndWhenAWindowCannotBeMade) {
  auto ctx = context();
  ui::PreviewWindows previews(*ctx);
  qm::testing::LogCapture capture;
  // The second argument says whether the debug tools are unlocked. A refusal opens no window and
  // logs one event that names the reason.
  EXPECT_FALSE(previews.open(ui::PreviewKind::Ui, false));
  const auto blocked = capture.with_message("Preview open blocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].value("reason"), "debug_locked");
  EXPECT_EQ(previews.open_count(), 0u);

  ASSERT_TRUE(previews.open(ui::PreviewKind::Ui, true));
  ui::PreviewWindow* first_ui = previews.window(ui::PreviewKind::Ui);
  first_ui->window()->findChild<QAbstractButton*>("ui-primary-action")->click();
  EXPECT_EQ(first_ui->action_count(), 1u);
  ASSERT_TRUE(previews.open(ui::PreviewKind::Pages, true));
  // Opening a kind again replaces its window, so `first_ui` must not be used from here on; the
  // checks below ask window() for the current one.
  ASSERT_TRUE(previews.open(ui::PreviewKind::Ui, true));
  EXPECT_EQ(previews.open_count(), 2u) << "the Pages window and a new UI window";
  // The click above had brought the count to 1, so 0 shows that this is a new window and not the
  // old one raised again.
  EXPECT_EQ(previews.window(ui::PreviewKind::Ui)->action_count(), 0u);
  EXPECT_TRUE(previews.window(ui::PreviewKind::Ui)->ai_context_checked());
  // Three openings succeeded, Ui, Pages and Ui again, at two events each; the blocked attempt at
  // the start adds none.
  EXPECT_EQ(capture.with_message("Preview window opened").size(), 6u) << "two events per opening";

  // A window that cannot be made is refused and logged; the program goes on.
  ui::PreviewWindows failing(*ctx, [](ui::PreviewKind) { return std::unique_ptr<ui::PreviewWindow>(); });
  // Passed as unlocked, so the refusal comes from the factory's null result and not from the lock
  // checked above.
  EXPECT_FALSE(failing.open(ui::PreviewKind::Lookup, true));
  EXPECT_TRUE(capture.contains("Preview window could not be opened"));
  EXPECT_EQ(failing.window(ui::PreviewKind::Lookup), nullptr);
  EXPECT_EQ(failing.open_count(), 0u);
  // The two sets keep their windows apart: the failed opening leaves the first set's two windows
  // as they were.
  EXPECT_EQ(previews.open_count(), 2u);
}

