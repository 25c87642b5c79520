#pragma once
// The Settings page's hotkey recorder: the saved hotkey as keycaps and a "Record shortcut"
// control that, once clicked, takes the next key press (Qt key events, while it has focus) as
// the new lookup hotkey. A press that cannot be a hotkey keeps it recording and says why under
// the control; Escape, or the control losing focus, cancels. Main thread only.
#include <functional>
#include <optional>
#include <string>

#include <QtWidgets/QFrame>

#include "qm/hotkey.h"
#include "qm/result.h"
#include "ui/theme.h"

class QKeyEvent;
class QPushButton;

namespace qm::ui {

namespace design {
class TextBox;
}

// One key press as the recorder judges it.
struct HotkeyPress {
  int qt_key = 0;
  // The key's name: "a" for the A key, "escape", "space", else the character the key carries.
  std::string key_name;
  bool shift = false;
  bool option = false;   // Alt
  bool command = false;  // Super (Qt's Meta)
  bool control = false;
  bool function = false;  // the keyboard's extra level switch (AltGr / Mode_switch)
  bool auto_repeat = false;

  [[nodiscard]] static HotkeyPress from_event(const QKeyEvent& event);
  // A press of a modifier key alone: the user is still holding the combination together.
  [[nodiscard]] bool modifier_only() const;
};

// Why a press is not taken as the hotkey; its message is the sentence the recorder shows.
struct HotkeyPressRefusal {
  enum class Kind : std::uint8_t {
    TakenByMenu,  // "{press} is taken by {action}. Use another shortcut."
    Capture,      // the capture's own refusal (hotkey_capture_error_message)
  };
  Kind kind = Kind::Capture;
  std::string press;   // TakenByMenu: the press's label, "Ctrl+Q"
  std::string action;  // TakenByMenu: the menu item's name without its ellipsis, "Quit Quimbral"
  hotkey::HotkeyCaptureError capture = hotkey::HotkeyCaptureError::NotOneLetter;  // Capture
  [[nodiscard]] std::string message() const;
};

// The hotkey of a press, or why it is refused. The program's own key bindings (Quit, Hide,
// Preferences…, Minimize) are refused first: the global grab would take them from the program's
// menu.
[[nodiscard]] Result<hotkey::LookupHotkey, HotkeyPressRefusal> evaluate_hotkey_press(const HotkeyPress& press);

class HotkeyRecorder final : public QFrame {
 public:
  // `save` stores an accepted hotkey (the settings store logs and notifies).
  HotkeyRecorder(UiContext& ui, std::function<void(const hotkey::LookupHotkey&)> save);

  void show_saved(const hotkey::LookupHotkey& hotkey);
  void begin_recording();
  // `reason` goes into the log event ("escape", "focus_lost").
  void cancel_recording(const char* reason);

  [[nodiscard]] bool recording() const { return recording_; }
  [[nodiscard]] const std::optional<std::string>& rejection() const { return rejection_; }
  [[nodiscard]] QPushButton* record_control() const { return control_; }

  // The control's key-down handler; true when the press was taken.
  bool capture_key_down(const QKeyEvent& event);

 private:
  void show_state();

  UiContext& ui_;
  std::function<void(const hotkey::LookupHotkey&)> save_;
  QFrame* row_ = nullptr;
  QWidget* keycaps_ = nullptr;
  QPushButton* control_ = nullptr;
  design::TextBox* status_ = nullptr;
  bool recording_ = false;
  std::optional<std::string> rejection_;
  std::optional<hotkey::LookupHotkey> saved_;
};

}  // namespace qm::ui
