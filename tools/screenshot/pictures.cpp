/*
 * Builds the program's windows, pages and overlays from fixtures, takes a picture of each and
 * writes it as a PNG named after its subject and, in the themed runs, its mode. write_pictures()
 * runs the drawing functions for the light and then the dark appearance, and closes with one
 * picture in the saved theme. They share a single Writer, whose tally of failed saves becomes the
 * return value. Pictures of the main window go through Program: change its `shown` values, call
 * notify() so the window reads them again, then save. Fixtures that change files on disk do so
 * before the page over them is built.
 */
#include "pictures.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QWidget>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/qt_executor.h"
#include "dictionary/dictionary_state.h"
#include "qm/history_image.h"
#include "scripted_source.h"
#include "ui/dictionary_page/dictionary_page.h"
#include "history_page_host.h"
#include "lookup/lookup_run_entity.h"
#include "lookup_run_fixtures.h"
#include "overlay_commands.h"
#include "page_fixtures.h"
#include "program.h"
#include "ui/design/render.h"
#include "ui/home_page/home_page.h"
#include "ui/lookup_overlay/lookup_overlay.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/lookup_surface/lookup_surface.h"
#include "ui/main_window/main_window.h"
#include "ui/preview/lookup_fixtures.h"
#include "ui/preview/preview_window.h"
#include "ui/theme_catalog.h"

namespace qm::tools {
namespace {

// The galleries can't be built without a sink for their buttons' actions. Nobody presses anything
// here, so this one drops whatever it is told.
struct Quiet final : ui::PreviewActionSink {
  void record_element_action(std::string_view) override {}
  void record_surface_action(std::string_view, std::string_view) override {}
  void set_ai_context_checked(bool) override {}
};

// Makes a context with one of the Quimbral themes applied. A theme that can't be applied is
// reported on stderr and the context is returned all the same, so the pictures are still drawn and
// Writer's tally doesn't change. The widgets are built on a reference to the context, so the
// caller keeps it alive for as long as they are.
std::unique_ptr<ui::UiContext> quimbral(ui::ThemeAppearance appearance, double root_font_px = 14) {
  auto context = std::make_unique<ui::UiContext>();
  context->root_font_px = root_font_px;
  if (auto applied = ui::apply_settings_theme({appearance, "Quimbral Light", "Quimbral Dark"}, nullptr, *context);
      !applied) {
    std::fprintf(stderr, "theme: %s\n", applied.error().message().c_str());
  }
  return context;
}

// The main window over the real stores in a temporary folder, as start-up wires it, with the
// values the pictures show in place of what a new profile would have.
struct Program : qm::testing::Program {
  // What the pictures set; everything else is the stores'.
  struct Shown {
    startup::StartupSnapshot startup;
    account::AccountSnapshot account = ui::testing::signed_out();
    std::vector<ui::RecentWordView> recent_words;
    std::optional<std::string> hotkey_notice;
    std::optional<std::string> session_notice;
    std::optional<std::string> save_error;
    ui::DebugPanelModel debug;
    ui::FeedbackDialogSnapshot feedback{true, feedback::FeedbackPhase::ready({true, 3u, std::nullopt}), true};
  };
  // Read anew whenever a source is asked for its snapshot, so a change made here reaches the
  // window with the next notify().
  Shown shown;

  // Where the window's values come from: `Shown` (above) but for the settings, or the stores
  // themselves, with the saved theme applied as start-up applies it.
  enum class Values { Shown, Stored };

  // options() gets `*this` before the base and the members are constructed, which works because it
  // only stores the reference in a lambda. The base is told not to build the window; the body does
  // so, when `shown` and the source pointers exist.
  Program(ui::UiContext& context, startup::StartupStageKind stage, Values values = Values::Shown)
      : qm::testing::Program(context, options(*this, values)) {
    shown.startup.stage = stage;
    window = make_window();  // once `shown` is there to read
  }
  static qm::testing::ProgramOptions options(Program& program, Values values) {
    qm::testing::ProgramOptions options;
    // With Values::Shown the theme is the one the caller put in the context, so the saved one must
    // not replace it. Only Values::Stored has the saved theme applied.
    options.saved_theme = values == Values::Stored ? qm::testing::SavedTheme::Applied : qm::testing::SavedTheme::Ignored;
    options.build_window = false;
    // Keeps a reference to the program and a copy of `values`, because `values` is a parameter
    // that is gone by the time the lambda runs.
    options.edit_sources = [&program, values](const ui::PageSources& stored) {
      return program.shown_sources(stored, values);
    };
    return options;
  }
  // A stored source with a function laid over it: the function gets the stores' snapshot and
  // overwrites some fields, and those it leaves alone keep the stored values.
  template <class Snapshot>
  using Edited = qm::testing::EditedSource<Snapshot>;
  // The window reads the stage shown, and with Values::Shown the values above in place of the
  // stores' (the settings excepted, but for the appearance they are drawn in and the save error).
  ui::PageSources shown_sources(const ui::PageSources& stored, Values values) {
    const bool all = values == Values::Shown;
    // The lambdas here capture `this` and look into `shown` when they are called, not when they
    // are made. That is what lets a picture change a value after the window is built. Readiness is
    // derived from the stage in both modes, so the shell and the start-up page can't disagree.
    shell_ = std::make_unique<Edited<ui::ShellSnapshot>>(stored.shell, [this, all](ui::ShellSnapshot& shell) {
      shell.ready = shown.startup.stage == startup::StartupStageKind::Ready;
      if (!all) return;
      shell.titlebar_action = shown.account.titlebar_action;
      shell.hotkey_notice = shown.hotkey_notice;
      shell.theme.appearance = appearance();
    });
    // Replaced whole in both modes, as the stage to be drawn is the caller's choice and not
    // something the stores know.
    startup_ = std::make_unique<Edited<startup::StartupSnapshot>>(
        stored.startup, [this](startup::StartupSnapshot& startup) { startup = shown.startup; });
    home_ = std::make_unique<Edited<ui::HomePanelSnapshot>>(stored.home, [this, all](ui::HomePanelSnapshot& home) {
      if (!all) return;
      home.account_card = shown.account.card;
      home.recent_words = shown.recent_words;
      home.session_notice = shown.session_notice;
    });
    settings_ = std::make_unique<Edited<ui::SettingsPanelSnapshot>>(
        stored.settings, [this, all](ui::SettingsPanelSnapshot& panel) {
          // The cast carries the bare number across, so both enumerations have to list their
          // states in the same order. A state added to one of them needs the same place in the
          // other. These two rows follow `shown` even with Values::Stored, to agree with the
          // start-up snapshot.
          panel.screen_recording = static_cast<ui::design::PermissionStatus>(shown.startup.screen_recording);
          panel.accessibility = static_cast<ui::design::PermissionStatus>(shown.startup.accessibility);
          if (!all) return;
          panel.account_rows = shown.account.settings.rows;
          // Taken from the theme in use, so that the choice marked on the Settings page is the
          // appearance the picture is drawn in.
          panel.settings.settings.appearance = ui.theme.is_dark() ? settings::AppearancePreference::Dark
                                                                  : settings::AppearancePreference::Light;
          panel.settings.save_error = shown.save_error;
        });
    debug_ = std::make_unique<Edited<ui::DebugPanelModel>>(stored.debug, [this, all](ui::DebugPanelModel& model) {
      if (all) model = shown.debug;
    });
    feedback_ = std::make_unique<Edited<ui::FeedbackDialogSnapshot>>(
        stored.feedback, [this, all](ui::FeedbackDialogSnapshot& feedback) {
          if (all) feedback = shown.feedback;
        });
    // Lookup, history and dictionary go through untouched, so those pages show what the temporary
    // stores hold.
    return {.shell = *shell_,
            .startup = *startup_,
            .home = *home_,
            .lookup = stored.lookup,
            .history = stored.history,
            .dictionary = stored.dictionary,
            .settings = *settings_,
            .debug = *debug_,
            .feedback = *feedback_};
  }
  // The pictures show the appearance they are drawn in.
  ui::ThemeAppearance appearance() const { return ui.theme.is_dark() ? ui::ThemeAppearance::Dark : ui::ThemeAppearance::Light; }
  // The values above changed: the window reads them again.
  void notify() {
    // Only the edited sources are told, since `shown` has no part in the others. settle() follows
    // the last of them, so a picture taken after notify() has the new values. A source newly
    // edited in shown_sources() has to be added here too.
    shell_->notify();
    startup_->notify();
    home_->notify();
    settings_->notify();
    debug_->notify();
    feedback_->notify();
    settle();
  }

 private:
  // Null until shown_sources() has run, which happens while the constructor makes the window.
  // notify() dereferences them without a check and relies on that.
  std::unique_ptr<Edited<ui::ShellSnapshot>> shell_;
  std::unique_ptr<Edited<startup::StartupSnapshot>> startup_;
  std::unique_ptr<Edited<ui::HomePanelSnapshot>> home_;
  std::unique_ptr<Edited<ui::SettingsPanelSnapshot>> settings_;
  std::unique_ptr<Edited<ui::DebugPanelModel>> debug_;
  std::unique_ptr<Edited<ui::FeedbackDialogSnapshot>> feedback_;
};

// Writes the pictures into one folder and counts those that fail. A failure doesn't stop the run,
// so one bad picture costs no others.
class Writer {
 public:
  // mkpath() also makes missing parent folders. Its result isn't looked at: if the folder can't be
  // made, each save into it fails and is counted there.
  explicit Writer(QString dir) : dir_(std::move(dir)) { QDir().mkpath(dir_); }
  [[nodiscard]] int failed() const { return failed_; }

  // A null image counts as a failure just as a failed write does, and lookup_overlays() uses this
  // to report an overlay that never opened. Names must differ within a run, because a later
  // picture replaces an earlier one of the same name.
  void save(const QImage& image, const std::string& name) {
    const QString path = dir_ + "/" + QString::fromStdString(name) + ".png";
    if (!image.isNull() && image.save(path, "PNG")) return;
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    ++failed_;
  }
  void save(const QPixmap& pixmap, const std::string& name) { save(pixmap.toImage(), name); }
  // The History page's window, laid out, with the pictures its paint asked for.
  void save_page(history::testing::PageUnderTest& page, const std::string& name) {
    // Settling comes before the grab, so that pictures which the page requests only while painting
    // are there when it counts.
    page.settle();
    save(page.window->grab(), name);
  }
  // A block laid out at `width` in a window of the theme's background.
  void save_block(QWidget* block, int width, const std::string& name, ui::UiContext& context) {
    save(ui::design::render_element(block, QSize(width, 0), context), name);
  }
  // The whole window at 1000 × 700.
  void save_window(Program& program, const std::string& name) {
    program.show();
    save(program.root()->grab(), name);
  }

 private:
  QString dir_;
  int failed_ = 0;
};

// Every block of the design system, and the Preview's three galleries.
void galleries(Writer& out, ui::ThemeAppearance appearance, const std::string& mode) {
  Quiet sink;
  {
    // The same sections are drawn twice: here with the default root font of 14 px at a width of
    // 800, and below with 16 px at 1100. The scope ends this context before the second one is
    // made.
    auto context = quimbral(appearance);
    out.save_block(ui::render_ui_sections(0, true, sink, *context), 800, "gallery-quimbral-" + mode, *context);
  }
  auto context = quimbral(appearance, 16);
  out.save_block(ui::render_ui_sections(0, true, sink, *context), 1100, "gallery-components-" + mode, *context);
  out.save_block(ui::render_lookup_gallery(sink, *context), 1100, "gallery-lookup-" + mode, *context);
  out.save_block(ui::render_pages_sections(sink, *context), 1100, "gallery-pages-" + mode, *context);
}

// The pages of the main window in every start-up stage.
void pages(Writer& out, ui::ThemeAppearance appearance, const std::string& mode) {
  // One context serves all the scopes below, but each scope has a Program of its own, so the
  // values and the open page of one group don't carry over into the next. Within a scope they do:
  // later pictures build on what earlier ones set.
  auto context = quimbral(appearance);
  {
    Program p(*context, startup::StartupStageKind::Ready);
    p.shown.account = ui::testing::free_account();
    p.shown.recent_words = ui::testing::five_recent_words();
    p.notify();
    out.save_window(p, "page-home-" + mode);
    // The feedback form, filled in.
    p.window->open_feedback_dialog();
    // The form is looked up only after the window has settled. If there is none, its picture is
    // left out without being counted as failed.
    p.settle();
    if (ui::FeedbackDialog* dialog = p.window->feedback_dialog()) {
      dialog->message_input()->setPlainText("The card for \"serendipity\" showed the wrong pack.");
      // The click can change how much the form shows. Events are processed first so the layout
      // knows its new needs, then the dialog takes the matching size, and the second round
      // delivers the resize before the grab.
      if (auto* details = dialog->findChild<QAbstractButton*>("feedback-include-details")) details->click();
      QApplication::processEvents();
      dialog->adjustSize();
      QApplication::processEvents();
      out.save(dialog->grab(), "feedback-dialog-form-" + mode);
      // The dialog has to be gone before the window is used for the pictures that follow.
      dialog->reject();
      p.settle();
    }
    p.click("tab-lookup");
    out.save_window(p, "page-lookup-" + mode);
    // The active tab under the pointer: the marker stays beside the hover fill.
    if (QWidget* hovered = p.find("tab-lookup")) {
      // No real pointer rests on the tab, so both signs of one are supplied by hand: the attribute
      // that underMouse() reads and the Enter event a widget may react to.
      hovered->setAttribute(Qt::WA_UnderMouse, true);
      QEvent enter(QEvent::Enter);
      QApplication::sendEvent(hovered, &enter);
      hovered->update();
      QApplication::processEvents();
      const QPixmap sidebar = p.find("main-tabs")->grab();
      // Enlarged three times in each direction with Qt's default fast scaling, which repeats
      // pixels instead of blending them, so the narrow marker and the edge of the fill stay sharp.
      out.save(sidebar.scaled(sidebar.size() * 3), "main-window-sidebar-hover-" + mode);
      out.save_window(p, "main-window-sidebar-hover-whole-" + mode);
      // The same window is used further on, where the tab should no longer count as hovered.
      hovered->setAttribute(Qt::WA_UnderMouse, false);
    }
    // The language select's list, open, drawn on its own.
    if (auto* select = p.find("lookup-source-language")->findChild<ui::LanguageSelectWidget*>()) {
      // An open list is a top-level window of its own and wouldn't appear in a grab of the main
      // window. It is therefore reached through the view's window() and must be open while it is
      // grabbed.
      select->showPopup();
      QApplication::processEvents();
      out.save(select->view()->window()->grab(), "page-lookup-language-list-" + mode);
      select->hidePopup();
    }
    p.click("tab-settings");
    out.save_window(p, "page-settings-" + mode);
    // The theme picker of the mode drawn, its saved theme highlighted.
    p.click("settings-" + mode + "-theme-picker");
    // The object names are built from the mode: "dark" clicks settings-dark-theme-picker and then
    // looks for settings-dark-theme-picker-dialog. Renaming either the modes or the widgets breaks
    // the match.
    if (QWidget* picker = p.find("settings-" + mode + "-theme-picker-dialog")) {
      out.save(picker->grab(), "settings-theme-picker-" + mode);
      if (auto* dialog = qobject_cast<QDialog*>(picker)) dialog->reject();
      p.settle();
    }
    // These values stay set for the Debug picture below as well, which comes from the same
    // Program.
    p.shown.save_error = "failed to write settings.json: No space left on device";
    p.shown.account = ui::testing::pro_account();
    p.shown.startup.accessibility = startup::PermissionStatus::NotGranted;
    p.notify();
    // The maximum is read after notify(), because the error text and the other account's rows can
    // change the height of the page and with it the scroll range.
    if (auto* scroll = qobject_cast<QScrollArea*>(p.window->settings_page().widget())) {
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
    out.save_window(p, "page-settings-bottom-" + mode);
    // The Debug page, unlocked as a developer unlocks it, with a finished lookup to show.
    p.shown.debug.latest_run = ui::lookup_review_run(ui::LookupReviewFixture::AiReady);
    p.shown.debug.server.current_label = "Cloud API: https://api.quimbral.com";
    p.shown.debug.server.production = {server::ServerEndpoint::production(), "debug-server-endpoint-production",
                                       "Production", true};
    p.shown.debug.server.local = {server::ServerEndpoint::local(), "debug-server-endpoint-local", "Local", false};
    p.shown.debug.readiness = {"182 ms", "14.2 MiB", "Not running from signed app bundle", "Plain executable",
                               "No events yet."};
    // The gesture's own constant sets the number of clicks, so the loop still unlocks the page if
    // that number changes. The clicks must come before open_debug_panel(), and notify() then
    // brings in the debug values set above.
    for (std::size_t i = 0; i < ui::VersionClickGesture::kClicks; ++i) p.window->record_version_click();
    p.window->open_debug_panel();
    p.notify();
    out.save_window(p, "page-debug-" + mode);
  }
  {
    // A new Program starts signed out and without recent words, which is just the empty Home page.
    // The hotkey notice is then added to the same window.
    Program p(*context, startup::StartupStageKind::Ready);
    p.notify();
    out.save_window(p, "page-home-empty-" + mode);
    p.shown.hotkey_notice =
        "Super+Alt+S is in use by another program, so the lookup hotkey does not work. Choose another shortcut in "
        "Settings.";
    p.notify();
    out.save_window(p, "page-home-hotkey-taken-" + mode);
  }
  {
    // Any stage other than Ready makes the shell not ready, so this shows what the Settings tab
    // looks like while start-up is still waiting.
    Program p(*context, startup::StartupStageKind::PermissionCheck);
    p.notify();
    p.window->select_tab(ui::MainTab::Settings);
    out.save_window(p, "page-startup-settings-" + mode);
  }
  {
    Program p(*context, startup::StartupStageKind::PermissionCheck);
    p.shown.startup.screen_recording = startup::PermissionStatus::Granted;
    p.notify();
    out.save_window(p, "page-startup-permission-check-" + mode);
  }
  {
    Program p(*context, startup::StartupStageKind::PermissionCheck);
    p.shown.startup.session = platform::DisplaySession::Wayland;
    p.shown.startup.accessibility = startup::PermissionStatus::Granted;
    p.notify();
    out.save_window(p, "page-startup-wayland-" + mode);
  }
  {
    Program p(*context, startup::StartupStageKind::PermissionCheck);
    // Both permissions are granted so that the missing outside clicks are the one thing set here
    // as wanting.
    p.shown.startup.screen_recording = startup::PermissionStatus::Granted;
    p.shown.startup.accessibility = startup::PermissionStatus::Granted;
    p.shown.startup.outside_clicks = false;
    p.notify();
    out.save_window(p, "page-startup-no-record-" + mode);
  }
  {
    Program p(*context, startup::StartupStageKind::Ready);
    p.shown.account = ui::testing::free_account();
    p.shown.recent_words = ui::testing::five_recent_words();
    p.shown.session_notice = ui::home_wayland_notice();
    p.notify();
    out.save_window(p, "page-home-wayland-" + mode);
  }
  {
    Program p(*context, startup::StartupStageKind::InitFailed);
    // A failure that offers a retry. The last scope of this function shows the other kind, where
    // no retry is offered and the path of the settings file is given instead.
    p.shown.startup.message = "Text recognition needs Tesseract's English data (Debian: tesseract-ocr-eng). "
                              "Searched: /usr/share/tesseract-ocr/5/tessdata/eng.traineddata.";
    p.shown.startup.failed_step = startup::StartupStep::CheckingTextRecognition;
    p.shown.startup.retry_offered = true;
    p.notify();
    out.save_window(p, "page-startup-init-failed-retry-" + mode);
  }
  {
    Program p(*context, startup::StartupStageKind::PreparingAssets);
    // The figures are written by hand and have to agree with each other: 1572864 is half of
    // 3145728, which goes with the 50 at the end.
    p.shown.startup.assets.dictionary_progress =
        startup::StartupDictionaryProgress{"Downloading", "English - Russian", 1, 2, 1572864, 3145728, 50};
    p.notify();
    out.save_window(p, "page-startup-preparing-assets-" + mode);
  }
  {
    Program p(*context, startup::StartupStageKind::InitFailed);
    p.shown.startup.message = "Settings could not be loaded: failed to parse /home/user/.config/quimbral/settings.json "
                              "at line 1, column 13: expected a value";
    p.shown.startup.settings_path = "/home/user/.config/quimbral/settings.json";
    p.shown.startup.failed_step = startup::StartupStep::LoadingSettings;
    p.notify();
    out.save_window(p, "page-startup-init-failed-" + mode);
  }
}

// Replaces a stored screenshot file: with a picture of `width` x `height` in bands, or (no size)
// with bytes that are no picture.
void replace_screenshot(const std::filesystem::path& path, std::uint32_t width = 0, std::uint32_t height = 0) {
  // Stays the content when no width is given; the height is then ignored.
  std::vector<std::uint8_t> bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  if (width > 0) {
    // Widened before multiplying, so the product isn't computed in 32 bits. The tall picture takes
    // 180 * 1400 * 4 = 1008000 bytes.
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Rows follow one another without padding, four bytes to a pixel. At a width of 180, the
        // pixel x = 2, y = 1 starts at byte (180 + 2) * 4 = 728.
        std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
        // Bands of 60 rows in turn: rows 0 to 59 give 0 and are blue, rows 60 to 119 give 1 and
        // are sand-coloured. A height of 1400 ends with a short band of 20 rows, 1380 to 1399, so
        // it is easy to see which part of the picture is in view.
        const bool band = (y / 60) % 2 == 1;
        p[0] = band ? 240 : 60;
        p[1] = band ? 200 : 110;
        p[2] = band ? 120 : 190;
        p[3] = 255;
      }
    }
    bytes = history::encode_image_webp(width, height, rgba);
  }
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete when the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                std::streamsize(bytes.size()));
}

// The History page with ten entries and with the start-up samples, an entry's detail sheet (with
// its screenshot, a tall one and a damaged one), the open export menu, and filters that match
// nothing.
void history_page(Writer& out, ui::ThemeAppearance appearance, const std::string& mode) {
  using history::testing::PageUnderTest;
  {
    PageUnderTest t(history::testing::ten_entry_history(), history::testing::fixture_now(), appearance);
    out.save_page(t, "history-page-" + mode);
    t.page->open_detail(107);
    out.save_page(t, "history-detail-" + mode);
    t.page->close_detail();
    // The export menu, open over the page.
    if (auto* button = t.root()->findChild<QPushButton*>("export-history"); button && button->menu()) {
      QMenu* menu = button->menu();
      // Goes up through all the parents, since scroll areas may be nested and each of them has to
      // bring the button into view.
      for (QWidget* w = button->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(button);
      }
      history::testing::lay_out(t.window);
      // popup() returns at once, where exec() would wait for a choice that nobody makes. The menu
      // is shown so that it has its final size when it is grabbed.
      menu->popup(button->mapToGlobal(QPoint(0, button->height())));
      QApplication::processEvents();
      history::testing::lay_out(t.window);
      // The menu is a window of its own and is missing from this grab, so it is painted on
      // afterwards.
      QImage page = t.window->grab().toImage();
      QPainter painter(&page);
      // Where it opens, under the button or, with no room left below, above it (the offscreen
      // screen is smaller than the window, so the menu's own place is of no use here).
      const QPixmap shown = menu->grab();
      QPoint at = button->mapTo(t.window, QPoint(0, button->height()));
      // For example, on a page 700 high with the button from 568 to 600, a menu 150 high would end
      // at 750, so it moves up to 568 - 150 = 418 and ends at the button's top edge.
      if (at.y() + shown.height() > page.height()) at.setY(button->mapTo(t.window, QPoint(0, 0)).y() - shown.height());
      painter.drawPixmap(at, shown);
      // Painting has to be finished before the image is handed on to be saved.
      painter.end();
      out.save(page, "history-export-menu-" + mode);
      menu->hide();
    }
  }
  {
    auto stored = history::testing::ten_entry_history();
    const auto now = history::testing::fixture_now();
    // The files are swapped while the history is still held here, before the page takes it over
    // and can load the original pictures. Entry 107 gets the tall picture, entry 101 the
    // unreadable one.
    if (auto tall = history::detail_snapshot(stored->state, 107, now)) replace_screenshot(tall->capture_path, 180, 1400);
    if (auto damaged = history::detail_snapshot(stored->state, 101, now)) replace_screenshot(damaged->capture_path);
    // The list shows a thumbnail stored under a path of its own, so entry 101 needs that file
    // damaged too. Its path is only found in the rows of the page snapshot.
    for (const auto& bucket : history::page_snapshot(stored->state, {}, now).buckets) {
      for (const auto& row : bucket.rows) {
        if (row.id == 101) replace_screenshot(row.thumbnail_path);
      }
    }
    PageUnderTest t(std::move(stored), now, appearance);
    t.page->open_detail(107);
    out.save_page(t, "history-detail-tall-screenshot-" + mode);
    t.page->open_detail(101);
    out.save_page(t, "history-detail-damaged-screenshot-" + mode);
  }
  {
    // The cast is needed because the tick of system_clock differs between standard libraries,
    // while HistoryTime is assigned nanoseconds here. The samples and the page get the same value,
    // so the ages shown fit the entries.
    const history::HistoryTime now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    PageUnderTest samples(history::testing::sample_history(now), now, appearance);
    out.save_page(samples, "history-page-samples-" + mode);
  }
  // A new page, so that neither an open sheet nor an earlier state shows. Search text and period
  // are set together, and the picture has both filters in use.
  PageUnderTest t(history::testing::ten_entry_history(), history::testing::fixture_now(), appearance);
  if (auto* search = t.root()->findChild<QLineEdit*>("history-search-input")) search->setText("no such word");
  if (auto* today = t.root()->findChild<QAbstractButton*>("history-period-today")) today->click();
  out.save_page(t, "history-page-empty-filtered-" + mode);
}

// The Dictionary page offline (the catalog cannot be reached) with a pack of the folder skipped as
// invalid.
void dictionary_page(Writer& out, ui::ThemeAppearance appearance, const std::string& mode) {
  auto context = quimbral(appearance);
  // The page needs something to call for its buttons. With these empty bodies, nothing is fetched,
  // installed or removed.
  struct NoActions final : ui::DictionaryPageActions {
    void start_catalog_refresh(const std::string&) override {}
    void install_pack(const std::string&) override {}
    void remove_pack(const std::string&) override {}
  } actions;
  ui::testing::ScriptedSource<dictionary::DictionarySnapshot> source;
  ui::DictionaryPage page(*context, source, actions);
  dictionary::DictionarySnapshot snapshot;
  const std::vector<dictionary::DictionaryLibraryPack> rows = {
      {{"quimbral-core-en-en", "Quimbral Core English", "en", "en", 86016}, dictionary::DictionaryLibraryPackState::Current},
      {{"english-russian", "English - Russian", "en", "ru", 3145728}, dictionary::DictionaryLibraryPackState::Available}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    snapshot.library_packs.push_back(
        dictionary::DictionaryLibraryPackSnapshot::from_pack(i, rows[i], std::nullopt, std::nullopt, false));
  }
  // Set by hand to match the rows above, of which one is Current. It has to change along with
  // them.
  snapshot.installed_count = 1;
  snapshot.library_error = std::string(dictionary::kCatalogUnreachableSentence);
  snapshot.skipped_packs = {{"en-fr.quimbraldict", "Its id \"english-french\" differs from its file name."},
                            {"old.quimbraldict", "It cannot be read as a dictionary pack: missing dictionary pack "
                                                 "schema column entries.headword."}};
  // The snapshot is handed to the page directly; the scripted source is there because the
  // constructor asks for one.
  page.refresh(snapshot);
  QWidget* window = ui::design::make_render_host(*context);
  // Without alignment flags the layout takes up the whole area, so the page fills the 1000 x 700
  // window.
  window->layout()->setAlignment(Qt::Alignment());
  ui::design::add_child(window, page.widget());
  window->resize(1000, 700);
  window->show();
  history::testing::lay_out(window);
  out.save(window->grab(), "dictionary-page-offline-skipped-pack-" + mode);
  // The host was made without an owner in this function, so it is deleted by hand, and Qt deletes
  // its child widgets with it. It has to stay until the grab is done.
  delete window;
}

// The lookup overlay in each state of a run, as its host shows it.
void lookup_overlays(Writer& out, ui::ThemeAppearance appearance, const std::string& mode) {
  // Taken by reference because each run is moved out into its entity below. Context, executor,
  // entity and host are new for each run, so no overlay is left over from the one before.
  for (auto& [name, run] : ui::testing::overlay_picture_runs()) {
    auto context = quimbral(appearance);
    core::QtMainExecutor main;
    auto entity = std::make_shared<lookup::LookupRunEntity>(main, std::move(run));
    qm::testing::RecordingOverlayCommands commands;
    ui::QtLookupOverlayHost host(*context, nullptr);
    const lookup::OpenLookupOverlay open = host.open_lookup_overlay_window(commands, entity);
    QApplication::processEvents();
    // Saving a null image always fails, so a missing overlay is counted in the result and named on
    // stderr, and the loop goes on with the next run.
    if (host.open_views().empty()) {
      std::fprintf(stderr, "no overlay shown for %s\n", name);
      out.save(QImage(), "lookup-overlay-" + std::string(name) + "-" + mode);
      continue;
    }
    ui::LookupOverlayShell& shell = host.open_views().front()->shell();
    QWidget* window = shell.window();
    // `name` is turned into a string_view so that the text is compared and not a pointer.
    if (std::string_view(name) == "capped-answer") {
      // Show where the answer was cut.
      QScrollArea* scroll = ui::lookup_overlay_scroll_area(shell.surface());
      auto* explanation = window->findChild<QLabel*>("popup-lookup-ai-explanation");
      if (scroll != nullptr && explanation != nullptr) {
        // The layout is brought up to date first, as the label's position and height are read from
        // it on the next line.
        scroll->widget()->layout()->activate();
        const int end = explanation->mapTo(scroll->widget(), QPoint(0, explanation->height())).y();
        // The 100 is a margin that also brings some space below the answer into view. With the end
        // at 900 and a visible height of 400, the area scrolls to 900 + 100 - 400 = 600, or as far
        // as it can.
        scroll->ensureVisible(0, end, 0, 100);
      }
    }
    // Offscreen, translucent pixels would come out black; lay the overlay on a desktop-like grey.
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(appearance == ui::ThemeAppearance::Light ? QColor(225, 228, 232) : QColor(40, 42, 46));
    // DrawChildren alone leaves out the window's own background, so the grey filled in above stays
    // visible behind the translucent parts.
    window->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    out.save(image, "lookup-overlay-" + std::string(name) + "-" + mode);
  }
}

// The Home page of a new profile in the theme start-up applies from the saved settings.
void home_in_the_saved_theme(Writer& out) {
  // Not made by quimbral(): the themes are only registered here, and picking one is left to
  // Program, which applies the saved theme with Values::Stored. Registering comes first so that
  // the themes are known by then.
  ui::UiContext context;
  if (auto registered = ui::register_component_themes(context); !registered) {
    std::fprintf(stderr, "themes: %s\n", registered.error().message().c_str());
  }
  Program p(context, startup::StartupStageKind::Ready, Program::Values::Stored);
  p.settle();
  out.save_window(p, "main-window-home");
}

}  // namespace

// The mode is added to the file names, which keeps the dark run from overwriting the light one.
// The last picture is drawn once and has no such ending. The caller in screenshot.cpp turns a
// result above 0 into exit status 1.
int write_pictures(const QString& dir) {
  Writer out(dir);
  for (const auto& [appearance, mode] : {std::pair{ui::ThemeAppearance::Light, std::string("light")},
                                         std::pair{ui::ThemeAppearance::Dark, std::string("dark")}}) {
    galleries(out, appearance, mode);
    pages(out, appearance, mode);
    history_page(out, appearance, mode);
    dictionary_page(out, appearance, mode);
    lookup_overlays(out, appearance, mode);
  }
  home_in_the_saved_theme(out);
  return out.failed();
}

}  // namespace qm::tools
