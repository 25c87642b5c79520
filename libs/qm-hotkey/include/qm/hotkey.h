#pragma once
// The lookup hotkey as a plain value: a letter and four modifier flags, the capture rules that
// turn a key press into one, and its labels. No Qt, no I/O: the settings record stores it, the
// platform listener matches key events against it and the pages draw it.
#include <optional>
#include <string>
#include <string_view>

#include "qm/result.h"

namespace qm::hotkey {

// One upper-case ASCII letter A–Z. The file stores it in lower case.
class LookupHotkeyKey {
 public:
  // Accepts an ASCII letter of either case; anything else gives nullopt.
  [[nodiscard]] static std::optional<LookupHotkeyKey> from_letter(char letter);
  [[nodiscard]] char letter() const { return letter_; }
  // The letter in lower case, as the settings file holds it.
  [[nodiscard]] std::string storage_label() const;
  bool operator==(const LookupHotkeyKey&) const = default;

 private:
  explicit LookupHotkeyKey(char upper) : letter_(upper) {}
  char letter_ = 'S';
};

enum class HotkeyCaptureError { NotOneLetter, MissingModifier, UnsupportedModifier };
[[nodiscard]] std::string_view hotkey_capture_error_message(HotkeyCaptureError error);

struct LookupHotkey {
  LookupHotkeyKey key = *LookupHotkeyKey::from_letter('S');
  bool shift = false;
  bool option = true;
  bool command = true;
  bool control = false;

  bool operator==(const LookupHotkey&) const = default;

  // `key` is the pressed key's name as the UI toolkit reports it; the flags are the modifier
  // states of the key press (option = Alt, command = Super, function = the level switch).
  // The flags keep the settings file's names: "option" and "command" are stored as they are.
  [[nodiscard]] static Result<LookupHotkey, HotkeyCaptureError> from_capture(std::string_view key, bool shift,
                                                                              bool option, bool command,
                                                                              bool control, bool function);
  // "Super+Ctrl+Alt+Shift+K", with only the flags that are set: the names a Linux desktop gives
  // the keys, in the order Qt's key sequences write them on Linux (Super (command), Ctrl, Alt
  // (option), Shift), which is also the keycaps' order.
  [[nodiscard]] std::string label() const;
  // "Consumed before the foreground app receives K".
  [[nodiscard]] std::string delivery_label() const;
};

}  // namespace qm::hotkey
