// The startup gate's pages over snapshot values: the permission check with its Grant buttons,
// the preparing-assets page per stage record, and the init-failed page with its copy action.
#include <gtest/gtest.h>

#include "page_test_support.h"
#include "scripted_source.h"
#include "ui/design/controls.h"
#include "ui/design/primitives.h"
#include "ui/startup_page/startup_page.h"

using namespace qm;
using namespace qm::ui;
using namespace qm::ui::testing;

namespace {

// Stands in for both command interfaces the page calls. The request, waiver and retry overrides
// just bump a counter, so a click changes no snapshot: a test that wants the page to react must
// edit its own snapshot and call show() again.
struct RecordingStartupActions final : startup::StartupCommands, debug::DiagnosticsCommands {
  ScriptedSource<startup::StartupSnapshot> source;  // the tests draw the page themselves
  int screen_requests = 0;
  int accessibility_requests = 0;
  // The text handed back by copy_startup_diagnostics(); the page is expected to show it word for
  // word as its copy status.
  std::string copy_line = "Copied startup diagnostics.";
  void request_screen_recording() override { ++screen_requests; }
  void request_accessibility() override { ++accessibility_requests; }
  int outside_click_waivers = 0;
  int retries = 0;
  void continue_without_outside_clicks() override { ++outside_click_waivers; }
  void retry_startup() override { ++retries; }
  std::string copy_startup_diagnostics() override { return copy_line; }
  void copy_debug_diagnostics() override {}
  void copy_readiness_summary() override {}
};

// Member order matters here. C++ builds members from top to bottom and destroys them in reverse,
// and page is built from *ui and actions while host is built from page's widget, so each must stay
// below what it uses.
struct StartupFixture {
  std::unique_ptr<UiContext> ui = themed_context();
  RecordingStartupActions actions;
  // The same recorder is passed twice because it implements both the startup commands and the
  // diagnostics commands.
  StartupPage page{*ui, actions.source, actions, actions};
  Host host{page.widget(), {1000, 652}};
  QWidget* root() const { return page.widget(); }
  // Draws a snapshot and leaves the widget tree settled. Widgets dropped with deleteLater() stay
  // in the tree until their DeferredDelete event is delivered, and processEvents() alone does not
  // deliver it outside a running event loop. Sending those events first keeps lookups by object
  // name from hitting a panel that has just been replaced.
  void show(const startup::StartupSnapshot& snapshot) {
    page.refresh(snapshot);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
};

// Sets just the stage and the asset record; the remaining fields keep their defaults, so a case
// differs from its neighbours only in the assets it passes.
startup::StartupSnapshot preparing(startup::StartupAssetsProgress assets) {
  startup::StartupSnapshot snapshot;
  snapshot.stage = startup::StartupStageKind::PreparingAssets;
  snapshot.assets = std::move(assets);
  return snapshot;
}

// Pack 1 of 2 with fixed byte counts: 1572864 of 3145728 bytes reads as 1.5 MiB / 3.0 MiB. The
// percent is passed separately and need not agree with the bytes: pack(42) is expected to fill the
// bar to 0.42 although half the bytes are there.
startup::StartupDictionaryProgress pack(std::uint8_t percent) {
  return {"Downloading", "English - Russian", 1, 2, 1572864, 3145728, percent};
}

}  // namespace

TEST(StartupPages, PermissionCheckGrantButtonsFollowTheStatuses) {
  StartupFixture f;
  // The test leans on the defaults: a fresh snapshot shows the permission check, and its
  // accessibility status is not yet granted, which is why that button starts enabled.
  startup::StartupSnapshot snapshot;
  snapshot.screen_recording = startup::PermissionStatus::Granted;
  f.show(snapshot);
  // A granted permission keeps its button on the page but disables it, so the check is on
  // isEnabled() and not on presence.
  EXPECT_FALSE(find(f.root(), "request-startup-screen-recording")->isEnabled());
  EXPECT_TRUE(find(f.root(), "request-startup-accessibility")->isEnabled());
  EXPECT_EQ(label_of(f.root(), "startup-screen-recording"), "Screen Recording: Granted");
  click(f.root(), "request-startup-accessibility");
  EXPECT_EQ(f.actions.accessibility_requests, 1);
  snapshot.accessibility = startup::PermissionStatus::Granted;
  // The same page is drawn a second time with the other status changed. The count of 1 below would
  // be 2 if the first panel were still in the tree beside its replacement.
  f.show(snapshot);
  EXPECT_FALSE(find(f.root(), "request-startup-accessibility")->isEnabled());
  EXPECT_EQ(f.root()->findChildren<QWidget*>("request-startup-accessibility").size(), 1) << "the old panel is gone";
}

TEST(StartupPages, PreparingAssetsShowsTheStageRecord) {
  // The bar follows one rule across these cases: a finished record gives 1.0, a pack gives percent
  // / 100 held between 0.03 and 1.0, and anything else gives 0.35. So 0 becomes 0.03, 42 becomes
  // 0.42 and 250, which still fits the eight-bit field, becomes 1.0. The row text shows percent 0
  // as "<1%".
  const struct {
    const char* description;
    startup::StartupAssetsProgress assets;
    float fraction;
    const char* row_label;
  } cases[] = {
      {"nothing yet: the fallback detail at 0.35", {}, 0.35f,
       "Starter dictionaries: Checking. Checking starter dictionary packs"},
      {"a status line at 0.35", {std::nullopt, "Checking installed dictionary packs for en -> ru.", false}, 0.35f,
       "Starter dictionaries: Checking. Checking installed dictionary packs for en -> ru."},
      {"percent 0 still draws a sliver", {pack(0), std::nullopt, false}, 0.03f,
       "Starter dictionaries: Checking. Pack 1/2: English - Russian \u00b7 Downloading \u00b7 <1% \u00b7 1.5 MiB / 3.0 MiB"},
      {"percent 42", {pack(42), std::nullopt, false}, 0.42f,
       "Starter dictionaries: Checking. Pack 1/2: English - Russian \u00b7 Downloading \u00b7 42% \u00b7 1.5 MiB / 3.0 MiB"},
      {"over 100 counts as 100", {pack(250), std::nullopt, false}, 1.0f, nullptr},
      {"ready: a full bar and the ready label", {std::nullopt, std::nullopt, true}, 1.0f,
       "Starter dictionaries: Ready. Dictionaries ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A fresh page for each case, so no bar or label can be left over from the case before.
    StartupFixture f;
    f.show(preparing(c.assets));
    EXPECT_EQ(label_of(f.root(), "startup-preparing-assets"), "Preparing Quimbral");
    EXPECT_EQ(label_of(f.root(), "startup-preparing-assets-content"),
              "Preparing Quimbral: Checking local dictionary packs before the app becomes interactive.");
    EXPECT_EQ(label_of(f.root(), "startup-preparing-assets-tasks"), "Startup asset tasks");
    EXPECT_EQ(label_of(f.root(), "startup-task-progress-starter-dictionaries"), "Starter dictionaries progress");
    // A null row_label means the case checks the bar alone and leaves the wording open.
    if (c.row_label) {
      EXPECT_EQ(label_of(f.root(), "startup-task-starter-dictionaries"), c.row_label);
    }
    QWidget* holder = find(f.root(), "startup-task-progress-starter-dictionaries");
    // The track is the first QFrame found beneath the named holder. A missing holder yields a null
    // track, so the assertion below ends the test before the property is read.
    auto* track = holder ? holder->findChild<QFrame*>() : nullptr;
    ASSERT_NE(track, nullptr);
    // The page publishes the fill as a dynamic property, which lets the test compare the number
    // itself and not measure painted pixels.
    EXPECT_FLOAT_EQ(track->property("qm_fraction").toFloat(), c.fraction);
    EXPECT_LE(find(f.root(), "startup-preparing-assets-content")->width(), 560);
  }
}

TEST(StartupPages, InitFailedWithoutRecovery) {
  StartupFixture f;
  // Neither settings_path nor retry_offered is set, which is why this page has no recovery line
  // and no Retry button.
  startup::StartupSnapshot snapshot;
  snapshot.stage = startup::StartupStageKind::InitFailed;
  snapshot.message = "Theme could not be applied: unknown theme: Nope";
  snapshot.failed_step = startup::StartupStep::ApplyingTheme;
  f.show(snapshot);
  EXPECT_EQ(label_of(f.root(), "startup-init-failed"), "Startup failed");
  // The words come from failed_step; the snapshot itself carries no display text for the step.
  EXPECT_EQ(label_of(f.root(), "info-row-stage"), "Stage: Applying the theme");
  EXPECT_FALSE(has(f.root(), "retry-startup")) << "a theme is applied once, at start";
  EXPECT_EQ(label_of(f.root(), "startup-message-error"), "Error: Theme could not be applied: unknown theme: Nope");
  // The qm_warning property marks the error tone. The recovery line in the next test is expected
  // to have it false.
  EXPECT_TRUE(find(f.root(), "startup-message-error")->property("qm_warning").toBool());
  EXPECT_FALSE(has(f.root(), "startup-message-recovery"));
  EXPECT_EQ(label_of(f.root(), "info-row-diagnostics-copy"), "Diagnostics copy: Not copied yet.");
  EXPECT_EQ(label_of(f.root(), "startup-fatal-actions"), "Startup failure actions");
  EXPECT_EQ(label_of(f.root(), "copy-startup-diagnostics"), "Copy diagnostics");
}

TEST(StartupPages, InitFailedShowsTheWholeErrorRecoveryAndCopyStatus) {
  StartupFixture f;
  startup::StartupSnapshot snapshot;
  snapshot.stage = startup::StartupStageKind::InitFailed;
  // Long enough to need several lines in the message box, and its closing words serve below to
  // pick out the boxes that hold the error.
  snapshot.message =
      "Settings could not be loaded: failed to parse /home/user/.local/share/quimbral/settings.json at line 1, column "
      "13: expected a value after the colon of \"hotkey\", found the end of the file";
  // Setting the path is what brings up the recovery line, which names this file as the one to
  // remove or regenerate.
  snapshot.settings_path = "/home/user/.local/share/quimbral/settings.json";
  f.show(snapshot);
  EXPECT_EQ(label_of(f.root(), "startup-message-recovery"),
            "Recovery: Remove or regenerate /home/user/.local/share/quimbral/settings.json, then restart Quimbral");
  EXPECT_FALSE(find(f.root(), "startup-message-recovery")->property("qm_warning").toBool()) << "plain tone";
  EXPECT_EQ(label_of(f.root(), "info-row-diagnostics-copy"), "Diagnostics copy: Not copied yet.");
  // The pointer is taken before the click and used again after it, so the test relies on the click
  // leaving this button alive. A page that rebuilt itself to show the new status would lose both
  // the widget and its keyboard focus.
  QWidget* copy = find(f.root(), "copy-startup-diagnostics");
  copy->setFocus();
  click(f.root(), "copy-startup-diagnostics");
  // No show() comes between the click and these checks: the click itself must fetch the line from
  // the recorder, store it and update the label. The "-value" label holds the status alone, while
  // the row's own label puts "Diagnostics copy: " before it.
  EXPECT_EQ(f.page.copy_status(), "Copied startup diagnostics.");
  EXPECT_EQ(label_of(f.root(), "info-row-diagnostics-copy-value"), "Copied startup diagnostics.");
  EXPECT_TRUE(copy->hasFocus()) << "the status line changes in place";

  // Every line of the error is drawn: no text box is cut short of its text.
  QApplication::processEvents();
  for (auto* box : design::text_boxes_in(f.root())) {
    if (!box->text().contains("found the end of the file")) continue;
    SCOPED_TRACE(box->objectName().toStdString());
    // heightForWidth() gives the height the wrapped text needs at the box's present width; a
    // smaller box would cut off the last lines.
    EXPECT_GE(box->height(), box->heightForWidth(box->width()));
  }
}

// In a Wayland session whose XWayland refuses the screen grab, nothing the page could offer would
// grant it: the page says why, names the way out and the README's section, and has no Grant for
// the screen. An X11 session keeps its Grant, and a Wayland session that could read the screen
// needs no notice here (Home says what it limits).
TEST(StartupPages, AWaylandSessionsRefusedGrabIsSaidAndNotOfferedToGrant) {
  using startup::PermissionStatus;
  using platform::DisplaySession;
  // The notice needs both conditions at once, a Wayland session and a refused grab. The second
  // case drops the first condition and the third drops the other, so testing either one alone
  // would fail a case.
  const struct {
    const char* description;
    DisplaySession session;
    PermissionStatus screen;
    bool notice;
  } cases[] = {
      {"Wayland, the grab refused", DisplaySession::Wayland, PermissionStatus::NotGranted, true},
      {"X11, the grab refused", DisplaySession::X11, PermissionStatus::NotGranted, false},
      {"Wayland, the grab allowed, accessibility missing", DisplaySession::Wayland, PermissionStatus::Granted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    StartupFixture f;
    startup::StartupSnapshot snapshot;
    snapshot.session = c.session;
    // Accessibility stays at its ungranted default, so the third case still has something to ask
    // for and stays on the permission check.
    snapshot.screen_recording = c.screen;
    f.show(snapshot);
    EXPECT_EQ(has(f.root(), "startup-wayland-session"), c.notice);
    // Presence is tested here, not the enabled state: in the third case the screen is already
    // granted, and its button is still on the page though disabled.
    EXPECT_EQ(has(f.root(), "request-startup-screen-recording"), !c.notice) << "a Grant that cannot grant";
    // The remaining checks read the notice and the headings that go with it, which the other two
    // cases do not have.
    if (!c.notice) continue;
    const std::string notice = label_of(f.root(), "startup-wayland-session");
    EXPECT_NE(notice.find("the screen cannot be read in a Wayland session"), std::string::npos) << notice;
    EXPECT_NE(notice.find("\"GNOME on Xorg\""), std::string::npos) << notice;
    EXPECT_NE(notice.find("\"What it does not do on Linux\""), std::string::npos) << notice;
    EXPECT_EQ(label_of(f.root(), "startup-permission-check"), "Quimbral needs an X11 session");
    EXPECT_EQ(label_of(f.root(), "startup-permission"), "Next step: Quimbral cannot go on in this session.");
  }
}

// An X server without RECORD: the page says what is lost in words a user knows and offers to go
// on; once the user has chosen to, the offer is gone.
TEST(StartupPages, WithoutRecordThePageOffersToGoOn) {
  StartupFixture f;
  startup::StartupSnapshot snapshot;
  // Both permissions are granted so that the lost outside clicks are the one thing left holding
  // the gate.
  snapshot.screen_recording = startup::PermissionStatus::Granted;
  snapshot.accessibility = startup::PermissionStatus::Granted;
  snapshot.outside_clicks = false;
  f.show(snapshot);
  const std::string notice = label_of(f.root(), "startup-outside-clicks");
  EXPECT_NE(notice.find("cannot tell when you click or scroll outside its overlay"), std::string::npos) << notice;
  EXPECT_NE(notice.find("closes with Escape, its \u00d7 button or the next lookup hotkey"), std::string::npos) << notice;
  EXPECT_FALSE(find(f.root(), "request-startup-accessibility")->isEnabled()) << "the key grab is granted";
  EXPECT_EQ(label_of(f.root(), "startup-permission"),
            "Next step: Quimbral continues once you choose to go on without outside clicks.");
  click(f.root(), "startup-continue-without-outside-clicks");
  // The click just reaches the recorder. The page keeps its offer until a snapshot with the waiver
  // set is drawn, as the next two lines do.
  EXPECT_EQ(f.actions.outside_click_waivers, 1);
  // outside_clicks stays false, so the waiver alone must remove the notice and the button.
  snapshot.outside_clicks_waived = true;
  f.show(snapshot);
  EXPECT_FALSE(has(f.root(), "startup-outside-clicks"));
  EXPECT_FALSE(has(f.root(), "startup-continue-without-outside-clicks"));
}

// The failure page names the failed step in words, and offers Retry where the snapshot does, with
// a Recovery line that says no restart is needed.
TEST(StartupPages, InitFailedNamesTheStepAndOffersRetryWhereItCanHelp) {
  using startup::StartupStep;
  // retry is both the input, as retry_offered, and the expected result for the Retry button and
  // the recovery line; the step decides nothing but the stage text.
  const struct {
    const char* description;
    StartupStep step;
    bool retry;
    const char* stage;
  } cases[] = {
      {"the model is missing", StartupStep::CheckingTextRecognition, true, "Stage: Checking text recognition"},
      {"the packs folder cannot be written", StartupStep::PreparingDictionaries, true,
       "Stage: Preparing the dictionaries"},
      {"the order cannot be saved", StartupStep::OrderingDictionaries, true, "Stage: Setting up the dictionary order"},
      {"the settings cannot be read", StartupStep::LoadingSettings, false, "Stage: Loading the settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    StartupFixture f;
    startup::StartupSnapshot snapshot;
    snapshot.stage = startup::StartupStageKind::InitFailed;
    snapshot.message = "It failed.";
    snapshot.failed_step = c.step;
    snapshot.retry_offered = c.retry;
    f.show(snapshot);
    EXPECT_EQ(label_of(f.root(), "info-row-stage"), c.stage);
    EXPECT_EQ(has(f.root(), "retry-startup"), c.retry);
    // With no settings_path in these snapshots, the recovery line can come only from the retry
    // offer, so the two appear and vanish together.
    EXPECT_EQ(has(f.root(), "startup-message-recovery"), c.retry);
    if (!c.retry) continue;
    EXPECT_NE(label_of(f.root(), "startup-message-recovery").find("then press Retry"), std::string::npos);
    click(f.root(), "retry-startup");
    // Exactly 1 in each case, since the fixture and its counters are new for every pass of the
    // loop.
    EXPECT_EQ(f.actions.retries, 1);
  }
}
