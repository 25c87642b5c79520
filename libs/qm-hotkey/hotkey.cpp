/*
 * Turns a captured key press into a hotkey value or a typed error, and builds the texts shown for
 * both. from_capture trims the key name, has from_letter fold it to upper case, and then checks
 * the modifiers, so a value it returns holds a letter A–Z and at least one of option, command and
 * control. The labels are built from that value alone.
 */
#include "qm/hotkey.h"

#include "qm/text.h"

namespace qm::hotkey {

std::optional<LookupHotkeyKey> LookupHotkeyKey::from_letter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return LookupHotkeyKey(letter);
}

std::string LookupHotkeyKey::storage_label() const {
  return std::string(1, static_cast<char>(letter_ - 'A' + 'a'));
}

std::string_view hotkey_capture_error_message(HotkeyCaptureError error) {
  switch (error) {
    case HotkeyCaptureError::NotOneLetter: return "Press one letter key.";
    case HotkeyCaptureError::MissingModifier: return "Use Super, Alt, or Ctrl with a letter.";
    case HotkeyCaptureError::UnsupportedModifier: return "Use Super, Alt, Ctrl, and optional Shift.";
  }
  return {};
}

Result<LookupHotkey, HotkeyCaptureError> LookupHotkey::from_capture(std::string_view key, bool shift, bool option,
                                                                     bool command, bool control, bool function) {
  const std::string_view trimmed = qm::text::trim(key);
  // One character, whatever its encoded length: "é" is one character that is not a letter.
  if (trimmed.empty() || qm::text::count_code_points(trimmed) != 1) return Err{HotkeyCaptureError::NotOneLetter};
  // A single character of several bytes skips from_letter, which judges one byte, and counts as no
  // letter.
  const std::optional<LookupHotkeyKey> letter =
      trimmed.size() == 1 ? LookupHotkeyKey::from_letter(trimmed[0]) : std::nullopt;
  // Tested before the missing modifier, so function with "k" alone gives UnsupportedModifier,
  // while function with "5" still gives NotOneLetter.
  if (function) return Err{letter ? HotkeyCaptureError::UnsupportedModifier : HotkeyCaptureError::NotOneLetter};
  if (!letter) return Err{HotkeyCaptureError::NotOneLetter};
  // Shift does not count here: Shift+K is refused, Ctrl+Shift+K passes.
  if (!option && !command && !control) return Err{HotkeyCaptureError::MissingModifier};
  return LookupHotkey{*letter, shift, option, command, control};
}

std::string LookupHotkey::label() const {
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (command) add("Super");
  if (control) add("Ctrl");
  if (option) add("Alt");
  if (shift) add("Shift");
  add(std::string(1, key.letter()));
  return out;
}

std::string LookupHotkey::delivery_label() const {
  return "Consumed before the foreground app receives " + std::string(1, key.letter());
}

}  // namespace qm::hotkey
