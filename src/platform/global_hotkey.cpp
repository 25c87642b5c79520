#include "platform/global_hotkey.h"

#include <array>
#include <string_view>

namespace qm::platform {

std::uint32_t lookup_hotkey_key_code(char letter) {
  // evdev key codes (+8) of A..Z on the US keyboard; the same physical keys on every layout.
  static constexpr std::array<std::uint8_t, 26> kCodes = {
      38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58,  // A B C D E F G H I J K L M
      57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52,  // N O P Q R S T U V W X Y Z
  };
  if (letter < 'A' || letter > 'Z') return 0;
  return kCodes[static_cast<std::size_t>(letter - 'A')];
}

std::uint32_t lookup_hotkey_modifier_flags(const hotkey::LookupHotkey& hotkey) {
  std::uint32_t flags = 0;
  if (hotkey.shift) flags |= kModifierShift;
  if (hotkey.option) flags |= kModifierOption;
  if (hotkey.command) flags |= kModifierCommand;
  if (hotkey.control) flags |= kModifierControl;
  return flags;
}

std::string lookup_hotkey_x11_label(const hotkey::LookupHotkey& hotkey) {
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (hotkey.command) add("Super");
  if (hotkey.control) add("Ctrl");
  if (hotkey.shift) add("Shift");
  if (hotkey.option) add("Alt");
  add(std::string(1, hotkey.key.letter()));
  return out;
}

bool lookup_hotkey_key_and_modifiers_match(const KeyEvent& event, const hotkey::LookupHotkey& hotkey) {
  const std::uint32_t code = lookup_hotkey_key_code(hotkey.key.letter());
  if (code == 0 || event.key_code != code) return false;
  constexpr std::uint32_t kCounted = kModifierShift | kModifierOption | kModifierCommand | kModifierControl;
  return (event.flags & kCounted) == lookup_hotkey_modifier_flags(hotkey);
}

HotkeyEventAction lookup_hotkey_event_action(KeyEventType type, const KeyEvent& event,
                                             const hotkey::LookupHotkey& hotkey, std::atomic<bool>& pressed) {
  switch (type) {
    case KeyEventType::KeyDown:
      if (!lookup_hotkey_key_and_modifiers_match(event, hotkey)) return HotkeyEventAction::Pass;
      pressed.exchange(true);
      return event.autorepeat ? HotkeyEventAction::Swallow : HotkeyEventAction::Trigger;
    case KeyEventType::KeyUp: {
      if (event.key_code != lookup_hotkey_key_code(hotkey.key.letter())) return HotkeyEventAction::Pass;
      // The key-up of a swallowed key-down goes too, whatever is held by now.
      if (pressed.exchange(false)) return HotkeyEventAction::Swallow;
      return lookup_hotkey_key_and_modifiers_match(event, hotkey) ? HotkeyEventAction::Swallow
                                                                  : HotkeyEventAction::Pass;
    }
    case KeyEventType::Other:
      return HotkeyEventAction::Pass;
  }
  return HotkeyEventAction::Pass;
}

bool lookup_hotkey_is_grabbable(const hotkey::LookupHotkey& hotkey) {
  return hotkey.command || hotkey.option || hotkey.control;
}

}  // namespace qm::platform
