#pragma once
// The Linux hotkey listener: a thread with its own xcb connection that grabs the keys typing
// the hotkey's letter on the active keyboard layout, on the root window with exactly the
// hotkey's modifiers (plus the Caps Lock / Num Lock variants), and feeds the key-downs,
// auto-repeats and key-ups it receives into lookup_hotkey_event_action. When the keyboard map
// changes (setxkbmap, a layout switch) it reads the map again and moves the grab to the keys
// that type the letter now.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/global_hotkey.h"

namespace qm::platform {

// How a held key shows on the listener's connection. Detectable (the default) asks XKB for
// key-downs without key-ups in between; Core keeps the server's release/press pairs, which the
// listener then pairs up by time stamp (the fallback when XKB is missing; tests pick it).
enum class X11AutoRepeat { Detectable, Core };

// What the listener thread has just done. Grabbed: every variant of the grab is in place.
// HotkeyKeyDown / HotkeyKeyUp: one event of the hotkey's own key has been decided, and the
// GlobalHotkeyEvent it caused, if any, is already in the channel. Other keys are never reported.
// Regrabbed: the keyboard map changed, the letter moved to other keys and every variant of
// the grab is in place on them.
enum class X11HotkeyListenerStep { Grabbed, HotkeyKeyDown, HotkeyKeyUp, Regrabbed };

struct X11HotkeyListenerOptions {
  std::string display;  // empty means $DISPLAY
  X11AutoRepeat auto_repeat = X11AutoRepeat::Detectable;
  // Called on the listener thread after each step; it must return quickly. Tests and
  // benchmarks wait on it instead of on time.
  std::function<void(X11HotkeyListenerStep)> on_step;
  // Retry: a refused grab ends the listener without its warning (see GrabAttempt).
  GrabAttempt attempt = GrabAttempt::First;
};

// Returns at once; the thread logs its own failures ("Global hotkey listener unavailable; ..."
// when the X server refuses the grab or cannot be reached) and then ends, closing the channel.
// Dropping the listener stops it within one poll of its connection, also while it is still
// connecting, setting up XKB or grabbing; only the connection handshake itself is not
// interruptible (see global_hotkey_x11.cpp).
[[nodiscard]] std::unique_ptr<GlobalHotkeyListener> start_x11_global_hotkey_listener(
    core::Sender<GlobalHotkeyEvent> sender, const hotkey::LookupHotkey& hotkey,
    X11HotkeyListenerOptions options = {});

[[nodiscard]] GlobalHotkeyListenerFactory x11_global_hotkey_listener_factory();

}  // namespace qm::platform
