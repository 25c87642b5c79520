#include "platform/global_hotkey.h"

#include <algorithm>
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

std::vector<std::uint32_t> x11_key_codes_for_letter(char letter, const X11KeyboardMap& map) {
  std::vector<std::uint32_t> codes;
  if (letter < 'A' || letter > 'Z' || map.keysyms_per_key_code <= 0) return codes;
  // Latin letter keysyms are their ASCII codes: XK_A is 0x41, XK_a is 0x61.
  const std::uint32_t upper = static_cast<std::uint32_t>(letter);
  const std::uint32_t lower = upper - 'A' + 'a';
  const auto per_key = static_cast<std::size_t>(map.keysyms_per_key_code);
  const std::size_t keys = map.keysyms.size() / per_key;
  // Columns [first, last) of each key: group 1 is 0 and 1, group 2 is 2 and 3.
  for (const auto& [first, last] : {std::pair<std::size_t, std::size_t>{0, 2}, {2, 4}}) {
    for (std::size_t key = 0; key < keys; ++key) {
      for (std::size_t column = first; column < std::min(last, per_key); ++column) {
        const std::uint32_t symbol = map.keysyms[key * per_key + column];
        if (symbol == upper || symbol == lower) {
          codes.push_back(map.min_key_code + static_cast<std::uint32_t>(key));
          break;
        }
      }
    }
    if (!codes.empty()) break;
  }
  return codes;
}

bool lookup_hotkey_key_and_modifiers_match(const KeyEvent& event, const hotkey::LookupHotkey& hotkey,
                                           std::span<const std::uint32_t> key_codes) {
  if (std::find(key_codes.begin(), key_codes.end(), event.key_code) == key_codes.end()) return false;
  constexpr std::uint32_t kCounted = kModifierShift | kModifierOption | kModifierCommand | kModifierControl;
  return (event.flags & kCounted) == lookup_hotkey_modifier_flags(hotkey);
}

bool lookup_hotkey_key_and_modifiers_match(const KeyEvent& event, const hotkey::LookupHotkey& hotkey) {
  const std::uint32_t code = lookup_hotkey_key_code(hotkey.key.letter());
  if (code == 0) return false;
  return lookup_hotkey_key_and_modifiers_match(event, hotkey, std::span<const std::uint32_t>(&code, 1));
}

HotkeyEventAction lookup_hotkey_event_action(KeyEventType type, const KeyEvent& event,
                                             const hotkey::LookupHotkey& hotkey,
                                             std::span<const std::uint32_t> key_codes, std::atomic<bool>& pressed) {
  switch (type) {
    case KeyEventType::KeyDown:
      if (!lookup_hotkey_key_and_modifiers_match(event, hotkey, key_codes)) return HotkeyEventAction::Pass;
      pressed.exchange(true);
      return event.autorepeat ? HotkeyEventAction::Swallow : HotkeyEventAction::Trigger;
    case KeyEventType::KeyUp: {
      if (std::find(key_codes.begin(), key_codes.end(), event.key_code) == key_codes.end()) {
        return HotkeyEventAction::Pass;
      }
      // The key-up of a swallowed key-down goes too, whatever is held by now.
      if (pressed.exchange(false)) return HotkeyEventAction::Swallow;
      return lookup_hotkey_key_and_modifiers_match(event, hotkey, key_codes) ? HotkeyEventAction::Swallow
                                                                             : HotkeyEventAction::Pass;
    }
    case KeyEventType::Other:
      return HotkeyEventAction::Pass;
  }
  return HotkeyEventAction::Pass;
}

HotkeyEventAction lookup_hotkey_event_action(KeyEventType type, const KeyEvent& event,
                                             const hotkey::LookupHotkey& hotkey, std::atomic<bool>& pressed) {
  const std::uint32_t code = lookup_hotkey_key_code(hotkey.key.letter());
  const std::span<const std::uint32_t> codes(&code, code == 0 ? 0 : 1);
  return lookup_hotkey_event_action(type, event, hotkey, codes, pressed);
}

bool lookup_hotkey_is_grabbable(const hotkey::LookupHotkey& hotkey) {
  return hotkey.command || hotkey.option || hotkey.control;
}

}  // namespace qm::platform
