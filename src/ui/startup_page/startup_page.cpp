#include "ui/startup_page/startup_page.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/design/rows.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using startup::StartupStageKind;

namespace {

constexpr std::string_view kNotCopied = "Not copied yet.";

// The startup model's statuses and the design blocks' share their values.
PermissionStatus block_status(startup::PermissionStatus status) { return static_cast<PermissionStatus>(status); }

}  // namespace

StartupPage::StartupPage(UiContext& ui, StartupPageActions& actions) : ui_(ui), actions_(actions) {
  QFrame* root = make_box(Axis::Column, 0, Edges::all(24));
  set_id(root, "desktop-vexa-startup-gate");
  set_fill(root);
  root_ = root;
}

void StartupPage::refresh(const startup::StartupSnapshot& snapshot) {
  if (shown_ == snapshot) return;
  shown_ = snapshot;
  if (content_) {
    // The old panel may hold the button whose click led here: detach it now, delete it once
    // the event being handled has returned.
    root_->layout()->removeWidget(content_);
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  copy_status_text_ = nullptr;
  copy_status_row_ = nullptr;
  auto* column = qobject_cast<QBoxLayout*>(root_->layout());
  while (QLayoutItem* spacer = column->takeAt(0)) delete spacer;
  content_ = build(snapshot);
  add_child(root_, content_);
  // The panel keeps its own height; the space under it stays empty.
  column->addStretch(1);
}

void StartupPage::copy_diagnostics() {
  copy_status_ = actions_.copy_startup_diagnostics();
  if (copy_status_row_) set_id_and_label(copy_status_row_, "info-row-diagnostics-copy", "Diagnostics copy: " + *copy_status_);
  if (copy_status_text_) {
    copy_status_text_->setText(qstr(*copy_status_));
    copy_status_text_->setAccessibleName(qstr(*copy_status_));
  }
}

QWidget* StartupPage::build(const startup::StartupSnapshot& snapshot) {
  switch (snapshot.stage) {
    case StartupStageKind::PermissionCheck: {
      QFrame* page = production_page_with_width(
          "startup-permission-check", "Almost there",
          "Two permissions enable word lookup without background recording or tracking.", 900, ui_);
      QFrame* section = production_section("startup-permission-section", "Permissions", ui_);
      QFrame* group = production_group("startup-permission-group", "Startup permissions", ui_);
      QPushButton* grant_screen = text_button("request-startup-screen-recording", "Grant", "Grant", ui_);
      set_button_icon(grant_screen, AppIcon::Camera, ui_);
      grant_screen->setEnabled(snapshot.screen_recording == startup::PermissionStatus::NotGranted);
      QObject::connect(grant_screen, &QPushButton::clicked, grant_screen, [this] { actions_.request_screen_recording(); });
      QPushButton* grant_accessibility = text_button("request-startup-accessibility", "Grant", "Grant", ui_);
      set_button_icon(grant_accessibility, AppIcon::ShieldCheck, ui_);
      grant_accessibility->setEnabled(snapshot.accessibility == startup::PermissionStatus::NotGranted);
      QObject::connect(grant_accessibility, &QPushButton::clicked, grant_accessibility,
                       [this] { actions_.request_accessibility(); });
      add_child(group, permission_gate_row("startup-screen-recording", "Screen Recording",
                                           "Reads text near your cursor for translations.",
                                           block_status(snapshot.screen_recording), false, grant_screen, ui_));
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
      add_child(group, startup_next_step_row("startup-permission", "Next step",
                                             "Quimbral continues automatically after both permissions are granted.", ui_));
      add_child(section, group);
      add_child(page, section);
      return page;
    }
    case StartupStageKind::Initializing: {
      QFrame* panel_frame =
          panel("startup-initializing", "Starting Quimbral", "Initializing capture, hotkey, and lookup services.", ui_);
      add_child(panel_frame, info_row_with_id("info-row", "Stage", "Initializing", ui_));
      add_child(panel_frame, info_row_with_id("info-row", "Permissions", "Granted", ui_));
      return panel_frame;
    }
    case StartupStageKind::PreparingAssets: {
      QFrame* panel_frame = panel("startup-preparing-assets", "Preparing Quimbral", snapshot.message, ui_);
      add_child(panel_frame, info_row_with_id("info-row", "Stage", "PreparingAssets", ui_));
      return panel_frame;
    }
    case StartupStageKind::InitFailed: {
      QFrame* panel_frame = panel("startup-init-failed", "Quimbral could not start", snapshot.message, ui_);
      add_child(panel_frame, info_row_with_id("info-row", "Stage", "InitFailed", ui_));
      // The error is the one thing the user came for: all of it, however many lines.
      add_child(panel_frame, info_row_with_id("info-row", "Error", snapshot.message, ui_, 0));
      if (snapshot.message.find("Settings could not be loaded") != std::string::npos) {
        add_child(panel_frame, info_row_with_id("info-row", "Recovery",
                                                "Remove or regenerate " + snapshot.settings_path +
                                                    ", then restart Quimbral",
                                                ui_, 0));
      }
      copy_status_row_ = info_row_with_id("info-row", "Diagnostics copy", copy_status_.value_or(std::string(kNotCopied)), ui_);
      copy_status_text_ = copy_status_row_->findChild<TextBox*>("info-row-diagnostics-copy-value");
      add_child(panel_frame, copy_status_row_);
      QFrame* actions = make_box(Axis::Row, 8, {}, CrossAlign::Center);
      set_id_and_label(actions, "startup-fatal-actions", "Startup failure actions");
      QPushButton* copy = text_button("copy-startup-diagnostics", "Copy diagnostics", "Copy diagnostics", ui_);
      set_button_icon(copy, AppIcon::Copy, ui_);
      QObject::connect(copy, &QPushButton::clicked, copy, [this] { copy_diagnostics(); });
      add_child(actions, copy);
      add_child(panel_frame, actions);
      return panel_frame;
    }
    case StartupStageKind::Ready: break;
  }
  return new QWidget();
}

}  // namespace qm::ui
