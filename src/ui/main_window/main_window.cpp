#include "ui/main_window/main_window.h"

#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "log/log.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/painted.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/element_id.h"
#include "ui/lookup_page/language_select_widget.h"
#include "ui/main_window/page_preparation.h"
#include "ui/widgets.h"

namespace qm::ui {
namespace {

using namespace qm::ui::design;
constexpr const char* kTarget = "quimbral_desktop_vexa::ui::main_window";

// Uses the steady clock, so a change of the system time cannot distort a duration. The result
// keeps its fraction: 1500 microseconds give 1.5.
double ms_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

// The order of the body matters: build_shell creates the titlebar, the stacks and the sidebar that
// show_shell draws into, so it comes before the source is followed.
MainWindow::MainWindow(PageSources sources, MainWindowActions actions, UiContext& ui)
    : sources_(sources),
      actions_(actions),
      ui_(ui),
      previews_(ui),
      feedback_commands_{.feedback = actions.feedback,
                         .submission = actions.feedback_submission,
                         .account = actions.account},
      window_(std::make_unique<QWidget>()) {
  ui_.root_font_px = 14;
  window_->setObjectName("desktop-vexa-main-window");
  window_->setWindowTitle("Quimbral");
  window_->setMinimumSize(kMinimumWindowSize);
  // Placed once, here: later the user's own size and place are kept.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The available geometry leaves out panels and docks that reserve screen space. Without a
    // primary screen the fixed offset and size below serve instead.
    window_->setGeometry(first_main_window_geometry(screen->availableGeometry()));
  } else {
    window_->setGeometry(QRect(kFirstWindowOffset, kFirstWindowSize));
  }
  build_shell();
  shell_ = std::make_unique<SourceFollower<ShellSnapshot>>(sources_.shell, *window_,
                                                           [this](const ShellSnapshot& shell) { show_shell(shell); });
  // A statement of its own, because show_shell reads shell_, which is still null while the
  // follower is being constructed.
  shell_->refresh();
}

// Members go in reverse order of declaration: the idle steps, the bars and the source follower
// before window_, the pages after it. Moving a member in the header changes what outlives what.
MainWindow::~MainWindow() = default;

// Builds from the outside in. build_content ends by showing the selected tab, so gate_or_body_ and
// sidebar_ must both exist before it is called.
void MainWindow::build_shell() {
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QFrame* shell = make_box(Axis::Column, 0);
  set_id_and_label(shell, "desktop-vexa-shell", "Quimbral");
  paint(shell, ui_, Paint{.fill = role("sidebar.background"), .text = role(kForeground)});
  titlebar_ = std::make_unique<Titlebar>(ui_, actions_.account, static_cast<ShellRoutes&>(*this));
  add_child(shell, titlebar_->widget());
  // The notice's box is a sibling of the stack, not part of either layer, so a switch between the
  // gate and the tabs leaves it in place.
  hotkey_notice_box_ = make_box(Axis::Column, 0, Edges{0, 8, 0, 0});
  hotkey_notice_box_->setObjectName("desktop-vexa-hotkey-notice-box");
  hotkey_notice_box_->hide();
  add_child(shell, hotkey_notice_box_);

  gate_or_body_ = new QStackedWidget();
  set_fill(gate_or_body_);
  // The startup page takes this stand-in's place when it is first shown.
  gate_or_body_->addWidget(new QWidget());
  QFrame* body = make_box(Axis::Row, 0);
  set_id_and_label(body, "desktop-vexa-shell-body", "Quimbral desktop sections");
  set_fill(body);
  sidebar_ = std::make_unique<Sidebar>(ui_, static_cast<ShellRoutes&>(*this));
  add_child(body, sidebar_->widget());
  add_child(body, build_content());
  // Added second and therefore index 1, the number show_gate_or_body and show_selected_tab test
  // for.
  gate_or_body_->addWidget(body);
  add_child(shell, gate_or_body_);
  layout->addWidget(shell);
}

void MainWindow::minimize() { window_->showMinimized(); }

// A toggle: a second call takes the window back out of the maximised state.
void MainWindow::zoom() { window_->isMaximized() ? window_->showNormal() : window_->showMaximized(); }

void MainWindow::hide() { window_->hide(); }

void MainWindow::place_menu_bar(QMenuBar* bar) { titlebar_->place_menu_bar(bar); }

QWidget* MainWindow::build_content() {
  QFrame* content = make_box(Axis::Column, 0, Edges{0, 0, 8, 8});
  set_fill(content);
  QFrame* card = shell_content_card("desktop-vexa-content-frame", "", ui_);
  set_fill(card);
  pages_ = new QStackedWidget();
  pages_->setObjectName("desktop-vexa-pages");
  set_fill(pages_);
  // One stand-in per tab, in tab order; each page takes its stand-in's place when it is built.
  for (std::size_t i = 0; i < kMainTabs.size(); ++i) pages_->addWidget(new QWidget());
  add_child(card, pages_);
  add_child(content, card);
  content_shell_ = content;
  content_frame_ = card;
  show_selected_tab();
  return content;
}

void MainWindow::place_widget(QStackedWidget* stack, int index, QWidget* page) {
  QWidget* stand_in = stack->widget(index);
  const bool current = stack->currentIndex() == index;
  stack->insertWidget(index, page);  // the stand-in moves to index + 1
  // Made current before the stand-in goes, so that the stack never shows a third widget meanwhile.
  if (current) stack->setCurrentIndex(index);
  retire(stand_in);
}

// Answers from the page pointers alone, so a tab counts as built as soon as build_page_now has
// assigned its member. A new tab needs a case both here and there.
bool MainWindow::page_built(MainTab tab) const {
  switch (tab) {
    case MainTab::Home: return home_page_ != nullptr;
    case MainTab::Lookup: return lookup_page_ != nullptr;
    case MainTab::History: return history_page_ != nullptr;
    case MainTab::Dictionary: return dictionary_page_ != nullptr;
    case MainTab::Settings: return settings_page_ != nullptr;
    case MainTab::Debug: return debug_page_ != nullptr;
  }
  return false;
}

void MainWindow::build_page(MainTab tab) {
  if (page_built(tab)) return;
  const auto started = std::chrono::steady_clock::now();
  // The measured time covers construction, the swap into the stack and the page's first refresh,
  // as place_page does the last two.
  build_page_now(tab);
  // A page built when it is first selected must not hold the window up for a visible time.
  const double elapsed_ms = ms_since(started);
  qm::log::debug(kTarget, "Page built",
                 {{"operation", "page_build"}, {"tab", std::string(tab_info(tab).name)}, {"elapsed_ms", elapsed_ms}});
}

// Call it only through build_page: it does not check for an existing page, and a second run would
// destroy the one whose widget is in the stack. Each case assigns the member first, then places
// the page at the tab's index.
void MainWindow::build_page_now(MainTab tab) {
  const int index = static_cast<int>(tab);
  switch (tab) {
    case MainTab::Home:
      home_page_ = std::make_unique<HomePage>(ui_, sources_.home, actions_.account, actions_.clipboard,
                                              static_cast<HomePageLinks&>(*this));
      return place_page(pages_, index, *home_page_, home_page_->widget());
    case MainTab::Lookup:
      lookup_page_ = std::make_unique<LookupPage>(ui_, sources_.lookup, actions_.settings, actions_.card_order);
      return place_page(pages_, index, *lookup_page_, lookup_page_->widget());
    case MainTab::History:
      history_page_ = std::make_unique<HistoryPage>(ui_, sources_.history, actions_.history,
                                                     actions_.save_dialog, actions_.clipboard);
      return place_page(pages_, index, *history_page_, history_page_->widget());
    case MainTab::Dictionary:
      dictionary_page_ = std::make_unique<DictionaryPage>(ui_, sources_.dictionary, actions_.dictionary);
      return place_page(pages_, index, *dictionary_page_, dictionary_page_->widget());
    case MainTab::Settings:
      settings_page_ = std::make_unique<SettingsPage>(ui_, sources_.settings, actions_.settings, actions_.startup,
                                                       actions_.account, actions_.clipboard,
                                                       actions_.start_at_login.get());
      return place_page(pages_, index, *settings_page_, settings_page_->widget());
    case MainTab::Debug:
      debug_page_ = std::make_unique<DebugPage>(DebugPageCommands{.lookup = actions_.lookup,
                                                                 .server = actions_.server,
                                                                 .diagnostics = actions_.diagnostics,
                                                                 .links = actions_.url_opener,
                                                                 .window = *this},
                                               sources_.debug, ui_);
      // The stack holds the scroll area here, not the page's own widget, so pages_->widget(index)
      // and debug_page_->widget() are different widgets for this tab.
      return place_page(pages_, index, *debug_page_, page_scroll_area(debug_page_->widget()));
  }
}

// Works on the outer stack and outside build_page, so this page is neither timed nor prepared in
// idle time.
StartupPage& MainWindow::startup_page() {
  if (!startup_page_) {
    startup_page_ = std::make_unique<StartupPage>(ui_, sources_.startup, actions_.startup, actions_.diagnostics);
    place_page(gate_or_body_, 0, *startup_page_, startup_page_->widget());
  }
  return *startup_page_;
}

// In each of these accessors the comma operator builds the page before the pointer is
// dereferenced. None of them selects the tab.
HomePage& MainWindow::home_page() { return (build_page(MainTab::Home), *home_page_); }
LookupPage& MainWindow::lookup_page() { return (build_page(MainTab::Lookup), *lookup_page_); }
DictionaryPage& MainWindow::dictionary_page() { return (build_page(MainTab::Dictionary), *dictionary_page_); }
SettingsPage& MainWindow::settings_page() { return (build_page(MainTab::Settings), *settings_page_); }
HistoryPage& MainWindow::history_page() { return (build_page(MainTab::History), *history_page_); }
DebugPage& MainWindow::debug_page() { return (build_page(MainTab::Debug), *debug_page_); }

// May be called again after the work has run out, as the Debug unlock does: the same IdleSteps
// object is then started anew.
void MainWindow::build_next_page_when_idle() {
  // Each step is one page's build or one small step of a page's preparation.
  if (!idle_) idle_ = std::make_unique<IdleSteps>(*window_, [this] { return idle_step(); });
  idle_->start();
}

// Keeps no position of its own but scans from Home every time, so a page the user opened in the
// meantime is simply found built. One page is built and fully prepared before the next is touched:
// build Home, prepare Home over several turns, load the font, build Lookup, and so on.
bool MainWindow::idle_step() {
  for (const MainTab tab : {MainTab::Home, MainTab::Lookup, MainTab::History, MainTab::Dictionary, MainTab::Settings,
                            MainTab::Debug}) {
    if (tab == MainTab::Debug && !debug_unlocked_) continue;
    // Applies only before the Lookup page exists; if the user opened that tab first, this step is
    // passed over.
    if (tab == MainTab::Lookup && !lookup_page_ && !flag_font_loaded_) {
      load_flag_font();
      return true;
    }
    if (!page_built(tab)) {
      build_page(tab);
      return true;
    }
    if (!page_prepared_[static_cast<std::size_t>(tab)]) {
      prepare_page(tab);
      return true;
    }
  }
  return false;
}

void MainWindow::load_flag_font() {
  const auto started = std::chrono::steady_clock::now();
  LanguageSelectWidget::load_flag_font(pages_->font());
  // Keeps idle_step from choosing this step again on the next turn.
  flag_font_loaded_ = true;
  const double elapsed_ms = ms_since(started);
  qm::log::debug(kTarget, "Page preparation step",
                 {{"operation", "page_prepare"}, {"tab", "Lookup"}, {"step", "flag_font"}, {"elapsed_ms", elapsed_ms}});
}

// Takes one step per call and carries the state between calls in preparation_ and preparing_. The
// first call for a tab sets both; later calls advance the same preparation until it is done.
void MainWindow::prepare_page(MainTab tab) {
  const auto index = static_cast<std::size_t>(tab);
  const auto started = std::chrono::steady_clock::now();
  std::string_view taken;
  if (!preparation_ || preparing_ != tab) {
    preparing_ = tab;
    // The recursive call below ends after one level, because preparation_ and preparing_ now match
    // the tab. It takes the first real step in the same turn and does the logging, so a turn still
    // yields one log line.
    preparation_.emplace(pages_, pages_->widget(static_cast<int>(index)));
    // The Debug page draws its model of now first, in a step of its own; one on screen was.
    if (tab != MainTab::Debug || debug_page_->widget()->isVisible()) return prepare_page(tab);
    debug_page_->draw();
    taken = "draw";
  } else {
    taken = preparation_step_name(preparation_->step());
    // Tested only after a step, so every page takes at least one before it counts as prepared. The
    // reset makes the next page start a fresh preparation.
    if (preparation_->done()) {
      page_prepared_[index] = true;
      preparation_.reset();
    }
  }
  const double elapsed_ms = ms_since(started);
  qm::log::debug(kTarget, "Page preparation step",
                 {{"operation", "page_prepare"},
                  {"tab", std::string(tab_info(tab).name)},
                  {"step", std::string(taken)},
                  {"elapsed_ms", elapsed_ms}});
}

// False before the idle work was ever started. It can also turn false again: unlocking Debug adds
// a sixth page to the check, which then has to be built and prepared too.
bool MainWindow::idle_work_done() const {
  if (!idle_ || idle_->running()) return false;
  for (const MainTabInfo& info : kMainTabs) {
    if (info.tab == MainTab::Debug && !debug_unlocked_) continue;
    if (!page_built(info.tab) || !page_prepared_[static_cast<std::size_t>(info.tab)]) return false;
  }
  return true;
}

void MainWindow::show_selected_tab() {
  // Only the tab shown falls back to Home; selected_tab_ keeps Debug, so a later unlock brings
  // that page up without another selection.
  const MainTab tab = selected_tab_ == MainTab::Debug && !debug_unlocked_ ? MainTab::Home : selected_tab_;
  const std::string name(tab_info(tab).name);
  set_id_and_label(content_shell_, "desktop-vexa-content-shell", name);
  set_id_and_label(content_frame_, "desktop-vexa-content-frame", name + " content");
  // The tab's page is built when the tabs show; behind the startup gate it waits.
  if (gate_or_body_->currentIndex() == 1) build_page(tab);
  pages_->setCurrentIndex(static_cast<int>(tab));
  sidebar_->show_selected(tab, debug_unlocked_);
}

// Compares each field with the snapshot last drawn and redraws only what differs. With nothing
// drawn yet, all but the theme is drawn.
void MainWindow::show_shell(const ShellSnapshot& shell) {
  const std::optional<ShellSnapshot>& drawn = shell_->drawn();
  // A showing theme preview is left alone; its end applies the saved theme.
  if (drawn && drawn->theme != shell.theme && !(settings_page_ && settings_page_->theme_preview_active())) {
    apply_theme(shell.theme);
  }
  if (!drawn || drawn->titlebar_action != shell.titlebar_action) titlebar_->show_account_action(shell.titlebar_action);
  titlebar_->show_items(shell.ready);
  if (!drawn || drawn->hotkey_notice != shell.hotkey_notice) show_hotkey_notice(shell.hotkey_notice);
  if (!drawn || drawn->ready != shell.ready) {
    // Set before show_gate_or_body, which reads it. Readiness can also be lost, and the same call
    // then brings the gate back.
    ready_ = shell.ready;
    show_gate_or_body();
    if (shell.ready) build_next_page_when_idle();
  }
}

void MainWindow::show_gate_or_body() {
  // Forgets the exception once start-up is Ready. If readiness is lost later while Settings is
  // selected, the gate shows again rather than Settings.
  if (ready_) settings_over_gate_ = false;
  const bool body = ready_ || settings_over_gate_;
  if (!body) (void)startup_page();  // built the first time the gate shows
  // Taken before the index changes. When the gate gives way to the tabs, show_selected_tab must
  // run again, because behind the gate it built nothing, and it must run after the switch, because
  // it checks for index 1.
  const bool switched = gate_or_body_->currentIndex() != (body ? 1 : 0);
  gate_or_body_->setCurrentIndex(body ? 1 : 0);
  if (body && switched) show_selected_tab();  // builds the tab's page the first time it shows
}

// Replaces the whole notice instead of changing its text. The pointer is cleared at once, so the
// early return leaves no reference to a retired widget.
void MainWindow::show_hotkey_notice(const std::optional<std::string>& notice) {
  retire(hotkey_notice_);
  hotkey_notice_ = nullptr;
  hotkey_notice_box_->setVisible(notice.has_value());
  if (!notice) return;
  hotkey_notice_ = warning_notice("desktop-vexa-hotkey-notice",
                                  icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_), *notice, ui_);
  add_child(hotkey_notice_box_, hotkey_notice_);
  hotkey_notice_->show();  // a widget added to a shown parent otherwise waits for a queued show
}

void MainWindow::open_feedback_dialog() {
  if (feedback_dialog_ != nullptr) {
    feedback_dialog_->raise();
    feedback_dialog_->activateWindow();
    return;
  }
  feedback_dialog_ = new FeedbackDialog(sources_.feedback, feedback_commands_, ui_, window_.get());
  feedback_dialog_->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog deletes itself on closing, so the pointer must be cleared when it finishes; the
  // next request then creates a new dialog. The window as context ends the connection with the
  // window.
  QObject::connect(feedback_dialog_, &QDialog::finished, window_.get(), [this] { feedback_dialog_ = nullptr; });
  feedback_dialog_->open();
}

// A failure goes to the log and to the settings store but not to the caller, so show_shell carries
// on with the titlebar, the notice and the gate.
void MainWindow::apply_theme(const ThemeSettings& saved) {
  auto applied = apply_settings_theme(saved, window_.get(), ui_);
  if (!applied) {
    const std::string error = applied.error().message();
    qm::log::error(kTarget, "Theme apply failed",
                   {{"operation", "theme_apply"}, {"error", error}, {"user_event", "Failed to apply theme: " + error}});
    actions_.settings.record_theme_error(error);
  }
}

void MainWindow::bring_to_front() {
  // show() and raise() leave a minimised (iconic) window unmapped: its state is cleared first,
  // which maps it again.
  if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void MainWindow::select_tab(MainTab tab) {
  // Read before it is overwritten, to tell entering Dictionary from choosing it again. With a
  // refresh count of 0, going from Home to Dictionary starts a refresh, while a second click there
  // is only logged.
  const MainTab previous = selected_tab_;
  selected_tab_ = tab;
  const std::string name(tab_info(tab).name);
  if (tab == MainTab::Dictionary && previous == MainTab::Dictionary) {
    qm::log::info(kTarget, "Tab already selected",
                  {{"operation", "tab_select"}, {"tab", name}, {"user_event", "Dictionary tab is already selected."}});
  } else if (tab == MainTab::Dictionary && sources_.dictionary.snapshot().catalog_refresh_count == 0) {
    // Until one refresh has succeeded in this run, each entry into the tab starts one; the
    // dictionary store logs it.
    actions_.dictionary.start_catalog_refresh("Selected Dictionary tab. Refreshing dictionary catalog.");
  } else {
    qm::log::info(kTarget, "Tab selected",
                  {{"operation", "tab_select"}, {"tab", name}, {"user_event", "Selected " + name + " tab."}});
  }
  // Choosing another tab before Ready clears this and brings the gate back, but selected_tab_
  // remembers the choice and that tab shows once start-up is Ready.
  settings_over_gate_ = tab == MainTab::Settings;
  // The hotkey notice sends the user here: a key another program held may be free by now.
  if (tab == MainTab::Settings) actions_.hotkey.retry_refused_grab();
  // Calls show_selected_tab itself only when the gate has just given way. The call after it serves
  // the case where the tabs were showing already; running both builds nothing twice.
  show_gate_or_body();
  show_selected_tab();  // builds the page when the tabs show (not behind the gate)
}

// The selection alone is not enough: select_tab stores Debug even while it is locked, and Home is
// shown then.
bool MainWindow::debug_page_in_sight() const { return selected_tab_ == MainTab::Debug && debug_unlocked_; }

void MainWindow::debug_page_acted() {
  // A page not yet built needs no request, since place_page refreshes it when it is built.
  if (debug_page_) debug_page_->request_refresh();
}

void MainWindow::open_debug_panel() {
  if (!debug_unlocked_) return;
  selected_tab_ = MainTab::Debug;
  qm::log::info(kTarget, "Debug panel opened", {{"operation", "debug_panel_open"}, {"user_event", "Selected Debug tab."}});
  // Asked before show_selected_tab, which may build the page. A page built by that call is already
  // drawn, and one still waiting behind the gate is null, so neither may reach the check below.
  const bool built = page_built(MainTab::Debug);
  show_selected_tab();  // a page built now draws its model at once
  // Drawn in idle time from the model of now, with no area changed since: shown as drawn.
  if (built && !debug_page_->current()) debug_page_->refresh();
}

void MainWindow::open_preview_window(PreviewKind kind) {
  (void)previews_.open(kind, debug_unlocked_);
  // Requested whether or not the preview opened, as the result of open is dropped.
  debug_page_acted();
}

// The unlock goes one way: once set, further clicks return at once, and nothing here locks the
// tools again.
void MainWindow::record_version_click() {
  if (debug_unlocked_) return;
  if (version_clicks_.record(std::chrono::steady_clock::now())) {
    debug_unlocked_ = true;
    qm::log::info(kTarget, "Debug unlocked via titlebar version clicks",
                  {{"operation", "debug_unlock"}, {"user_event", "Debug tools unlocked from the titlebar version."}});
    // Hands the new state to the sidebar, and switches from Home to Debug if that tab had been
    // selected while locked.
    show_selected_tab();
    // The Debug page is built and prepared in idle time too, before it is first opened.
    if (ready_) build_next_page_when_idle();
  }
}

}  // namespace qm::ui
