/*
 * Turns one key press into a lookup hotkey, or into a sentence saying why it cannot be one. The
 * record control passes its key events to capture_key_down while recording_ is set; the press
 * becomes a HotkeyPress, evaluate_hotkey_press judges it, and the result either goes to the save
 * callback or stays in rejection_ while recording continues. begin_recording, cancel_recording and
 * capture_key_down change recording_ and rejection_ and then call show_state, which brings the
 * control and the status line in step with them. The keycaps are separate: they change through
 * show_saved, not when a press is accepted.
 */
#include "ui/settings_page/hotkey_recorder.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

#include "log/log.h"
#include "ui/app_menu/app_menu.h"
#include "ui/design/controls.h"
#include "ui/design/frames.h"
#include "ui/design/painted.h"
#include "ui/design/primitives.h"
#include "ui/theme_binding.h"
#include "ui/widgets.h"

namespace qm::ui {

using namespace qm::ui::design;

namespace {

constexpr const char* kHotkeyRecorderLog = "quimbral_desktop_vexa::ui::settings";

// Maps four of the five modifier flags back to Qt's. `function` has no counterpart here, so
// callers must deal with it before comparing key sequences.
Qt::KeyboardModifiers qt_modifiers(const HotkeyPress& press) {
  Qt::KeyboardModifiers out;
  if (press.shift) out |= Qt::ShiftModifier;
  if (press.option) out |= Qt::AltModifier;
  if (press.command) out |= Qt::MetaModifier;
  if (press.control) out |= Qt::ControlModifier;
  return out;
}

// "Ctrl+Q", in the order of LookupHotkey::label.
std::string press_label(const HotkeyPress& press) {
  // Control and shift with the K key give "Ctrl+Shift+K": each part after the first is preceded by
  // a plus sign, and the key itself comes last.
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (press.command) add("Super");
  if (press.control) add("Ctrl");
  if (press.option) add("Alt");
  if (press.shift) add("Shift");
  add(QKeySequence(press.qt_key).toString(QKeySequence::PortableText).toStdString());
  return out;
}

// The refusal of a press that one of the program's own actions is bound to, if any.
std::optional<HotkeyPressRefusal> own_binding_refusal(const HotkeyPress& press) {
  // qt_modifiers drops this flag, so a press with the level switch held would compare equal to the
  // same binding without it. Such a press is left to the capture's own check.
  if (press.function) return std::nullopt;
  const QKeySequence pressed(QKeyCombination(qt_modifiers(press), static_cast<Qt::Key>(press.qt_key)));
  for (const AppActionInfo& info : app_action_table()) {
    // Actions without a binding are skipped. The others are compared as whole key sequences, so
    // the key and its modifiers must both match.
    if (info.key_binding.empty() || key_sequence_for_binding(info.key_binding) != pressed) continue;
    std::string name(info.menu_label);
    // The ellipsis is one character but several bytes, so the cut is by its byte length: in UTF-8
    // "Preferences…" goes from 14 bytes to 11.
    if (name.ends_with("\u2026")) name.resize(name.size() - std::string_view("\u2026").size());
    return HotkeyPressRefusal{.kind = HotkeyPressRefusal::Kind::TakenByMenu, .press = press_label(press), .action = name};
  }
  return std::nullopt;
}

// The record control: a button (so it has focus, the click and the accessibility press) whose
// key presses go to the recorder while it records, ahead of every shortcut.
class RecordControl final : public QPushButton {
 public:
  RecordControl(HotkeyRecorder& recorder) : recorder_(recorder) {}

 protected:
  // Steps in only while the recorder records; otherwise the control behaves as a normal button,
  // and Space or a click can start a recording.
  bool event(QEvent* event) override {
    if (recorder_.recording()) {
      if (event->type() == QEvent::ShortcutOverride) {
        // Accepted: Qt hands the press to this widget instead of firing a shortcut.
        event->accept();
        return true;
      }
      // Handled here, before QPushButton::event, so that Tab does not move the focus and Space
      // does not press the button during a recording. The event counts as handled whatever the
      // recorder decides.
      if (event->type() == QEvent::KeyPress) {
        recorder_.capture_key_down(*static_cast<QKeyEvent*>(event));
        return true;
      }
      // The release belongs to a press the button never saw, so it is kept from the button as
      // well.
      if (event->type() == QEvent::KeyRelease) return true;
    }
    return QPushButton::event(event);
  }
  // The recording check keeps an ordinary loss of focus, with nothing being recorded, from logging
  // a cancellation.
  void focusOutEvent(QFocusEvent* event) override {
    QPushButton::focusOutEvent(event);
    if (recorder_.recording()) recorder_.cancel_recording("focus_lost");
  }

 private:
  HotkeyRecorder& recorder_;
};

}  // namespace

// Copies the event into plain values, so that the judging functions work without a QKeyEvent.
// qt_key serves the comparison with the program's bindings, key_name the capture.
HotkeyPress HotkeyPress::from_event(const QKeyEvent& event) {
  HotkeyPress press;
  press.qt_key = event.key();
  const Qt::KeyboardModifiers mods = event.modifiers();
  press.shift = mods.testFlag(Qt::ShiftModifier);
  press.option = mods.testFlag(Qt::AltModifier);
  press.command = mods.testFlag(Qt::MetaModifier);
  press.control = mods.testFlag(Qt::ControlModifier);
  press.function = mods.testFlag(Qt::GroupSwitchModifier);
  press.auto_repeat = event.isAutoRepeat();
  const int key = event.key();
  // Qt has one code per letter whether or not Shift is held, so Key_C is 'a' + 2, "c", in both
  // cases; Shift is carried by its own flag.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    press.key_name = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  } else if (key == Qt::Key_Escape) {
    press.key_name = "escape";
  } else if (key == Qt::Key_Space) {
    press.key_name = "space";
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // The main Return key and the keypad's Enter get the same name.
    press.key_name = "enter";
  } else if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    // Qt reports Shift+Tab as Key_Backtab, which must have the same name as Tab.
    press.key_name = "tab";
  } else {
    // Other keys take Qt's portable, untranslated name in lower case: Key_F5 gives "f5".
    press.key_name = QKeySequence(key).toString(QKeySequence::PortableText).toLower().toStdString();
  }
  return press;
}

// CapsLock counts too. capture_key_down ignores these presses, so holding Ctrl on the way to
// Ctrl+K does not produce a refusal.
bool HotkeyPress::modifier_only() const {
  switch (qt_key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock: return true;
    default: return false;
  }
}

// `press` and `action` are read for TakenByMenu, `capture` for the other kind. The return after
// the switch covers a value outside the enumerators.
std::string HotkeyPressRefusal::message() const {
  switch (kind) {
    case Kind::TakenByMenu: return press + " is taken by " + action + ". Use another shortcut.";
    case Kind::Capture: return std::string(hotkey::hotkey_capture_error_message(capture));
  }
  return std::string(hotkey::hotkey_capture_error_message(capture));
}

Result<hotkey::LookupHotkey, HotkeyPressRefusal> evaluate_hotkey_press(const HotkeyPress& press) {
  if (auto refusal = own_binding_refusal(press)) return Err{std::move(*refusal)};
  // The five flags are all bools, so a swapped pair would still compile; keep the order shift,
  // option, command, control, function.
  auto captured = hotkey::LookupHotkey::from_capture(press.key_name, press.shift, press.option, press.command,
                                                      press.control, press.function);
  if (!captured) return Err{HotkeyPressRefusal{.kind = HotkeyPressRefusal::Kind::Capture, .capture = captured.error()}};
  return *captured;
}

HotkeyRecorder::HotkeyRecorder(UiContext& ui, std::function<void(const hotkey::LookupHotkey&)> save)
    : ui_(ui), save_(std::move(save)) {
  setObjectName("settings-hotkey-recorder");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // The row starts with the control alone; show_saved later inserts the keycaps to its left.
  row_ = make_box(Axis::Row, 12, {}, CrossAlign::Center);
  auto* control = new RecordControl(*this);
  control_ = control;
  set_id_and_label(control_, "settings-hotkey-record", "Record shortcut");
  // The fixed size keeps the row from shifting when the text changes between the idle and
  // recording wording.
  control_->setFixedSize(220, 44);
  control_->setCursor(Qt::PointingHandCursor);
  control_->setFocusPolicy(Qt::StrongFocus);
  QFont font;
  font.setWeight(QFont::Medium);
  control_->setFont(font);
  control_->setProperty("qm_key_context", "settings-hotkey-recorder");
  // The marked look follows the "qm_recording" property, which show_state sets.
  paint(control_, ui_,
        {.border = role(kBorder), .text = role(kForeground), .radius = 6,
         .hover_fill = role("secondary.hover.background"), .pressed_fill = role("secondary.active.background"),
         .marked_by = "qm_recording", .marked = {.fill = role(kAccent, 0.52), .border = role(kInputBorder)}});

  QObject::connect(control_, &QPushButton::clicked, control_, [this] { begin_recording(); });
  add_child(row_, control_);
  column->addWidget(row_);
  status_ = make_text("", {.line_height = 1.25, .color = role(kMutedForeground), .max_lines = 2}, ui_);
  status_->setObjectName("settings-hotkey-recorder-status");
  status_->hide();
  column->addWidget(status_);
  show_state();
}

void HotkeyRecorder::show_saved(const hotkey::LookupHotkey& hotkey) {
  // Repeated snapshots with the same hotkey return here, so the keycaps are rebuilt only on a
  // change. Before the first call saved_ is empty and equals no hotkey.
  if (saved_ == hotkey) return;
  saved_ = hotkey;
  setAccessibleName(qstr("Lookup hotkey recorder. Selected shortcut: " + hotkey.label()));
  auto* layout = qobject_cast<QBoxLayout*>(row_->layout());
  retire(keycaps_);
  keycaps_ = render_hotkey_keycaps("settings-hotkey-current", hotkey, ui_);
  layout->insertWidget(0, keycaps_, 0, Qt::AlignVCenter);
}

// Also runs when the control is clicked during a recording; it then starts over and drops the last
// refusal.
void HotkeyRecorder::begin_recording() {
  recording_ = true;
  rejection_.reset();
  // Key events reach the focused widget, so without focus the recording would get no presses.
  control_->setFocus(Qt::OtherFocusReason);
  qm::log::info(kHotkeyRecorderLog, "Hotkey recording started",
                {{"operation", "hotkey_record"}, {"phase", "start"}, {"user_event", "Recording lookup hotkey."}});
  show_state();
}

// Does not check that a recording is running; the callers in this class do so first. The saved
// hotkey is left alone.
void HotkeyRecorder::cancel_recording(const char* reason) {
  recording_ = false;
  rejection_.reset();
  qm::log::info(kHotkeyRecorderLog, "Hotkey recording canceled",
                {{"operation", "hotkey_record"},
                 {"phase", "cancel"},
                 {"reason", reason},
                 {"user_event", "Canceled lookup hotkey recording."}});
  show_state();
}

bool HotkeyRecorder::capture_key_down(const QKeyEvent& event) {
  if (!recording_) return false;
  const HotkeyPress press = HotkeyPress::from_event(event);
  // Returns true without a verdict: the press is taken but neither refused nor saved. Without
  // this, a held key would be judged again at each repeat.
  if (press.auto_repeat || press.modifier_only()) return true;
  // The name ignores modifiers, so Shift+Escape cancels as well.
  if (press.key_name == "escape") {
    cancel_recording("escape");
    return true;
  }
  auto verdict = evaluate_hotkey_press(press);
  if (!verdict) {
    // recording_ stays true, so the next press is judged afresh and can still be accepted.
    rejection_ = verdict.error().message();
    qm::log::warn(kHotkeyRecorderLog, "Hotkey rejected",
                  {{"operation", "hotkey_record"},
                   {"error", *rejection_},
                   {"user_event", "Lookup hotkey rejected: " + *rejection_}});
    show_state();
    return true;
  }
  // The recording is ended and shown before save_ runs, so whatever the callback sets off finds
  // the recorder idle.
  recording_ = false;
  rejection_.reset();
  show_state();
  if (save_) save_(*verdict);
  return true;
}

void HotkeyRecorder::show_state() {
  control_->setText(recording_ ? "Press shortcut..." : "Record shortcut");
  control_->setAccessibleName(control_->text());
  // A changed dynamic property does not make the style look at the widget again; the unpolish and
  // polish pair does.
  control_->setProperty("qm_recording", recording_);
  control_->style()->unpolish(control_);
  control_->style()->polish(control_);
  if (rejection_) {
    status_->setText(qstr(*rejection_));
    status_->setAccessibleName(qstr("Hotkey recorder status: " + *rejection_));
    status_->show();
  } else {
    status_->hide();
  }
}

}  // namespace qm::ui
