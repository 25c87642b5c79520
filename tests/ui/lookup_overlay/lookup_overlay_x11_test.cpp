// The overlay window on a real X server with a window manager (openbox), driven by xdotool.
// Runs only when $QUIMBRAL_TEST_DISPLAY names a display (scripts/test.sh starts an Xvfb for it).
// Every wait is for an event: the window exposed, the listener recording, the dismissal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include "core/qt_executor.h"
#include "log_capture.h"
#include "lookup/lookup_geometry.h"
#include "lookup/lookup_run_entity.h"
#include "overlay_commands.h"
#include "ui/lookup_overlay/lookup_overlay.h"
#include "platform/overlay_close_x11.h"
#include "ui/lookup_overlay/lookup_overlay_shell.h"
#include "ui/lookup_surface/lookup_surface.h"
#include "ui/theme_catalog.h"
#include "ui_probe.h"
#include "x11_desktop.h"
#include "x11_display.h"

namespace qm::ui {
namespace {

using qm::testing::test_display;
using Reason = lookup::LookupOverlayDismissReason;

QApplication& x11_app(const std::string& display) {
  static int argc = 1;
  static char name[] = "qm-overlay-x11-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [&] {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` holds; false at the deadline.
template <class Done>
bool process_until(Done done) {
  QDeadlineTimer deadline(testing::kDesktopPatience.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  return true;
}

class LookupOverlayX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = test_display();
    if (display_.empty()) GTEST_SKIP() << qm::testing::kNoTestDisplay;
    x11_app(display_);
    ui_ = std::make_unique<UiContext>();
    ui_->root_font_px = 14;
    ASSERT_TRUE(apply_settings_theme({ThemeAppearance::Light, "Quimbral Light", "Quimbral Dark"}, nullptr, *ui_));
    desktop_ = std::make_unique<testing::X11Desktop>(display_);
    ASSERT_TRUE(desktop_->start_window_manager()) << "openbox did not start";
    front_ = desktop_->open_front_window();
    ASSERT_NE(front_, 0u) << "the front window was never activated";
  }
  void TearDown() override {
    opened_.reset();
    host_.reset();
    desktop_.reset();
  }

  // The overlay for a pointer at (x, y), opened and exposed, with its listener recording.
  void open_overlay_at(int x, int y) {
    desktop_->xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
    std::vector<platform::RectF> displays;
    for (QScreen* screen : QGuiApplication::screens()) {
      const QRect g = screen->geometry();
      displays.push_back({double(g.x()), double(g.y()), double(g.width()), double(g.height())});
    }
    frame_ = lookup::lookup_overlay_frame_for_pointer(x, y, displays);
    auto [recording_sender, recording] = core::make_channel<bool>();
    LookupOverlayShellOptions options;
    options.frame = frame_;
    options.close_source = platform::x11_overlay_input_source_factory(
        {display_, 1, [sender = recording_sender] { sender.send(true); }});
    // The real road: the host opens a view for a run, as the flow does.
    auto snapshot = lookup::LookupTriggerSnapshot::mocked_no_word(3, x, y);
    snapshot.word_candidate = lookup::LookupWordCandidate(lookup::LookupWordFound{"overlay", "test", {}});
    lookup::LookupRun run = lookup::LookupRun::make(lookup::LookupTriggerKind::Hotkey, std::move(snapshot),
                                                    lookup::LookupRunState::Loading);
    run.overlay_frame = frame_;
    main_ = std::make_unique<core::QtMainExecutor>();
    run_ = std::make_shared<lookup::LookupRunEntity>(*main_, std::move(run));
    host_ = std::make_unique<QtLookupOverlayHost>(*ui_, options.close_source);
    opened_.emplace(host_->open_lookup_overlay_window(commands_, run_));
    overlay_ = &host_->open_views().front()->shell();
    ASSERT_TRUE(process_until([&] { return overlay_->window()->windowHandle()->isExposed(); }));
    ASSERT_EQ(recording.recv_for(testing::kDesktopPatience).status, core::ReceiveStatus::Message);
  }

  std::string display_;
  std::unique_ptr<UiContext> ui_;
  std::unique_ptr<testing::X11Desktop> desktop_;
  xcb_window_t front_ = 0;
  platform::RectF frame_;
  std::unique_ptr<core::QtMainExecutor> main_;
  std::shared_ptr<lookup::LookupRunEntity> run_;
  std::unique_ptr<QtLookupOverlayHost> host_;
  std::optional<lookup::OpenLookupOverlay> opened_;
  LookupOverlayShell* overlay_ = nullptr;
  qm::testing::LogCapture log_;
  qm::testing::RecordingOverlayCommands commands_;
  const std::vector<Reason>& reasons_ = commands_.dismissals;
  const std::vector<lookup::LookupOverlayWindowId>& outcomes_shown_ = commands_.outcomes_shown;
};

TEST_F(LookupOverlayX11, OpensAtTheComputedPlaceWithoutTakingFocus) {
  open_overlay_at(700, 300);
  EXPECT_EQ(frame_, (platform::RectF{460, 308, 480, 320}));
  EXPECT_EQ(overlay_->frame_on_screen(), frame_);
  const auto native = static_cast<xcb_window_t>(overlay_->window()->winId());
  const int margin = overlay_->shadow_margin();
  EXPECT_EQ(desktop_->root_position(native), (std::pair<int, int>{460 - margin, 308 - margin}));
  EXPECT_TRUE(desktop_->override_redirect(native)) << "the window manager must not manage (or focus) it";
  EXPECT_EQ(desktop_->active_window(), front_);
  EXPECT_EQ(desktop_->input_focus(), front_);
  EXPECT_FALSE(overlay_->window()->isActiveWindow());
}

// Without a compositor (openbox alone) the window is opaque, has no mask, and shows what was
// behind it outside the frame's rounded corners, so the corners are drawn smooth onto it.
TEST_F(LookupOverlayX11, CornersWithoutACompositorShowWhatIsBehind) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage behind = screen->grabWindow(0, 460, 308, 480, 320).toImage();
  open_overlay_at(700, 300);
  ASSERT_EQ(overlay_->shadow_margin(), 0) << "the test display runs no compositor";
  EXPECT_TRUE(overlay_->window()->mask().isEmpty()) << "no hard cut of the corners";
  EXPECT_FALSE(overlay_->window()->testAttribute(Qt::WA_TranslucentBackground));
  overlay_->window()->repaint();
  QCoreApplication::processEvents();
  const QImage shown = screen->grabWindow(0, 460, 308, 480, 320).toImage();
  EXPECT_EQ(shown.pixelColor(0, 0), behind.pixelColor(0, 0)) << "the corner shows the desktop, not black";
  EXPECT_EQ(shown.pixelColor(479, 319), behind.pixelColor(479, 319));
  EXPECT_EQ(shown.pixelColor(479, 0), behind.pixelColor(479, 0)) << "each of the four corners";
  EXPECT_EQ(shown.pixelColor(0, 319), behind.pixelColor(0, 319));
  EXPECT_NE(shown.pixelColor(240, 160), behind.pixelColor(240, 160)) << "the frame itself is drawn";
  if (qm::testing::screenshot_dir()) {
    // The corner at four times its size, for a person to look at.
    const QImage corner = screen->grabWindow(0, 450, 298, 60, 40).toImage();
    qm::testing::save_screenshot(corner.scaled(corner.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                                 "lookup-overlay-x11-corner-light.png");
    qm::testing::save_screenshot(shown, "lookup-overlay-x11-light.png");
  }
}

TEST_F(LookupOverlayX11, AClickOutsideClosesIt) {
  open_overlay_at(700, 300);
  desktop_->xdotool("mousemove 100 100 click 1");  // on the front window
  ASSERT_TRUE(process_until([&] { return !reasons_.empty() && host_->open_views().empty(); }));
  EXPECT_EQ(reasons_, std::vector<Reason>{Reason::OutsideClick});
  const auto logged = log_.with_message("Lookup overlay dismiss requested");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].value("reason"), "Outside click");
  EXPECT_EQ(logged[0].value("operation"), "overlay_dismiss_request");
  EXPECT_EQ(opened_->closed.try_recv().status, core::ReceiveStatus::Message) << "released: the closed signal fired";
}

TEST_F(LookupOverlayX11, EscapeClosesIt) {
  open_overlay_at(700, 300);
  desktop_->xdotool("key Escape");
  ASSERT_TRUE(process_until([&] { return !reasons_.empty() && host_->open_views().empty(); }));
  EXPECT_EQ(reasons_, std::vector<Reason>{Reason::EscapeKey});
  const auto logged = log_.with_message("Lookup overlay dismiss requested");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].value("reason"), "Escape key");
}

TEST_F(LookupOverlayX11, AClickInsideLeavesItOpen) {
  open_overlay_at(700, 300);
  // Inside the frame, then Escape: the first reason must be Escape's.
  desktop_->xdotool("mousemove 600 500 click 1 key Escape");
  ASSERT_TRUE(process_until([&] { return !reasons_.empty() && host_->open_views().empty(); }));
  EXPECT_EQ(reasons_, std::vector<Reason>{Reason::EscapeKey});
}

// The flow hears once, after the first paint that held the cards, that they are on screen (it
// lets the lines around the word be read then); the loading frame before and the streamed answer
// after tell it nothing.
TEST_F(LookupOverlayX11, TellsOnceThatTheCardsArePainted) {
  open_overlay_at(700, 300);
  EXPECT_TRUE(log_.contains("Lookup overlay window shown"));
  EXPECT_TRUE(outcomes_shown_.empty()) << "the loading frame holds no outcome";
  run_->update([](lookup::LookupRun& r) {
    (void)r.apply_dictionary_cards(dictionary::mock_dictionary_cards("overlay"));
    return lookup::RunChange::Status | lookup::RunChange::Cards;
  });
  ASSERT_TRUE(process_until([&] { return !outcomes_shown_.empty(); }));
  EXPECT_TRUE(log_.contains("Lookup overlay dictionary cards shown")) << "reported after the paint that held them";
  EXPECT_EQ(outcomes_shown_, std::vector<lookup::LookupOverlayWindowId>{opened_->window->id()});
  run_->update([](lookup::LookupRun& r) {
    (void)r.start_external_ai_stream();
    (void)r.apply_ai_progress({.entry = "overlay", .translation = "накладка"});
    return lookup::RunChange::Status | lookup::RunChange::AiText;
  });
  ASSERT_TRUE(process_until([&] { return log_.contains("Lookup overlay AI answer streamed"); }));
  QApplication::processEvents();  // the report of a paint comes on the turn after it
  EXPECT_EQ(outcomes_shown_.size(), 1u);
}

}  // namespace
}  // namespace qm::ui
