/*
 * Draws the start-up content for the stage in a startup snapshot: the permission check,
 * initializing, asset preparation or a failed start. The follower hands snapshots to refresh(),
 * which retires the old content and puts in the widget tree that build() returns. Only the
 * diagnostics copy status is updated in place: copy_diagnostics() writes it into two widgets
 * remembered from the failure page. Those pointers belong to the content now shown, so refresh()
 * clears them before each build. The other buttons only send a command; what follows from it shows
 * when a new snapshot arrives.
 */
#include "ui/startup_page/startup_page.h"

#include <algorithm>

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/design/painted.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using startup::StartupStageKind;

namespace {

constexpr std::string_view kNotCopied = "Not copied yet.";

// The startup model's statuses and the design blocks' share their values.
PermissionStatus block_status(startup::PermissionStatus status) { return static_cast<PermissionStatus>(status); }


// The one task row of the preparing page, as the stage record says.
struct StartupTaskView {
  // Shown under the bar until the task is ready; ready_label takes its place then.
  std::string detail;
  std::string ready_label = "Dictionaries ready";
  // False means that no percentage is known, and the row then draws a fixed part of the bar
  // instead of `progress`.
  bool has_progress = false;
  float progress = 0;
  std::string_view label = "Starter dictionaries";
  bool ready = false;
};

// The text comes from the most exact source at hand: the pack being worked on, then the general
// detail, then a fixed sentence. Readiness is read apart from these, so a ready task may still
// carry a detail, which the row does not show.
StartupTaskView starter_dictionaries_task(const startup::StartupAssetsProgress& assets) {
  StartupTaskView task;
  task.ready = assets.dictionaries_ready;
  if (const auto& pack = assets.dictionary_progress) {
    task.detail = startup::dictionary_progress_text(pack->phase, pack->title, pack->percent, pack->pack_index,
                                                    pack->pack_count, pack->bytes_done, pack->bytes_total);
    task.has_progress = true;
    // Keeps the bar between 3% and full: 0 percent gives 0.03, so a started pack is visible, 50
    // gives 0.5, and 140 is cut to 100 and gives 1.0. The integer limit comes first, so the
    // division cannot go above 1.
    task.progress = std::max(static_cast<float>(std::min<int>(pack->percent, 100)) / 100.0f, 0.03f);
  } else if (assets.detail) {
    task.detail = *assets.detail;
  } else {
    task.detail = "Checking starter dictionary packs";
  }
  return task;
}

QWidget* render_startup_task_row(const StartupTaskView& task, UiContext& ui) {
  // Ready wins over any progress and fills the bar. A task that is neither ready nor measured gets
  // 0.35, a bar that stands still and does not stand for an amount done.
  const float fraction = task.ready ? 1.0f : task.has_progress ? task.progress : 0.35f;
  const std::string_view status = task.ready ? "Ready" : "Checking...";
  const std::string& text = task.ready ? task.ready_label : task.detail;
  const std::string slug = info_row_slug(task.label);
  QFrame* row = make_box(Axis::Column, 8);
  // The label puts name, state and text into one sentence, since the row shows them as separate
  // text boxes.
  set_id_and_label(row, "startup-task-" + slug,
                   std::string(task.label) + ": " + (task.ready ? "Ready" : "Checking") + ". " + text);
  row->setMinimumHeight(58);
  set_full_width(row);
  QFrame* header = make_box(Axis::Row, 20, {}, CrossAlign::Center, MainPack::Between);
  set_full_width(header);
  // The name gives way in a narrow row: it fills the space and ends in an ellipsis, while the
  // status beside it is rigid and keeps its width.
  add_child(header, make_text(task.label, {.size_px = 12, .weight = 500, .max_lines = 1, .ellipsis = true,
                                           .wrap = false, .fill = true},
                              ui));
  add_child(header, make_text(status, {.size_px = 12, .color = role(kMutedForeground), .max_lines = 1, .wrap = false,
                                       .rigid = true},
                              ui));
  add_child(row, header);
  QFrame* progress = make_box(Axis::Column, 0);
  set_id_and_label(progress, "startup-task-progress-" + slug, std::string(task.label) + " progress");
  set_full_width(progress);
  add_child(progress, progress_bar(fraction, ui));
  add_child(row, progress);
  add_child(row, make_text(text, {.size_px = 12, .color = role(kMutedForeground), .max_lines = 2}, ui));
  return row;
}

// An empty widget set to fill. The preparing page puts one above its content and a filling footer
// below, so the spare height is shared and the content sits between them.
QWidget* grow_spacer() {
  auto* spacer = new QWidget();
  set_fill(spacer);
  return spacer;
}

}  // namespace

QWidget* render_startup_preparing_assets_page(const startup::StartupAssetsProgress& assets, UiContext& ui) {
  QFrame* page = make_box(Axis::Column, 0, Edges::all(32), CrossAlign::Center);
  set_id_and_label(page, "startup-preparing-assets", "Preparing Quimbral");
  paint(page, ui, {.fill = role(kBackground)});
  add_child(page, grow_spacer());

  // Its children span its width and centre their own content.
  QFrame* content = make_box(Axis::Column, 32);
  set_id_and_label(content, "startup-preparing-assets-content",
                   "Preparing Quimbral: Checking local dictionary packs before the app becomes interactive.");
  set_full_width(content);
  set_max_width(content, 560);
  // The fixed vertical policy keeps the content at its own height and leaves the rest of the page
  // to the spacer and the footer. Sideways it still expands, up to the maximum of 560.
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  add_child(content, make_text("Quimbral", {.size_px = 32, .weight = 600, .line_height = 1.1,
                                            .alignment = Qt::AlignCenter},
                               ui));
  QFrame* title = make_box(Axis::Row, 8, {}, CrossAlign::Center, MainPack::Center);
  add_child(title, new Spinner(role(kMutedForeground), {.size_px = 16, .pen_px = 2, .inset_px = 2, .interval_ms = 50}, ui));
  add_child(title, make_text("Preparing Quimbral",
                             {.size_px = 15, .color = role(kMutedForeground), .wrap = false, .rigid = true}, ui));
  add_child(content, title);
  QFrame* tasks = make_box(Axis::Column, 16);
  set_id_and_label(tasks, "startup-preparing-assets-tasks", "Startup asset tasks");
  // The box is higher than its one row needs: a row at its minimum of 58 leaves 74 of the 132
  // free. The top alignment below keeps that space under the row.
  tasks->setMinimumHeight(132);
  set_full_width(tasks);
  tasks->layout()->setAlignment(Qt::AlignTop);
  add_child(tasks, render_startup_task_row(starter_dictionaries_task(assets), ui));
  add_child(content, tasks);
  // Centred in the page; an expanding box takes its cell's width up to its maximum.
  add_child(page, content);

  QFrame* footer = make_box(Axis::Column, 0, {}, CrossAlign::Center);
  set_fill(footer);
  footer->layout()->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
  add_child(footer, make_text("v" + std::string(kStartupVersion), {.size_px = 11, .color = role(kMutedForeground)}, ui));
  add_child(page, footer);
  return page;
}

// The title also forms the widget's id, so two blocks on one page need different titles. A warning
// changes the fill and the border, and gives the body the full text colour instead of the muted
// one.
QFrame* render_startup_message_block(std::string_view title, std::string_view body, bool warning, UiContext& ui) {
  QFrame* block = control_frame(ui);
  set_id_and_label(block, "startup-message-" + info_row_slug(title), std::string(title) + ": " + std::string(body));
  set_full_width(block);
  block->layout()->setSpacing(8);
  block->layout()->setContentsMargins(16, 12, 16, 12);
  block->setProperty("qm_warning", warning);
  if (warning) {
    paint(block, ui, {.fill = role(kWarning, 0.08), .border = role(kWarning, 0.55), .radius = 6});
  } else {
    paint(block, ui, {.fill = role(kMuted, 0.45), .border = role(kBorder), .radius = 6});
  }
  add_child(block, make_text(title, {.size_px = 12, .weight = 600, .color = role(kMutedForeground)}, ui));
  add_child(block, make_text(body, {.line_height = 1.35, .color = role(warning ? kForeground : kMutedForeground)}, ui));
  return block;
}

std::string wayland_screen_notice() {
  // The section's name comes from kReadmeLimitsSection, so the notice follows that constant when
  // the heading is renamed.
  return "This is a Wayland session, and the screen cannot be read in a Wayland session. Log in to an X11 "
         "session to use Quimbral: choose one at the login screen, for example \"GNOME on Xorg\". The README's "
         "section \"" +
         std::string(kReadmeLimitsSection) + "\" says more.";
}

// Builds the page from `view` alone and keeps no state. Both callbacks are moved into their
// buttons' connections and live as long as those do, so whatever they capture must outlive the
// buttons.
QWidget* render_startup_init_failed_page(const StartupFailureView& view, std::function<void()> copy_diagnostics,
                                         std::function<void()> retry, UiContext& ui) {
  QFrame* page = panel("startup-init-failed", "Startup failed",
                       "Quimbral cannot continue until the startup error is resolved.", ui);
  add_child(page, info_row_with_id("info-row", "Stage", view.stage, ui));
  add_child(page, render_startup_message_block("Error", view.error, true, ui));
  if (view.recovery) add_child(page, render_startup_message_block("Recovery", *view.recovery, false, ui));
  // No copy status means that no copy was tried yet, and kNotCopied stands in for it. The row's
  // title also decides the ids by which build() finds this row again, so the two must change
  // together.
  add_child(page, info_row_with_id("info-row", "Diagnostics copy", view.copy_status.value_or(std::string(kNotCopied)), ui));
  QFrame* actions = make_box(Axis::Row, 8, {}, CrossAlign::Center);
  set_id_and_label(actions, "startup-fatal-actions", "Startup failure actions");
  QPushButton* copy = text_button("copy-startup-diagnostics", "Copy diagnostics", "Copy diagnostics", ui);
  set_button_icon(copy, AppIcon::Copy, ui);
  QObject::connect(copy, &QPushButton::clicked, copy, std::move(copy_diagnostics));
  add_child(actions, copy);
  // The button needs both the offer and a callback: an empty function would throw when the click
  // called it.
  if (view.retry_offered && retry) {
    QPushButton* again = text_button("retry-startup", "Retry", "Retry", ui);
    set_button_icon(again, AppIcon::ArrowClockwise, ui);
    QObject::connect(again, &QPushButton::clicked, again, std::move(retry));
    add_child(actions, again);
  }
  add_child(page, actions);
  return page;
}

StartupPage::StartupPage(UiContext& ui, StartupPageSource& source, startup::StartupCommands& permissions,
                         debug::DiagnosticsCommands& diagnostics)
    : ui_(ui), permissions_(permissions), diagnostics_(diagnostics) {
  QFrame* root = make_box(Axis::Column, 0, Edges::all(24));
  set_id(root, "desktop-vexa-startup-gate");
  set_fill(root);
  // root_ must be set before the follower is made, because the follower is given *root_.
  root_ = root;
  follower_ = std::make_unique<SourceFollower<startup::StartupSnapshot>>(
      source, *root_, [this](const startup::StartupSnapshot& snapshot) {
        // From Ready on the page is not shown: it keeps the last stage it drew.
        if (snapshot.stage == StartupStageKind::Ready && shown_) return;
        // A source already at Ready before anything was drawn gets here too, and build() then
        // returns an empty widget.
        refresh(snapshot);
      });
}

StartupPage::~StartupPage() = default;

void StartupPage::refresh() { follower_->refresh(); }

// An equal snapshot keeps the widgets. Any difference, even one percent of progress, rebuilds the
// whole content, so state that must survive belongs in the page and not in its widgets, as
// copy_status_ does.
void StartupPage::refresh(const startup::StartupSnapshot& snapshot) {
  if (shown_ == snapshot) return;
  shown_ = snapshot;
  if (content_) {
    // The old panel may hold the button whose click led here: detach it now, delete it once
    // the event being handled has returned.
    retire(content_);
  }
  // Both point into the content just retired. build() sets them again for InitFailed only; on the
  // other stages they stay null, and copy_diagnostics() then skips the widgets.
  copy_status_text_ = nullptr;
  copy_status_row_ = nullptr;
  // The loop below empties the column, so that the stretch added for a panel does not pile up with
  // each refresh. Deleting a layout item does not delete a widget it holds.
  auto* column = qobject_cast<QBoxLayout*>(root_->layout());
  while (QLayoutItem* spacer = column->takeAt(0)) delete spacer;
  content_ = build(snapshot);
  // The preparing page paints its own background and has its own padding of 32, so it must reach
  // the edges of the root. The other stages get a margin of 24.
  const bool fills = snapshot.stage == StartupStageKind::PreparingAssets;
  column->setContentsMargins(fills ? QMargins() : QMargins(24, 24, 24, 24));
  if (fills) set_fill(content_);
  add_child(root_, content_);
  // A panel keeps its own height; the space under it stays empty.
  if (!fills) column->addStretch(1);
}

// Writes into the shown row directly, because the snapshot has not changed and refresh() would
// return at once. The result is also kept in copy_status_, so a later build of the failure page
// starts with it.
void StartupPage::copy_diagnostics() {
  copy_status_ = diagnostics_.copy_startup_diagnostics();
  // The label is set as well as the text, or a screen reader would go on reading the old status
  // from the row.
  if (copy_status_row_) set_id_and_label(copy_status_row_, "info-row-diagnostics-copy", "Diagnostics copy: " + *copy_status_);
  if (copy_status_text_) {
    copy_status_text_->setText(qstr(*copy_status_));
    copy_status_text_->setAccessibleName(qstr(*copy_status_));
  }
}

// Makes a new tree on each call and returns it without a parent; refresh() puts it into the root.
QWidget* StartupPage::build(const startup::StartupSnapshot& snapshot) {
  switch (snapshot.stage) {
    case StartupStageKind::PermissionCheck: {
      // In a Wayland session a refused screen grab is XWayland's rule: nothing here can grant it.
      const bool wayland_refused = snapshot.session == platform::DisplaySession::Wayland &&
                                   snapshot.screen_recording == startup::PermissionStatus::NotGranted;
      // True only while outside clicks are unavailable and the user has not yet agreed to go on
      // without them; either flag removes the notice and its button.
      const bool record_missing = !snapshot.outside_clicks && !snapshot.outside_clicks_waived;
      // "Almost there" would promise what a Wayland session cannot give.
      QFrame* page = production_page_with_width(
          "startup-permission-check", wayland_refused ? "Quimbral needs an X11 session" : "Almost there",
          wayland_refused ? "The screen cannot be read in this Wayland session."
                          : "Two permissions enable word lookup without background recording or tracking.",
          900, ui_);
      QFrame* section = production_section("startup-permission-section", "Permissions", ui_);
      QFrame* group = production_group("startup-permission-group", "Startup permissions", ui_);
      QPushButton* grant_screen = nullptr;
      if (!wayland_refused) {
        grant_screen = text_button("request-startup-screen-recording", "Grant", "Grant", ui_);
        set_button_icon(grant_screen, AppIcon::Camera, ui_);
        // Only NotGranted enables the button, so a permission already granted cannot be asked for
        // again.
        grant_screen->setEnabled(snapshot.screen_recording == startup::PermissionStatus::NotGranted);
        // The button is also the connection's context, so the handler goes away with it when a new
        // snapshot replaces the page.
        QObject::connect(grant_screen, &QPushButton::clicked, grant_screen,
                         [this] { permissions_.request_screen_recording(); });
      }
      QPushButton* grant_accessibility = text_button("request-startup-accessibility", "Grant", "Grant", ui_);
      set_button_icon(grant_accessibility, AppIcon::ShieldCheck, ui_);
      grant_accessibility->setEnabled(snapshot.accessibility == startup::PermissionStatus::NotGranted);
      QObject::connect(grant_accessibility, &QPushButton::clicked, grant_accessibility,
                       [this] { permissions_.request_accessibility(); });
      add_child(group, permission_gate_row("startup-screen-recording", "Screen Recording",
                                           "Reads text near your cursor for translations.",
                                           block_status(snapshot.screen_recording), false, grant_screen, ui_));
      if (wayland_refused) {
        add_child(group, warning_notice("startup-wayland-session",
                                        icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_),
                                        wayland_screen_notice(), ui_));
      }
      add_child(group, permission_gate_row("startup-accessibility", "Accessibility",
                                           "Captures the lookup hotkey and closes overlay windows reliably.",
                                           block_status(snapshot.accessibility), true, grant_accessibility, ui_));
      if (!snapshot.accessibility_hint.empty()) {
        // What stands in the way, so the user knows what to change; the row's own text only
        // says what the permission is for.
        add_child(group, warning_notice("startup-accessibility-hint",
                                        icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_),
                                        snapshot.accessibility_hint, ui_));
      }
      if (record_missing) {
        add_child(group, warning_notice("startup-outside-clicks",
                                        icon_element(AppIcon::WarningCircle, 16, role(kWarning), ui_),
                                        "This X server lacks the RECORD extension, so Quimbral cannot tell when you "
                                        "click or scroll outside its overlay. You can go on without it: the overlay "
                                        "then closes with Escape, its \u00d7 button or the next lookup hotkey.",
                                        ui_));
        // In line with the notice above it: its margins are 16 on the sides and below.
        QFrame* actions = make_box(Axis::Row, 8, Edges{16, 0, 16, 16}, CrossAlign::Center, MainPack::End);
        set_id_and_label(actions, "startup-outside-clicks-actions", "Outside clicks");
        set_full_width(actions);
        QPushButton* go_on = text_button("startup-continue-without-outside-clicks", "Continue without outside clicks",
                                         "Continue without outside clicks", ui_);
        QObject::connect(go_on, &QPushButton::clicked, go_on, [this] { permissions_.continue_without_outside_clicks(); });
        add_child(actions, go_on);
        add_child(group, actions);
      }
      const bool granted = snapshot.screen_recording == startup::PermissionStatus::Granted &&
                           snapshot.accessibility == startup::PermissionStatus::Granted;
      // The order matters. A Wayland refusal comes first, since no choice on this page helps
      // there. The outside clicks are named only when they are the last thing left: with
      // Accessibility still missing, the text speaks of the permissions even if the RECORD notice
      // shows.
      const std::string_view next_step =
          wayland_refused ? "Quimbral cannot go on in this session."
          : granted && record_missing
              ? "Quimbral continues once you choose to go on without outside clicks."
              : "Quimbral continues automatically after both permissions are granted.";
      add_child(group, startup_next_step_row("startup-permission", "Next step", next_step, ui_));
      add_child(section, group);
      add_child(page, section);
      return page;
    }
    case StartupStageKind::Initializing: {
      QFrame* panel_frame =
          panel("startup-initializing", "Starting Quimbral", "Initializing capture, hotkey, and lookup services.", ui_);
      add_child(panel_frame, info_row_with_id("info-row", "Stage", "Initializing", ui_));
      // Fixed text: this stage reads nothing from the snapshot but the stage itself.
      add_child(panel_frame, info_row_with_id("info-row", "Permissions", "Granted", ui_));
      return panel_frame;
    }
    case StartupStageKind::PreparingAssets: return render_startup_preparing_assets_page(snapshot.assets, ui_);
    case StartupStageKind::InitFailed: {
      // The cause is recognised by the message's wording, so this text must match the one the
      // settings loader's error carries. If they drift apart, the advice falls back to the retry
      // text or to none.
      const bool settings_failed = snapshot.message.find("Settings could not be loaded") != std::string::npos;
      std::optional<std::string> recovery;
      // The settings advice goes before the retry advice. It does not take the button away: Retry
      // still depends on retry_offered alone. With neither case, `recovery` stays empty and the
      // page has no such block.
      if (settings_failed) {
        recovery = "Remove or regenerate " + snapshot.settings_path + ", then restart Quimbral";
      } else if (snapshot.retry_offered) {
        recovery = "Mend what the error names (install the missing package, free the folder or the disk), then "
                   "press Retry: Quimbral need not be restarted.";
      }
      StartupFailureView view{
          .copy_status = copy_status_,
          .error = snapshot.message,
          .recovery = std::move(recovery),
          .stage = snapshot.failed_step ? std::string(startup::startup_step_label(*snapshot.failed_step))
                                        : std::string("Starting"),
          .retry_offered = snapshot.retry_offered,
      };
      QWidget* page = render_startup_init_failed_page(
          view, [this] { copy_diagnostics(); }, [this] { permissions_.retry_startup(); }, ui_);
      // Looked up after the page is built, because the render function returns only the page. The
      // ids must match those of the "Diagnostics copy" row; if a lookup finds nothing,
      // copy_diagnostics() skips that widget.
      copy_status_row_ = page->findChild<QWidget*>("info-row-diagnostics-copy");
      copy_status_text_ = find_text_box(page, "info-row-diagnostics-copy-value");
      return page;
    }
    case StartupStageKind::Ready: break;
  }
  // Ready has nothing to draw, yet refresh() needs a widget to put into the column, so it gets an
  // empty one.
  return new QWidget();
}

}  // namespace qm::ui
