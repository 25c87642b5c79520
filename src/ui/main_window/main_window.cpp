#include "ui/main_window/main_window.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "debug/log.h"
#include "settings/user_languages.h"
#include "ui/main_window/language_select_widget.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/theme_binding.h"
#include "ui/element_id.h"
#include "ui/theme_picker.h"

namespace qm::ui {
namespace {

using namespace qm::ui::design;
constexpr const char* kTarget = "quimbral_desktop_vexa::ui::main_window";

// The titlebar: a left press arms a drag that the next move hands to the window system; a
// double click toggles maximised, as a native titlebar would.
class Titlebar final : public QFrame {
 public:
  explicit Titlebar(bool& armed) : armed_(armed) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) armed_ = true;
    QFrame::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) armed_ = false;
    QFrame::mouseReleaseEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (armed_) {
      armed_ = false;
      if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    }
    QFrame::mouseMoveEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QWidget* top = window();
    top->isMaximized() ? top->showNormal() : top->showMaximized();
    QFrame::mouseDoubleClickEvent(event);
  }

 private:
  bool& armed_;
};

QString css_color(const QColor& color) { return color.name(QColor::HexArgb); }

QPushButton* text_button(std::string_view id, std::string_view text, std::string_view accessible, UiContext& ui) {
  auto* button = new QPushButton(qstr(text));
  set_id_and_label(button, id, accessible);
  button->setCursor(Qt::PointingHandCursor);
  bind_theme(button, ui, [&ui](QWidget& w) {
    const Theme& theme = ui.theme;
    w.setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                            " padding: 4px 12px; } QPushButton:disabled { color: %5; }")
                        .arg(css_color(theme.color("secondary.background")), css_color(theme.color("foreground")),
                             css_color(theme.color("border")), QString::number(theme.radius),
                             css_color(theme.color("muted.foreground"))));
  });
  return button;
}

QToolButton* icon_button(std::string_view id, AppIcon icon, std::string_view label, UiContext& ui) {
  auto* button = new QToolButton();
  set_id_and_label(button, id, label);
  button->setToolTip(qstr(label));
  button->setFixedSize(px(40), px(40));
  button->setIconSize(QSize(px(18), px(18)));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  bind_theme(button, ui, [&ui, icon](QWidget& w) {
    auto& b = static_cast<QToolButton&>(w);
    b.setIcon(QIcon(render_icon(icon, ui.theme.color("foreground"), px(18), w.devicePixelRatioF())));
    b.setStyleSheet(QString("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                            " QToolButton:hover { background: %1; }")
                        .arg(css_color(ui.theme.color("sidebar.accent.background"))));
  });
  return button;
}

std::string stage_page_name(StartupGateView::Page page) {
  switch (page) {
    case StartupGateView::Page::PermissionCheck: return "PermissionCheck";
    case StartupGateView::Page::PreparingAssets: return "PreparingAssets";
    case StartupGateView::Page::Initializing: return "Initializing";
    case StartupGateView::Page::InitFailed: return "InitFailed";
    case StartupGateView::Page::Ready: return "Ready";
  }
  return "PermissionCheck";
}

}  // namespace

ThemeSettings theme_settings_of(const settings::AppSettings& settings) {
  ThemeSettings out;
  switch (settings.appearance) {
    case settings::AppearancePreference::System: out.appearance = ThemeAppearance::System; break;
    case settings::AppearancePreference::Light: out.appearance = ThemeAppearance::Light; break;
    case settings::AppearancePreference::Dark: out.appearance = ThemeAppearance::Dark; break;
  }
  out.light_theme = settings.light_theme;
  out.dark_theme = settings.dark_theme;
  return out;
}

MainWindow::MainWindow(std::chrono::steady_clock::time_point start_instant, debug::DebugEventFeed feed,
                       boot::Stores stores, core::Executor& main, UiContext& ui)
    : window_(std::make_unique<QWidget>()), feed_(std::move(feed)), stores_(std::move(stores)), main_(main), ui_(ui) {
  window_->setObjectName("desktop-vexa-main-window");
  window_->setWindowTitle("Quimbral");
  window_->setMinimumSize(800, 500);
  window_->setGeometry(160, 120, 1000, 700);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  source_select_ = new LanguageSelectWidget(window_.get());
  target_select_ = new LanguageSelectWidget(window_.get());
  source_select_->hide();
  target_select_->hide();
  std::weak_ptr<bool> alive_select = alive_;
  source_select_->on_confirm = [this, alive_select](std::optional<std::string> code) {
    if (!alive_select.expired()) on_language_select(settings::LookupLanguageSide::Source, std::move(code));
  };
  target_select_->on_confirm = [this, alive_select](std::optional<std::string> code) {
    if (!alive_select.expired()) on_language_select(settings::LookupLanguageSide::Target, std::move(code));
  };
  sync_language_selects();

  const auto observe = [this](core::Observable& store) {
    subscriptions_.push_back(store.observe([this] { notify(); }));
  };
  subscriptions_.push_back(stores_.settings->observe([this] {
    sync_theme_from_settings();
    notify();
  }));
  observe(*stores_.server);
  observe(*stores_.dictionary);
  observe(*stores_.history);
  observe(*stores_.account);
  observe(*stores_.feedback);
  observe(*stores_.startup);
  observe(*stores_.lookup_flow);
  startup_elapsed_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_instant);
  evidence_ = debug::RuntimeEvidence::capture(start_instant);
  render();
}

MainWindow::~MainWindow() { *alive_ = false; }

void MainWindow::notify() {
  if (render_pending_) return;
  render_pending_ = true;
  std::weak_ptr<bool> alive = alive_;
  main_.post([this, alive] {
    if (alive.expired()) return;
    render_pending_ = false;
    render();
  });
}

void MainWindow::bring_to_front() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void MainWindow::select_tab(MainTab tab) {
  const MainTab previous = selected_tab_;
  selected_tab_ = tab;
  const std::string name(tab_info(tab).name);
  if (tab == MainTab::Dictionary && previous == MainTab::Dictionary) {
    qm::log::info(kTarget, "Tab already selected",
                  {{"operation", "tab_select"}, {"tab", name}, {"user_event", "Dictionary tab is already selected."}});
  } else if (tab == MainTab::Dictionary && stores_.dictionary->state().catalog_refresh_count() == 0) {
    // Until one refresh has succeeded in this run, each entry into the tab starts one; the
    // dictionary store logs it and notifies, which renders the window.
    stores_.dictionary->start_catalog_refresh("Selected Dictionary tab. Refreshing dictionary catalog.");
    return;
  } else {
    qm::log::info(kTarget, "Tab selected",
                  {{"operation", "tab_select"}, {"tab", name}, {"user_event", "Selected " + name + " tab."}});
  }
  notify();
}

void MainWindow::open_debug_panel() {
  if (!debug_unlocked_) return;
  selected_tab_ = MainTab::Debug;
  qm::log::info(kTarget, "Debug panel opened", {{"operation", "debug_panel_open"}, {"user_event", "Selected Debug tab."}});
  notify();
}

void MainWindow::record_version_click() {
  if (debug_unlocked_) return;
  if (version_clicks_.record(std::chrono::steady_clock::now())) {
    debug_unlocked_ = true;
    qm::log::info(kTarget, "Debug unlocked via titlebar version clicks",
                  {{"operation", "debug_unlock"}, {"user_event", "Debug tools unlocked from the titlebar version."}});
  }
  notify();
}

void MainWindow::record_accessibility_probe() {
  qm::log::debug(kTarget, "Accessibility diagnostics probe clicked",
                 {{"operation", "debug_accessibility_probe"},
                  {"source", "mouse_click"},
                  {"user_event", "Accessibility diagnostics probe clicked."}});
  notify();
}

void MainWindow::copy_startup_diagnostics() {
  const auto& stage = stores_.startup->stage();
  const std::string latest = feed_.latest().value_or("No events yet.");
  const std::string text =
      debug::startup_diagnostics(stage, stores_.startup->screen_recording(), stores_.startup->accessibility(),
                                 stores_.settings->path(), evidence_, latest);
  // Never hand over a text that lost the error the page is about.
  if (const auto* failed = stage.get_if<startup::InitFailedStage>();
      failed && !failed->error.empty() && text.find(failed->error) == std::string::npos) {
    qm::log::error(kTarget, "Startup diagnostics copy blocked because fatal error detail was omitted",
                   {{"operation", "diagnostics_copy"}, {"source", "startup_fatal"}, {"error", failed->error},
                    {"user_event", "Startup diagnostics copy blocked: missing startup error."}});
    startup_copy_status_ = "Startup diagnostics copy blocked: missing startup error.";
    notify();
    return;
  }
  const std::string label = "startup diagnostics";
  const auto outcome = clipboard ? debug::copy_text_to_clipboard(*clipboard, text)
                                 : debug::ClipboardCopyOutcome::read_back_unavailable();
  std::string line;
  switch (outcome.kind) {
    case debug::ClipboardCopyOutcome::Kind::Copied: line = "Copied " + label + "."; break;
    case debug::ClipboardCopyOutcome::Kind::ReadBackUnavailable:
      line = label + " copy failed: clipboard text was unavailable.";
      break;
    case debug::ClipboardCopyOutcome::Kind::ReadBackMismatch:
      line = label + " copy failed: clipboard read-back differed (" + std::to_string(outcome.actual_bytes) + "/" +
             std::to_string(outcome.expected_bytes) + " bytes).";
      break;
  }
  if (outcome.kind == debug::ClipboardCopyOutcome::Kind::Copied) {
    qm::log::info(kTarget, "Finished diagnostics copy",
                  {{"operation", "diagnostics_copy"}, {"source", "startup_fatal"}, {"result", "copied"}, {"user_event", line}});
  } else {
    const bool unavailable = outcome.kind == debug::ClipboardCopyOutcome::Kind::ReadBackUnavailable;
    qm::log::error(kTarget, "Diagnostics copy failed",
                   {{"operation", "diagnostics_copy"}, {"source", "startup_fatal"},
                    {"result", unavailable ? "read-back-unavailable" : "read-back-mismatch"}, {"user_event", line}});
  }
  startup_copy_status_ = line;
  notify();
}

void MainWindow::render() {
  ++renders_;
  ui_.root_font_px = 14;
  StartupGateView stage;
  if (startup_view) {
    stage = startup_view();
  } else {
    const auto& s = stores_.startup->stage();
    stage.message = stores_.startup->status_message();
    switch (s.kind()) {
      case startup::StartupStageKind::PermissionCheck: {
        stage.page = StartupGateView::Page::PermissionCheck;
        const auto* check = s.get_if<startup::PermissionCheckStage>();
        // The two enums share their values: the startup model's and the design blocks'.
        stage.screen_recording = static_cast<PermissionStatus>(check->screen_recording);
        stage.accessibility = static_cast<PermissionStatus>(check->accessibility);
        break;
      }
      case startup::StartupStageKind::PreparingAssets: stage.page = StartupGateView::Page::PreparingAssets; break;
      case startup::StartupStageKind::Initializing: stage.page = StartupGateView::Page::Initializing; break;
      case startup::StartupStageKind::InitFailed:
        stage.page = StartupGateView::Page::InitFailed;
        stage.message = s.get_if<startup::InitFailedStage>()->error;
        break;
      case startup::StartupStageKind::Ready: stage.page = StartupGateView::Page::Ready; break;
    }
  }
  stage.stage_name = stage_page_name(stage.page);
  for (QWidget* retained : {static_cast<QWidget*>(source_select_), static_cast<QWidget*>(target_select_)}) {
    retained->hide();
    retained->setParent(window_.get());
  }
  QWidget* next = build_shell(stage);
  if (root_) {
    // The old tree may hold the button whose click caused this render: detach it now, delete it
    // once the event that is being handled has returned.
    window_->layout()->removeWidget(root_);
    root_->hide();
    root_->setParent(nullptr);
    root_->deleteLater();
  }
  root_ = next;
  window_->layout()->addWidget(root_);
}

QWidget* MainWindow::build_shell(const StartupGateView& stage) {
  const bool ready = stage.page == StartupGateView::Page::Ready;
  QFrame* shell = make_box(Axis::Column, 0);
  set_id_and_label(shell, "desktop-vexa-shell", "Quimbral");
  paint(shell, ui_, Paint{.fill = role("sidebar.background"), .text = role(kForeground)});
  add_child(shell, build_titlebar(ready));
  if (ready) {
    QFrame* body = make_box(Axis::Row, 0);
    set_id_and_label(body, "desktop-vexa-shell-body", "Quimbral desktop sections");
    set_fill(body);
    add_child(body, build_sidebar());
    add_child(body, build_content_shell());
    add_child(shell, body);
  } else {
    QFrame* gate = make_box(Axis::Column, 0, Edges::all(24));
    set_fill(gate);
    add_child(gate, build_startup_gate(stage));
    add_child(shell, gate);
  }
  return shell;
}

QWidget* MainWindow::build_titlebar(bool ready) {
  auto* bar = new Titlebar(titlebar_drag_armed_);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(px(78), 0, px(16), 0);
  layout->setSpacing(px(12));
  set_id_and_label(bar, "desktop-vexa-titlebar", "Quimbral titlebar");
  bar->setFixedHeight(px(34));
  if (ready) {
    paint(bar, ui_, Paint{.fill = role("sidebar.background")});
  } else {
    paint(bar, ui_, Paint{.fill = role("title_bar.background"), .border = role("title_bar.border"),
                          .border_sides = BorderSides::None});
    bind_theme(bar, ui_, [this](QWidget& w) {
      w.setStyleSheet(QString("#desktop-vexa-titlebar { background: %1; border-bottom: 1px solid %2; }")
                          .arg(css_color(ui_.theme.color("title_bar.background")),
                               css_color(ui_.theme.color("title_bar.border"))));
    });
  }
  TextBox* title = make_text("Quimbral", TextStyle{.size_px = 14, .weight = 600, .max_lines = 1, .wrap = false}, ui_);
  set_id_and_label(title, "desktop-vexa-title", "Quimbral");
  title->setMinimumWidth(title->sizeHint().width());
  layout->addWidget(title);
  layout->addStretch(1);
  if (ready) {
    // The account button follows the account snapshot; signed out until the account work lands.
    QPushButton* sign_in = text_button("titlebar-sign-in", "Sign in", "Sign in to Quimbral", ui_);
    layout->addWidget(sign_in);
    auto* version = new QPushButton(qstr(kAppVersion));
    set_id_and_label(version, "titlebar-version", "Quimbral version " + std::string(kAppVersion));
    version->setFlat(true);
    version->setCursor(Qt::PointingHandCursor);
    bind_theme(version, ui_, [this](QWidget& w) {
      QFont font = ui_.theme.mono_font();
      font.setPixelSize(px(11));
      w.setFont(font);
      w.setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; padding: 0; }")
                          .arg(css_color(ui_.theme.color("muted.foreground"))));
    });
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(version, &QPushButton::clicked, [this, alive] {
      if (!alive.expired()) record_version_click();
    });
    layout->addWidget(version);
  }
  return bar;
}

QWidget* MainWindow::build_sidebar() {
  QFrame* sidebar = make_box(Axis::Column, 0, Edges{0, 8, 0, 8}, CrossAlign::Center, MainPack::Between);
  set_id_and_label(sidebar, "main-tabs", "Main sections");
  sidebar->setFixedWidth(px(64));
  paint(sidebar, ui_, Paint{.fill = role("sidebar.background")});
  QFrame* list = make_box(Axis::Column, 8, {}, CrossAlign::Center);
  std::weak_ptr<bool> alive = alive_;
  for (std::size_t i = 0; i < kSidebarTabCount; ++i) {
    const MainTabInfo& info = kMainTabs[i];
    QFrame* item = make_box(Axis::Row, 0, {}, CrossAlign::Center);
    set_id_and_label(item, "sidebar-item-" + std::string(info.id), info.name);
    item->setFixedHeight(px(40));
    QFrame* marker = sidebar_active_marker(selected_tab_ == info.tab, ui_);
    marker->setParent(item);
    QToolButton* button = icon_button(info.id, info.icon, info.name, ui_);
    const MainTab tab = info.tab;
    QObject::connect(button, &QToolButton::clicked, [this, alive, tab] {
      if (!alive.expired()) select_tab(tab);
    });
    add_child(item, button);
    add_child(list, item);
  }
  add_child(sidebar, list);
  QFrame* utility = make_box(Axis::Column, 8, {}, CrossAlign::Center);
  set_id_and_label(utility, "sidebar-utility-actions", "Utility actions");
  if (debug_unlocked_) {
    QToolButton* open_debug = icon_button("open-debug-panel-sidebar", AppIcon::Terminal, "Open Debug", ui_);
    QObject::connect(open_debug, &QToolButton::clicked, [this, alive] {
      if (!alive.expired()) open_debug_panel();
    });
    add_child(utility, open_debug);
  }
  QToolButton* feedback = icon_button("send-feedback", AppIcon::Envelope, "Send feedback", ui_);
  add_child(utility, feedback);
  add_child(sidebar, utility);
  return sidebar;
}

QWidget* MainWindow::build_content_shell() {
  const std::string name(tab_info(selected_tab_).name);
  QFrame* content = make_box(Axis::Column, 0, Edges{0, 0, 8, 8});
  set_id_and_label(content, "desktop-vexa-content-shell", name);
  set_fill(content);
  QFrame* card = shell_content_card("desktop-vexa-content-frame", name + " content", ui_);
  set_fill(card);
  if (selected_tab_ == MainTab::Home) {
    QFrame* area = make_box(Axis::Column, 0, Edges::all(24));
    set_id(area, "desktop-vexa-content-scroll");
    set_fill(area);
    set_clips(area);
    add_child(area, build_active_panel());
    if (auto* box = area->layout()) box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    add_child(card, area);
  } else {
    auto* scroll = new QScrollArea();
    set_id(scroll, "desktop-vexa-content-scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card behind it paints the page background.
    scroll->setStyleSheet(
        "QScrollArea#desktop-vexa-content-scroll, #desktop-vexa-content-viewport, #desktop-vexa-page-scroll-content"
        " { background: transparent; }");
    scroll->viewport()->setObjectName("desktop-vexa-content-viewport");
    scroll->viewport()->setAutoFillBackground(false);
    QFrame* column = make_box(Axis::Column, 0, Edges::all(24), CrossAlign::Center);
    set_id(column, "desktop-vexa-page-scroll-content");
    column->setAutoFillBackground(false);
    column->setAttribute(Qt::WA_TranslucentBackground);
    add_child(column, build_active_panel());
    if (auto* box = column->layout()) box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    scroll->setWidget(column);
    set_fill(scroll);
    add_child(card, scroll);
  }
  add_child(content, card);
  return content;
}

QWidget* MainWindow::build_active_panel() {
  MainTab tab = selected_tab_;
  if (tab == MainTab::Debug && !debug_unlocked_) tab = MainTab::Home;
  // Each page comes with its own area's work; until then it shows its designed frame and title.
  switch (tab) {
    case MainTab::Home: return production_page_with_width("home-panel", "Home", "", 900, ui_);
    case MainTab::Lookup: return build_lookup_page();
    case MainTab::History: return production_page_with_width("history-panel", "History", "", 900, ui_);
    case MainTab::Dictionary: return build_dictionary_page();
    case MainTab::Settings: return build_settings_page();
    case MainTab::Debug: return production_page_with_width("debug-panel", "Debug", "", 900, ui_);
  }
  return production_page_with_width("home-panel", "Home", "", 900, ui_);
}

void MainWindow::on_language_select(settings::LookupLanguageSide side, std::optional<std::string> code) {
  if (code) {
    const std::string value = *code;
    (void)stores_.settings->apply(
        [side, value](settings::SettingsState& state) { return state.set_lookup_language(side, value); });
  }
  sync_language_selects();
  notify();
}

void MainWindow::sync_language_selects() {
  const auto& saved = stores_.settings->settings();
  source_select_->select_code(saved.source_language);
  target_select_->select_code(saved.target_language);
}

QWidget* MainWindow::language_select_box(std::string_view id, std::string_view label, const std::string& code,
                                         LanguageSelectWidget* select) {
  QFrame* box = make_box(Axis::Column, 12);
  set_id_and_label(box, id, std::string(label) + ": " + settings::language_display_name(code));
  set_fill(box);
  add_child(box, make_text(label, TextStyle{.size_px = 14, .line_height = 20.0 / 14.0}, ui_));
  select->setFixedHeight(px(32));
  select->setParent(box);
  box->layout()->addWidget(select);
  select->show();
  return box;
}

QWidget* MainWindow::build_lookup_page() {
  const auto& saved = stores_.settings->settings();
  QFrame* page = production_page_with_width("lookup-panel", "Lookup", "Choose languages, AI context, and dictionaries.",
                                            640, ui_);
  set_center_x(page);
  if (auto* layout = page->layout()) layout->setSpacing(0);
  const auto section_label = [this](std::string_view id, std::string_view label) {
    QFrame* block = make_box(Axis::Column, 0, Edges{0, 24, 0, 8});
    set_id_and_label(block, id, label);
    set_rigid(block);
    add_child(block, section_label_text(label, ui_));
    return block;
  };
  add_child(page, section_label("lookup-languages-label", "Languages"));
  QFrame* group = production_group("lookup-language-group", "Lookup languages", ui_);
  set_full_width(group);
  set_max_width(group, 640);
  QFrame* row = make_box(Axis::Row, 16, Edges::all(16));
  set_id_and_label(row, "lookup-language-selectors", "Lookup language pair");
  set_full_width(row);
  add_child(row, language_select_box("lookup-source-language", "I'm reading", saved.source_language, source_select_));
  QFrame* arrow = make_box(Axis::Column, 0, Edges{0, 0, 0, 12});
  set_rigid(arrow);
  add_child(arrow, icon_element(AppIcon::ArrowRight, 16, role(kMutedForeground), ui_));
  add_child(row, arrow);
  add_child(row, language_select_box("lookup-target-language", "Translate to", saved.target_language, target_select_));
  if (auto* layout = qobject_cast<QBoxLayout*>(row->layout())) {
    for (int i = 0; i < layout->count(); ++i) layout->setAlignment(layout->itemAt(i)->widget(), Qt::AlignBottom);
  }
  add_child(group, row);
  add_child(page, group);
  // The result cards group comes with the dictionary card order work.
  add_child(page, section_label("lookup-overlay-cards-label", "Lookup results"));
  return page;
}

void MainWindow::sync_theme_from_settings() {
  auto applied = apply_settings_theme(theme_settings_of(stores_.settings->settings()), window_.get(), ui_);
  if (!applied) {
    qm::log::warn(kTarget, "Theme apply failed", {{"operation", "theme_apply"}, {"error", applied.error().message()}});
  }
}

void MainWindow::choose_theme(ThemeMode mode, const std::string& name) {
  const auto settings_mode = mode == ThemeMode::Light ? settings::ThemeMode::Light : settings::ThemeMode::Dark;
  (void)stores_.settings->apply(
      [settings_mode, name](settings::SettingsState& state) { return state.set_theme(settings_mode, name); });
  // The settings store's notification applies the saved theme to the window.
  notify();
}

void MainWindow::open_theme_picker(ThemeMode mode) {
  const auto& saved = stores_.settings->settings();
  auto delegate = std::make_shared<theme_picker::ThemePickerDelegate>(
      mode, ui_, mode == ThemeMode::Light ? saved.light_theme : saved.dark_theme);
  auto* dialog = new QDialog(window_.get());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const std::string title = mode == ThemeMode::Light ? "Light theme" : "Dark theme";
  dialog->setWindowTitle(qstr(title));
  set_id_and_label(dialog, std::string("theme-picker-") + std::string(theme_mode_name(mode)), title);
  auto* layout = new QVBoxLayout(dialog);
  auto* search = new QLineEdit(dialog);
  search->setPlaceholderText("Search themes...");
  layout->addWidget(search);
  auto* list = new QWidget(dialog);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list);
  std::weak_ptr<bool> alive = alive_;
  auto fill = std::make_shared<std::function<void()>>();
  *fill = [this, alive, delegate, rows, dialog, mode] {
    while (QLayoutItem* item = rows->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (delegate->filtered_names().empty()) rows->addWidget(delegate->render_empty(ui_));
    for (std::size_t row = 0; row < delegate->filtered_names().size(); ++row) {
      QWidget* item = delegate->render_item(row, ui_);
      const std::string name = *delegate->name_at(row);
      if (auto* button = qobject_cast<QPushButton*>(item)) {
        QObject::connect(button, &QPushButton::clicked, dialog, [this, alive, dialog, mode, name] {
          if (!alive.expired()) choose_theme(mode, name);
          dialog->accept();
        });
      }
      rows->addWidget(item);
    }
  };
  QObject::connect(search, &QLineEdit::textChanged, dialog, [delegate, fill](const QString& query) {
    delegate->match_query(query.toStdString());
    (*fill)();
  });
  (*fill)();
  dialog->show();
}

QWidget* MainWindow::build_dictionary_page() {
  const auto& store = *stores_.dictionary;
  const auto runtime = store.dictionary_runtime();
  QFrame* page =
      production_page_with_width("dictionary-panel", "Dictionary", "Manage dictionaries for offline lookup.", 900, ui_);
  QFrame* section = production_section("dictionary-library-section", "Installed dictionaries", ui_);
  if (store.state().library_error()) {
    add_child(section, warning_notice("dictionary-library-issue",
                                      icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_),
                                      *store.state().library_error(), ui_));
  }
  QFrame* group = production_group("dictionary-library-group", "Installed dictionaries", ui_);
  std::weak_ptr<bool> alive = alive_;
  const bool busy = store.state().catalog_refreshing() || store.state().active_remove().has_value();
  for (std::size_t i = 0; i < runtime->installed_packs.size(); ++i) {
    const auto& record = runtime->installed_packs[i].record;
    const std::string slug = element_id_slug(record.id);
    QPushButton* remove = text_button("dictionary-remove-" + slug, "Remove", "Remove " + record.title, ui_);
    remove->setEnabled(!busy);
    const std::string id = record.id;
    const std::string title = record.title;
    QObject::connect(remove, &QPushButton::clicked, [this, alive, id, title] {
      if (!alive.expired()) stores_.dictionary->remove_pack(id, title);
    });
    add_child(group, settings_like_row("dictionary-pack-" + slug, record.title,
                                       record.source_language + " -> " + record.target_language, i > 0, remove, ui_));
  }
  if (runtime->installed_packs.empty()) add_child(group, picker_empty_text("No dictionaries installed", ui_));
  add_child(section, group);
  QPushButton* refresh = text_button("dictionary-refresh-catalog",
                                     store.state().catalog_refreshing() ? "Refreshing catalog..." : "Refresh catalog",
                                     "Refresh dictionary catalog", ui_);
  refresh->setEnabled(!busy);
  QObject::connect(refresh, &QPushButton::clicked, [this, alive] {
    if (!alive.expired()) stores_.dictionary->start_catalog_refresh("Refreshing dictionary catalog.");
  });
  add_child(section, refresh);
  add_child(page, section);
  return page;
}

QWidget* MainWindow::build_settings_page() {
  const auto& saved = stores_.settings->settings();
  QFrame* page = production_page_with_width("settings-panel", "Settings", "", 900, ui_);
  QFrame* section = production_section("settings-appearance-section", "Appearance", ui_);
  QFrame* group = production_group("settings-theme-group", "Themes", ui_);
  std::weak_ptr<bool> alive = alive_;
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const bool light = mode == ThemeMode::Light;
    const std::string& current = light ? saved.light_theme : saved.dark_theme;
    QPushButton* open = text_button(light ? "settings-light-theme" : "settings-dark-theme", current,
                                    std::string(light ? "Light theme: " : "Dark theme: ") + current, ui_);
    QObject::connect(open, &QPushButton::clicked, [this, alive, mode] {
      if (!alive.expired()) open_theme_picker(mode);
    });
    add_child(group, settings_like_row(light ? "settings-light-theme-row" : "settings-dark-theme-row",
                                       light ? "Light theme" : "Dark theme",
                                       light ? "Used while the desktop is light." : "Used while the desktop is dark.",
                                       !light, open, ui_));
  }
  add_child(section, group);
  add_child(page, section);
  return page;
}

QWidget* MainWindow::build_startup_gate(const StartupGateView& stage) {
  switch (stage.page) {
    case StartupGateView::Page::PermissionCheck: {
      QFrame* page = production_page_with_width(
          "startup-permission-check", "Almost there",
          "Two permissions enable word lookup without background recording or tracking.", 900, ui_);
      QFrame* section = production_section("startup-permission-section", "Permissions", ui_);
      QFrame* group = production_group("startup-permission-group", "Startup permissions", ui_);
      std::weak_ptr<bool> alive = alive_;
      QPushButton* grant_screen = text_button("request-startup-screen-recording", "Grant", "Grant", ui_);
      grant_screen->setIcon(QIcon(render_icon(AppIcon::Camera, ui_.theme.color("foreground"), px(14))));
      grant_screen->setEnabled(stage.screen_recording == PermissionStatus::NotGranted);
      QObject::connect(grant_screen, &QPushButton::clicked, [this, alive] {
        if (!alive.expired() && on_request_screen_recording) on_request_screen_recording();
      });
      QPushButton* grant_accessibility = text_button("request-startup-accessibility", "Grant", "Grant", ui_);
      grant_accessibility->setIcon(QIcon(render_icon(AppIcon::ShieldCheck, ui_.theme.color("foreground"), px(14))));
      grant_accessibility->setEnabled(stage.accessibility == PermissionStatus::NotGranted);
      QObject::connect(grant_accessibility, &QPushButton::clicked, [this, alive] {
        if (!alive.expired() && on_request_accessibility) on_request_accessibility();
      });
      add_child(group, permission_gate_row("startup-screen-recording", "Screen Recording",
                                           "Reads text near your cursor for translations.", stage.screen_recording,
                                           false, grant_screen, ui_));
      add_child(group, permission_gate_row("startup-accessibility", "Accessibility",
                                           "Captures the lookup hotkey and closes overlay windows reliably.",
                                           stage.accessibility, true, grant_accessibility, ui_));
      add_child(group, startup_next_step_row("startup-permission", "Next step",
                                             "Quimbral continues automatically after both permissions are granted.", ui_));
      add_child(section, group);
      add_child(page, section);
      return page;
    }
    case StartupGateView::Page::Initializing: {
      QFrame* panel_frame =
          panel("startup-initializing", "Starting Quimbral", "Initializing capture, hotkey, and lookup services.", ui_);
      add_child(panel_frame, info_row_with_id("info-row", "Stage", "Initializing", ui_));
      add_child(panel_frame, info_row_with_id("info-row", "Permissions", "Granted", ui_));
      return panel_frame;
    }
    case StartupGateView::Page::PreparingAssets: {
      QFrame* panel_frame = panel("startup-preparing-assets", "Preparing Quimbral", stage.message, ui_);
      add_child(panel_frame, info_row_with_id("info-row", "Stage", "PreparingAssets", ui_));
      return panel_frame;
    }
    case StartupGateView::Page::InitFailed: {
      QFrame* panel_frame = panel("startup-init-failed", "Quimbral could not start", stage.message, ui_);
      add_child(panel_frame, info_row_with_id("info-row", "Stage", "InitFailed", ui_));
      add_child(panel_frame, info_row_with_id("info-row", "Error", stage.message, ui_));
      if (stage.message.find("Settings could not be loaded") != std::string::npos) {
        add_child(panel_frame,
                  info_row_with_id("info-row", "Recovery",
                                   "Remove or regenerate " + stores_.settings->path().string() +
                                       ", then restart Quimbral",
                                   ui_));
      }
      add_child(panel_frame, info_row_with_id("info-row", "Diagnostics copy",
                                              startup_copy_status_.value_or("Not copied yet."), ui_));
      QFrame* actions = make_box(Axis::Row, 8, {}, CrossAlign::Center);
      set_id_and_label(actions, "startup-fatal-actions", "Startup failure actions");
      QPushButton* copy = text_button("copy-startup-diagnostics", "Copy diagnostics", "Copy diagnostics", ui_);
      copy->setIcon(QIcon(render_icon(AppIcon::Copy, ui_.theme.color("foreground"), px(14))));
      std::weak_ptr<bool> alive = alive_;
      QObject::connect(copy, &QPushButton::clicked, [this, alive] {
        if (!alive.expired()) copy_startup_diagnostics();
      });
      add_child(actions, copy);
      add_child(panel_frame, actions);
      return panel_frame;
    }
    case StartupGateView::Page::Ready: return new QWidget();
  }
  return new QWidget();
}

}  // namespace qm::ui
