/*
 * Follows a tray click from the menu to its effect and checks each stage on the way. A menu action
 * sends a string id, a forwarder thread turns the known ids into commands on a second channel, and
 * a command handler calls the program's targets, which here merely record what was asked. Dropping
 * a sender is how a channel says it is finished, so several tests destroy one on purpose and check
 * that the other side ends. The last tests cover a tray that is missing or comes and goes, with a
 * manual executor in place of real time so that work runs when the test says so.
 */
#include "log_capture.h"
#include "platform/fake/scripted_pointer.h"
#include "platform/fake/scripted_tray_host.h"
#include "platform/status_tray.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <gtest/gtest.h>

#include <chrono>

#include "boot/tray_task.h"
#include "core/executor.h"
#include "log/log.h"
#include "qt_app.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

// Tests that build widgets or menus call this first, because Qt aborts when a QWidget is
// constructed before the QApplication.
QApplication& app() { return qm::testing::qt_app(); }

TEST(StatusTray, ItemsHaveTheirIdsAndLabels) {
  const auto items = tray_menu_items();
  // This has to stop the test on a mismatch: the loop below runs to items.size() and indexes the
  // four-row table, so a fifth item would read past its end.
  ASSERT_EQ(items.size(), 4u);
  const struct {
    TrayCommand command;
    const char* id;
    const char* label;
  } expected[] = {
      {TrayCommand::Show, "show", "Show Quimbral"},
      {TrayCommand::LookUp, "lookup", "Look Up"},
      {TrayCommand::Preferences, "preferences", "Preferences\xE2\x80\xA6"},  // U+2026, not "..."
      {TrayCommand::Quit, "quit", "Quit Quimbral"},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(items[i].command, expected[i].command);
    EXPECT_EQ(items[i].id, expected[i].id);
    EXPECT_EQ(items[i].label, expected[i].label);
    // The id must lead back to the same command, since a menu click carries the id alone.
    EXPECT_EQ(tray_command_for_menu_id(expected[i].id), expected[i].command);
  }
  EXPECT_EQ(tray_command_for_menu_id("Quit"), std::nullopt) << "ids compare case-sensitively";
  EXPECT_EQ(tray_command_for_menu_id(""), std::nullopt);
}

TEST(StatusTray, MenuHasSixEntriesEnabledWithoutShortcuts) {
  app();
  QMenu menu;
  auto [sender, receiver] = core::make_channel<TrayMenuEvent>();
  build_tray_menu(menu, sender);
  const auto actions = menu.actions();
  ASSERT_EQ(actions.size(), 6);
  // The empty texts at 2 and 4 hold the places of the separators, which the loop skips before it
  // compares text. Four items and two separators make the six actions.
  const char* texts[] = {"Show Quimbral", "Look Up", "", "Preferences\xE2\x80\xA6", "", "Quit Quimbral"};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actions[i]->isSeparator(), i == 2 || i == 4);
    if (actions[i]->isSeparator()) continue;
    EXPECT_EQ(actions[i]->text().toStdString(), texts[i]);
    EXPECT_TRUE(actions[i]->isEnabled());
    EXPECT_TRUE(actions[i]->shortcut().isEmpty());
  }
  // Separators count in the index, so Preferences is action 3 although it is the third item. No
  // event loop runs before try_recv, so the click must have queued its event by the time trigger()
  // returns.
  actions[3]->trigger();
  auto received = receiver.try_recv();
  ASSERT_EQ(received.status, core::ReceiveStatus::Message);
  EXPECT_EQ(received.message->id, "preferences");
}

TEST(StatusTray, ForwarderIgnoresUnknownIdsAndKeepsGoing) {
  auto [event_sender, event_receiver] = core::make_channel<TrayMenuEvent>();
  auto [command_sender, command_receiver] = core::make_channel<TrayCommand>();
  std::thread forwarder = spawn_menu_forwarder(std::move(event_receiver), std::move(command_sender));
  event_sender.send({"lookup"});
  // No command has this id. The forwarder must drop it and go on, so four events give three
  // commands, and the repeated lookup is kept twice.
  event_sender.send({"about"});
  event_sender.send({"lookup"});
  event_sender.send({"quit"});
  { auto closing = std::move(event_sender); }
  // The event sender died in the block above, so the forwarder runs out of events, ends and lets
  // go of the command sender. That is what ends the loop below and lets join() return; with the
  // sender still alive both would wait forever.
  std::vector<TrayCommand> got;
  while (auto command = command_receiver.recv()) got.push_back(*command);
  forwarder.join();
  EXPECT_EQ(got, (std::vector<TrayCommand>{TrayCommand::LookUp, TrayCommand::LookUp, TrayCommand::Quit}));
}

TEST(StatusTray, IconIsA512SquareRgbaImage) {
  app();
  const std::optional<QImage> icon = load_tray_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width(), 512);
  EXPECT_EQ(icon->height(), 512);
  EXPECT_EQ(icon->format(), QImage::Format_RGBA8888);
  // pixel() returns an ARGB value whatever format the image is stored in, so qAlpha reads the
  // right channel here too.
  EXPECT_GT(qAlpha(icon->pixel(256, 256)), 0) << "the artwork covers the centre";
  EXPECT_EQ(qAlpha(icon->pixel(0, 0)), 0) << "rounded corners are transparent";
}

TEST(StatusTray, WithoutATrayHostItWarnsAndDropsTheCommandChannel) {
  app();
  qm::testing::LogCapture capture;
  auto [sender, receiver] = core::make_channel<TrayCommand>();
  // Passing the host state explicitly gives the same branch on a desktop that does have a tray.
  EXPECT_EQ(StatusTray::start(std::move(sender), TrayHost::Unavailable), nullptr);
  const auto warnings = capture.with_message("Could not create status-bar tray; continuing without a menulet");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, qm::log::Level::Warn);
  EXPECT_EQ(warnings[0].value("operation"), "tray_init");
  // The sender was moved into start(), so Closed, rather than an empty channel, shows that the
  // failed start destroyed it. A reader of commands then ends instead of waiting for clicks that
  // cannot come.
  EXPECT_EQ(receiver.try_recv().status, core::ReceiveStatus::Closed);
}

TEST(StatusTray, DetectFollowsTheDesktopsTrayHost) {
  app();
  qm::testing::LogCapture capture;
  auto [sender, receiver] = core::make_channel<TrayCommand>();
  auto tray = StatusTray::start(std::move(sender));
  // The expected result comes from Qt at run time, so the test holds on desktops with and without
  // a tray; the warning must appear exactly when start() returned null.
  EXPECT_EQ(tray != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_EQ(capture.contains("Could not create status-bar tray; continuing without a menulet"), tray == nullptr);
}

TEST(StatusTray, ClicksBecomeCommandsAndDroppingTheTrayClosesTheChannel) {
  app();
  qm::testing::LogCapture capture;
  auto [sender, receiver] = core::make_channel<TrayCommand>();
  auto tray = StatusTray::start(std::move(sender), TrayHost::Available);
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(capture.contains("Status-bar tray created"));
  EXPECT_EQ(tray->icon().toolTip().toStdString(), "Quimbral");
  EXPECT_FALSE(tray->icon().icon().isNull());
  EXPECT_EQ(tray->icon().contextMenu(), &tray->menu());
  // Look Up is clicked before Show, the reverse of their menu order, so the two receives check
  // click order.
  tray->menu().actions()[1]->trigger();
  tray->menu().actions()[0]->trigger();
  auto first = receiver.recv_for(1s);
  auto second = receiver.recv_for(1s);
  ASSERT_EQ(first.status, core::ReceiveStatus::Message);
  ASSERT_EQ(second.status, core::ReceiveStatus::Message);
  EXPECT_EQ(*first.message, TrayCommand::LookUp);
  EXPECT_EQ(*second.message, TrayCommand::Show);
  // A left click on the icon shows the window; the menu's own click (Context) and a middle
  // click do nothing more.
  emit tray->icon().activated(QSystemTrayIcon::Context);
  emit tray->icon().activated(QSystemTrayIcon::MiddleClick);
  emit tray->icon().activated(QSystemTrayIcon::Trigger);
  // This click marks the end of the sequence. Had the Context or middle click also sent Show, the
  // second receive would return that Show instead of LookUp, so no timeout is needed to prove that
  // nothing came.
  tray->menu().actions()[1]->trigger();
  const auto left_click = receiver.recv_for(1s);
  ASSERT_EQ(left_click.status, core::ReceiveStatus::Message);
  EXPECT_EQ(*left_click.message, TrayCommand::Show);
  const auto after = receiver.recv_for(1s);
  ASSERT_EQ(after.status, core::ReceiveStatus::Message);
  EXPECT_EQ(*after.message, TrayCommand::LookUp) << "only the left click became a command";
  // Destroying the tray has to release its command sender, or the reader would never learn that no
  // more commands follow.
  tray.reset();
  EXPECT_EQ(receiver.recv_for(1s).status, core::ReceiveStatus::Closed);
}

// The program where the tray may be missing: whether it is shown is set by the test.
struct Absence final : boot::TrayAbsence {
  // Read at the moment of each tray_shown() call, so a test can change the answer while a wait is
  // under way.
  bool shown = false;
  int quits = 0;
  int windows_opened = 0;
  bool tray_shown() const override { return shown; }
  void quit_without_tray() override { ++quits; }
  void open_window_without_tray() override { ++windows_opened; }
};

// With a tray icon, closing the main window only hides it; without one it quits.
TEST(TrayCommands, ClosingTheWindowQuitsOnlyWithoutATrayIcon) {
  app();
  for (const bool tray_shown : {true, false}) {
    SCOPED_TRACE(tray_shown ? "tray icon shown" : "no tray host");
    QWidget window;
    Absence program;
    program.shown = tray_shown;
    boot::quit_on_close_without_tray(window, program);
    window.show();
    window.close();
    // Lets work queued by the close run before the counters are read.
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(program.quits, tray_shown ? 0 : 1);
    EXPECT_EQ(program.windows_opened, 0);
  }
}

// Stores each call as text in one list, so a single comparison checks which targets were called,
// with what point and in what order.
struct Recorder final : boot::TrayCommands {
  std::vector<std::string> calls;
  std::shared_ptr<ScriptedPointerPosition> pointer = std::make_shared<ScriptedPointerPosition>();
  void show_main_window() override { calls.push_back("show"); }
  void select_settings_tab() override { calls.push_back("settings"); }
  void trigger_lookup(double x, double y) override {
    calls.push_back("lookup " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  void quit() override { calls.push_back("quit"); }
  // The targets refer back to this object, so a Recorder must outlive any task or keeper that was
  // given them.
  boot::TrayCommandTargets targets() { return {.commands = *this, .pointer = pointer}; }
};

TEST(TrayCommands, EachCommandActsOnItsTarget) {
  // Preferences is the one command that makes two calls: the window is shown first, then the
  // settings tab is selected.
  const struct {
    TrayCommand command;
    std::vector<std::string> calls;
  } cases[] = {
      {TrayCommand::Show, {"show"}},
      {TrayCommand::LookUp, {"lookup 640,360"}},
      {TrayCommand::Preferences, {"show", "settings"}},
      {TrayCommand::Quit, {"quit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    Recorder recorder;
    recorder.pointer->fallback = PointerPoint{640, 360};
    boot::handle_tray_command(c.command, recorder.targets());
    EXPECT_EQ(recorder.calls, c.calls);
  }
}

TEST(TrayCommands, LookUpWithoutAPointerPositionIsSkippedWithAWarning) {
  qm::testing::LogCapture capture;
  Recorder recorder;
  // The scripted pointer was given neither answers nor a fallback, so it has no position to
  // report.
  boot::handle_tray_command(TrayCommand::LookUp, recorder.targets());
  EXPECT_TRUE(recorder.calls.empty()) << "no lookup at a made-up point";
  EXPECT_TRUE(capture.contains("Pointer position unavailable; tray lookup skipped"));
}

TEST(TrayCommands, TaskRunsCommandsInClickOrderReadingThePointerEachTime) {
  core::ManualExecutor main;
  Recorder recorder;
  // One answer for each lookup. The second must record 3,4; a position read once and reused would
  // give 1,2 twice.
  recorder.pointer->answers = {PointerPoint{1, 2}, PointerPoint{3, 4}};
  auto [sender, receiver] = core::make_channel<TrayCommand>();
  core::Task task = boot::spawn_tray_command_task(std::move(receiver), nullptr, recorder.targets(), main);
  sender.send(TrayCommand::LookUp);
  sender.send(TrayCommand::LookUp);
  sender.send(TrayCommand::Show);
  main.run_all();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"lookup 1,2", "lookup 3,4", "show"}));
  { auto closing = std::move(sender); }
  // The task notices the closed channel only when the executor runs it again, so it needs this
  // second pass before it can have ended.
  main.run_all();
  EXPECT_FALSE(task.is_running());
}

// A tray host that starts after the program (a panel at login), goes and comes back: the tray is
// made when it comes, removed when it goes, and made again; a window closed meanwhile quits only
// while there is no tray.
TEST(TrayKeeper, TheTrayFollowsItsHost) {
  app();
  core::ManualExecutor main;
  qm::testing::LogCapture capture;
  ScriptedTrayHostWatch host(main);
  Recorder recorder;
  // Declared after the executor, host and recorder it uses, so it is destroyed before them.
  boot::TrayKeeper keeper(main, host, recorder.targets());
  keeper.start();
  EXPECT_FALSE(keeper.shown());
  EXPECT_TRUE(capture.contains("Could not create status-bar tray; continuing without a menulet"));
  // The second round shows that removing a tray does not stop the keeper from making another.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    host.set_present(true);
    main.run_all();
    EXPECT_TRUE(keeper.shown()) << "made when the host comes";
    host.set_present(false);
    main.run_all();
    EXPECT_FALSE(keeper.shown()) << "removed when it goes";
  }
  // Counted before the host returns for the third time below, which creates one more tray; two
  // rounds give two of each message.
  EXPECT_EQ(capture.with_message("Status-bar tray created").size(), 2u);
  EXPECT_EQ(capture.with_message("Tray host went away; status-bar tray removed").size(), 2u);
  host.set_present(true);
  main.run_all();
  // Stopped while a tray is up. The host then leaves and returns, and the keeper must react to
  // neither by making a new tray.
  keeper.stop();
  host.set_present(false);
  host.set_present(true);
  main.run_all();
  EXPECT_FALSE(keeper.shown()) << "after the stop no host brings it back";
}

// --background with no tray host yet: the window waits for one, and opens at the end of the
// wait only when none came.
TEST(TrayKeeper, AStartInTheTrayWaitsForAHostBeforeItOpensTheWindow) {
  const struct {
    const char* description;
    bool tray_by_then;
    int windows_opened;
  } cases[] = {
      {"a host came during the wait: the window stays closed", true, 0},
      {"no host came: the window opens", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    core::ManualExecutor main;
    Absence program;
    core::Task wait = boot::open_window_unless_tray_appears(main, boot::kTrayHostWait, program);
    main.advance(boot::kTrayHostWait - 1ms);
    EXPECT_EQ(program.windows_opened, 0) << "not before the wait is over";
    // Set with 1 ms of the wait left, so the outcome depends on the tray state at the end of the
    // wait and not at its start.
    program.shown = c.tray_by_then;
    main.advance(1ms);
    EXPECT_EQ(program.windows_opened, c.windows_opened);
    EXPECT_EQ(program.quits, 0);
  }
  core::ManualExecutor main;
  Absence program;
  core::Task wait = boot::open_window_unless_tray_appears(main, boot::kTrayHostWait, program);
  wait.cancel();  // quit during the wait
  // The whole wait passes with no tray shown, which opened one window in the second case above;
  // after the cancel the count must stay 0.
  main.advance(boot::kTrayHostWait);
  EXPECT_EQ(program.windows_opened, 0);
}

}  // namespace
}  // namespace qm::platform
