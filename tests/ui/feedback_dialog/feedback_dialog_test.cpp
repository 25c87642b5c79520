// The feedback dialog offscreen: each body with its footer, the limit notice in the local time
// zone, the Send rules, the checkboxes, and the one close of the flow whatever ends the dialog.
#include "ui/feedback_dialog/feedback_dialog.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <cstdlib>
#include <ctime>

#include "../pages/page_test_support.h"
#include "scripted_source.h"
#include "log_capture.h"

namespace qm::ui {
namespace {

using feedback::FeedbackPhase;
using testing::find;

// One object stands in for all three command interfaces and appends to a single list, so a test
// can check the order of calls across them, such as "close" before "sign-in".
struct RecordingActions final : feedback::FeedbackCommands, feedback::FeedbackSubmission, account::AccountCommands {
  std::vector<std::string> calls;
  void start_availability_check() override { calls.push_back("check"); }
  void submit_feedback(std::string message, bool details, bool last_lookup) override {
    // A flag that is off is written as "-", so the fields keep their places: "hello" with only the
    // last lookup attached gives "submit:hello:-:lookup".
    calls.push_back("submit:" + message + ":" + (details ? "details" : "-") + ":" + (last_lookup ? "lookup" : "-"));
  }
  void close() override { calls.push_back("close"); }
  void sign_in() override { calls.push_back("sign-in"); }
  void cancel_sign_in() override { calls.push_back("cancel-sign-in"); }
  void sign_out() override { calls.push_back("sign-out"); }
  void retry_account_check() override { calls.push_back("retry"); }
  void open_upgrade_link() override { calls.push_back("upgrade"); }
  void open_manage_billing_link() override { calls.push_back("manage"); }
  FeedbackDialogCommands commands() { return {.feedback = *this, .submission = *this, .account = *this}; }
};

// The leading true is the signed-in flag. History defaults to true, which leaves the last-lookup
// box usable unless a test asks otherwise.
FeedbackDialogSnapshot signed_in(FeedbackPhase phase, bool history = true) { return {true, std::move(phase), history}; }
// The count follows the flag, 3 when sending is allowed and 0 when it is not. With can_submit
// false the dialog shows the limit notice instead of the form, and retry_after then supplies its
// time.
FeedbackPhase ready(bool can_submit, std::optional<std::string> retry_after = std::nullopt) {
  return FeedbackPhase::ready({can_submit, can_submit ? 3u : 0u, std::move(retry_after)});
}

struct Dialog {
  std::unique_ptr<UiContext> ui = testing::themed_context();
  RecordingActions actions;
  std::unique_ptr<FeedbackDialog> dialog;

  testing::ScriptedSource<FeedbackDialogSnapshot> source;

  explicit Dialog(const FeedbackDialogSnapshot& first) {
    // The source gets its value before the dialog is built, so the dialog opens on this snapshot
    // and needs no later refresh. Showing it and processing events lets layout and visibility
    // settle before a test measures or reads anything.
    source.value = first;
    dialog = std::make_unique<FeedbackDialog>(source, actions.commands(), *ui, nullptr);
    dialog->show();
    QApplication::processEvents();
  }
  QPushButton* button(const char* id) { return find<QPushButton>(dialog.get(), id); }
  // The footer's visible buttons as "id=label".
  std::vector<std::string> footer() {
    std::vector<std::string> out;
    // The result follows this fixed order of ids, not the positions on screen. A button that is
    // missing and one that is hidden are both left out, so a test sees only what the user could
    // press.
    for (const char* id : {"feedback-cancel", "feedback-sign-in", "feedback-send"}) {
      QPushButton* b = button(id);
      if (b != nullptr && b->isVisible()) out.push_back(std::string(id) + "=" + b->text().toStdString());
    }
    return out;
  }
  std::vector<std::string> body_texts() {
    std::vector<std::string> out;
    // The search starts at the current body, so the title and the footer add no texts. It also
    // descends into nested widgets.
    for (auto* text : dialog->body()->findChildren<QLabel*>()) out.push_back(text->text().toStdString());
    return out;
  }
};

// The session is decided before the phase: signed out, the dialog asks for sign-in under its own
// title. In the form's row the empty body list means that the texts are not compared, not that
// there are none.
TEST(FeedbackDialog, EachSessionAndPhaseHasItsBodyTitleAndFooter) {
  using Texts = std::vector<std::string>;
  const struct {
    const char* description;
    FeedbackDialogSnapshot snapshot;
    const char* title;
    const char* body_id;
    Texts body;
    Texts footer;
  } cases[] = {
      {"signed out", {false, FeedbackPhase::idle(), true}, "Sign in to send feedback", "feedback-signed-out",
       {"Sign in with the account you use in Quimbral, then send us a note."},
       {"feedback-cancel=Close", "feedback-sign-in=Sign in"}},
      {"checking", signed_in(FeedbackPhase::checking()), "Send feedback", "feedback-checking",
       {"Checking feedback availability..."}, {"feedback-cancel=Close"}},
      {"the form", signed_in(ready(true)), "Send feedback", "feedback-form", {}, 
       {"feedback-cancel=Cancel", "feedback-send=Send feedback"}},
      {"the limit without a time", signed_in(ready(false)), "Send feedback", "feedback-limit",
       {"Feedback limit reached", "Try again later."}, {"feedback-cancel=Close"}},
      {"sent", signed_in(FeedbackPhase::sent()), "Send feedback", "feedback-sent",
       {"Feedback sent", "Thanks. We will read it soon."}, {"feedback-cancel=Close"}},
      {"failed", signed_in(FeedbackPhase::failed("Could not send Quimbral feedback.")), "Send feedback",
       "feedback-failed", {"Could not send feedback", "Could not send Quimbral feedback."}, {"feedback-cancel=Close"}},
  };
  for (const auto& c : cases) {
    Dialog d(c.snapshot);
    EXPECT_EQ(d.dialog->windowTitle().toStdString(), c.title) << c.description;
    // ASSERT ends the test here, because the next line dereferences the body.
    ASSERT_NE(d.dialog->body(), nullptr) << c.description;
    EXPECT_EQ(d.dialog->body()->objectName().toStdString(), c.body_id) << c.description;
    if (!c.body.empty()) {
      EXPECT_EQ(d.body_texts(), c.body) << c.description;
    }
    EXPECT_EQ(d.footer(), c.footer) << c.description;
    EXPECT_EQ(d.dialog->width(), 480) << c.description;
  }
}

// A status stands under the title: its two lines 4 px apart, the block at the top of the body,
// however tall the form page beside it in the dialog's stack is.
TEST(FeedbackDialog, AStatusKeepsItsLinesTogetherUnderTheTitle) {
  const struct {
    const char* description;
    FeedbackDialogSnapshot snapshot;
  } cases[] = {
      {"sent", signed_in(FeedbackPhase::sent())},
      {"failed", signed_in(FeedbackPhase::failed("Could not send Quimbral feedback."))},
      {"signed out", {false, FeedbackPhase::idle(), true}},
  };
  for (const auto& c : cases) {
    Dialog d(c.snapshot);
    QWidget* block = d.dialog->body();
    ASSERT_NE(block, nullptr) << c.description;
    // Sent and failed have two labels each, a heading and a detail line, while signed out has one
    // and so skips the gap check at the end of the loop.
    const auto texts = block->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(texts.empty()) << c.description;
    QWidget* title = find<QWidget>(d.dialog.get(), "feedback-dialog-title");
    // Both edges are mapped into the dialog's coordinates, since title and block may have
    // different parents. A title ending at y 50 allows the block to start at 67 at the latest: the
    // 16 px gap and one pixel of tolerance.
    const int title_bottom = title->mapTo(d.dialog.get(), QPoint(0, title->height())).y();
    const int block_top = block->mapTo(d.dialog.get(), QPoint(0, 0)).y();
    EXPECT_LE(block_top - title_bottom, 16 + 1) << c.description << ": the dialog's 16 px gap, no more";
    // A label that wraps needs a height that depends on its width, so its size hint may belong to
    // another width. The height for the current width is used where the widget supports it.
    const auto natural_height = [](const QWidget* w) {
      return w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
    };
    EXPECT_EQ(block->height(), natural_height(block)) << c.description << ": the block does not stretch";
    for (QLabel* text : texts) {
      EXPECT_EQ(text->height(), natural_height(text)) << c.description << ": " << text->text().toStdString();
    }
    if (texts.size() == 2) {
      // QRect::bottom() is the last row inside the rectangle, one less than top plus height. A
      // first label at 0 with height 20 has bottom 19, so a second one at 24 gives 24 - 19 - 1 =
      // 4.
      const int gap = texts[1]->geometry().top() - texts[0]->geometry().bottom() - 1;
      EXPECT_EQ(gap, 4) << c.description;
    }
  }
}

TEST(FeedbackDialog, TheLimitNoticeShowsTheRetryTimeInTheLocalZone) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv; after that, saved
  // only tells whether the variable was set. The time zone belongs to the whole process, so the
  // checks use EXPECT: a failing ASSERT would return before it is restored.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Europe/Paris", 1);
  // tzset makes the C library read TZ again, so the new zone applies to the conversions below.
  tzset();
  EXPECT_EQ(feedback_limit_text("2025-03-05T08:07:00Z"), "Try again after Mar 5, 9:07.");
  EXPECT_EQ(feedback_limit_text("2025-03-05T10:07:00+02:00"), "Try again after Mar 5, 9:07.") << "any offset";
  EXPECT_EQ(feedback_limit_text("2025-07-01T22:30:00Z"), "Try again after Jul 2, 0:30.") << "summer time";
  // Text that is no timestamp falls back to the same sentence as a missing time, so the raw value
  // never reaches the user.
  EXPECT_EQ(feedback_limit_text("next Tuesday"), "Try again later.");
  EXPECT_EQ(feedback_limit_text(std::nullopt), "Try again later.");
  {
    // The dialog lives in its own scope, so it is built and destroyed while the Paris zone is in
    // force. The time is in the last label, under the heading.
    Dialog d(signed_in(ready(false, "2025-03-05T08:07:00Z")));
    EXPECT_EQ(d.body_texts().back(), "Try again after Mar 5, 9:07.");
  }
  // A variable that was unset is removed rather than set to an empty string, because the C library
  // treats an empty TZ differently from none.
  if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(FeedbackDialog, OpeningStartsACheckOnlyWhenSignedInAndLogsIt) {
  // The capture starts before either dialog is built, so it sees both opening records, in the
  // order the dialogs were made.
  qm::testing::LogCapture log;
  Dialog out({false, FeedbackPhase::idle(), true});
  EXPECT_TRUE(out.actions.calls.empty());
  Dialog in(signed_in(FeedbackPhase::idle()));
  EXPECT_EQ(in.actions.calls, (std::vector<std::string>{"check"}));
  const auto opened = log.with_message("Feedback dialog opened");
  // ASSERT guards the indexing below. Two records are expected although only one dialog started a
  // check: the signed-out opening is logged as well.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].value("signed_in"), "false");
  EXPECT_EQ(opened[1].value("signed_in"), "true");
  EXPECT_EQ(opened[1].value("user_event"), "Opened the feedback dialog.");
}

TEST(FeedbackDialog, SendTakesTheTrimmedMessageAndTheLastLookupOnlyWithHistory) {
  Dialog d(signed_in(ready(true)));
  // The pointer is used again after the refresh below, which relies on the dialog updating its
  // Send button in place instead of building a new one.
  QPushButton* send = d.button("feedback-send");
  auto* message = d.dialog->message_input();
  // Setting the text updates Send at once; no events need to be processed in between.
  message->setPlainText("  \n\t ");
  EXPECT_FALSE(send->isEnabled()) << "white space alone cannot be sent";
  message->setPlainText("\n  The card was empty.  \n");
  EXPECT_TRUE(send->isEnabled());
  find<QCheckBox>(d.dialog.get(), "feedback-include-details")->click();
  find<QCheckBox>(d.dialog.get(), "feedback-include-last-lookup")->click();
  send->click();
  // Line breaks and blanks around the message are gone, while those inside it stay. The recorder
  // does not change the phase, so the form stays ready and the second click below can send again.
  EXPECT_EQ(d.actions.calls.back(), "submit:The card was empty.:details:lookup");

  // The history empties: the box is drawn unchecked and disabled, and nothing is attached.
  d.dialog->refresh(signed_in(ready(true), false));
  auto* last_lookup = find<QCheckBox>(d.dialog.get(), "feedback-include-last-lookup");
  EXPECT_FALSE(last_lookup->isEnabled());
  EXPECT_FALSE(last_lookup->isChecked());
  // The message and the details box outlive the refresh; only the last lookup drops out, although
  // it was checked when the history emptied.
  send->click();
  EXPECT_EQ(d.actions.calls.back(), "submit:The card was empty.:details:-");
}

// The message takes no tab characters: Tab and Ctrl+Tab go on to the check boxes, and Shift+Tab
// and Ctrl+Shift+Tab come back, so Send can be reached from the keyboard.
TEST(FeedbackDialog, TabAndControlTabLeaveTheMessage) {
  Dialog d(signed_in(ready(true)));
  d.dialog->activateWindow();
  // QApplication::focusWidget() is null while no window of the application is active, so without
  // activation the focus checks would say nothing about the Tab handling.
  ASSERT_TRUE(QTest::qWaitForWindowActive(d.dialog.get()));
  auto* message = d.dialog->message_input();
  QWidget* details = find<QCheckBox>(d.dialog.get(), "feedback-include-details");
  // Qt reports Shift+Tab as Key_Backtab, hence the key in the backward rows. A null target means
  // any place but the message, as going back from it leads to a widget this test does not name.
  const struct {
    const char* description;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* from;
    QWidget* to;
  } cases[] = {
      {"Tab", Qt::Key_Tab, Qt::NoModifier, message, details},
      {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, details, message},
      {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, message, details},
      {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, message, nullptr},
  };
  QTest::keyClicks(message, "Hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The focus is set anew for each row, so a row does not depend on where the previous one
    // ended.
    c.from->setFocus(Qt::TabFocusReason);
    QTest::keyClick(c.from, c.key, c.modifiers);
    QApplication::processEvents();
    if (c.to != nullptr) {
      EXPECT_EQ(QApplication::focusWidget(), c.to);
    } else {
      EXPECT_NE(QApplication::focusWidget(), message);
    }
    EXPECT_EQ(message->toPlainText(), "Hello") << "no tab went into the message";
  }
}

// A screen reader's Toggle on the two boxes sends what clicks on them send.
TEST(FeedbackDialog, TheAccessibleToggleOfTheCheckBoxesActsAsAClickDoes) {
  const auto toggle = [](QCheckBox* box) { qm::testing::accessible_toggle(box); };
  // The ids are toggled in order and may repeat: listing the last lookup twice checks and unchecks
  // it, so nothing is attached.
  const struct {
    const char* description;
    std::vector<const char*> toggled;
    const char* sent;
  } cases[] = {
      {"neither", {}, "submit:hello:-:-"},
      {"the details", {"feedback-include-details"}, "submit:hello:details:-"},
      {"the last lookup", {"feedback-include-last-lookup"}, "submit:hello:-:lookup"},
      {"both", {"feedback-include-details", "feedback-include-last-lookup"}, "submit:hello:details:lookup"},
      {"the last lookup on and off again", {"feedback-include-last-lookup", "feedback-include-last-lookup"},
       "submit:hello:-:-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Dialog d(signed_in(ready(true)));
    d.dialog->message_input()->setPlainText("hello");
    for (const char* id : c.toggled) toggle(find<QCheckBox>(d.dialog.get(), id));
    d.button("feedback-send")->click();
    EXPECT_EQ(d.actions.calls.back(), c.sent);
  }
}

TEST(FeedbackDialog, WhileSubmittingTheFormIsFrozen) {
  Dialog d(signed_in(ready(true)));
  // The message is filled in first, so Send is disabled by the submitting phase and not by an
  // empty text.
  d.dialog->message_input()->setPlainText("hello");
  d.dialog->refresh(signed_in(FeedbackPhase::submitting()));
  // Submitting keeps the form as the body, so the typed message stays in view.
  EXPECT_EQ(d.dialog->body()->objectName(), "feedback-form");
  EXPECT_FALSE(find<QCheckBox>(d.dialog.get(), "feedback-include-details")->isEnabled());
  EXPECT_FALSE(find<QCheckBox>(d.dialog.get(), "feedback-include-last-lookup")->isEnabled());
  EXPECT_FALSE(d.button("feedback-send")->isEnabled());
  EXPECT_TRUE(d.button("feedback-send")->property("qm_loading").toBool());
  // The same button reads "Cancel" while the form can be edited and "Close" once the submission is
  // running.
  EXPECT_EQ(d.footer(), (std::vector<std::string>{"feedback-cancel=Close", "feedback-send=Send feedback"}));
}

// Leaving can reach the closing code by several routes, and the flow must still hear of it once.
// Signing in counts as a way out too: the flow is closed first and the sign-in starts after it.
TEST(FeedbackDialog, EveryWayOutClosesTheFlowOnce) {
  const struct {
    const char* description;
    FeedbackDialogSnapshot snapshot;
    std::function<void(Dialog&)> leave;
    std::vector<std::string> after_open;
  } cases[] = {
      {"Cancel", signed_in(ready(true)), [](Dialog& d) { d.button("feedback-cancel")->click(); }, {"close"}},
      {"Escape", signed_in(ready(true)), [](Dialog& d) { QTest::keyClick(d.dialog.get(), Qt::Key_Escape); }, {"close"}},
      {"the window's close", signed_in(FeedbackPhase::sent()), [](Dialog& d) { d.dialog->close(); }, {"close"}},
      {"Sign in", {false, FeedbackPhase::idle(), false}, [](Dialog& d) { d.button("feedback-sign-in")->click(); },
       {"close", "sign-in"}},
  };
  for (const auto& c : cases) {
    Dialog d(c.snapshot);
    // Drops whatever opening the dialog recorded, so the list holds just the calls that leaving
    // caused.
    d.actions.calls.clear();
    c.leave(d);
    d.dialog->close();  // a second close changes nothing
    EXPECT_EQ(d.actions.calls, c.after_open) << c.description;
    EXPECT_FALSE(d.dialog->isVisible()) << c.description;
  }
}

}  // namespace
}  // namespace qm::ui
