/*
 * Builds the feedback dialog and keeps it in step with its source. The constructor makes two
 * stacked pages, a status holder and the form, then subscribes to the source and draws the first
 * snapshot. Source changes pass through refresh(), which stores the snapshot, and show_snapshot(),
 * which derives titles, page, check boxes and buttons from it. Typing in the message calls
 * show_snapshot() directly. Sending hands the trimmed message to the submission command, and its
 * progress comes back as a changed phase in a later snapshot. Closing goes through done(), which
 * ends the feedback flow.
 */
#include "ui/feedback_dialog/feedback_dialog.h"

#include <array>
#include <ctime>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtGui/QTextDocument>
#include <QtWidgets/QStackedWidget>

#include "log/log.h"
#include "qm/history_entry.h"
#include "ui/design/frames.h"
#include "ui/design/primitives.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;
using PhaseKind = feedback::FeedbackPhase::Kind;

namespace {

// Ctrl+Tab and Ctrl+Shift+Tab leave the message too, as they leave any text area: the next or
// previous control the keyboard can reach in the dialog takes the focus.
class LeaveOnControlTab final : public QObject {
 public:
  // The filter is a child of the field it watches, so it lives as long as the field and nobody
  // else has to keep it.
  explicit LeaveOnControlTab(QWidget* field) : QObject(field), field_(field) { field->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt offers a key as ShortcutOverride before it sends the KeyPress. Accepting the first makes
    // the key arrive here as the second, where the focus moves.
    if (watched != field_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
      return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (!tab || !(key->modifiers() & Qt::ControlModifier)) return false;
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();  // the key is ours, not a shortcut's
      return true;
    }
    // Shift with Tab may arrive as Key_Backtab or as Key_Tab with the Shift modifier; both go
    // backward.
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    QWidget* next = field_;
    // The focus chain is a ring, so the walk ends at the field itself when no other control
    // qualifies. Widgets with a focus proxy are skipped, because they would pass the focus on to
    // another widget.
    do {
      next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
    } while (next != field_ && !(next->window() == field_->window() && next->isVisible() && next->isEnabled() &&
                                  (next->focusPolicy() & Qt::TabFocus) && next->focusProxy() == nullptr));
    if (next != field_) next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // The key is consumed even when the focus had nowhere to go, so the editor does not handle it.
    return true;
  }

 private:
  QWidget* field_;
};

constexpr const char* kTarget = "quimbral_desktop_vexa::ui::feedback_dialog";

// Submitting counts as a form phase, so the message stays in view while it is on its way.
// show_snapshot() relies on status_of() having a status for each snapshot turned down here; change
// the two together.
bool shows_form(const FeedbackDialogSnapshot& s) {
  return s.signed_in && (s.phase.accepts_submission() || s.phase.kind == PhaseKind::Submitting);
}

struct StatusText {
  std::string id;
  std::string title;
  std::optional<std::string> body;
  bool operator==(const StatusText&) const = default;
};

// The status block the body shows instead of the form, by the first matching row.
std::optional<StatusText> status_of(const FeedbackDialogSnapshot& s) {
  // Being signed out wins over the phase, whatever the phase holds.
  if (!s.signed_in) {
    return StatusText{"feedback-signed-out", "Sign in with the account you use in Quimbral, then send us a note.", {}};
  }
  switch (s.phase.kind) {
    case PhaseKind::Idle:
    case PhaseKind::Checking: return StatusText{"feedback-checking", "Checking feedback availability...", {}};
    case PhaseKind::Ready:
      // Ready has two faces: with can_submit the form is shown and there is no status, without it
      // the limit notice names the time to retry.
      if (s.phase.availability.can_submit) return std::nullopt;
      return StatusText{"feedback-limit", "Feedback limit reached", feedback_limit_text(s.phase.availability.retry_after)};
    case PhaseKind::Submitting: return std::nullopt;
    case PhaseKind::Sent: return StatusText{"feedback-sent", "Feedback sent", "Thanks. We will read it soon."};
    case PhaseKind::Failed: return StatusText{"feedback-failed", "Could not send feedback", s.phase.message};
  }
  return std::nullopt;
}

// 14 * 0.875 gives 12.25 px.
TextStyle small_muted() { return {.size_px = 14 * 0.875, .color = role(kMutedForeground)}; }

// One status block: the title in medium weight, the body line under it in small muted text.
QFrame* state_text(const StatusText& status, UiContext& ui) {
  QFrame* block = make_box(Axis::Column, 4);
  set_id(block, status.id);
  block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  add_child(block, make_text(status.title, {.weight = 500}, ui));
  if (status.body) add_child(block, make_text(*status.body, small_muted(), ui));
  return block;
}

// The message field: the application style draws its frame as an input field; the text keeps the
// field's 6 px padding inside the frame.
void style_input(QPlainTextEdit* input) {
  input->viewport()->setAutoFillBackground(false);
  input->document()->setDocumentMargin(9);
}

// The stack takes the height of the page it shows, not of its tallest page: a short status
// stands under the title instead of floating in the form's height.
void show_page(QStackedWidget* stack, QWidget* page) {
  // QStackedWidget sizes itself by its largest page but counts an Ignored direction as zero. Only
  // the shown page keeps a real policy, so only its height counts.
  for (int i = 0; i < stack->count(); ++i) {
    QWidget* each = stack->widget(i);
    const bool shown = each == page;
    each->setSizePolicy(shown ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                        shown ? QSizePolicy::Maximum : QSizePolicy::Ignored);
  }
  stack->setCurrentWidget(page);
  stack->updateGeometry();
}

}  // namespace

// Starts from "later" and replaces it only when both the parsing and the conversion to local time
// succeed, so each failure ends in the same plain sentence.
std::string feedback_limit_text(const std::optional<std::string>& retry_after) {
  std::string when = "later";
  if (retry_after) {
    if (auto parsed = history::parse_captured_at(*retry_after)) {
      const std::time_t seconds =
          std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(parsed.value()));
      std::tm local{};
      if (localtime_r(&seconds, &local) != nullptr) {
        // English month names whatever the locale, as the rest of the program's texts.
        static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Two digits and the terminating null; tm_min stays within 0 to 59.
        char minutes[3];
        std::snprintf(minutes, sizeof minutes, "%02d", local.tm_min);
        // tm_mon counts from 0: month 2, day 5, hour 9 and minute 7 give "after Mar 5, 9:07". The
        // hour is on the 24-hour clock without a leading zero.
        when = std::string("after ") + kMonths[static_cast<std::size_t>(local.tm_mon) % 12] + " " +
               std::to_string(local.tm_mday) + ", " + std::to_string(local.tm_hour) + ":" + minutes;
      }
    }
  }
  return "Try again " + when + ".";
}

// The source, the command targets and the UI context are held by reference and must outlive the
// dialog. The widgets are all made before the subscription and the first show_snapshot(), which
// use them without null checks.
FeedbackDialog::FeedbackDialog(FeedbackDialogSource& source, FeedbackDialogCommands commands, UiContext& ui,
                               QWidget* parent)
    : QDialog(parent), source_(source), commands_(commands), ui_(ui), snapshot_(source.snapshot()) {
  setObjectName("feedback-dialog");
  setFixedWidth(480);
  paint(this, ui_, {.fill = role(kPopover), .text = role(kPopoverForeground)});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(px(24), px(24), px(24), px(24));
  outer->setSpacing(px(16));

  title_ = make_text("", {.size_px = 18, .weight = 600}, ui_);
  title_->setObjectName("feedback-dialog-title");
  outer->addWidget(title_);

  bodies_ = new QStackedWidget();
  status_ = make_box(Axis::Column, 0);
  status_->layout()->setAlignment(Qt::AlignTop);
  bodies_->addWidget(status_);

  form_ = make_box(Axis::Column, 16);
  set_id_and_label(form_, "feedback-form", "Feedback form");
  QWidget* subtitle = make_text("Tell us what is not working, or what could feel better.", small_muted(), ui_);
  subtitle->setObjectName("feedback-form-subtitle");
  add_child(form_, subtitle);
  QFrame* field = make_box(Axis::Column, 8);
  set_id_and_label(field, "feedback-message-field", "Feedback message");
  add_child(field, section_label_text("Message", ui_));
  message_ = new QPlainTextEdit();
  // Tab and Ctrl+Tab move on to the check boxes and Send; a message needs no tab characters.
  message_->setTabChangesFocus(true);
  // Not leaked: the field becomes its parent and deletes it.
  new LeaveOnControlTab(message_);
  message_->setObjectName("feedback-message-input");
  message_->setAccessibleName("Feedback message");
  message_->setPlaceholderText("Tell us what happened, or what you expected.");
  message_->setFixedHeight(px(120));
  style_input(message_);
  add_child(field, message_);
  add_child(form_, field);
  QFrame* attachments = make_box(Axis::Column, 8);
  set_id_and_label(attachments, "feedback-attachments", "Feedback attachments");
  include_details_ = new QCheckBox("Include app and device details");
  include_details_->setObjectName("feedback-include-details");
  include_details_->setAccessibleName("Include app and device details");
  include_last_lookup_ = new QCheckBox("Include my last lookup");
  include_last_lookup_->setObjectName("feedback-include-last-lookup");
  include_last_lookup_->setAccessibleName("Include my last lookup");
  add_child(attachments, include_details_);
  add_child(attachments, include_last_lookup_);
  add_child(form_, attachments);
  bodies_->addWidget(form_);
  outer->addWidget(bodies_);
  outer->addStretch(1);  // a short body leaves the space under it, above the footer

  QFrame* footer = make_box(Axis::Row, 8, {}, CrossAlign::Stretch, MainPack::End);
  set_id(footer, "feedback-dialog-footer");
  cancel_ = styled_button("feedback-cancel", "Close", "Close", ButtonStyle::Outline, ButtonSize::Default, ui_);
  sign_in_ = styled_button("feedback-sign-in", "Sign in", "Sign in to send feedback", ButtonStyle::Primary,
                           ButtonSize::Default, ui_);
  send_ = styled_button("feedback-send", "Send feedback", "Send feedback message", ButtonStyle::Primary,
                        ButtonSize::Default, ui_);
  add_child(footer, cancel_);
  add_child(footer, sign_in_);
  add_child(footer, send_);
  outer->addWidget(footer);

  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(sign_in_, &QPushButton::clicked, this, [this] {
    // The flow ends first, as for every close; then the browser sign-in starts.
    reject();
    commands_.account.sign_in();
  });
  QObject::connect(send_, &QPushButton::clicked, this, [this] { send(); });
  // Each edit redraws, since Send depends on whether the message has text. show_snapshot() never
  // writes to the message, so this cannot loop.
  QObject::connect(message_, &QPlainTextEdit::textChanged, this, [this] { show_snapshot(); });
  QObject::connect(include_last_lookup_, &QCheckBox::toggled, this, [this](bool checked) {
    // Only the user's click sets the flag; the box is drawn unchecked while the history is empty.
    if (include_last_lookup_->isEnabled()) last_lookup_flag_ = checked;
  });

  // The snapshot is read when the queued call runs, not when it is requested, so the redraw shows
  // the source's state at that moment. The subscription's callback shares ownership of the queue
  // object.
  auto queued = std::make_shared<QueuedRefresh>(*this, [this] { refresh(source_.snapshot()); });
  source_.subscribe(*this, [queued] { queued->request(); });
  if (snapshot_.signed_in) commands_.feedback.start_availability_check();
  log::info(kTarget, "Feedback dialog opened",
            {{"operation", "feedback_dialog_open"}, {"signed_in", snapshot_.signed_in},
             {"user_event", "Opened the feedback dialog."}});
  // Draws the snapshot taken at construction; a phase change caused by the check started above
  // comes in through the subscription.
  show_snapshot();
}

// The status holder has at most one block, at index 0. The result is null while the holder is
// still empty, and a status block returned here is replaced when the status changes, so don't keep
// the pointer.
QWidget* FeedbackDialog::body() const {
  if (bodies_->currentWidget() == form_) return form_;
  auto* layout = status_->layout();
  return layout->count() > 0 ? layout->itemAt(0)->widget() : nullptr;
}

// The message and the check box flags are not part of the snapshot, so a new one leaves what the
// user entered in place.
void FeedbackDialog::refresh(const FeedbackDialogSnapshot& snapshot) {
  if (snapshot == snapshot_) return;
  snapshot_ = snapshot;
  show_snapshot();
}

void FeedbackDialog::show_snapshot() {
  const FeedbackDialogSnapshot& s = snapshot_;
  const std::string title = s.signed_in ? "Send feedback" : "Sign in to send feedback";
  setWindowTitle(qstr(title));
  title_->setText(qstr(title));

  const bool form = shows_form(s);
  const bool submitting = s.phase.kind == PhaseKind::Submitting;
  if (form) {
    show_page(bodies_, form_);
  } else {
    const StatusText status = *status_of(s);
    // The line breaks keep the three parts apart in the key. An unchanged key keeps the existing
    // block, also when the form was shown in between, so its widgets are not rebuilt on each
    // redraw.
    const std::string key = status.id + '\n' + status.title + '\n' + status.body.value_or("");
    if (key != shown_status_) {
      clear_children(status_);
      add_child(status_, state_text(status, ui_));
      shown_status_ = key;
    }
    show_page(bodies_, status_);
  }
  include_details_->setEnabled(!submitting);
  const bool lookup_available = s.history_has_entries && !submitting;
  include_last_lookup_->setEnabled(lookup_available);
  {
    // Drawing the box must not pass for a click. If the user ticked it and the history then
    // empties, the box shows unchecked but last_lookup_flag_ stays true, and the tick returns with
    // the next entry.
    const QSignalBlocker quiet(include_last_lookup_);
    include_last_lookup_->setChecked(last_lookup_flag_ && s.history_has_entries);
  }

  // Only the label differs: both words sit on the same button, which rejects the dialog. While
  // submitting it reads "Close".
  const bool can_cancel = s.signed_in && s.phase.accepts_submission();
  cancel_->setText(can_cancel ? "Cancel" : "Close");
  cancel_->setAccessibleName(can_cancel ? "Cancel" : "Close");
  sign_in_->setVisible(!s.signed_in);
  send_->setVisible(form);
  // Blank text does not count: a message of spaces and line breaks leaves Send disabled, by the
  // same trimming send() uses.
  const bool has_text = !message_->toPlainText().trimmed().isEmpty();
  send_->setEnabled(form && has_text && !submitting);
  send_->setProperty("qm_loading", submitting);
}

// Submits the message without its outer white space, so "  hi " goes out as "hi". The dialog stays
// open and follows the submission through its snapshots.
void FeedbackDialog::send() {
  const QString trimmed = message_->toPlainText().trimmed();
  if (trimmed.isEmpty()) return;
  // The lookup choice is worked out from the flag and the current history, as show_snapshot() does
  // for the box, so a remembered tick sends nothing while the history is empty.
  commands_.submission.submit_feedback(trimmed.toStdString(), include_details_->isChecked(),
                                       last_lookup_flag_ && snapshot_.history_has_entries);
}

// QDialog's accept() and reject() both end here, which makes it the one place to end the flow.
// closed_ is set before the command runs, so a nested or repeated call does not end it twice.
void FeedbackDialog::done(int result) {
  if (!closed_) {
    closed_ = true;
    commands_.feedback.close();
  }
  QDialog::done(result);
}

}  // namespace qm::ui
