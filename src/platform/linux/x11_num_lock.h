#pragma once
// The modifier bit that holds Num Lock, read from the server's key and modifier maps. A passive
// key grab names its modifiers exactly, so every grab of the hotkey is repeated with this bit
// (and with Caps Lock) to fire whatever the lock keys' state. Not fixed at Mod2: it is wherever
// the keymap puts Num_Lock.
#include <xcb/xcb.h>

#include <cstdint>

namespace qm::platform {

// 0 when no modifier holds Num Lock.
[[nodiscard]] inline std::uint16_t x11_num_lock_mask(const xcb_setup_t* setup,
                                                     const xcb_get_keyboard_mapping_reply_t& keys,
                                                     const xcb_get_modifier_mapping_reply_t& modifiers) {
  constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(&keys);
  const int symbol_count = xcb_get_keyboard_mapping_keysyms_length(&keys);
  const int per_key = keys.keysyms_per_keycode;
  const auto is_num_lock = [&](xcb_keycode_t code) {
    if (code < setup->min_keycode || per_key == 0) return false;
    const int row = (code - setup->min_keycode) * per_key;
    for (int i = 0; i < per_key && row + i < symbol_count; ++i) {
      if (symbols[row + i] == kNumLockKeysym) return true;
    }
    return false;
  };
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(&modifiers);
  const int per_modifier = modifiers.keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < per_modifier; ++i) {
      const xcb_keycode_t code = codes[modifier * per_modifier + i];
      if (code != 0 && is_num_lock(code)) return static_cast<std::uint16_t>(1u << modifier);
    }
  }
  return 0;
}

}  // namespace qm::platform
