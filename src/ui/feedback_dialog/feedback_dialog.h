#pragma once
// The feedback dialog: the sign-in invitation, the waiting line, the form, the limit notice, the
// thank-you line or the failure, by the session and the feedback phase, with Cancel or Close and,
// where they apply, Sign in or Send feedback. It keeps only the message and the two checkbox
// flags (all three start empty at each opening); everything else comes from its source, which it
// follows while it is open. Every way the dialog closes ends the feedback flow once. Main thread
// only (the Qt GUI thread).
#include <optional>
#include <string>

#include <QtWidgets/QDialog>

#include "account/account_commands.h"
#include "feedback/feedback_commands.h"
#include "feedback/feedback_state.h"
#include "ui/page_source.h"
#include "ui/theme.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace qm::ui {

struct FeedbackDialogSnapshot {
  bool signed_in = false;
  feedback::FeedbackPhase phase;
  bool history_has_entries = false;
  bool operator==(const FeedbackDialogSnapshot&) const = default;
};

// Where the dialog reads what it shows; it changes with the feedback, the account and the history.
using FeedbackDialogSource = PageSource<FeedbackDialogSnapshot>;

// What the dialog acts on: the check and the close, the submission, and the sign-in. Built with
// designated initializers.
struct FeedbackDialogCommands {
  feedback::FeedbackCommands& feedback;
  feedback::FeedbackSubmission& submission;
  account::AccountCommands& account;
};

// "Try again after Mar 5, 9:07." with the retry time in the local time zone, or "Try again
// later." when it is absent or not RFC 3339.
[[nodiscard]] std::string feedback_limit_text(const std::optional<std::string>& retry_after);

class FeedbackDialog final : public QDialog {
 public:
  // Drawn from `source` at once, and again on the turn after each change it signals while the
  // dialog lives. Starts the availability check when signed in, and logs the opening.
  FeedbackDialog(FeedbackDialogSource& source, FeedbackDialogCommands commands, UiContext& ui, QWidget* parent);

  // Draws `snapshot` unless it equals the one shown.
  void refresh(const FeedbackDialogSnapshot& snapshot);

  [[nodiscard]] QPlainTextEdit* message_input() const { return message_; }
  // The element shown as the body: one of the status blocks or the form.
  [[nodiscard]] QWidget* body() const;

  void done(int result) override;

 private:
  void show_snapshot();
  void send();

  FeedbackDialogSource& source_;
  FeedbackDialogCommands commands_;
  UiContext& ui_;
  FeedbackDialogSnapshot snapshot_;
  QLabel* title_ = nullptr;
  QStackedWidget* bodies_ = nullptr;
  QFrame* status_ = nullptr;
  QFrame* form_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QCheckBox* include_details_ = nullptr;
  QCheckBox* include_last_lookup_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* sign_in_ = nullptr;
  QPushButton* send_ = nullptr;
  std::string shown_status_;  // the status block drawn now, as id, title and body
  bool last_lookup_flag_ = false;
  bool closed_ = false;
};

}  // namespace qm::ui
