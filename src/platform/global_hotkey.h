#pragma once
// The global lookup hotkey: the pure per-event decision and the listener handle the lookup flow
// owns. The X11 listener is in global_hotkey_x11.h, the scripted one for tests in
// fake/scripted_global_hotkey.h.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/channel.h"
#include "qm/hotkey.h"

namespace qm::platform {

// One recognised press of the hotkey. The receiver does not look into it.
struct GlobalHotkeyEvent {};

// Trigger: remove the event and send one GlobalHotkeyEvent. Swallow: remove the event.
// Pass: leave the event to whoever else would get it.
enum class HotkeyEventAction { Trigger, Swallow, Pass };

enum class KeyEventType { KeyDown, KeyUp, Other };

// Modifier bits of a key event, in the X11 core state layout. Only these four take part in the
// match; every other bit (Caps Lock, Num Lock, Mod3, AltGr/Mod5, the button bits) is ignored.
inline constexpr std::uint32_t kModifierShift = 0x01;    // ShiftMask
inline constexpr std::uint32_t kModifierControl = 0x04;  // ControlMask
inline constexpr std::uint32_t kModifierOption = 0x08;   // Mod1: Alt / Meta
inline constexpr std::uint32_t kModifierCommand = 0x40;  // Mod4: Super / Hyper

// One keyboard event as the decision reads it.
struct KeyEvent {
  std::uint32_t key_code = 0;  // hardware key code (evdev + 8, as X11 reports it)
  std::uint32_t flags = 0;     // modifier state when the event happened
  bool autorepeat = false;     // a key-down produced by holding the key
};

// The X11 key code of `letter`'s position on the US keyboard under the evdev rules (S is 39,
// Q is 24, M is 58), whatever layout is active. `letter` is an upper-case ASCII letter;
// anything else gives 0, which matches no key. The listener falls back on it only when the
// keyboard map has no key for the letter at all (a layout without Latin letters).
[[nodiscard]] std::uint32_t lookup_hotkey_key_code(char letter);

// The server's core keyboard map as xcb GetKeyboardMapping returns it: `keysyms_per_key_code`
// symbols for each key code from `min_key_code` on. The columns are group 1 level 1 and 2,
// group 2 level 1 and 2, then the higher levels.
struct X11KeyboardMap {
  std::uint32_t min_key_code = 8;
  int keysyms_per_key_code = 0;
  std::span<const std::uint32_t> keysyms;
};

// Every key code that types `letter` (either case) on the active layout, in ascending order:
// the keys carrying it in group 1 (plain or with Shift); only when no key does, those carrying
// it in group 2 (the second layout of a two-layout map, such as "ru,us"). Empty when no key
// types it; `letter` is an upper-case ASCII letter. A letter that needs a third level (AltGr)
// does not count: the hotkey never matches with AltGr held.
[[nodiscard]] std::vector<std::uint32_t> x11_key_codes_for_letter(char letter, const X11KeyboardMap& map);

// The modifier bits the hotkey wants held, and nothing else.
[[nodiscard]] std::uint32_t lookup_hotkey_modifier_flags(const hotkey::LookupHotkey& hotkey);

// True when the event is one of `key_codes` (the keys that type the hotkey's letter) and each
// of the four modifiers is held exactly when the hotkey wants it.
[[nodiscard]] bool lookup_hotkey_key_and_modifiers_match(const KeyEvent& event, const hotkey::LookupHotkey& hotkey,
                                                         std::span<const std::uint32_t> key_codes);
// The same with the letter at its US keyboard position (lookup_hotkey_key_code).
[[nodiscard]] bool lookup_hotkey_key_and_modifiers_match(const KeyEvent& event, const hotkey::LookupHotkey& hotkey);

// The whole decision for one event. `pressed` records a key-down of the hotkey whose key-up
// has not come yet; only the listener thread touches it.
[[nodiscard]] HotkeyEventAction lookup_hotkey_event_action(KeyEventType type, const KeyEvent& event,
                                                           const hotkey::LookupHotkey& hotkey,
                                                           std::span<const std::uint32_t> key_codes,
                                                           std::atomic<bool>& pressed);
// The same with the letter at its US keyboard position (lookup_hotkey_key_code).
[[nodiscard]] HotkeyEventAction lookup_hotkey_event_action(KeyEventType type, const KeyEvent& event,
                                                           const hotkey::LookupHotkey& hotkey,
                                                           std::atomic<bool>& pressed);

// A hotkey without Super, Alt or Ctrl would take its letter away from every application;
// listeners refuse it.
[[nodiscard]] bool lookup_hotkey_is_grabbable(const hotkey::LookupHotkey& hotkey);

// Why a listener ended by itself.
enum class GlobalHotkeyFailure {
  HotkeyTaken,     // another program holds the key combination
  NeedsModifier,   // the hotkey has none of Super, Alt and Ctrl
  GrabRefused,     // the desktop refused the grab for another reason
  NoXServer,       // the X server could not be reached
  ConnectionLost,  // the X connection broke while listening
};

// The running listener. Dropping it is the only way to stop it: the drop wakes the listener
// thread at once and joins it. When the thread ends (stopped, refused, connection lost) its
// sending end goes with it, so the receiver sees the channel close.
class GlobalHotkeyListener {
 public:
  virtual ~GlobalHotkeyListener() = default;
  // Why the listener ended by itself; nothing while it runs and after a stop. Any thread. It is
  // set before the listener lets go of its sending end, so the receiver that has seen the
  // channel close reads the final answer.
  [[nodiscard]] virtual std::optional<GlobalHotkeyFailure> failure() const { return std::nullopt; }
};

// Whether a start is the owner's first try of the hotkey or a retry of a grab that was refused.
// A retry's refusal is the one the owner already logged: the listener logs it again only once the
// grab is in place ("Global hotkey grabbed").
enum class GrabAttempt { First, Retry };

// What a listener is started with.
struct GlobalHotkeyListenerStart {
  core::Sender<GlobalHotkeyEvent> sender;
  hotkey::LookupHotkey hotkey;
  GrabAttempt attempt = GrabAttempt::First;
  // Called once, on the listener's thread, when every variant of the grab is in place; it must
  // return quickly. May be empty.
  std::function<void()> on_grabbed;
};

using GlobalHotkeyListenerFactory = std::function<std::unique_ptr<GlobalHotkeyListener>(GlobalHotkeyListenerStart start)>;

}  // namespace qm::platform
